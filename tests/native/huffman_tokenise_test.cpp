// The LZ77+Huffman match finder: the hash, the token words of each block, the
// symbol counts, and the rules that decide which match is taken.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "huffman_encoder_support.h"

using namespace huffman_test;

namespace {

using test_support::bytes_of;
using test_support::concat;

Bytes run(size_t n, uint8_t byte) {
    return Bytes(n, byte);
}

// first, first + 1, ... for n bytes (wrapping).
Bytes ascending(size_t n, uint8_t first) {
    Bytes out(n);
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<uint8_t>(first + i);
    return out;
}

// 40 distinct bytes 0x64..0x8B: a tail that is never searched.
Bytes tail40() {
    return ascending(40, 0x64);
}

} // namespace

TEST(ThreeByteHash, GivesKnownIndices) {
    EXPECT_EQ(three_byte_hash(0x61, 0x61, 0x61), 2031);
    EXPECT_EQ(three_byte_hash(0x00, 0x00, 0x00), 10376);
    EXPECT_EQ(three_byte_hash(0x61, 0x62, 0x63), 6702);
}

TEST(ThreeByteHash, StaysWithinFourteenBits) {
    for (unsigned a = 0; a < 256; a += 5)
        for (unsigned b = 0; b < 256; b += 3)
            for (unsigned c = 0; c < 256; c++)
                ASSERT_LT(three_byte_hash(uint8_t(a), uint8_t(b), uint8_t(c)), 16384);
}

struct SingleBlockCase {
    const char *name;
    Bytes input;
    Tokens tokens;
};

// The name GoogleTest gives the parameter, in place of the record's bytes.
void PrintTo(const SingleBlockCase &c, std::ostream *os) {
    *os << c.name;
}

class TokeniseSingleBlock : public ::testing::TestWithParam<SingleBlockCase> {};

TEST_P(TokeniseSingleBlock, GivesTokenWords) {
    const auto &c = GetParam();
    auto blocks = tokenise_input(c.input);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].tokens, c.tokens);
    EXPECT_EQ(blocks[0].consumed, c.input.size());
    EXPECT_EQ(blocks[0].counts, symbol_counts(c.tokens));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, TokeniseSingleBlock,
    ::testing::Values(
        SingleBlockCase{"OneByte", {0x5A}, cat({lit(0x5A), end_token()})},
        // 40 bytes or fewer are never searched.
        SingleBlockCase{"FortyBytes", run(40, 0x61), cat({literals(run(40, 0x61)), end_token()})},
        SingleBlockCase{"FortyOneBytes", run(41, 0x61),
                        cat({lit(0x61), match(40, 1), end_token()})},
        SingleBlockCase{"FiftyBytes", run(50, 0x61), cat({lit(0x61), match(49, 1), end_token()})},
        // The match runs past the block's 65536 bytes, in the 4-word form.
        SingleBlockCase{"HundredThousandZeros", run(100000, 0),
                        cat({lit(0), match(99999, 1), end_token()})},
        // Among equal lengths the nearer candidate wins.
        SingleBlockCase{"NearerOfEqualMatches", concat({bytes_of("abcxabcyabcz"), tail40()}),
                        cat({literals(bytes_of("abcx")), match(3, 4), lit('y'), match(3, 4),
                             lit('z'), literals(tail40()), end_token()})},
        // A match may end on the input's last byte...
        SingleBlockCase{"MatchToTheEnd", concat({ascending(41, 0), ascending(41, 0)}),
                        cat({literals(ascending(41, 0)), match(41, 41), end_token()})},
        // ...and the two bytes after one ending earlier are plain literals.
        SingleBlockCase{
            "TwoClosingLiterals", concat({ascending(41, 0), ascending(39, 0), {0xF0, 0xF1}}),
            cat({literals(ascending(41, 0)), match(39, 41), lit(0xF0), lit(0xF1), end_token()})}),
    [](const auto &info) { return info.param.name; });

TEST(Tokenise, CountsMatchSymbolsFromLengthAndDistance) {
    auto blocks = tokenise_input(run(41, 0x61));
    ASSERT_EQ(blocks.size(), 1u);
    std::array<uint32_t, 512> expected{};
    expected[0x61] = 1;
    expected[0x10F] = 1; // length 40 (code 15), distance 1
    expected[0x100] = 1; // the end token
    EXPECT_EQ(blocks[0].counts, expected);
}

TEST(Tokenise, ShortTailLeavesHashTablesUntouched) {
    auto mem = new_mem();
    std::memset(mem->hash_table, 0xA5, sizeof(mem->hash_table));
    Bytes input = run(40, 7);
    reset_leaves(*mem);
    size_t consumed = 0;
    tokenise_block(mem.get(), input.data(), input.size(), 0, mem->hash_table[1], mem->hash_table[0],
                   0, &consumed);
    EXPECT_EQ(consumed, 40u);
    for (const auto &table : mem->hash_table)
        for (uint16_t v : table)
            ASSERT_EQ(v, 0xA5A5);
}

TEST(Tokenise, MatchReachesIntoPreviousBlockTable) {
    // 65280 zeros, then 0x00..0xFF twice.
    Bytes input = concat({run(65280, 0), ascending(256, 0), ascending(256, 0)});
    auto blocks = tokenise_input(input);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].consumed, 65536u);
    EXPECT_EQ(blocks[0].tokens, cat({lit(0), match(65280, 1), literals(ascending(255, 1))}));
    // Position 65280 lay inside a match, so the second block starts with a literal.
    EXPECT_EQ(blocks[1].tokens, cat({lit(0), match(255, 256), end_token()}));
    EXPECT_EQ(blocks[1].consumed, 256u);
}

TEST(Tokenise, DistanceWindowEndsAt65534) {
    Bytes pqrs = bytes_of("PQRS");
    Bytes near = concat({{0x00, 0x01}, pqrs, run(65530, 0), pqrs, tail40()});
    auto blocks = tokenise_input(near);
    ASSERT_EQ(blocks.size(), 2u);
    ASSERT_EQ(blocks[0].consumed, 65536u);
    Tokens head(blocks[1].tokens.begin(), blocks[1].tokens.begin() + 2);
    EXPECT_EQ(head, match(4, 65534));

    Bytes far = concat({{0x00}, pqrs, run(65531, 0), pqrs, tail40()});
    blocks = tokenise_input(far);
    ASSERT_EQ(blocks.size(), 2u);
    ASSERT_EQ(blocks[0].consumed, 65536u);
    head.assign(blocks[1].tokens.begin(), blocks[1].tokens.begin() + 4);
    EXPECT_EQ(head, literals(pqrs));
}

TEST(Tokenise, BucketKeepsFiveNewestPositions) {
    // "abc" plus a distinct fourth byte, n times, then "abcQ" again: while
    // the first "abcQ" is among the bucket's five newest entries the last one
    // matches it over 4 bytes, otherwise only 3 bytes of the nearest entry.
    auto build = [](int copies) {
        Bytes in;
        for (int k = 0; k < copies; k++)
            in = concat({in, bytes_of("abc"), {uint8_t('Q' + k), uint8_t(0xC0 + k)}});
        return concat({in, bytes_of("abcQ"), ascending(40, 0xA0)});
    };
    for (int copies : {5, 6}) {
        Bytes input = build(copies);
        // No other three bytes of the input hash near the bucket of "abc".
        uint16_t h = three_byte_hash('a', 'b', 'c');
        for (size_t i = 0; i + 3 <= input.size(); i++) {
            if (std::memcmp(&input[i], "abc", 3) == 0) continue;
            uint16_t g = three_byte_hash(input[i], input[i + 1], input[i + 2]);
            ASSERT_GT((g - h + 4) & 0x3FFF, 8) << "hash of position " << i << " collides";
        }
        auto blocks = tokenise_input(input);
        ASSERT_EQ(blocks.size(), 1u);
        const Tokens &t = blocks[0].tokens;
        Tokens expected = cat({literals(bytes_of("abcQ")), lit(0xC0)});
        for (int k = 1; k < copies; k++)
            expected = cat({expected, match(3, 5), lit(uint8_t('Q' + k)), lit(uint8_t(0xC0 + k))});
        expected =
            cat({expected, copies == 5 ? match(4, uint16_t(5 * copies)) : match(3, 5),
                 copies == 5 ? Tokens{} : lit('Q'), literals(ascending(40, 0xA0)), end_token()});
        EXPECT_EQ(t, expected) << copies << " copies";
    }
}

TEST(Tokenise, CurrentTableMatchShadowsLongerPreviousMatch) {
    // The first block ends with a long phrase; the second repeats its first
    // three bytes at once, then the whole phrase. The repeat of the phrase
    // finds the 3-byte entry of its own block and never asks the previous
    // block's table, whose match would be much longer.
    Bytes phrase = bytes_of("WXYZ0123456789");
    Bytes first = concat({run(65536 - phrase.size(), 0), phrase});
    Bytes input = concat({first, bytes_of("WXY!"), phrase, tail40()});
    auto blocks = tokenise_input(input);
    ASSERT_EQ(blocks.size(), 2u);
    ASSERT_EQ(blocks[0].consumed, 65536u);
    // "WXY" from the previous block (14 bytes back), then '!', then the phrase
    // matched against position 0 of this block: 3 bytes at distance 4, not 14
    // at distance 18. Its rest has no entry here, so it comes from the
    // previous block's table.
    EXPECT_EQ(blocks[1].tokens, cat({match(3, 14), lit('!'), match(3, 4), match(11, 18),
                                     literals(tail40()), end_token()}));
}

// Inputs above 64 MiB: a current-table match stops at 67108864 bytes, a
// previous-table match runs to the end of the input.
constexpr size_t kCap = 67108864;

TEST(Tokenise, CurrentTableMatchStopsAt64MiB) {
    Bytes input = run(kCap + 10, 0);
    auto blocks = tokenise_input(input);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].tokens, cat({lit(0), match(kCap, 1)}));
    EXPECT_EQ(blocks[0].consumed, kCap + 1);
    // Nine bytes left: all literals.
    EXPECT_EQ(blocks[1].tokens, cat({literals(run(9, 0)), end_token()}));
}

TEST(Tokenise, PreviousTableMatchIsNotCapped) {
    // 65532 zeros and ABCD close the first block; ABCD repeats to the end.
    const size_t size = 65536 + kCap + 100;
    Bytes input = repeat(bytes_of("ABCD"), size);
    std::memset(input.data(), 0, 65532);
    auto blocks = tokenise_input(input);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].tokens, cat({lit(0), match(65531, 1), literals(bytes_of("ABCD"))}));
    ASSERT_EQ(blocks[0].consumed, 65536u);
    EXPECT_EQ(blocks[1].tokens, cat({match(uint32_t(kCap + 100), 4), end_token()}));
    EXPECT_EQ(blocks[1].consumed, kCap + 100);
}
