// Plain LZ77 compression levels: the working-memory contract, level 0 as the
// default compressor, round trips of every level through both decoders (the
// library's and the byte-at-a-time reference) on the corpus and on extreme
// inputs, capacity failures at the exact stream length, and output that
// depends on nothing but the input and the level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtest_support.h"
#include "guarded_buffer.h"
#include "lzxpress.h"
#include "plain_stream.h"
#include "test_support.h"

namespace {

using test_support::Bytes;
using test_support::GuardedBuffer;

constexpr ssize_t kFail = -1;
// The longest match the levels write.
constexpr uint64_t kLevelLongestMatch = 32771;

std::vector<int> all_levels() {
    std::vector<int> levels = {LZXPRESS_LEVEL_DEFAULT};
    for (int level = LZXPRESS_LEVEL_MIN; level <= LZXPRESS_LEVEL_MAX; level++)
        levels.push_back(level);
    return levels;
}

// Compresses at level into a guarded output of capacity bytes, with working
// memory of exactly the size asked for, itself guarded and filled with junk.
ssize_t compress_level(const Bytes &in, size_t capacity, int level, Bytes *out) {
    const size_t mem_size = lzxpress_compress_level_workmem_size(level);
    GuardedBuffer mem(mem_size);
    memset(mem.data(), 0xA5, mem_size);
    auto codec = [&](const uint8_t *src, size_t n, uint8_t *dst, size_t cap) {
        return lzxpress_compress_level(src, n, dst, cap, level, mem.data(), mem_size);
    };
    return test_support::run_guarded(codec, in, capacity, out);
}

Bytes compress_level(const Bytes &in, int level) {
    Bytes out;
    EXPECT_GE(compress_level(in, LZXPRESS_COMPRESS_BOUND(in.size()), level, &out), 0)
        << "level " << level << ", " << in.size() << " bytes";
    return out;
}

// The stream decodes to the input with the library's decoder and with the
// reference decoder, and holds no match longer than the levels write.
void expect_round_trip(const Bytes &in, int level, const std::string &what) {
    SCOPED_TRACE(what + ", level " + std::to_string(level));
    const Bytes stream = compress_level(in, level);
    ASSERT_EQ(stream.empty(), in.empty());
    ASSERT_LE(stream.size(), LZXPRESS_COMPRESS_BOUND(in.size()));
    Bytes ours;
    ASSERT_EQ(test_support::run_guarded(lzxpress_decompress, stream, in.size(), &ours),
              ssize_t(in.size()));
    EXPECT_TRUE(ours == in);
    Bytes theirs;
    std::vector<plain_stream::Item> items;
    ASSERT_EQ(plain_stream::reference_decode(stream, in.size(), &theirs, &items),
              ssize_t(in.size()));
    EXPECT_TRUE(theirs == in);
    if (level != LZXPRESS_LEVEL_DEFAULT) {
        EXPECT_LE(test_support::longest_match(items), kLevelLongestMatch);
    }
}

// Inputs for the paths that matter: tiny sizes, group boundaries, random and
// few-symbol data, long runs (beyond the longest match), periods within and
// beyond the window, and text-like words.
std::vector<std::pair<std::string, Bytes>> extreme_inputs() {
    std::vector<std::pair<std::string, Bytes>> inputs = {
        {"empty", {}},
        {"one byte", {0x61}},
        {"two bytes", {0x61, 0x61}},
        {"run of 100000", Bytes(100000, 0)},
        {"run of 70000 then other", test_support::concat({Bytes(70000, 'a'), Bytes(300, 'b'), Bytes(5, 'a')})},
    };
    for (size_t n : {3, 4, 5, 31, 32, 33, 64, 1000, 8193, 50000})
        inputs.push_back({"random " + std::to_string(n), test_support::random_bytes(n, n)});
    for (unsigned alphabet : {2, 4, 16})
        inputs.push_back({"alphabet " + std::to_string(alphabet),
                          test_support::random_bytes(60000, alphabet, alphabet)});
    for (size_t period : {3, 100, 8191, 8192, 8193, 9000}) {
        const Bytes block = test_support::random_bytes(period, period + 1);
        Bytes in;
        while (in.size() < 40000)
            in.insert(in.end(), block.begin(), block.end());
        inputs.push_back({"period " + std::to_string(period), in});
    }
    Bytes words;
    const char *const vocabulary[] = {"the ", "stream ", "of ", "compression ", "level ", "a "};
    const Bytes picks = test_support::random_bytes(20000, 9, 6);
    for (uint8_t p : picks)
        words.insert(words.end(), vocabulary[p], vocabulary[p] + strlen(vocabulary[p]));
    inputs.push_back({"words", words});
    return inputs;
}

TEST(PlainLevels, WorkmemSizeIsZeroOnlyOutOfRange) {
    for (int level : all_levels())
        EXPECT_GT(lzxpress_compress_level_workmem_size(level), 0u) << "level " << level;
    for (int level : {-1, LZXPRESS_LEVEL_MAX + 1, 100})
        EXPECT_EQ(lzxpress_compress_level_workmem_size(level), 0u) << "level " << level;
}

TEST(PlainLevels, RefusesBadArguments) {
    const Bytes in(1000, 'x');
    Bytes out(LZXPRESS_COMPRESS_BOUND(in.size()));
    std::vector<uint8_t> mem(lzxpress_compress_level_workmem_size(LZXPRESS_LEVEL_MAX));
    auto call = [&](const uint8_t *src, size_t n, uint8_t *dst, int level, void *wm, size_t wm_size) {
        return lzxpress_compress_level(src, n, dst, out.size(), level, wm, wm_size);
    };
    EXPECT_EQ(call(in.data(), in.size(), out.data(), -1, mem.data(), mem.size()), kFail);
    EXPECT_EQ(call(in.data(), in.size(), out.data(), 10, mem.data(), mem.size()), kFail);
    EXPECT_EQ(call(in.data(), in.size(), out.data(), 9, nullptr, mem.size()), kFail);
    EXPECT_EQ(call(nullptr, in.size(), out.data(), 9, mem.data(), mem.size()), kFail);
    EXPECT_EQ(call(in.data(), in.size(), nullptr, 9, mem.data(), mem.size()), kFail);
    EXPECT_EQ(call(nullptr, 0, nullptr, 9, mem.data(), mem.size()), 0);
    // Too little memory at every level, whatever the alignment: without the
    // slack the size asked for includes, one byte short of the tables.
    for (int level : all_levels()) {
        const size_t needed = lzxpress_compress_level_workmem_size(level) - 63;
        for (size_t offset : {0, 1, 7}) {
            std::vector<uint8_t> small(needed + 192);
            uint8_t *base = small.data() + (64 - uintptr_t(small.data()) % 64) % 64 + offset;
            const size_t skip = (64 - uintptr_t(base) % 64) % 64;
            EXPECT_EQ(call(in.data(), in.size(), out.data(), level, base, skip + needed - 1), kFail)
                << "level " << level << " offset " << offset;
            EXPECT_GT(call(in.data(), in.size(), out.data(), level, base, skip + needed), 0)
                << "level " << level << " offset " << offset;
        }
    }
}

TEST(PlainLevels, LevelZeroIsTheDefaultCompressor) {
    auto expect_same = [](const Bytes &in, const std::string &what) {
        Bytes expected(LZXPRESS_COMPRESS_BOUND(in.size()));
        const ssize_t n = lzxpress_compress(in.data(), in.size(), expected.data(), expected.size());
        ASSERT_GE(n, 0) << what;
        expected.resize(size_t(n));
        EXPECT_TRUE(compress_level(in, LZXPRESS_LEVEL_DEFAULT) == expected) << what;
    };
    for (const auto &[what, in] : extreme_inputs())
        expect_same(in, what);
    for (const std::string &name : test_support::corpus_files()) {
        const std::string path = test_support::shared_dir() + "/corpus/" + name;
        REQUIRE_SHARED_FILE(path);
        expect_same(test_support::read_file(path), name);
    }
}

TEST(PlainLevels, EveryLevelRoundTripsExtremeInputs) {
    for (const auto &[what, in] : extreme_inputs())
        for (int level : all_levels())
            expect_round_trip(in, level, what);
}

TEST(PlainLevels, EveryLevelRoundTripsCorpus) {
    for (const std::string &name : test_support::corpus_files()) {
        const std::string path = test_support::shared_dir() + "/corpus/" + name;
        REQUIRE_SHARED_FILE(path);
        const Bytes in = test_support::read_file(path);
        for (int level : all_levels())
            expect_round_trip(in, level, name);
    }
}

// Large inputs: a long run (many longest matches, every level skipping
// through it) and a mix of runs, text and noise across many optimal-parse
// blocks and wrapping chains.
TEST(PlainLevels, EveryLevelRoundTripsLargeInputs) {
    Bytes mixed;
    for (uint64_t seed = 0; mixed.size() < (size_t(3) << 20); seed++) {
        const Bytes part = test_support::random_bytes(5000 + seed * 37 % 20000, seed, seed % 3 ? 4 : 256);
        mixed.insert(mixed.end(), part.begin(), part.end());
        mixed.insert(mixed.end(), seed * 101 % 70000, uint8_t(seed));
    }
    const Bytes run(size_t(8) << 20, 0x5A);
    for (int level : all_levels()) {
        expect_round_trip(run, level, "8 MiB run");
        expect_round_trip(mixed, level, "3 MiB mix");
    }
}

// The stream does not depend on the capacity: the exact length succeeds with
// the same bytes and one byte less fails, also where a flag word, a nibble
// byte or an extra byte is the last one written.
TEST(PlainLevels, ExactCapacitySucceedsOneByteLessFails) {
    for (const auto &[what, in] : extreme_inputs()) {
        if (in.empty() || in.size() > 10000) continue;
        for (int level : all_levels()) {
            SCOPED_TRACE(what + ", level " + std::to_string(level));
            const Bytes best = compress_level(in, level);
            Bytes exact;
            ASSERT_EQ(compress_level(in, best.size(), level, &exact), ssize_t(best.size()));
            EXPECT_TRUE(exact == best);
            EXPECT_EQ(compress_level(in, best.size() - 1, level, nullptr), kFail);
            EXPECT_EQ(compress_level(in, 3, level, nullptr), kFail);
        }
    }
    // Every cut of a short stream with long matches.
    const Bytes runs = test_support::concat({Bytes(40, 'a'), Bytes(300, 'b'), Bytes(12, 'c'), Bytes(3, 'a')});
    for (int level : all_levels()) {
        const Bytes best = compress_level(runs, level);
        for (size_t capacity = 0; capacity < best.size(); capacity++)
            EXPECT_EQ(compress_level(runs, capacity, level, nullptr), kFail)
                << "level " << level << " capacity " << capacity;
    }
}

// Working memory at any alignment, in any state, and reused: the same bytes.
TEST(PlainLevels, OutputDependsOnlyOnInputAndLevel) {
    const Bytes in = test_support::random_bytes(30000, 3, 8);
    for (int level : all_levels()) {
        const Bytes expected = compress_level(in, level);
        const size_t mem_size = lzxpress_compress_level_workmem_size(level);
        std::vector<uint8_t> mem(mem_size + 64);
        for (size_t offset : {0, 1, 3, 8, 63}) {
            for (uint8_t fill : {0x00, 0xFF, 0x37}) {
                memset(mem.data(), fill, mem.size());
                Bytes out(LZXPRESS_COMPRESS_BOUND(in.size()));
                for (int reuse = 0; reuse < 2; reuse++) {
                    const ssize_t n = lzxpress_compress_level(in.data(), in.size(), out.data(),
                                                              out.size(), level, mem.data() + offset,
                                                              mem_size);
                    ASSERT_EQ(n, ssize_t(expected.size())) << "level " << level;
                    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()))
                        << "level " << level << " offset " << offset << " fill " << int(fill);
                }
            }
        }
    }
}

// Higher levels trade speed for size: over the corpus each level writes no
// more than the one below it, and the strongest at least 10% less than the
// default compressor.
TEST(PlainLevels, StrongerLevelsWriteLessOverTheCorpus) {
    size_t total[LZXPRESS_LEVEL_MAX + 1] = {};
    for (const std::string &name : test_support::corpus_files()) {
        const std::string path = test_support::shared_dir() + "/corpus/" + name;
        REQUIRE_SHARED_FILE(path);
        const Bytes in = test_support::read_file(path);
        for (int level : all_levels())
            total[level] += compress_level(in, level).size();
    }
    for (int level = LZXPRESS_LEVEL_MIN + 1; level <= LZXPRESS_LEVEL_MAX; level++)
        EXPECT_LE(total[level], total[level - 1]) << "level " << level;
    EXPECT_LE(total[LZXPRESS_LEVEL_MAX], total[LZXPRESS_LEVEL_DEFAULT] * 9 / 10);
}

// Each level's bytes, pinned per input by the golden rows
// (tests/golden/plain_levels.digests, rows "plain/level<N>/<input>"): the
// generated inputs and the corpus. Every build (portable, 32 or 64 bits,
// either byte order) must write these bytes; a row changes only for an
// intended change of a level's output.
TEST(PlainLevels, EveryLevelKeepsItsGoldenRows) {
    golden::expect_level_rows(
        "plain", [](const Bytes &input, int level) { return compress_level(input, level); });
}

} // namespace
