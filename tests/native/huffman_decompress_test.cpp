// The LZ77+Huffman decoder on exact streams: where the end of the stream may
// fall, the extra-length forms, matches against the output bounds, blocks and
// their joins, the entry points' argument checks and the talloc twin, and
// damaged streams, with input and output buffers that end at an unreadable
// page.
#include <gtest/gtest.h>
#include <talloc.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "huffman_stream.h"
#include "lzxpress_huffman.h"
#include "test_support.h"

namespace {

using builder::abc_stream;
using builder::extra_byte_stream;
using builder::Lengths;
using builder::lengths_of;
using builder::smallest_stream;
using builder::StreamWriter;
using test_support::Bytes;
using test_support::bytes_of;
using test_support::concat;
using test_support::GuardedBuffer;

using Result = std::optional<Bytes>; // nullopt: the decoder returned -1

// Decodes with both buffers ending at an unreadable page. The result is the
// bytes written, or nullopt for -1.
Result decode(const Bytes &stream, size_t size) {
    GuardedBuffer in(stream), out(size);
    ssize_t n = lzxpress_huffman_decompress(in.data(), stream.size(), out.data(), size);
    if (n < 0) {
        EXPECT_EQ(n, -1);
        return std::nullopt;
    }
    EXPECT_LE(size_t(n), size);
    return Bytes(out.data(), out.data() + n);
}

// A literal 'a', a match with length code 15, the given field and distance
// 1, a literal 'b' if asked for (a block that reaches 65536 ends without it),
// then the end of stream.
Bytes long_match_stream(const Bytes &field, bool then_b = true) {
    StreamWriter w;
    w.begin_block(builder::complete_lengths({0x61, 0x62, 256, builder::match_symbol(15, 0)}));
    w.literal('a');
    w.match_with_field(15, field, 1, 0);
    if (then_b) w.literal('b');
    w.end_stream();
    return w.bytes();
}

struct Case {
    std::string name;
    Bytes stream;
    size_t size;
    Result expected;
};

void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result got = decode(c.stream, c.size);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
}

TEST(HuffmanStreamBuilder, WritesTheHandMadeStreams) {
    // The writer's placement rule reproduces the streams written out by hand.
    StreamWriter a;
    a.begin_block(lengths_of({{0x61, 1}, {256, 1}}));
    a.literal('a');
    a.end_stream();
    EXPECT_EQ(a.bytes(), smallest_stream());

    StreamWriter abc;
    abc.begin_block(lengths_of({{0x61, 2}, {0x62, 2}, {0x63, 2}, {256, 3}, {0x113, 3}}));
    abc.literal('a');
    abc.literal('b');
    abc.literal('c');
    abc.match(6, 3);
    abc.end_stream();
    EXPECT_EQ(abc.bytes(), abc_stream());
    EXPECT_EQ(abc.expected(), bytes_of("abcabcabc"));

    StreamWriter x;
    x.begin_block(lengths_of({{0x61, 1}, {256, 2}, {0x10F, 2}}));
    x.literal('a');
    x.match(20, 1);
    x.end_stream();
    EXPECT_EQ(x.bytes(), extra_byte_stream());
}

TEST(HuffmanDecompress, EndsTheStreamOnlyWhereTheLoadRuleSaysSo) {
    Bytes a = smallest_stream();
    auto tail = [&](Bytes t) { return concat({a, t}); };
    Bytes zeros254(254, 0);
    Bytes ones_at_end = concat({zeros254, {0xFF, 0xFF}});
    Bytes one_before_end = concat({Bytes(253, 0), {0x01, 0x00, 0x00}});
    Bytes look_ahead_ones = a;
    look_ahead_ones[258] = look_ahead_ones[259] = 0xFF;
    Bytes padding_bit = a;
    padding_bit[256] = 0x01; // word 0x4001
    run_cases({
        {"OneByteRequested", a, 1, bytes_of("a")},
        // The end-of-stream code read as a match of 3 from distance 1.
        {"TwoBytesRequested", a, 2, std::nullopt},
        // One more byte, loaded as 8 bits: the look-ahead word's high byte is
        // examined, its low byte and the new byte are not.
        {"OneMoreZeroByte", tail({0x00}), 1, bytes_of("a")},
        {"OneMoreByteOfOnes", tail({0xFF}), 1, bytes_of("a")},
        {"OneMoreByteOf0x5A", tail({0x5A}), 1, bytes_of("a")},
        {"TwoMoreZeroBytes", tail({0x00, 0x00}), 1, bytes_of("a")},
        {"TwoMoreBytesOfOnes", tail({0xFF, 0xFF}), 1, bytes_of("a")},
        {"LookAheadOfOnesNeverExamined", look_ahead_ones, 1, bytes_of("a")},
        {"LookAheadOfOnesThenTwoBytes", concat({look_ahead_ones, {0, 0}}), 1, std::nullopt},
        {"OneBitInThePadding", padding_bit, 1, std::nullopt},
        // With three more bytes the 8-bit load takes the middle one: only
        // the high byte of the first new word is examined.
        {"ThreeMoreBytesHighByteExamined", tail({0x00, 0x01, 0x00}), 1, std::nullopt},
        {"ThreeMoreBytesOthersUnexamined", tail({0xFF, 0x00, 0xFF}), 1, bytes_of("a")},
        {"256MoreZeroBytes", tail(Bytes(256, 0)), 1, bytes_of("a")},
        {"256MoreBytesOnesInTheLastTwo", tail(ones_at_end), 1, bytes_of("a")},
        {"256MoreBytesOneBitBeforeTheLastTwo", tail(one_before_end), 1, std::nullopt},
        // Too many for the end of the stream, too few for another block.
        {"257MoreZeroBytes", tail(Bytes(257, 0)), 1, std::nullopt},
        {"258MoreZeroBytes", tail(Bytes(258, 0)), 1, std::nullopt},
        {"259MoreZeroBytes", tail(Bytes(259, 0)), 1, std::nullopt},
        // Enough for a block, but an empty code.
        {"260MoreZeroBytes", tail(Bytes(260, 0)), 1, std::nullopt},
        {"FirstWordMissing", Bytes(a.begin(), a.end() - 1), 1, std::nullopt},
    });
}

TEST(HuffmanDecompress, LoadsTheLastSingleByteAsEightBits) {
    // With 9-bit codes the buffer is down to exactly 16 bits after 16
    // literals, so the 17th needs a load: given one byte, the reader gets 8
    // bits and still lacks one, although the code's bits are all buffered.
    StreamWriter w;
    w.begin_block(builder::flat_lengths());
    for (int i = 0; i < 17; i++)
        w.literal('a');
    w.end_stream();
    const Bytes &s = w.bytes();
    size_t loaded = 256 + 2 * 10; // the table and the ten words 16 literals load
    ASSERT_GT(s.size(), loaded + 2);
    run_cases({
        {"Complete", s, 17, Bytes(17, 'a')},
        {"OneByteAfterTheLoadedWords", Bytes(s.begin(), s.begin() + loaded + 1), 17, std::nullopt},
        {"SixteenFromTheSameCut", Bytes(s.begin(), s.begin() + loaded + 1), 16, std::nullopt},
    });
}

TEST(HuffmanDecompress, CopiesOverlappingMatches) {
    run_cases({
        {"NineBytes", abc_stream(), 9, bytes_of("abcabcabc")},
        // The match would end past the requested size.
        {"EightBytes", abc_stream(), 8, std::nullopt},
        // The end-of-stream code read as a match of 3 does not fit.
        {"TenBytes", abc_stream(), 10, std::nullopt},
        {"TwelveBytes", abc_stream(), 12, std::nullopt},
    });
}

TEST(HuffmanDecompress, ReadsEveryExtraLengthForm) {
    auto as = [](size_t n) { return concat({Bytes(n, 'a'), bytes_of("b")}); };
    run_cases({
        {"HandMadeByteForm", extra_byte_stream(), 21, Bytes(21, 'a')},
        {"ByteForm", long_match_stream({2}), 22, as(21)},
        {"LargestByteForm", long_match_stream({254}), 274, as(273)},
        {"SixteenBitForm", long_match_stream({255, 2, 0}), 7, as(6)},
        {"SixteenBitForm300", long_match_stream({255, 0x29, 0x01}), 302, as(301)},
        {"LargestSixteenBitForm", long_match_stream({255, 0xFF, 0xFF}, false), 65539,
         Bytes(65539, 'a')},
        {"ThirtyTwoBitForm", long_match_stream({255, 0, 0, 5, 0, 0, 0}), 10, as(9)},
        {"ThirtyTwoBitFormOfThree", long_match_stream({255, 0, 0, 0, 0, 0, 0}), 5, as(4)},
        {"ThirtyTwoBitFormPastSixteenBits", long_match_stream({255, 0, 0, 0xFE, 0xFF, 1, 0}, false),
         131074, Bytes(131074, 'a')},
        // z + 3 wraps to 0, 1 or 2 in 32 bits: a decoder that let the length
        // wrap to 0 would copy nothing and give "ab".
        {"WrappingToZero", long_match_stream({255, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF}), 2, std::nullopt},
        {"WrappingToOne", long_match_stream({255, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}), 3, std::nullopt},
        {"WrappingToTwo", long_match_stream({255, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), 4, std::nullopt},
        {"FieldTooLong", long_match_stream({255, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF}), 100, std::nullopt},
    });
}

TEST(HuffmanDecompress, FindsTheFieldWithoutLoadingEarly) {
    // 14 literals of one bit leave 18 bits, just enough for the match code of
    // two: no load comes before the field, which lies right after the first
    // two words, close to the end of the input.
    StreamWriter w;
    w.begin_block(lengths_of({{0x61, 1}, {256, 2}, {builder::match_symbol(15, 0), 2}}));
    for (int i = 0; i < 14; i++)
        w.literal('a');
    w.match(20, 1);
    w.end_stream();
    ASSERT_EQ(w.bytes().size(), 263u);
    EXPECT_EQ(w.bytes()[260], 2); // the field
    EXPECT_EQ(decode(w.bytes(), 34), Bytes(34, 'a'));
}

TEST(HuffmanDecompress, RejectsAnExtraLengthFieldRunningPastTheInput) {
    // The field is the last thing in the stream: any cut into it fails.
    for (Bytes field : {Bytes{2}, Bytes{255, 2, 0}, Bytes{255, 0, 0, 5, 0, 0, 0}}) {
        StreamWriter w;
        w.begin_block(builder::complete_lengths({0x61, 256, builder::match_symbol(15, 0)}));
        w.literal('a');
        w.match_with_field(15, field, 1, 0);
        w.end_stream();
        Bytes s = w.bytes();
        ASSERT_EQ(s.size(), 260 + field.size());
        for (size_t cut = 1; cut <= field.size(); cut++)
            EXPECT_EQ(decode(Bytes(s.begin(), s.end() - cut), 100), std::nullopt)
                << field.size() << "-byte field less " << cut;
    }
}

TEST(HuffmanDecompress, KeepsMatchesInsideTheOutput) {
    Lengths l = builder::complete_lengths(
        {0x61, 256, builder::match_symbol(0, 1), builder::match_symbol(2, 0)});
    auto stream = [&](size_t distance) {
        StreamWriter w;
        w.begin_block(l);
        w.literal('a');
        w.match(distance == 1 ? 5 : 3, distance);
        w.end_stream();
        return w.bytes();
    };
    StreamWriter mid;
    mid.begin_block(lengths_of({{0x61, 1}, {256, 1}}));
    mid.literal('a');
    mid.match(3, 1); // symbol 256 inside the block
    mid.end_stream();
    run_cases({
        {"DistanceBeforeTheFirstByte", stream(2), 4, std::nullopt},
        {"DistanceOfTheWholeOutput", stream(1), 6, bytes_of("aaaaaa")},
        {"MatchPastTheRequestedSize", stream(1), 5, std::nullopt},
        {"EndOfStreamSymbolMidBlockIsAMatch", mid.bytes(), 4, bytes_of("aaaa")},
    });
}

TEST(HuffmanDecompress, DecodesCodesOfEveryLength) {
    // One code of each length 1..15: the long ones go past any first-level
    // lookup. Every symbol appears, in runs and alone.
    Lengths l{};
    for (unsigned i = 0; i < 14; i++)
        l[0x61 + i] = static_cast<uint8_t>(i + 1);
    l[256] = 15;
    l[builder::match_symbol(0, 1)] = 15;
    StreamWriter w;
    w.begin_block(l);
    for (unsigned round = 0; round < 40; round++) {
        for (unsigned i = 0; i < 14; i++)
            for (unsigned k = 0; k <= (round * 7 + i) % 3; k++)
                w.literal(uint8_t(0x61 + (i * round) % 14));
        w.match(3, 2 + round % 2);
    }
    w.end_stream();
    EXPECT_EQ(decode(w.bytes(), w.expected().size()), w.expected());
}

TEST(HuffmanDecompress, JoinsBlocksWhereTheFirstOneEnds) {
    // Block 1: 'x' and one match to exactly 65536 bytes, its last field just
    // before block 2's length table; block 2: a match of 3 from distance 1.
    StreamWriter exact;
    exact.begin_block(builder::complete_lengths({'x', builder::match_symbol(15, 0)}));
    exact.literal('x');
    exact.match(65535, 1);
    exact.end_block();
    size_t second_block = exact.bytes().size();
    exact.begin_block(lengths_of({{256, 1}, {'y', 2}, {'z', 2}}));
    exact.match(3, 1);
    exact.end_stream();
    Bytes s = exact.bytes();
    // The block's field (255, 65532) sits right before block 2.
    ASSERT_GE(second_block, 3u);
    EXPECT_EQ(Bytes(s.begin() + second_block - 3, s.begin() + second_block),
              (Bytes{0xFF, 0xFC, 0xFF}));

    // Block 1 runs 4 past 65536 with its match; block 2 starts after it.
    StreamWriter past;
    past.begin_block(builder::complete_lengths({'x', builder::match_symbol(15, 0)}));
    past.literal('x');
    past.match(65539, 1);
    past.end_block();
    past.begin_block(builder::complete_lengths({'y', 256, builder::match_symbol(1, 1)}));
    past.literal('y');
    past.match(4, 2);
    past.end_stream();

    // Block 1's 65536th byte is a literal, which ends it.
    StreamWriter literal_last;
    literal_last.begin_block(builder::complete_lengths({'x', 'y', builder::match_symbol(15, 0)}));
    literal_last.literal('x');
    literal_last.match(65534, 1);
    literal_last.literal('y');
    literal_last.end_block();
    literal_last.begin_block(lengths_of({{256, 1}, {'z', 1}}));
    literal_last.literal('z');
    literal_last.end_stream();

    // Block 1 completes the output; block 2 decodes nothing and ends the stream.
    StreamWriter nothing_left;
    nothing_left.begin_block(lengths_of({{'q', 1}, {'r', 1}}));
    nothing_left.literal('q');
    nothing_left.end_block();
    nothing_left.begin_block(lengths_of({{256, 1}, {'s', 1}}));
    nothing_left.end_stream();

    run_cases({
        {"SecondBlockAfterTheField", exact.bytes(), 65539, exact.expected()},
        {"SecondBlockAfterTheFieldShortRequest", exact.bytes(), 65538, std::nullopt},
        {"MatchPastTheBlockLimit", past.bytes(), 65545, past.expected()},
        {"MatchPastTheBlockLimitShortRequest", past.bytes(), 65544, std::nullopt},
        {"LiteralEndsTheBlock", literal_last.bytes(), 65537, literal_last.expected()},
        {"BlockWithNothingLeftToDecode", nothing_left.bytes(), 1, bytes_of("q")},
    });
    EXPECT_EQ(exact.expected().size(), 65539u);
    EXPECT_EQ(past.expected().size(), 65545u);
}

TEST(HuffmanDecompress, DecodesMultiBlockStreamsExactly) {
    for (uint64_t seed : {1, 2, 3}) {
        StreamWriter w = builder::three_block_stream(seed);
        EXPECT_EQ(decode(w.bytes(), w.expected().size()), w.expected()) << "seed " << seed;
        EXPECT_EQ(decode(w.bytes(), w.expected().size() - 1), std::nullopt) << "seed " << seed;
    }
}

// One block of exactly 65536 bytes.
StreamWriter full_block_stream() {
    StreamWriter w;
    w.begin_block(builder::complete_lengths({'x', 256, builder::match_symbol(15, 0)}));
    w.literal('x');
    w.match(65535, 1);
    w.end_stream();
    return w;
}

TEST(HuffmanDecompress, StopsAfterAFullBlockWhenTheStreamEnds) {
    StreamWriter w = full_block_stream();
    EXPECT_EQ(decode(w.bytes(), 70000), w.expected());
    EXPECT_EQ(decode(w.bytes(), 65536), w.expected());
}

TEST(HuffmanDecompress, RefusesBadArgumentsWithoutReadingTheInput) {
    GuardedBuffer unreadable(0); // its data() is an unreadable page
    Bytes out(16);
    const uint8_t *in = unreadable.data();
    struct {
        const char *name;
        const uint8_t *input;
        size_t input_size;
        uint8_t *output;
        size_t output_size;
    } cases[] = {
        {"InputOf259Bytes", in, 259, out.data(), 1},
        {"EmptyInput", in, 0, out.data(), 1},
        {"OutputOfZeroBytes", in, 260, out.data(), 0},
        {"InputAbove0x7FFFFFFF", in, 0x80000000u, out.data(), 1},
        {"OutputAbove0x7FFFFFFF", in, 260, out.data(), 0x80000000u},
        {"HugeOutput", in, 260, out.data(), SIZE_MAX},
        {"NullInput", nullptr, 260, out.data(), 1},
        {"NullOutput", in, 260, nullptr, 1},
    };
    for (auto c : cases)
        EXPECT_EQ(lzxpress_huffman_decompress(c.input, c.input_size, c.output, c.output_size), -1)
            << c.name;
}

// A stream whose first symbol ends it: zero bytes of output.
Bytes empty_output_stream() {
    StreamWriter w;
    w.begin_block(lengths_of({{256, 1}, {'a', 1}}));
    w.end_stream();
    return w.bytes();
}

struct TallocContext {
    void *ctx = talloc_new(nullptr);
    ~TallocContext() { talloc_free(ctx); }
    size_t blocks() const { return talloc_total_blocks(ctx); }
};

TEST(HuffmanDecompressTalloc, ReturnsExactlyTheRequestedBytesUnderTheContext) {
    StreamWriter w = builder::three_block_stream(4);
    TallocContext t;
    GuardedBuffer in(w.bytes());
    uint8_t *out =
        lzxpress_huffman_decompress_talloc(t.ctx, in.data(), w.bytes().size(), w.expected().size());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(talloc_parent(out), t.ctx);
    EXPECT_EQ(talloc_get_size(out), w.expected().size());
    EXPECT_STREQ(talloc_get_name(out), "uint8_t");
    EXPECT_EQ(Bytes(out, out + w.expected().size()), w.expected());
    EXPECT_EQ(t.blocks(), 2u) << "the decoding table must be freed";
}

TEST(HuffmanDecompressTalloc, ReturnsNullAndKeepsNothingOnFailure) {
    StreamWriter full = full_block_stream();
    Bytes a = smallest_stream();
    struct {
        const char *name;
        Bytes stream;
        size_t input_size;
        size_t output_size;
    } cases[] = {
        {"ShortOfTheRequestedSize", full.bytes(), full.bytes().size(), 70000},
        {"Malformed", a, a.size(), 2},
        {"InputOf259Bytes", a, 259, 1},
        {"ZeroBytesRequestedOfALiteral", a, a.size(), 0},
        {"TallocsLimitOf256MiB", a, a.size(), size_t(256) << 20},
    };
    for (auto &c : cases) {
        TallocContext t;
        GuardedBuffer in(c.stream);
        EXPECT_EQ(lzxpress_huffman_decompress_talloc(t.ctx, in.data(), c.input_size, c.output_size),
                  nullptr)
            << c.name;
        EXPECT_EQ(t.blocks(), 1u) << c.name;
    }
    TallocContext t;
    EXPECT_EQ(lzxpress_huffman_decompress_talloc(t.ctx, nullptr, 260, 1), nullptr);
    EXPECT_EQ(t.blocks(), 1u);
}

TEST(HuffmanDecompressTalloc, DecodesZeroBytesLikeAnyOtherSize) {
    // No argument check on the size: a block with nothing to decode, then the
    // end of the stream.
    TallocContext t;
    Bytes s = empty_output_stream();
    GuardedBuffer in(s);
    uint8_t *out = lzxpress_huffman_decompress_talloc(t.ctx, in.data(), s.size(), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(talloc_get_size(out), 0u);
    EXPECT_EQ(t.blocks(), 2u);
    // The plain entry point refuses a size of 0.
    Bytes buf(1);
    EXPECT_EQ(lzxpress_huffman_decompress(s.data(), s.size(), buf.data(), 0), -1);
    EXPECT_EQ(decode(s, 1), std::nullopt);
}

TEST(HuffmanDecompress, SurvivesEveryTruncation) {
    // A cut stream fails, or gives a prefix of the real output: it never reads
    // or writes outside its buffers.
    StreamWriter w = builder::three_block_stream(5);
    const Bytes &s = w.bytes();
    const Bytes &expected = w.expected();
    size_t successes = 0;
    for (size_t n = 0; n < s.size(); n++) {
        GuardedBuffer in(Bytes(s.begin(), s.begin() + n)), out(expected.size());
        ssize_t r = lzxpress_huffman_decompress(in.data(), n, out.data(), expected.size());
        if (r < 0) {
            ASSERT_EQ(r, -1);
            continue;
        }
        successes++;
        ASSERT_LE(size_t(r), expected.size()) << "cut at " << n;
        ASSERT_TRUE(std::equal(out.data(), out.data() + r, expected.begin())) << "cut at " << n;
    }

    // Only cuts into the final look-ahead word can still end the stream.
    EXPECT_LE(successes, 2u);
}

TEST(HuffmanDecompress, SurvivesRandomDamage) {
    StreamWriter w = builder::three_block_stream(6);
    const Bytes &s = w.bytes();
    Bytes noise = test_support::random_bytes(3 * 4000, 77);
    size_t failures = 0;
    for (size_t i = 0; i < 4000; i++) {
        Bytes damaged = s;
        size_t pos = (size_t(noise[3 * i]) << 8 | noise[3 * i + 1]) % s.size();
        damaged[pos] ^= uint8_t(noise[3 * i + 2] | 1);
        Result r = decode(damaged, w.expected().size());
        failures += !r.has_value();
    }

    // Most damage is caught: a table, a code or the end no longer fits.
    EXPECT_GT(failures, 2000u);
}

} // namespace
