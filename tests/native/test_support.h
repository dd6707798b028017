// Helpers shared by the native tests: test data beside the project, and
// buffers that end at an unreadable page so that any overread faults at once.
#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

using Bytes = std::vector<uint8_t>;

// ../shared beside the project, or $COMPRESSION_SHARED_DIR.
inline std::string shared_dir() {
    const char *env = std::getenv("COMPRESSION_SHARED_DIR");
    return env && *env ? env : COMPRESSION_SHARED_DIR;
}

inline bool under_ci() {
    const char *ci = std::getenv("CI");
    return ci && *ci && std::strcmp(ci, "false") != 0;
}

inline bool file_exists(const std::string &path) { return std::ifstream(path).good(); }

inline Bytes read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Skips the test when shared data is missing, except under CI, where it fails.
#define REQUIRE_SHARED_FILE(path)                                                              \
    do {                                                                                       \
        if (!test_support::file_exists(path)) {                                                \
            if (test_support::under_ci())                                                      \
                FAIL() << "shared test data missing under CI: " << (path);                    \
            GTEST_SKIP() << "shared test data not found: " << (path);                         \
        }                                                                                      \
    } while (0)

// A copy of some bytes placed so that the byte after the last one lies on a
// PROT_NONE page. Reading past the end crashes instead of passing silently.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t size) : size_(size) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        data_pages_ = (size + page_ - 1) / page_;
        total_ = (data_pages_ + 1) * page_;
        void *m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            std::abort();
        base_ = static_cast<uint8_t *>(m);
        mprotect(base_ + data_pages_ * page_, page_, PROT_NONE);
    }
    explicit GuardedBuffer(const Bytes &bytes) : GuardedBuffer(bytes.size()) {
        if (!bytes.empty())
            std::memcpy(data(), bytes.data(), bytes.size());
    }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    ~GuardedBuffer() { munmap(base_, total_); }

    uint8_t *data() { return base_ + data_pages_ * page_ - size_; }
    size_t size() const { return size_; }

  private:
    size_t size_, page_, data_pages_, total_;
    uint8_t *base_;
};

// Deterministic pseudo-random bytes (xorshift), optionally drawn from a small
// alphabet so that they compress.
inline Bytes random_bytes(size_t n, uint64_t seed, unsigned alphabet = 256) {
    Bytes out(n);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>((x >> 24) % alphabet);
    }
    return out;
}

// The benchmark corpus files that tests round-trip.
inline std::vector<std::string> corpus_files() {
    return {"alice29.txt", "asyoulik.txt", "fireworks.jpeg", "geo.protodata",
            "html",        "html_x_4",     "kppkn.gtb",      "lcet10.txt",
            "paper-100k.pdf", "plrabn12.txt", "urls.10K"};
}

// The bytes of a string, e.g. an expected text.
inline Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

} // namespace test_support

#endif
