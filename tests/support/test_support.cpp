/*
 * Supplies the tests with input data and helpers to examine it. The Bytes that read_file returns
 * can go straight to parse_container or sha256_hex. Defining TEST_SUPPORT_NO_SHA256 removes the
 * digest function along with its OpenSSL include.
 */
#include "test_support.h"

#ifndef TEST_SUPPORT_NO_SHA256
#include <openssl/evp.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "mam_container.h"

namespace test_support {

Bytes random_bytes(size_t n, uint64_t seed, unsigned alphabet) {
    std::mt19937_64 rng(seed);
    // Both bounds are inclusive, so an alphabet of 4 draws 0 to 3; it must be at least 1. The
    // standard leaves this distribution's algorithm open, so another library may give other bytes
    // for the same seed.
    std::uniform_int_distribution<unsigned> pick(0, alphabet - 1);
    Bytes out(n);
    for (auto &b : out)
        b = static_cast<uint8_t>(pick(rng));
    return out;
}

std::string shared_dir() {
    const char *env = std::getenv("COMPRESSION_SHARED_DIR");
    // An empty variable counts as unset and falls back to the compile-time macro.
    return env && *env ? env : COMPRESSION_SHARED_DIR;
}

bool under_ci() {
    const char *ci = std::getenv("CI");
    return ci && *ci && std::strcmp(ci, "false") != 0;
}

bool file_exists(const std::string &path) {
    return std::ifstream(path).good();
}

Bytes read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    // A failed open gives an empty result, just like an empty file.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const std::vector<std::string> &corpus_files() {
    static const std::vector<std::string> names = {
        "alice29.txt", "asyoulik.txt", "fireworks.jpeg", "geo.protodata", "html",    "html_x_4",
        "kppkn.gtb",   "lcet10.txt",   "paper-100k.pdf", "plrabn12.txt",  "urls.10K"};
    return names;
}

bool parse_container(const Bytes &file, Container *out) {
    mam_header header;
    const mam_status status = mam_parse(file.data(), file.size(), &header);
    // Only these two statuses reject the file, leaving *out unchanged; with another status the
    // header's fields are still copied.
    if (status == MAM_NOT_MAM || status == MAM_TRUNCATED_HEADER) return false;
    out->algorithm = header.algorithm;
    out->size = header.size;
    out->stream.assign(header.payload, header.payload + header.payload_size);
    return true;
}

#ifndef TEST_SUPPORT_NO_SHA256
std::string sha256_hex(const Bytes &bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A failed digest returns an empty string.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return "";
    std::string hex;
    // Two hex digits and the terminator.
    char pair[3];
    for (unsigned i = 0; i < size; i++) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}
#endif

// Literals are skipped by their zero distance, so a list without matches gives 0.
uint64_t longest_match(const std::vector<Item> &items) {
    uint64_t longest = 0;
    for (const Item &item : items)
        if (item.distance != 0 && item.length > longest) longest = item.length;
    return longest;
}

} // namespace test_support
