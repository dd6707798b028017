// The block encoder: the length table, where each word and each extra-length
// field lands, how a block is closed, and every capacity check.
#include <gtest/gtest.h>

#include <random>

#include "guarded_buffer.h"
#include "huffman_encoder_support.h"

using namespace huffman_test;

namespace {

// The block's tokens, coded with the codes their own symbol counts give.
struct Encoded {
    ssize_t size;
    Bytes out; // the capacity given, bytes beyond size untouched
};

std::array<uint16_t, 512> codes_of(const Tokens &tokens) {
    Codes codes = codes_for(symbol_counts(tokens));
    EXPECT_TRUE(codes.ok);
    return codes.table;
}

Encoded encode(const Tokens &tokens, size_t capacity, size_t pos = 0) {
    auto table = codes_of(tokens);
    Encoded e{0, Bytes(capacity, 0xEE)};
    e.size = emit_block(tokens.data(), tokens.size(), table.data(), e.out.data(), capacity, pos);
    return e;
}

// Bitstream bytes of a block emitted at offset 0 with ample room.
Bytes bitstream_of(const Tokens &tokens) {
    Encoded e = encode(tokens, 1 << 17);
    EXPECT_GE(e.size, 260);
    return Bytes(e.out.begin() + 256, e.out.begin() + e.size);
}

Bytes length_table(const Tokens &tokens) {
    Encoded e = encode(tokens, 1 << 17);
    return Bytes(e.out.begin(), e.out.begin() + 256);
}

Bytes table_with(std::initializer_list<std::pair<size_t, uint8_t>> entries) {
    Bytes t(256, 0);
    for (auto [k, v] : entries)
        t[k] = v;
    return t;
}

const Tokens kWorked = cat(
    {lit(0x61), lit(0x62), lit(0x63), lit(0x64), lit(0x65), match(23, 5), lit(0x66), end_token()});
const Tokens kSmallest = cat({lit(0x61), end_token()});
const Tokens kExtraAfterReserved = cat({lit(0x61), match(23, 5), end_token()});

// The bitstream the layout rules give, written one bit at a time: a word
// completes when its seventeenth pending bit arrives, and the place of each
// word is taken when the word before it completes; extra length bytes go at
// the end of what is written so far, after the two places taken ahead.
Bytes bit_by_bit(const Tokens &tokens, const std::array<uint16_t, 512> &table) {
    Bytes out(4, 0);
    size_t word_slot = 0, next_word_slot = 2;
    uint32_t word = 0;
    int pending = 0;
    auto put_bit = [&](uint32_t bit) {
        if (pending == 16) {
            out[word_slot] = uint8_t(word);
            out[word_slot + 1] = uint8_t(word >> 8);
            word_slot = next_word_slot;
            next_word_slot = out.size();
            out.resize(out.size() + 2);
            word = 0;
            pending = 0;
        }
        word = word << 1 | bit;
        pending++;
    };
    auto put_bits = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; i--)
            put_bit(v >> i & 1);
    };
    auto put_code = [&](unsigned symbol) { put_bits(table[symbol], code_length(table[symbol])); };
    for (size_t i = 0; i < tokens.size();) {
        if (tokens[i] < 0x100) {
            put_code(tokens[i++]);
            continue;
        }
        const unsigned symbol = tokens[i];
        uint32_t l = symbol & 15, d;
        if (l == 15) {
            l = tokens[i + 1] | uint32_t(tokens[i + 2]) << 16;
            d = tokens[i + 3];
            i += 4;
        } else {
            d = tokens[i + 1];
            i += 2;
        }
        int k = 31 - __builtin_clz(d);
        const uint64_t length = uint64_t(l) + LZXHUFF_MIN_MATCH;
        put_code(symbol);
        if (lzxhuff_length_code(length) == LZXHUFF_EXTRA_LENGTH_CODE) {
            uint8_t field[LZXHUFF_EXTRA_FIELD_MAX_BYTES];
            out.insert(out.end(), field, field + lzxhuff_write_extra_length(field, length));
        }
        put_bits(d - (1u << k), k);
    }
    word <<= 16 - pending;
    out[word_slot] = uint8_t(word);
    out[word_slot + 1] = uint8_t(word >> 8);
    out[next_word_slot] = 0;
    out[next_word_slot + 1] = 0;
    return out;
}

} // namespace

TEST(EmitBlock, WorkedExample) {
    EXPECT_EQ(
        length_table(kWorked),
        table_with(
            {{0x30, 0x30}, {0x31, 0x33}, {0x32, 0x33}, {0x33, 0x03}, {0x80, 0x03}, {0x97, 0x30}}));
    // The match's code completes the first word; its extra length byte
    // follows the two places reserved after it.
    EXPECT_EQ(bitstream_of(kWorked), (Bytes{0x39, 0x05, 0x80, 0xDB, 0x00, 0x00, 0x05}));
    EXPECT_EQ(encode(kWorked, 1000).size, 263);
}

TEST(EmitBlock, SmallestBlock) {
    EXPECT_EQ(length_table(kSmallest), table_with({{0x30, 0x10}, {0x80, 0x01}}));
    EXPECT_EQ(bitstream_of(kSmallest), (Bytes{0x00, 0x40, 0x00, 0x00}));
}

TEST(EmitBlock, ExtraLengthFollowsBothReservedWords) {
    EXPECT_EQ(length_table(kExtraAfterReserved),
              table_with({{0x30, 0x20}, {0x80, 0x02}, {0x97, 0x10}}));
    EXPECT_EQ(bitstream_of(kExtraAfterReserved), (Bytes{0x00, 0x8E, 0x00, 0x00, 0x05}));
}

TEST(EmitBlock, ExtraLengthForms) {
    struct Case {
        uint32_t l; // length - 3
        Bytes extra;
    };
    for (const Case &c :
         {Case{14, {}}, Case{15, {0x00}}, Case{269, {0xFE}}, Case{270, {0xFF, 0x0E, 0x01}},
          Case{65534, {0xFF, 0xFE, 0xFF}}, Case{65535, {0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}},
          Case{99996, {0xFF, 0x00, 0x00, 0x9C, 0x86, 0x01, 0x00}}}) {
        Tokens tokens = cat({match(c.l + 3, 1), end_token()});
        Bytes out = bitstream_of(tokens);
        // Two one-bit codes: no word completes, so the field follows both
        // reserved words.
        ASSERT_EQ(out.size(), 4 + c.extra.size()) << "L " << c.l;
        EXPECT_EQ(Bytes(out.begin() + 4, out.end()), c.extra) << "L " << c.l;
        unsigned symbol = 0x100 + std::min(c.l, 15u);
        EXPECT_EQ(table_length(length_table(tokens).data(), symbol), 1) << "L " << c.l;
    }
}

TEST(EmitBlock, DistanceBitsBelowTheHighestOne) {
    for (uint32_t d : {1u, 2u, 3u, 32768u, 65535u}) {
        Tokens tokens = cat({match(3, uint16_t(d)), end_token()});
        auto codes = codes_of(tokens);
        unsigned k = 31 - __builtin_clz(d);
        unsigned symbol = 0x100 | (k << 4);
        Encoded e = encode(tokens, 1000);
        ASSERT_GT(e.size, 0);
        WordBits bits{e.out.data() + 256};
        int n = code_length(codes[symbol]);
        EXPECT_EQ(bits.take(n), codes[symbol] - (1u << n)) << "D " << d;
        EXPECT_EQ(bits.take(k), d - (1u << k)) << "D " << d;
        n = code_length(codes[0x100]);
        EXPECT_EQ(bits.take(n), codes[0x100] - (1u << n)) << "D " << d;
        // Zero bits to the end of the word, then the zero look-ahead word.
        size_t used = bits.bit;
        EXPECT_EQ(bits.take(unsigned((16 - used % 16) % 16 + 16)), 0u) << "D " << d;
        EXPECT_EQ(size_t(e.size), 256 + 2 * ((used + 15) / 16) + 2) << "D " << d;
    }
}

TEST(EmitBlock, SixteenPendingBitsStayUntilTheEnd) {
    // 0x61 codes as 0 and 256 as 1. Sixteen bits make the closing word
    // whole; a seventeenth completes a word first.
    Tokens sixteen = cat({literals(Bytes(15, 0x61)), end_token()});
    EXPECT_EQ(bitstream_of(sixteen), (Bytes{0x01, 0x00, 0x00, 0x00}));
    Tokens seventeen = cat({literals(Bytes(16, 0x61)), end_token()});
    EXPECT_EQ(bitstream_of(seventeen), (Bytes{0x00, 0x00, 0x00, 0x80, 0x00, 0x00}));
}

TEST(EmitBlock, StartsAtTheGivenOffset) {
    Encoded e = encode(kWorked, 300, 20);
    ASSERT_EQ(e.size, 263);
    EXPECT_EQ(Bytes(e.out.begin(), e.out.begin() + 20), Bytes(20, 0xEE));
    EXPECT_EQ(Bytes(e.out.begin() + 20, e.out.begin() + 20 + 263), Bytes(encode(kWorked, 263).out));
    EXPECT_EQ(Bytes(e.out.begin() + 283, e.out.end()), Bytes(17, 0xEE));
}

TEST(EmitBlock, FitsExactCapacityAndFailsOneByteShort) {
    // Each block written into a buffer that ends at an unreadable page, at
    // offset 0 and further in: the last byte that fails to fit differs
    // (closing word, look-ahead word, extra length byte, completed word).
    const Tokens seventeen = cat({literals(Bytes(16, 0x61)), end_token()});
    for (const Tokens *tokens : {&kSmallest, &kWorked, &kExtraAfterReserved, &seventeen}) {
        auto codes = codes_of(*tokens);
        ssize_t size = encode(*tokens, 1000).size;
        ASSERT_GT(size, 0);
        for (size_t pos : {size_t(0), size_t(7)}) {
            for (size_t capacity = pos; capacity <= pos + size_t(size); capacity++) {
                test_support::GuardedBuffer out(capacity);
                ssize_t got = emit_block(tokens->data(), tokens->size(), codes.data(), out.data(),
                                         capacity, pos);
                if (capacity == pos + size_t(size))
                    EXPECT_EQ(got, size) << "capacity " << capacity;
                else
                    EXPECT_EQ(got, -1) << "capacity " << capacity << " of " << pos + size;
            }
        }
    }
}

TEST(EmitBlock, FailsWhenOffsetIsBeyondCapacity) {
    auto codes = codes_of(kSmallest);
    Bytes out(1000);
    EXPECT_EQ(emit_block(kSmallest.data(), kSmallest.size(), codes.data(), out.data(), 300, 301),
              -1);
}

TEST(EmitBlock, RejectsMalformedTokens) {
    // Codes for 0x41 and the match symbols of length 3 and 20 at distance 1.
    Tokens valid = cat({lit(0x41), match(3, 1), match(23, 1)});
    auto codes = codes_of(valid);
    struct Case {
        const char *what;
        Tokens tokens;
    };
    for (const Case &c :
         {Case{"match cut short", {0x0100}},
          Case{"match cut short after a literal", {0x41, 0x0100}},
          Case{"word beyond the symbols", {0x0241, 1}}, Case{"word 0xFFFF", {0xFFFF, 0, 1}},
          Case{"long match cut short", {0x010F, 20, 0}}, Case{"distance 0", {0x0100, 0}},
          Case{"distance above its symbol's bits", {0x0100, 2}},
          Case{"long match distance 0", {0x010F, 20, 0, 0}},
          Case{"long match distance above its symbol's bits", {0x010F, 20, 0, 3}},
          Case{"long match of length code below 15", {0x010F, 14, 0, 1}},
          Case{"literal without code", {0x42}}, Case{"match without code", {0x0110, 2}}}) {
        Bytes out(1000);
        EXPECT_EQ(
            emit_block(c.tokens.data(), c.tokens.size(), codes.data(), out.data(), out.size(), 0),
            -1)
            << c.what;
    }
    Bytes out(1000);
    EXPECT_GT(emit_block(valid.data(), valid.size(), codes.data(), out.data(), out.size(), 0), 0);
}

TEST(EmitBlock, PlacesWordsAndFieldsAsTheBitByBitRule) {
    // Few symbols give short codes, so extra length fields come close
    // together, pile up behind the same two reserved places, and blocks end
    // at every distance from the last field.
    std::mt19937 rng(7);
    for (int round = 0; round < 400; round++) {
        Tokens tokens;
        const int n = int(rng() % 60) + 1;
        const uint32_t alphabet = rng() % 4 + 1;
        for (int j = 0; j < n; j++) {
            const uint16_t distance = uint16_t(1 + rng() % (round % 2 ? 65534 : 4));
            const uint32_t kind = rng() % 6;
            Tokens token = kind < 2    ? lit(uint8_t(rng() % alphabet))
                           : kind == 2 ? match(3 + rng() % 15, distance)
                           : kind == 3 ? match(18 + rng() % 300, distance)
                           : kind == 4 ? match(300 + rng() % 70000, distance)
                                       : match(65539 + rng() % 200000, distance);
            tokens.insert(tokens.end(), token.begin(), token.end());
        }
        if (round % 3 == 0) tokens = cat({tokens, end_token()});
        EXPECT_EQ(bitstream_of(tokens), bit_by_bit(tokens, codes_of(tokens))) << "round " << round;
    }
}
