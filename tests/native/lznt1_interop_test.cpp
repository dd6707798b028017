// Our LZNT1 streams decode with an independent decoder, libfwnt
// (libfwnt_lznt1_decompress, public header only), to the same bytes: every
// level over the corpus and over edge cases. Then both decoders meet cut and
// damaged streams and too small outputs; every disagreement must be one of
// the differences docs/lznt1.md lists, each recognised here by what the
// stream holds:
//
//   full   ours stops, successfully, once the output holds the size asked
//          for and reads nothing more; libfwnt refuses a chunk that does
//          not fit whole (a stored chunk, or a compressed chunk whose output
//          passes the size) and a chunk whose declared size passes the end
//          of the input even where the output is full before that point;
//   long   libfwnt accepts a chunk producing more than 4096 bytes, which we
//          refuse;
//   past   libfwnt reports more bytes than the size it was given: it wrote
//          past the end of its output (it gets slack here, so that this
//          shows instead of corrupting the test).
#include <gtest/gtest.h>
#include <libfwnt.h>

#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <string>

#include "gtest_support.h"
#include "lznt1_stream.h"
#include "lzxpress_lznt1.h"
#include "test_support.h"

namespace {

using test_support::Bytes;

// The slack libfwnt's output gets beyond the size it is told.
constexpr size_t kFwntSlack = 8192;

struct FwntResult {
    bool ok;
    size_t size;
    Bytes out;
};

FwntResult fwnt_decode(const Bytes &stream, size_t capacity) {
    FwntResult r{false, capacity, Bytes(capacity + kFwntSlack)};
    libfwnt_error_t *error = nullptr;
    static const uint8_t empty = 0;
    r.ok = libfwnt_lznt1_decompress(stream.empty() ? &empty : stream.data(), stream.size(),
                                    r.out.data(), &r.size, &error) == 1;
    if (error) libfwnt_error_free(&error);
    return r;
}

Bytes compress(const Bytes &input, int level) {
    std::vector<uint8_t> workmem(lzxpress_lznt1_compress_level_workmem_size(level));
    Bytes out(LZXPRESS_LZNT1_COMPRESS_BOUND(input.size()));
    const ssize_t n = lzxpress_lznt1_compress_level(input.data(), input.size(), out.data(),
                                                    out.size(), level, workmem.data(),
                                                    workmem.size());
    EXPECT_GE(n, 0);
    out.resize(n < 0 ? 0 : size_t(n));
    return out;
}

void expect_fwnt_reads(const Bytes &input, const std::string &what) {
    for (int level = LZXPRESS_LEVEL_DEFAULT; level <= LZXPRESS_LEVEL_MAX; level++) {
        const Bytes stream = compress(input, level);
        const FwntResult r = fwnt_decode(stream, input.size());
        ASSERT_TRUE(r.ok) << what << " level " << level;
        ASSERT_EQ(r.size, input.size()) << what << " level " << level;
        EXPECT_TRUE(std::equal(input.begin(), input.end(), r.out.begin()))
            << what << " level " << level;
    }
}

TEST(Lznt1Interop, EveryLevelOfCorpusDecodesWithLibfwnt) {
    for (const std::string &name : test_support::corpus_files()) {
        const std::string path = test_support::shared_dir() + "/corpus/" + name;
        REQUIRE_SHARED_FILE(path);
        expect_fwnt_reads(test_support::read_file(path), name);
    }
}

TEST(Lznt1Interop, EdgeCasesDecodeWithLibfwnt) {
    expect_fwnt_reads({}, "empty");
    expect_fwnt_reads({0x42}, "one byte");
    expect_fwnt_reads(test_support::random_bytes(4096, 1, 4), "4096 bytes");
    expect_fwnt_reads(test_support::random_bytes(4097, 2, 4), "4097 bytes");
    expect_fwnt_reads(test_support::random_bytes(20000, 3), "incompressible");
    expect_fwnt_reads(Bytes(100000, 0), "run of one byte");
    // A copy of the widest field at each displacement-width boundary.
    for (size_t boundary = 16; boundary <= 2048; boundary *= 2) {
        for (size_t pos : {boundary, boundary + 1}) {
            const Bytes unit = test_support::random_bytes(pos, pos);
            expect_fwnt_reads(test_support::concat({unit, unit, unit}),
                              "period " + std::to_string(pos));
        }
    }
}

// What one comparison found: agreement, or the difference it is.
std::string compare(const Bytes &stream, size_t capacity) {
    Bytes ours(capacity);
    const ssize_t r = lzxpress_lznt1_decompress(stream.data(), stream.size(), ours.data(), capacity);
    const FwntResult f = fwnt_decode(stream, capacity);
    if (f.ok && f.size > capacity) return "past";
    if (r < 0 && !f.ok) return "both refuse";
    if (r >= 0 && f.ok) {
        const bool same = size_t(r) == f.size && std::equal(ours.begin(), ours.begin() + r, f.out.begin());
        return same ? "same bytes" : "UNEXPLAINED: different bytes";
    }
    if (r >= 0) {
        // full: the stream does not end cleanly at the size asked for; it
        // holds more, or the chunk that fills the output is cut short or
        // damaged past that point, which we never read.
        const lznt1_stream::Decoded more = lznt1_stream::reference_decode(stream, capacity + 1);
        if (size_t(r) == capacity && (more.out.size() > capacity || more.result < 0))
            return "full";
        return "UNEXPLAINED: libfwnt refuses";
    }
    // long: read with chunks of any length, the stream gives libfwnt's bytes.
    const lznt1_stream::Decoded lenient = lznt1_stream::reference_decode(stream, capacity, true);
    if (lenient.result == ssize_t(f.size) &&
        std::equal(lenient.out.begin(), lenient.out.end(), f.out.begin()))
        return "long";
    return "UNEXPLAINED: we refuse";
}

TEST(Lznt1Interop, CutDamagedAndShortOutputDifferencesAreTheListedOnes) {
    const std::string path = test_support::shared_dir() + "/corpus/alice29.txt";
    REQUIRE_SHARED_FILE(path);
    Bytes input = test_support::read_file(path);
    input.resize(30000);
    input.insert(input.end(), 5000, 'x');
    std::map<std::string, int> seen;
    std::mt19937_64 rng{5};
    for (int level : {0, 5, 9}) {
        const Bytes stream = compress(input, level);
        for (size_t cut = 0; cut <= stream.size(); cut += 1 + rng() % 16)
            seen[compare(Bytes(stream.begin(), stream.begin() + cut), input.size())]++;
        for (int i = 0; i < 1500; i++) {
            Bytes damaged = stream;
            damaged[rng() % damaged.size()] ^= uint8_t(1 + rng() % 255);
            seen[compare(damaged, input.size())]++;
        }
        for (int i = 0; i < 200; i++)
            seen[compare(stream, rng() % input.size())]++;
    }
    for (const auto &[what, count] : seen) {
        std::cout << count << "\t" << what << "\n";
        EXPECT_EQ(what.rfind("UNEXPLAINED", 0), std::string::npos) << count << " cases";
    }
    EXPECT_GT(seen["same bytes"], 0);
    EXPECT_GT(seen["both refuse"], 0);
}

// The differences, each on a small stream of its own.
TEST(Lznt1Interop, EachListedDifferenceOnItsOwn) {
    using lznt1_stream::Body;
    using lznt1_stream::Stream;
    // full: a stored chunk that does not fit the output.
    EXPECT_EQ(compare(Stream().stored(test_support::bytes_of("hello")).bytes, 3), "full");
    // long: a copy running to 4097 bytes of chunk output.
    EXPECT_EQ(compare(Stream().compressed(Body().literal('a').copy(1, 4096)).bytes, 5000), "long");
    // past: the same chunk into 4096 bytes.
    EXPECT_EQ(compare(Stream().compressed(Body().literal('a').copy(1, 4096)).bytes, 4096), "past");
    // The same: a short compressed chunk before another, and slack after a full output.
    EXPECT_EQ(compare(Stream().compressed(Body().literals("A")).stored({'B'}).bytes, 100),
              "same bytes");
    EXPECT_EQ(compare(Stream().stored({'a', 'b', 'c'}).raw({0x12, 0x34}).bytes, 3), "same bytes");
}

} // namespace
