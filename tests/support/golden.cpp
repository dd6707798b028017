// 64-bit inode numbers on 32-bit hosts: readdir fails with EOVERFLOW
// without it (the i686 build).
#define _FILE_OFFSET_BITS 64

#include "golden.h"

#include <dirent.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace golden {

namespace {

// One pinned result; the digest stays as text and is compared as text.
struct Row {
    uint64_t size;
    std::string digest;
    std::string where; // file:line
};

// The rows of all digest files together, so a name must be unique across files, not just within
// one.
struct Table {
    std::map<std::string, Row> rows;
    std::string error; // a malformed or repeated row, reported by every check
};

// Pads with zeros to 16 digits, so 255 gives 00000000000000ff; the 17th char holds the terminator.
std::string hex64(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

// Upper case is refused because hex64 writes lower case and the digests are compared as strings.
bool is_hex_digest(const std::string &s) {
    return s.size() == 16 &&
           std::all_of(s.begin(), s.end(), [](char c) { return isdigit(c) || (c >= 'a' && c <= 'f'); });
}

// Adds the rows of one file to the table, skipping blank lines and those whose first field starts
// with '#'. A bad row is noted and reading goes on, so one run lists the bad rows together.
void read_file(const std::string &path, const std::string &label, Table &table) {
    std::ifstream f(path);
    std::string line;
    for (size_t number = 1; std::getline(f, line); number++) {
        std::istringstream fields(line);
        std::string name, size, digest, rest;
        if (!(fields >> name) || name[0] == '#') continue;
        const std::string where = label + ":" + std::to_string(number);
        // Reading `rest` succeeds only if there is a fourth field, which makes the row malformed.
        // The digit check also refuses a sign, which std::stoull would accept.
        if (!(fields >> size >> digest) || (fields >> rest) ||
            size.find_first_not_of("0123456789") != std::string::npos || !is_hex_digest(digest)) {
            table.error += where + ": not a row \"<name> <size> <16 hex digits>\"\n";
            continue;
        }
        // On a repeated name emplace keeps the first row and `at` points to it, so the message can
        // say where that one stands.
        auto [at, added] = table.rows.emplace(name, Row{std::stoull(size), digest, where});
        if (!added) table.error += where + ": " + name + " repeats the row of " + at->second.where + "\n";
    }
}

// Loads the files on the first call, once even if several threads ask together; later calls share
// the same table.
const Table &table() {
    static Table t;
    static std::once_flag once;
    std::call_once(once, [] {
        std::vector<std::string> files;
        if (DIR *dir = opendir(folder().c_str())) {
            while (const dirent *e = readdir(dir)) {
                std::string file = e->d_name;
                // The length test comes first because size() - 8 would wrap around for shorter
                // names.
                if (file.size() > 8 && file.compare(file.size() - 8, 8, ".digests") == 0)
                    files.push_back(file);
            }
            closedir(dir);
        }
        // readdir gives no fixed order; sorting makes the messages, and which of two repeated rows
        // counts as first, the same everywhere.
        std::sort(files.begin(), files.end());
        // A folder that can't be opened ends here too.
        if (files.empty()) t.error = "no *.digests file in " + folder() + "\n";
        for (const auto &file : files)
            read_file(folder() + "/" + file, file, t);
    });
    return t;
}

} // namespace

// 64-bit FNV-1a: XOR first, then multiply, modulo 2^64. Any change here invalidates the pinned
// digests.
uint64_t fnv1a64(const uint8_t *data, size_t size) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 0x100000001B3ull;
    return h;
}

std::string folder() {
    return COMPRESSION_GOLDEN_DIR;
}

// Writes the format that read_file parses, so the line can be pasted into a digests file. The name
// must hold no white space, or it would split into more fields.
std::string row(const std::string &name, const test_support::Bytes &bytes) {
    return name + " " + std::to_string(bytes.size()) + " " + hex64(fnv1a64(bytes.data(), bytes.size()));
}

// Returns an empty string on a match, otherwise a message with the row to pin. Table errors come
// first, so one bad row fails each check, whatever its name.
std::string check(const std::string &name, const test_support::Bytes &bytes) {
    const Table &t = table();
    if (!t.error.empty()) return t.error;
    const auto at = t.rows.find(name);
    if (at == t.rows.end()) return "no golden row " + name + "\nadd row: " + row(name, bytes);
    const Row &r = at->second;
    const std::string digest = hex64(fnv1a64(bytes.data(), bytes.size()));
    if (r.size == bytes.size() && r.digest == digest) return "";
    return name + " (" + r.where + ") changed: size " + std::to_string(bytes.size()) + ", pinned " +
           std::to_string(r.size) + "; digest " + digest + ", pinned " + r.digest +
           "\nnew row: " + row(name, bytes);
}

// Built once, from fixed seeds. Changing a seed, length or alphabet changes the bytes and so
// whatever was pinned for them.
const std::vector<Input> &generated_inputs() {
    using test_support::Bytes;
    using test_support::random_bytes;
    static const std::vector<Input> inputs = [] {
        auto repeat = [](const Bytes &unit, size_t size) {
            Bytes out(size);
            for (size_t i = 0; i < size; i++)
                out[i] = unit[i % unit.size()];
            return out;
        };
        Bytes words;
        const Bytes dictionary = random_bytes(4000, 31, 26);
        // k stays below 3990 and a word has 3 to 11 bytes, so the furthest end is 3989 + 11 =
        // 4000, the dictionary's size. The first words start at 0, 13 and 104, with 3, 7 and 8
        // bytes. The last word may pass 250000, which is why the input's name takes the real size.
        for (size_t k = 0; words.size() < 250000; k = (k * 7 + 13) % 3990)
            words.insert(words.end(), dictionary.begin() + k, dictionary.begin() + k + 3 + k % 9);
        return std::vector<Input>{
            {"gen/random-200000", random_bytes(200000, 32)},
            {"gen/alphabet2-200000", random_bytes(200000, 33, 2)},
            {"gen/alphabet5-200000", random_bytes(200000, 34, 5)},
            {"gen/alphabet40-200000", random_bytes(200000, 35, 40)},
            {"gen/words-" + std::to_string(words.size()), words},
            {"gen/period9000-100000", repeat(random_bytes(9000, 36), 100000)},
            {"gen/period70000-150000", repeat(random_bytes(70000, 37), 150000)},
            {"gen/zeros-140000", Bytes(140000, 0)},
            {"gen/alphabet3-47", random_bytes(47, 38, 3)},
        };
    }();
    return inputs;
}

} // namespace golden
