// The LZ77+Huffman compression levels: the working-memory query, argument
// checks, level 0 as the default compressor, round trips of every level
// through the library's decoder, the size bound, exact output capacities,
// independence from the working memory's contents and alignment, and the
// golden rows of every level.
#include <gtest/gtest.h>

#include <string>

#include "golden.h"
#include "gtest_support.h"
#include "huffman_levels_support.h"

using namespace huffman_levels_test;
using test_support::Bytes;

namespace {

::testing::AssertionResult decodes_to(const Bytes &stream, const Bytes &original) {
    if (stream.empty()) return ::testing::AssertionFailure() << "compression failed";
    Bytes out(original.size());
    ssize_t n = lzxpress_huffman_decompress(stream.data(), stream.size(), out.data(), out.size());
    if (n != ssize_t(original.size()))
        return ::testing::AssertionFailure() << "decoder returned " << n;
    if (out != original) return ::testing::AssertionFailure() << "decoded bytes differ";
    return ::testing::AssertionSuccess();
}

std::string level_name(const ::testing::TestParamInfo<int> &info) {
    return "level" + std::to_string(info.param);
}

} // namespace

TEST(HuffmanLevels, WorkmemSizeIsZeroOutsideTheScale) {
    EXPECT_EQ(lzxpress_huffman_compress_level_workmem_size(-1), 0u);
    EXPECT_EQ(lzxpress_huffman_compress_level_workmem_size(LZXPRESS_LEVEL_MAX + 1), 0u);
    EXPECT_GE(lzxpress_huffman_compress_level_workmem_size(LZXPRESS_LEVEL_DEFAULT),
              sizeof(lzxhuff_compressor_mem));
    for (int level = LZXPRESS_LEVEL_MIN; level <= LZXPRESS_LEVEL_MAX; level++)
        EXPECT_GT(lzxpress_huffman_compress_level_workmem_size(level), 0u) << level;
}

TEST(HuffmanLevels, RejectsBadArguments) {
    Bytes in(100, 1), out(1000);
    std::vector<uint8_t> mem(lzxpress_huffman_compress_level_workmem_size(LZXPRESS_LEVEL_MAX));
    struct Case {
        const char *what;
        const uint8_t *in;
        size_t in_size;
        uint8_t *out;
        size_t capacity;
        int level;
        void *workmem;
        size_t workmem_size;
    };
    for (const Case &c : {
             Case{"level -1", in.data(), in.size(), out.data(), out.size(), -1, mem.data(),
                  mem.size()},
             Case{"level 10", in.data(), in.size(), out.data(), out.size(), 10, mem.data(),
                  mem.size()},
             Case{"null input", nullptr, in.size(), out.data(), out.size(), 5, mem.data(),
                  mem.size()},
             Case{"null output", in.data(), in.size(), nullptr, out.size(), 5, mem.data(),
                  mem.size()},
             Case{"empty input", in.data(), 0, out.data(), out.size(), 5, mem.data(), mem.size()},
             Case{"capacity 259", in.data(), 1, out.data(), 259, 5, mem.data(), mem.size()},
             Case{"input above 2^31 - 1", in.data(), 0x80000000u, out.data(), out.size(), 5,
                  mem.data(), mem.size()},
             Case{"capacity above 2^31 - 1", in.data(), in.size(), out.data(), 0x80000000u, 5,
                  mem.data(), mem.size()},
             Case{"null working memory", in.data(), in.size(), out.data(), out.size(), 5, nullptr,
                  mem.size()},
             Case{"null working memory, level 0", in.data(), in.size(), out.data(), out.size(), 0,
                  nullptr, mem.size()},
         }) {
        EXPECT_EQ(lzxpress_huffman_compress_level(c.in, c.in_size, c.out, c.capacity, c.level,
                                                  c.workmem, c.workmem_size),
                  -1)
            << c.what;
    }
}

TEST(HuffmanLevels, WorkmemOfTheQueriedSizeServesAnyAlignment) {
    Bytes input = test_support::random_bytes(5000, 8, 16);
    for (int level : all_levels()) {
        Bytes expected = compress_level(input, level);
        ASSERT_FALSE(expected.empty()) << level;
        for (size_t misalign : {1, 3, 7, 8, 31, 63})
            EXPECT_EQ(compress_level(input, level, LZXPRESS_HUFFMAN_COMPRESS_BOUND(input.size()),
                                     misalign),
                      expected)
                << "level " << level << ", offset " << misalign;
    }
}

TEST(HuffmanLevels, RejectsWorkmemTooSmall) {
    Bytes input(1000, 'x'), out(LZXPRESS_HUFFMAN_COMPRESS_BOUND(1000));
    for (int level : all_levels()) {
        const size_t size = lzxpress_huffman_compress_level_workmem_size(level);
        // Less than the query by the largest alignment slack fails at any address.
        std::vector<uint8_t> mem(size);
        EXPECT_EQ(lzxpress_huffman_compress_level(input.data(), input.size(), out.data(),
                                                  out.size(), level, mem.data(), size - 64),
                  -1)
            << level;
        EXPECT_EQ(lzxpress_huffman_compress_level(input.data(), input.size(), out.data(),
                                                  out.size(), level, mem.data(), 0),
                  -1)
            << level;
    }
}

TEST(HuffmanLevels, LevelZeroIsTheDefaultCompressor) {
    auto mem = huffman_test::new_mem();
    std::vector<Bytes> inputs;
    for (const Input &c : synthetic_inputs())
        inputs.push_back(c.data);
    for (const std::string &name : test_support::corpus_files()) {
        Bytes file = test_support::read_file(test_support::shared_dir() + "/corpus/" + name);
        if (!file.empty()) inputs.push_back(file);
    }
    for (const Bytes &input : inputs) {
        Bytes expected(LZXPRESS_HUFFMAN_COMPRESS_BOUND(input.size()));
        ssize_t n = lzxpress_huffman_compress(mem.get(), input.data(), input.size(),
                                              expected.data(), expected.size());
        ASSERT_GT(n, 0);
        expected.resize(size_t(n));
        EXPECT_EQ(compress_level(input, LZXPRESS_LEVEL_DEFAULT, expected.size() + 100, 5, 0xAA),
                  expected)
            << input.size() << " bytes";
    }
}

class HuffmanLevelRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(HuffmanLevelRoundTrip, SyntheticInputs) {
    for (const Input &c : synthetic_inputs()) {
        Bytes stream = compress_level(c.data, GetParam());
        EXPECT_TRUE(decodes_to(stream, c.data)) << c.name;
        EXPECT_LE(stream.size(), LZXPRESS_HUFFMAN_COMPRESS_BOUND(c.data.size())) << c.name;
    }
}

TEST_P(HuffmanLevelRoundTrip, CorpusFiles) {
    for (const std::string &name : test_support::corpus_files()) {
        std::string path = test_support::shared_dir() + "/corpus/" + name;
        REQUIRE_SHARED_FILE(path);
        Bytes input = test_support::read_file(path);
        ASSERT_FALSE(input.empty()) << name;
        EXPECT_TRUE(decodes_to(compress_level(input, GetParam()), input)) << name;
    }
}

TEST_P(HuffmanLevelRoundTrip, SizesAroundBlockBoundaries) {
    Bytes base = test_support::random_bytes(3 * 65536 + 8, 11, 16);
    for (size_t size : {65533, 65535, 65536, 65537, 65539, 131071, 131072, 131073, 196608}) {
        Bytes input(base.begin(), base.begin() + size);
        EXPECT_TRUE(decodes_to(compress_level(input, GetParam()), input)) << size;
    }
}

// Incompressible data is the bound's worst case: every block is written at
// its bound or below, also at the largest sizes.
TEST_P(HuffmanLevelRoundTrip, LargeIncompressibleInputWithinTheBound) {
    Bytes input = test_support::random_bytes(4u << 20, 12);
    Bytes stream = compress_level(input, GetParam());
    EXPECT_TRUE(decodes_to(stream, input));
}

// Inputs of at most 65536 bytes, as wimlib's chunks, hold no match longer
// than 65535 bytes at any level, long runs included.
TEST_P(HuffmanLevelRoundTrip, ChunksOfARunKeepMatchesWithin65535Bytes) {
    for (size_t size : {65535u, 65536u}) {
        Bytes input(size, 0x5A);
        Bytes stream = compress_level(input, GetParam());
        ASSERT_TRUE(decodes_to(stream, input)) << size;
        EXPECT_LE(longest_match(stream, size), 65535u) << size;
    }
}

// As the default compressor does: exactly the stream's length is enough and
// gives the same bytes; one byte less fails.
TEST_P(HuffmanLevelRoundTrip, ExactCapacitySucceedsAndOneByteLessFails) {
    for (const Input &c : synthetic_inputs()) {
        Bytes stream = compress_level(c.data, GetParam());
        ASSERT_FALSE(stream.empty()) << c.name;
        EXPECT_EQ(compress_level(c.data, GetParam(), stream.size()), stream) << c.name;
        if (stream.size() > LZXHUFF_MIN_BLOCK_BYTES) {
            EXPECT_TRUE(compress_level(c.data, GetParam(), stream.size() - 1).empty()) << c.name;
        }
    }
}

// The working memory need not be initialised, and one memory serves any
// number of calls at any levels, one after the other.
TEST_P(HuffmanLevelRoundTrip, OutputDoesNotDependOnTheWorkmemContents) {
    Bytes input = huffman_test::repeat({'q', 'r', 's', 't', 'u'}, 20000);
    Bytes more = test_support::random_bytes(100000, 13, 8);
    input.insert(input.end(), more.begin(), more.end());
    const size_t bound = LZXPRESS_HUFFMAN_COMPRESS_BOUND(input.size());
    Bytes clean = compress_level(input, GetParam(), bound, 0, 0x00);
    EXPECT_EQ(compress_level(input, GetParam(), bound, 0, 0xFF), clean);

    const size_t size = lzxpress_huffman_compress_level_workmem_size(LZXPRESS_LEVEL_MAX);
    std::vector<uint8_t> shared(size);
    Bytes out(bound);
    for (int level : all_levels())
        lzxpress_huffman_compress_level(more.data(), more.size(), out.data(), out.size(), level,
                                        shared.data(), size);
    ssize_t n = lzxpress_huffman_compress_level(input.data(), input.size(), out.data(), out.size(),
                                                GetParam(), shared.data(), size);
    ASSERT_GT(n, 0);
    out.resize(size_t(n));
    EXPECT_EQ(out, clean);
}

INSTANTIATE_TEST_SUITE_P(Levels, HuffmanLevelRoundTrip, ::testing::ValuesIn(all_levels()),
                         level_name);

namespace {

// A 16 MiB disk image: a partition table after the first sector, its copy
// near the end, a text file at 8 MiB, zeros elsewhere.
Bytes sparse_image() {
    Bytes image(16u << 20, 0);
    Bytes table = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T', 0, 0, 1, 0, 92, 0, 0, 0};
    for (uint8_t entry = 0; entry < 8; entry++) {
        const std::string name = "linux filesystem " + std::to_string(entry);
        table.insert(table.end(), name.begin(), name.end());
        for (int k = 0; k < 16; k++)
            table.push_back(uint8_t(entry * 37 + k));
        const uint32_t first = 2048u * (entry + 1), last = first + 2047;
        for (int k = 0; k < 4; k++)
            table.push_back(uint8_t(first >> (8 * k)));
        for (int k = 0; k < 4; k++)
            table.push_back(uint8_t(last >> (8 * k)));
        table.resize(table.size() + 40, 0);
    }
    std::copy(table.begin(), table.end(), image.begin() + 512);
    std::copy(table.begin(), table.end(), image.end() - 33 * 512);
    Bytes text;
    const char *words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta "};
    for (size_t i = 0; text.size() < 18000; i++) {
        const std::string w = words[(i * 7 + i / 5) % 6];
        text.insert(text.end(), w.begin(), w.end());
    }
    std::copy(text.begin(), text.end(), image.begin() + (8u << 20) + 4096);
    return image;
}

Bytes repeated_lines(size_t size) {
    const std::string lines = "Dec 25 18:00:00 host kernel: eth0 link up\n"
                              "Dec 25 18:00:01 host sshd[42]: accepted key for root\n"
                              "Dec 25 18:00:02 host cron[7]: job done\n";
    return huffman_test::repeat(Bytes(lines.begin(), lines.end()), size);
}

} // namespace

// On long repeats a block's last match runs on past the block's end, as the
// default compressor's does: a run of megabytes takes one block, not one per
// 64 KiB (which cost about 260 bytes each). Every level decodes back and
// writes no more than the default compressor, with one exception: on the
// disk image the greedy and lazy levels 1 to 5 parse the partition tables and
// the text otherwise than the default (levels 1 to 3 write 13 bytes more than
// it on those 64 KiB pieces alone) and write 2 to 22 bytes more than it
// there, so they may exceed it by 32 bytes, an eighth of one block's code
// table; on the repeated lines level 1, whose hash of five bytes finds no
// match of 3 or 4 bytes, writes 2 bytes more than the default on their first
// 400 bytes alone and may exceed it by 4. The several-MiB runs also take levels 7 to 9 through a long run
// (their time is the benchmark's to measure).
TEST(HuffmanLevels, LongRepeatsAreNoLargerThanTheDefault) {
    struct Case {
        std::string name;
        Bytes data;
        size_t parse_excess; /* allowed at levels 1 to 5 */
    };
    std::vector<Case> cases;
    for (size_t size : {65537u, 65538u, 65539u, 65536u + 4095, 65536u + 4097, 131072u, 131073u,
                        (4u << 20) + 3})
        cases.push_back({"run_" + std::to_string(size), Bytes(size, 0x5A), 0});
    cases.push_back({"lines_3MiB+1", repeated_lines((3u << 20) + 1), 4});
    cases.push_back({"sparse_image_16MiB", sparse_image(), 32});
    auto mem = huffman_test::new_mem();
    for (const Case &c : cases) {
        Bytes reference(LZXPRESS_HUFFMAN_COMPRESS_BOUND(c.data.size()));
        ssize_t n = lzxpress_huffman_compress(mem.get(), c.data.data(), c.data.size(),
                                              reference.data(), reference.size());
        ASSERT_GT(n, 0) << c.name;
        for (int level = LZXPRESS_LEVEL_MIN; level <= LZXPRESS_LEVEL_MAX; level++) {
            Bytes stream = compress_level(c.data, level);
            EXPECT_TRUE(decodes_to(stream, c.data)) << c.name << ", level " << level;
            const size_t allowed = size_t(n) + (level <= 5 ? c.parse_excess : 0);
            EXPECT_LE(stream.size(), allowed)
                << c.name << ", level " << level << ": the default writes " << n;
        }
    }
}

TEST(HuffmanLevels, HigherLevelsWriteSmallerStreamsOverTheCorpus) {
    size_t sizes[LZXPRESS_LEVEL_MAX + 1] = {};
    for (const std::string &name : test_support::corpus_files()) {
        std::string path = test_support::shared_dir() + "/corpus/" + name;
        REQUIRE_SHARED_FILE(path);
        Bytes input = test_support::read_file(path);
        for (int level = LZXPRESS_LEVEL_MIN; level <= LZXPRESS_LEVEL_MAX; level++)
            sizes[level] += compress_level(input, level).size();
    }
    for (int level = LZXPRESS_LEVEL_MIN + 1; level <= LZXPRESS_LEVEL_MAX; level++)
        EXPECT_LT(sizes[level], sizes[level - 1]) << "level " << level;
}

// ---- Pinned bytes --------------------------------------------------------------

// Each level's bytes, pinned per input by the golden rows
// (tests/golden/huffman_levels.digests, rows "huffman/level<N>/<input>"):
// the generated inputs and the corpus. Every build (portable, 32 or 64 bits,
// either byte order) must write these bytes; a row changes only for an
// intended change of a level's output.
TEST(HuffmanLevels, EveryLevelKeepsItsGoldenRows) {
    golden::expect_level_rows(
        "huffman", [](const Bytes &input, int level) { return compress_level(input, level); });
}
