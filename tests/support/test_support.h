// Test data shared by the native tests, the fuzzers and the benchmark: byte
// strings, seeded random data, the files kept beside the project (benchmark
// corpus, streams Windows wrote) and their container, and SHA-256 digests.
#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace test_support {

using Bytes = std::vector<uint8_t>;

// The bytes of a string, e.g. an expected text.
inline Bytes bytes_of(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// The parts one after the other.
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// n bytes from a seeded std::mt19937_64, drawn from the first `alphabet`
// byte values (a small alphabet makes them compress).
Bytes random_bytes(size_t n, uint64_t seed, unsigned alphabet = 256);

// ../shared beside the project, or $COMPRESSION_SHARED_DIR.
std::string shared_dir();
// CI set and not "false": shared data must then be present.
bool under_ci();
bool file_exists(const std::string &path);
// The whole file; empty when it cannot be read.
Bytes read_file(const std::string &path);

// The files of shared_dir()/corpus that tests and the benchmark use.
const std::vector<std::string> &corpus_files();

// A stream as Windows stores it in a file, read through the tool's container
// library (mam_container.h): the algorithm byte, the decompressed size, the stream.
struct Container {
    uint8_t algorithm;
    uint32_t size;
    Bytes stream;
};
// False when the file is shorter than its 8-byte header or lacks "MAM".
bool parse_container(const Bytes &file, Container *out);

#ifndef TEST_SUPPORT_NO_SHA256
// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(const Bytes &bytes);
#endif

// One item of a decoded stream, in either format: a literal (distance 0,
// length 1) or a match.
struct Item {
    size_t distance;
    uint64_t length;
};

// The longest match among items.
uint64_t longest_match(const std::vector<Item> &items);

} // namespace test_support

#endif
