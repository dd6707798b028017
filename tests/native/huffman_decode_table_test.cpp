// Building the per-block decoding table from a 256-byte length table: which
// codes are accepted, where every leaf and inner node lands in the implicit
// tree, how far the reader moves, and what a reused table keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest_support.h"
#include "host/debug.h"
#include "huffman_stream.h"
#include "lzxpress_huffman_internal.h"
#include "test_support.h"

namespace {

using builder::Lengths;
using builder::lengths_of;
using test_support::Bytes;

constexpr uint16_t kInner = LZXHUFF_INNER_NODE;
constexpr uint16_t kUntouched = 0x1234; // what the table holds before a fill

// A length table followed by the two words every block needs.
Bytes block_bytes(const Lengths &l) {
    Bytes b = builder::length_table(l);
    b.resize(b.size() + 4);
    return b;
}

struct Filler {
    std::vector<uint16_t> table = std::vector<uint16_t>(LZXHUFF_DECODE_TABLE_SIZE, kUntouched);
    Bytes input;
    bitstream stream{};

    // Where the reader stands, from the start of the input.
    size_t byte_pos() const { return size_t(stream.next - input.data()); }

    bool fill(const Bytes &bytes, size_t byte_pos = 0) {
        input = bytes;
        stream = {input.data(), input.data() + byte_pos, input.data() + input.size(),
                  0xA5A5A5A5u, 23, 0, table.data()};
        return fill_decomp_table(&stream);
    }
};

// The node of a code of `length` bits and value `code`.
size_t node_of(uint32_t code, unsigned length) {
    return (size_t(1) << length) - 1 + code;
}

// Walks the table from the root along the code's bits to the first leaf.
std::pair<uint16_t, unsigned> walk(const std::vector<uint16_t> &table, uint32_t code,
                                   unsigned length) {
    size_t node = 0;
    for (unsigned depth = 1; depth <= 15; depth++) {
        node = 2 * node + 1 + ((code >> (length - depth)) & 1);
        if (table[node] != kInner) return {table[node], depth};
    }
    return {kInner, 16};
}

// A chain of lengths 1, 2, .., 14, 15, 15: a complete code with one code of
// every length, including those longer than any first-level lookup.
Lengths chain_lengths() {
    Lengths l{};
    for (unsigned i = 0; i < 14; i++)
        l[0x61 + i] = static_cast<uint8_t>(i + 1);
    l[256] = 15;
    l[0x110] = 15;
    return l;
}

struct TableCase {
    std::string name;
    Lengths lengths;
    bool complete;
    std::vector<std::pair<size_t, uint16_t>> entries; // table[node] == value afterwards
};

std::vector<TableCase> table_cases() {
    Lengths all9;
    all9.fill(9);
    Lengths all_but_one_9 = all9;
    all_but_one_9[511] = 0;
    return {
        {"TwoSymbolsOfOneBit",
         lengths_of({{0x61, 1}, {256, 1}}),
         true,
         {{0, kInner}, {1, 0x61}, {2, 0x100}}},
        {"FiveSymbolCode",
         lengths_of({{0x61, 2}, {0x62, 2}, {0x63, 2}, {256, 3}, {0x113, 3}}),
         true,
         {{0, kInner},
          {1, kInner},
          {2, kInner},
          {3, 0x61},
          {4, 0x62},
          {5, 0x63},
          {6, kInner},
          {13, 0x100},
          {14, 0x113}}},
        {"EverySymbolOfNineBits", all9, true, {{0, kInner}, {510, kInner}, {511, 0}, {1022, 511}}},
        {"OneCodeOfEveryLength", chain_lengths(), true, {{1, 0x61}, {65533, 256}, {65534, 0x110}}},
        {"SingleSymbolOfOneBit", lengths_of({{0x61, 1}}), false, {{1, 0x61}}},
        {"SingleSymbolOfFifteenBits", lengths_of({{300, 15}}), false, {{32767, 300}}},
        {"LengthsOneAndTwoOnly", lengths_of({{0x61, 1}, {0x62, 2}}), false, {{1, 0x61}, {5, 0x62}}},
        {"AllButOneOfNineBits", all_but_one_9, false, {{511, 0}, {1021, 510}}},
        // The third code of one bit lands on node 3, the first of two bits.
        {"ThreeSymbolsOfOneBit",
         lengths_of({{1, 1}, {2, 1}, {3, 1}}),
         false,
         {{1, 1}, {2, 2}, {3, 3}}},
        {"OverFullByOneShortCode",
         lengths_of({{1, 1}, {2, 1}, {3, 2}}),
         false,
         {{1, 1}, {2, 2}, {7, 3}}},
        // The fourth code would sit past node 65534: nothing is stored for it.
        {"OverFullPastTheLastNode",
         lengths_of({{1, 1}, {2, 1}, {3, 1}, {4, 15}}),
         false,
         {{1, 1}, {2, 2}, {3, 3}}},
    };
}

TEST(HuffmanDecodeTable, AcceptsExactlyTheCompleteCodes) {
    for (const TableCase &c : table_cases()) {
        SCOPED_TRACE(c.name);
        Filler f;
        EXPECT_EQ(f.fill(block_bytes(c.lengths)), c.complete);
        for (auto [node, value] : c.entries)
            EXPECT_EQ(f.table[node], value) << "node " << node;
        // The length table is consumed whether or not the code is usable; the
        // bit buffer is not the table builder's business.
        EXPECT_EQ(f.byte_pos(), 256u);
        EXPECT_EQ(f.stream.bits, 0xA5A5A5A5u);
        EXPECT_EQ(f.stream.count, 23u);
    }
}

TEST(HuffmanDecodeTable, PlacesEveryCanonicalCodeOnItsNode) {
    for (const TableCase &c : table_cases()) {
        if (!c.complete) continue;
        SCOPED_TRACE(c.name);
        Filler f;
        ASSERT_TRUE(f.fill(block_bytes(c.lengths)));
        builder::Code code = builder::canonical_code(c.lengths);
        for (unsigned s = 0; s < 512; s++) {
            unsigned length = c.lengths[s];
            if (!length) continue;
            EXPECT_EQ(f.table[node_of(code.value[s], length)], s) << "symbol " << s;
            // Every proper prefix of the code is an inner node.
            for (unsigned d = 1; d < length; d++)
                EXPECT_EQ(f.table[node_of(code.value[s] >> (length - d), d)], kInner)
                    << "symbol " << s << " depth " << d;
        }
    }
}

TEST(HuffmanDecodeTable, RejectsFewerThan260BytesWithoutMoving) {
    Lengths l = lengths_of({{0x61, 1}, {256, 1}});
    Filler f;
    Bytes bytes = block_bytes(l);
    bytes.pop_back(); // 259 bytes
    EXPECT_FALSE(f.fill(bytes));
    EXPECT_EQ(f.byte_pos(), 0u);
    EXPECT_EQ(f.table[1], kUntouched);

    // The same 259 bytes counted from an offset.
    Bytes shifted(41 + bytes.size(), 0x77);
    std::copy(bytes.begin(), bytes.end(), shifted.begin() + 41);
    EXPECT_FALSE(f.fill(shifted, 41));
    EXPECT_EQ(f.byte_pos(), 41u);

    // 260 bytes from the offset are enough.
    shifted.push_back(0);
    EXPECT_TRUE(f.fill(shifted, 41));
    EXPECT_EQ(f.byte_pos(), 41u + 256);
    EXPECT_EQ(f.table[1], 0x61);
}

TEST(HuffmanDecodeTable, RejectsAnEmptyCodeAfterReadingIt) {
    Filler f;
    EXPECT_FALSE(f.fill(Bytes(300, 0)));
    EXPECT_EQ(f.byte_pos(), 256u);
}

TEST(HuffmanDecodeTable, ReadsNibblesLowFirst) {
    // Byte 48 = 0x21: symbol 0x60 of one bit, 0x61 of two; byte 49 low
    // nibble: 0x62 of two bits.
    Bytes bytes(260, 0);
    bytes[48] = 0x21;
    bytes[49] = 0x02;
    Filler f;
    EXPECT_TRUE(f.fill(bytes));
    EXPECT_EQ(f.table[1], 0x60);
    EXPECT_EQ(f.table[5], 0x61);
    EXPECT_EQ(f.table[6], 0x62);
}

TEST(HuffmanDecodeTable, ReusedTableDecodesTheNewCodeDespiteStaleEntries) {
    // A deep code then a short one, and a flat one then a deep one, through
    // the same table: leaves of the first stay where the second has no path,
    // and every code of the second still walks to its own symbol.
    Lengths deep = chain_lengths();
    Lengths shallow = lengths_of({{0x61, 2}, {0x62, 2}, {0x63, 2}, {256, 3}, {0x113, 3}});
    Lengths flat = builder::flat_lengths();
    for (auto [first, second] : {std::pair{deep, shallow}, std::pair{flat, deep}}) {
        Filler f;
        ASSERT_TRUE(f.fill(block_bytes(first)));
        std::vector<uint16_t> before = f.table;
        ASSERT_TRUE(f.fill(block_bytes(second)));
        builder::Code code = builder::canonical_code(second);
        for (unsigned s = 0; s < 512; s++) {
            if (!second[s]) continue;
            auto [symbol, depth] = walk(f.table, code.value[s], second[s]);
            EXPECT_EQ(symbol, s);
            EXPECT_EQ(depth, second[s]);
        }
        // Stale entries of the first code are really left behind.
        size_t stale = 0;
        for (size_t n = 32; n < f.table.size(); n++)
            stale += f.table[n] == before[n] && before[n] != kUntouched;
        EXPECT_GT(stale, 0u);
    }
}

TEST(HuffmanDecodeTable, ListsCodesOnlyOnceEveryLeafIsPlaced) {
    // Above level 9 the table is listed before the completeness test, but not
    // when a code runs past the last node.
    Filler f;
    std::string listed = test_support::stderr_at_debug_level(10, [&] {
        EXPECT_FALSE(f.fill(block_bytes(lengths_of({{1, 1}, {2, 1}, {3, 1}}))));
    });
    std::string past_end = test_support::stderr_at_debug_level(10, [&] {
        EXPECT_FALSE(f.fill(block_bytes(lengths_of({{1, 1}, {2, 1}, {3, 1}, {4, 15}}))));
    });
    EXPECT_NE(listed, "");
    EXPECT_EQ(past_end, "");
}

TEST(HuffmanDecodeTable, CompareOrdersUnsignedSixteenBitValues) {
    struct {
        uint16_t a, b;
        int expected;
    } cases[] = {{0, 0, 0},       {0, 1, -1},          {1, 0, 1},          {0xFFFF, 0, 1},
                 {0, 0xFFFF, -1}, {0x8000, 0x7FFF, 1}, {0x261, 0x300, -1}, {0xFFFF, 0xFFFF, 0}};
    for (auto c : cases)
        EXPECT_EQ(compare_uint16(&c.a, &c.b), c.expected) << c.a << " vs " << c.b;
}

} // namespace
