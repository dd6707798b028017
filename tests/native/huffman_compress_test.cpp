// The LZ77+Huffman compressor's entry points: argument checks, block
// sequencing, exact sizes, the working record, the talloc twin, and round
// trips through the library's decoder.
#include <gtest/gtest.h>
#include <talloc.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "guarded_buffer.h"
#include "huffman_encoder_support.h"
#include "huffman_stream.h"

using namespace huffman_test;

namespace {

// The blocks the compressor writes for an input, built from the per-block
// steps: what lzxpress_huffman_compress must produce byte for byte.
struct Composed {
    Bytes stream;
    std::vector<size_t> consumed; // input bytes of each block
};

// Runs the steps one block at a time: tokenise_input splits the input, codes_for turns each
// block's counts into codes, and emit_block appends the result. Each block is written at pos, the
// end of the stream so far, so emit_block sees the whole stream and not a fresh buffer.
Composed compose(const Bytes &input) {
    Composed c;
    for (const auto &block : tokenise_input(input)) {
        Codes codes = codes_for(block.counts);
        // EXPECT rather than ASSERT, here and below: GoogleTest's ASSERT macros return without a
        // value, which a function returning Composed cannot do.
        EXPECT_TRUE(codes.ok);
        size_t pos = c.stream.size();
        // Working room for one block: 256 bytes for the length table, two for each token and 64
        // spare. The return value n counts from pos, so the resize after the call cuts the stream
        // back to what was written and the next block follows directly.
        c.stream.resize(pos + 256 + 2 * block.tokens.size() + 64);
        ssize_t n = emit_block(block.tokens.data(), block.tokens.size(), codes.table.data(),
                               c.stream.data(), c.stream.size(), pos);
        EXPECT_GT(n, 0);
        c.stream.resize(pos + size_t(n));
        c.consumed.push_back(block.consumed);
    }
    return c;
}

// The smallest stream: 0x61 codes as 0, the end-of-stream symbol as 1.
using builder::smallest_stream;

::testing::AssertionResult round_trips(const Bytes &input) {
    // Compresses, then decodes into a buffer of exactly the input's size, comparing the returned
    // count before the bytes. The result is an AssertionResult, so a caller sees which stage
    // failed and can add the name of its case.
    Bytes stream = compress(input);
    if (stream.empty()) return ::testing::AssertionFailure() << "compression failed";
    Bytes out(input.size());
    ssize_t n = lzxpress_huffman_decompress(stream.data(), stream.size(), out.data(), out.size());
    if (n != ssize_t(input.size()))
        return ::testing::AssertionFailure() << "decoder returned " << n;
    if (out != input) return ::testing::AssertionFailure() << "decoded bytes differ";
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(HuffmanCompress, RejectsBadArguments) {
    auto mem = new_mem();
    Bytes in(100, 1), out(1000);
    struct Case {
        const char *what;
        lzxhuff_compressor_mem *mem;
        const uint8_t *in;
        size_t in_size;
        uint8_t *out;
        size_t capacity;
    };
    // Each row spoils one argument and leaves the others usable, so a -1 points to a single check.
    // Capacity 259 is one below the smallest stream of 260 bytes, and 0x80000000 is the first size
    // above 2^31 - 1. The real buffers hold only 100 and 1000 bytes, so using either huge size
    // would run past them.
    for (const Case &c : {
             Case{"null memory", nullptr, in.data(), in.size(), out.data(), out.size()},
             Case{"null input", mem.get(), nullptr, in.size(), out.data(), out.size()},
             Case{"null output", mem.get(), in.data(), in.size(), nullptr, out.size()},
             Case{"empty input", mem.get(), in.data(), 0, out.data(), out.size()},
             Case{"capacity 259", mem.get(), in.data(), 1, out.data(), 259},
             // The sizes are refused before either buffer is touched.
             Case{"input above 2^31 - 1", mem.get(), in.data(), 0x80000000u, out.data(),
                  out.size()},
             Case{"capacity above 2^31 - 1", mem.get(), in.data(), in.size(), out.data(),
                  0x80000000u},
         }) {
        EXPECT_EQ(lzxpress_huffman_compress(c.mem, c.in, c.in_size, c.out, c.capacity), -1)
            << c.what;
    }
}

TEST(HuffmanCompress, OneByteGivesSmallestStream) {
    EXPECT_EQ(compress({0x61}, 260), smallest_stream());
    EXPECT_TRUE(compress({0x61}, 259).empty());
    // The size does not depend on the byte's value: a lone literal and the end-of-stream symbol
    // take one bit each, whichever literal it is.
    Bytes z = compress({0x5A}, 260);
    EXPECT_EQ(z.size(), 260u);
}

TEST(HuffmanCompress, HundredThousandZerosTake267Bytes) {
    // One block: a literal, one long match with its 7-byte length field, the end.
    Bytes input(100000, 0);
    Composed c = compose(input);
    // The block takes in more than 65536 bytes because the match starts at offset 1, inside the
    // block, and is not cut at the boundary.
    EXPECT_EQ(c.consumed, std::vector<size_t>{100000});
    Bytes stream = compress(input);
    // 267 is 256 bytes of length table, 4 bytes of bitstream as in the smallest stream, and the
    // 7-byte length field.
    EXPECT_EQ(stream.size(), 267u);
    EXPECT_EQ(stream, c.stream);
}

TEST(HuffmanCompress, WritesTheBlocksOfTheSteps) {
    struct Case {
        const char *what;
        Bytes input;
        std::vector<size_t> consumed;
    };
    // The second run starts at 35000 and goes past offset 65536, so the first block swallows it
    // whole and consumes all 70000 bytes.
    Bytes two_runs(70000, 0);
    std::memset(two_runs.data() + 35000, 1, 35000);
    std::vector<Case> cases = {
        {"65536 bytes: one block", test_support::random_bytes(65536, 1), {65536}},
        {"65537 bytes: a second block of one literal",
         test_support::random_bytes(65537, 2),
         {65536, 1}},
        {"three blocks", test_support::random_bytes(3 * 65536 - 7, 3, 8), {65536, 65536, 65529}},
        {"a run across the boundary", two_runs, {70000}},
        {"short last block", test_support::random_bytes(65536 + 30, 4), {65536, 30}},
    };
    // The first check holds the composed blocks to the sizes worked out by hand, the second holds
    // the compressor to the composed bytes. A failure of the second alone therefore points at the
    // sequencing and not at the steps.
    for (const auto &c : cases) {
        Composed composed = compose(c.input);
        EXPECT_EQ(composed.consumed, c.consumed) << c.what;
        EXPECT_EQ(compress(c.input), composed.stream) << c.what;
    }
    // The second block of the 65537-byte input: the literal codes as 0 and
    // the end-of-stream symbol as 1.
    const Bytes &in = cases[1].input;
    Bytes stream = compress(in);
    // Guards the iterator arithmetic below: stream.end() - 260 is undefined for a shorter stream,
    // such as the empty one compress returns on failure.
    ASSERT_GT(stream.size(), 260u);
    Bytes last(stream.end() - 260, stream.end());
    Bytes expected(260, 0);
    // The length table packs two 4-bit lengths into a byte, the even symbol in the low half. A
    // last byte of 0x61 would put its length 1 into byte 48 as 0x10; symbol 256 is even and puts
    // its own into the low half of byte 128.
    expected[in.back() / 2] = uint8_t(in.back() & 1 ? 0x10 : 0x01);
    expected[128] |= 0x01;
    // The bits 0 and 1 fill a 16-bit word from the top, giving 0x4000. Stored low byte first, that
    // is 0x00 at offset 256 and 0x40 at 257.
    expected[257] = 0x40;
    EXPECT_EQ(last, expected);
}

TEST(HuffmanCompress, FitsExactCapacityAndFailsOneByteShort) {
    for (const Bytes &input : {Bytes{0x61}, test_support::random_bytes(65537, 5),
                               test_support::random_bytes(150000, 6, 32)}) {
        Bytes stream = compress(input);
        ASSERT_FALSE(stream.empty());
        auto mem = new_mem();
        for (size_t capacity : {stream.size(), stream.size() - 1}) {
            // The buffer ends right before an unreadable page, so a write beyond the capacity
            // crashes the test instead of passing unnoticed.
            test_support::GuardedBuffer out(capacity);
            ssize_t n = lzxpress_huffman_compress(mem.get(), input.data(), input.size(), out.data(),
                                                  capacity);
            if (capacity == stream.size()) {
                ASSERT_EQ(n, ssize_t(stream.size()));
                EXPECT_EQ(Bytes(out.data(), out.data() + n), stream);
            } else {
                EXPECT_EQ(n, -1) << "capacity " << capacity;
            }
        }
    }
}

TEST(HuffmanCompress, StopsWhenNoRoomForAnotherBlock) {
    // The first block fits, but fewer than 260 bytes are left for the next.
    Bytes input = test_support::random_bytes(65537, 7);
    Composed c = compose(input);
    ASSERT_EQ(c.consumed.size(), 2u);
    // The second block holds one literal and the end-of-stream symbol, which always takes 260
    // bytes; the rest is the first block. An output of first + 259 bytes then leaves the second
    // block one byte short.
    size_t first = c.stream.size() - 260;
    Bytes out(first + 259);
    auto mem = new_mem();
    EXPECT_EQ(
        lzxpress_huffman_compress(mem.get(), input.data(), input.size(), out.data(), out.size()),
        -1);
}

TEST(HuffmanCompress, WorkingRecordNeedsNoInitialisation) {
    Bytes input = test_support::random_bytes(200000, 8, 64);
    Bytes expected = compose(input).stream;
    auto mem = new_mem();
    for (uint8_t fill : {0x00, 0xFF, 0xA5}) {
        // The record is filled again before every call, so each run starts from the given pattern
        // and not from what the previous run left.
        std::memset(mem.get(), fill, sizeof(*mem));
        Bytes out(worst_case_capacity(input.size()));
        ssize_t n = lzxpress_huffman_compress(mem.get(), input.data(), input.size(), out.data(),
                                              out.size());
        ASSERT_GT(n, 0);
        out.resize(size_t(n));
        EXPECT_EQ(out, expected) << "record filled with " << int(fill);
    }
}

TEST(HuffmanCompress, ReusedRecordGivesFreshOutput) {
    std::vector<Bytes> inputs = {test_support::random_bytes(140000, 9, 16),
                                 Bytes(100000, 0),
                                 {0x61},
                                 test_support::random_bytes(70000, 10)};
    auto mem = new_mem();
    // The second round makes the first input follow the last one, so every input is compressed at
    // least once with a record that another input has used.
    for (int round = 0; round < 2; round++)
        for (const auto &input : inputs) {
            Bytes out(worst_case_capacity(input.size()));
            ssize_t n = lzxpress_huffman_compress(mem.get(), input.data(), input.size(), out.data(),
                                                  out.size());
            ASSERT_GT(n, 0);
            out.resize(size_t(n));
            EXPECT_EQ(out, compress(input)) << input.size() << " bytes, round " << round;
        }
}

TEST(HuffmanCompress, DebugLevelChangesNoByte) {
    Bytes input = test_support::random_bytes(70000, 11, 20);
    Bytes quiet = compress(input);
    Bytes loud;
    std::string err = stderr_at_debug_level(10, [&] { loud = compress(input); });
    EXPECT_EQ(loud, quiet);
    // Shows that the diagnostics really ran; without that, equal bytes would say nothing about the
    // debug level.
    EXPECT_FALSE(err.empty()) << "no tree was drawn";
}

// --- talloc twin ---------------------------------------------------------------

class HuffmanCompressTalloc : public ::testing::Test {
  protected:
    // A fresh top-level context for each test. Outputs are allocated beneath it, so TearDown frees
    // them all, and talloc_total_blocks counts only this test's blocks, the context itself being
    // one.
    void SetUp() override { ctx = talloc_new(nullptr); }
    void TearDown() override { talloc_free(ctx); }
    TALLOC_CTX *ctx = nullptr;
};

TEST_F(HuffmanCompressTalloc, ShrinksOutputToTheStream) {
    uint8_t one = 0x61;
    uint8_t *out = nullptr;
    ASSERT_EQ(lzxpress_huffman_compress_talloc(ctx, &one, 1, &out), 260);
    ASSERT_NE(out, nullptr);
    // For one byte the first allocation is 1 + 0 + 270 = 271 bytes, so a size of 260 shows that
    // the output was cut down.
    EXPECT_EQ(talloc_get_size(out), 260u);
    EXPECT_STREQ(talloc_get_name(out), "uint8_t");
    EXPECT_EQ(talloc_parent(out), ctx);
    EXPECT_EQ(Bytes(out, out + 260), smallest_stream());
    // The working record is gone: the context holds itself and the output.
    EXPECT_EQ(talloc_total_blocks(ctx), 2u);

    Bytes input = test_support::random_bytes(150000, 12, 40);
    uint8_t *big = nullptr;
    ssize_t n = lzxpress_huffman_compress_talloc(ctx, input.data(), input.size(), &big);
    ASSERT_GT(n, 0);
    EXPECT_EQ(talloc_get_size(big), size_t(n));
    EXPECT_EQ(Bytes(big, big + n), compress(input));
}

TEST_F(HuffmanCompressTalloc, FailureLeavesNullAndNothingAllocated) {
    uint8_t byte = 1;
    // A non-null start value, restored before the second call, so that the null found afterwards
    // must have been stored by the call.
    uint8_t *out = reinterpret_cast<uint8_t *>(&byte);
    EXPECT_EQ(lzxpress_huffman_compress_talloc(ctx, &byte, 0, &out), -1);
    EXPECT_EQ(out, nullptr);
    out = &byte;
    EXPECT_EQ(lzxpress_huffman_compress_talloc(ctx, nullptr, 10, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(lzxpress_huffman_compress_talloc(ctx, &byte, 1, nullptr), -1);
    EXPECT_EQ(talloc_total_blocks(ctx), 1u);
}

TEST_F(HuffmanCompressTalloc, FailsWhereTheOutputPassesTallocsLimit) {
    // The output is allocated at n + n / 8 + 270 bytes first; talloc refuses
    // 256 MiB and more. The input's pages are never touched.
    const size_t first_refused = 238609055;
    // 238609054 + 29826131 + 270 = 268435455, the largest size talloc accepts. One more input byte
    // leaves the eighth unchanged and gives exactly 256 MiB.
    ASSERT_EQ(worst_case_capacity(first_refused - 1), (size_t(256) << 20) - 1);
    test_support::GuardedBuffer input(first_refused);
    uint8_t *out = input.data();
    EXPECT_EQ(lzxpress_huffman_compress_talloc(ctx, input.data(), first_refused, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(talloc_total_blocks(ctx), 1u);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST_F(HuffmanCompressTalloc, FreesEverythingWhenAnAllocationFails) {
    // Memory limits on the context (they count talloc's own headers too):
    // one below the output, one that admits the output but not the working
    // record, and one that admits both.
    const size_t record = sizeof(lzxhuff_compressor_mem);
    for (size_t limit : {size_t(200), size_t(4096), record + 4096}) {
        // The limit is set on a child context, so it cannot affect ctx, and the block counts below
        // cover this round alone.
        TALLOC_CTX *limited = talloc_new(ctx);
        ASSERT_EQ(talloc_set_memlimit(limited, limit), 0);
        uint8_t one = 0x61;
        uint8_t *out = &one;
        ssize_t n = lzxpress_huffman_compress_talloc(limited, &one, 1, &out);
        if (limit > record) {
            EXPECT_EQ(n, 260);
            EXPECT_NE(out, nullptr);
            EXPECT_EQ(talloc_total_blocks(limited), 2u);
        } else {
            EXPECT_EQ(n, -1) << limit;
            EXPECT_EQ(out, nullptr);
            // At the 4096 limit the output had already been allocated when the record failed, so a
            // count of one, the context, proves the output was released again.
            EXPECT_EQ(talloc_total_blocks(limited), 1u);
        }
        talloc_free(limited);
    }
}
#pragma GCC diagnostic pop

// --- round trips through the library's decoder ----------------------------------

class HuffmanRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(HuffmanRoundTrip, CorpusFile) {
    std::string path = test_support::shared_dir() + "/corpus/" + GetParam();
    REQUIRE_SHARED_FILE(path);
    EXPECT_TRUE(round_trips(test_support::read_file(path)));
}

INSTANTIATE_TEST_SUITE_P(Corpus, HuffmanRoundTrip,
                         ::testing::ValuesIn(test_support::corpus_files()), file_test_name);

TEST(HuffmanRoundTripSynthetic, RandomAndRuns) {
    struct Case {
        const char *what;
        Bytes input;
    };
    Bytes runs;
    // The fill byte is the length cut to 8 bits: 272 becomes 16 and 273 becomes 17. Neighbouring
    // runs always differ, so no two merge into a longer one.
    for (size_t len : {3, 17, 18, 272, 273, 65538, 65539, 200000})
        runs.insert(runs.end(), len, uint8_t(len));
    // The two long periods put the nearest repeat at distances 65534 and 65535, the latter being
    // the greatest distance a match symbol covers.
    std::vector<Case> cases = {
        {"random", test_support::random_bytes(300000, 13)},
        {"small alphabet", test_support::random_bytes(300000, 14, 3)},
        {"runs of every length form", runs},
        {"300000 zeros", Bytes(300000, 0)},
        {"period 65534", repeat(test_support::random_bytes(65534, 15), 200000)},
        {"period 65535", repeat(test_support::random_bytes(65535, 16), 200000)},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(round_trips(c.input)) << c.what;
}

TEST(HuffmanRoundTripSynthetic, SizesAroundBlockBoundaries) {
    Bytes text = test_support::random_bytes(3 * 65536, 17, 12);
    Bytes noise = test_support::random_bytes(3 * 65536, 18);
    // Every size is a prefix of the same data. Sizes 65576 and 65577 leave tails of 40 and 41
    // bytes after the 65536 mark, matching the short inputs 40 and 41.
    for (const Bytes *base : {&text, &noise})
        for (size_t size : {1, 40, 41, 42, 65493, 65494, 65535, 65536, 65537, 65538, 65576, 65577,
                            131071, 131072, 131073, 3 * 65536}) {
            Bytes input(base->begin(), base->begin() + size);
            EXPECT_TRUE(round_trips(input)) << size;
        }
}

TEST(HuffmanRoundTripSynthetic, MatchesStraddlingBlockBoundaries) {
    // At the first boundary the copy fills offsets 65386 to 65685, 65286 bytes after its source
    // and so within the reach of 65535.
    Bytes input = test_support::random_bytes(4 * 65536, 19);
    // Copies that begin before and end after each boundary, and one that
    // ends exactly on it.
    for (size_t b : {65536, 2 * 65536, 3 * 65536})
        std::copy(input.begin() + 100, input.begin() + 400, input.begin() + b - 150);
    std::copy(input.begin() + 500, input.begin() + 600, input.begin() + 65536 + 1000);
    EXPECT_TRUE(round_trips(input));
}

TEST(HuffmanRoundTripSynthetic, LongMatchesBeyond64MiB) {
    // A current-table match capped at 64 MiB, then a previous-table one
    // that is not.
    const size_t cap = 67108864;
    // After the first literal cap + 9 zeros remain, so a match of the capped length still leaves 9
    // bytes to encode.
    Bytes zeros(cap + 10, 0);
    EXPECT_TRUE(round_trips(zeros));
    Bytes abcd = repeat({'A', 'B', 'C', 'D'}, 65536 + cap + 100);
    // The zeros stop at 65532, a multiple of four, so the first block ends with a single ABCD. The
    // second block's match must start from that copy, at distance 4, and can run for cap + 100
    // bytes.
    std::memset(abcd.data(), 0, 65532);
    EXPECT_TRUE(round_trips(abcd));
}
