// The length-limited canonical Huffman codes built from a block's symbol
// counts: merge tie-breaks, flattening, the depth limit and the code values.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "huffman_encoder_support.h"

using namespace huffman_test;

namespace {

using Counts = std::array<uint32_t, 512>;

// Counts for symbols 0, 1, 2, ... in turn.
Counts leading(const std::vector<uint32_t> &values) {
    Counts c{};
    for (size_t s = 0; s < values.size(); s++)
        c[s] = values[s];
    return c;
}

// 1, 1, 2, 3, 5, ... (n terms).
std::vector<uint32_t> fibonacci(size_t n) {
    std::vector<uint32_t> f = {1, 1};
    while (f.size() < n)
        f.push_back(f[f.size() - 1] + f[f.size() - 2]);
    f.resize(n);
    return f;
}

std::vector<int> lengths_of_first(const Codes &codes, size_t n) {
    std::vector<int> out;
    for (size_t s = 0; s < n; s++)
        out.push_back(code_length(codes.table[s]));
    return out;
}

// The entries of a complete canonical code: ordered by (length, symbol),
// each code is the previous one plus one, shifted to its length, and the
// last one is all ones.
void expect_canonical_and_complete(const Codes &codes) {
    uint32_t next = 0; // next code, scaled to 15 bits
    for (int len = 1; len <= 15; len++)
        for (unsigned s = 0; s < 512; s++) {
            uint16_t e = codes.table[s];
            if (code_length(e) != len) continue;
            uint32_t code = e - (1u << len);
            ASSERT_EQ(code << (15 - len), next) << "symbol " << s;
            next += 1u << (15 - len);
        }
    EXPECT_EQ(next, 1u << 15) << "lengths do not fill the code space";
}

} // namespace

TEST(HuffmanCodes, WorkedExample) {
    Counts c{};
    c[0x61] = 5;
    c[0x62] = 2;
    c[0x63] = 1;
    c[0x100] = 1;
    Codes codes = codes_for(c);
    ASSERT_TRUE(codes.ok);
    std::array<uint16_t, 512> expected{};
    expected[0x61] = 0x2;  // 0
    expected[0x62] = 0x6;  // 10
    expected[0x63] = 0xE;  // 110
    expected[0x100] = 0xF; // 111
    EXPECT_EQ(codes.table, expected);
}

TEST(HuffmanCodes, FibonacciCountsReachDepthFifteenExactly) {
    Codes codes = codes_for(leading(fibonacci(16)));
    ASSERT_TRUE(codes.ok);
    EXPECT_EQ(lengths_of_first(codes, 16),
              (std::vector<int>{15, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    expect_canonical_and_complete(codes);
}

TEST(HuffmanCodes, OneFlatteningBringsDepthWithinLimit) {
    Codes codes = codes_for(leading(fibonacci(17)));
    ASSERT_TRUE(codes.ok);
    EXPECT_EQ(lengths_of_first(codes, 17),
              (std::vector<int>{9, 9, 8, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2}));
    expect_canonical_and_complete(codes);
}

TEST(HuffmanCodes, FlattenedCountsAreNotSortedAgain) {
    // Flattening gives symbols 13, 14 and 15 the count 2 in the order 15, 13,
    // 14; sorting again would swap the lengths of 14 and 15.
    Codes codes = codes_for(
        leading({2584, 1597, 987, 610, 377, 232, 144, 89, 55, 34, 21, 13, 7, 3, 3, 2, 1, 1}));
    ASSERT_TRUE(codes.ok);
    EXPECT_EQ(lengths_of_first(codes, 18),
              (std::vector<int>{2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 8, 9, 9, 9}));
    expect_canonical_and_complete(codes);
}

TEST(HuffmanCodes, FailsAfterTenFlattenings) {
    EXPECT_FALSE(codes_for(leading(fibonacci(40))).ok);
}

TEST(HuffmanCodes, FailsWithoutSymbols) {
    EXPECT_FALSE(codes_for(Counts{}).ok);
}

TEST(HuffmanCodes, SingleSymbolGetsPartner) {
    struct Case {
        unsigned symbol, partner;
    };
    for (Case c : {Case{0x10F, 0x0F}, Case{0x41, 0x141}, Case{0x1FF, 0xFF}, Case{0x00, 0x100}}) {
        Counts counts{};
        counts[c.symbol] = 1000;
        Codes codes = codes_for(counts);
        ASSERT_TRUE(codes.ok);
        std::array<uint16_t, 512> expected{};
        // Both get one bit; the smaller symbol number gets the code 0.
        expected[std::min(c.symbol, c.partner)] = 0x2;
        expected[std::max(c.symbol, c.partner)] = 0x3;
        EXPECT_EQ(codes.table, expected) << "symbol " << c.symbol;
    }
}

TEST(HuffmanCodes, TwoSymbolsOrderedBySymbolWhateverTheCounts) {
    for (auto [low_count, high_count] : {std::pair{1u, 100u}, std::pair{100u, 1u}}) {
        Counts counts{};
        counts[0x20] = low_count;
        counts[0x1FF] = high_count;
        Codes codes = codes_for(counts);
        ASSERT_TRUE(codes.ok);
        EXPECT_EQ(codes.table[0x20], 0x2);
        EXPECT_EQ(codes.table[0x1FF], 0x3);
    }
}

TEST(HuffmanCodes, LeafWinsTieWithBranch) {
    // Counts 1, 1, 2, 2: the branch {0, 1} ties with leaves 2 and 3, which
    // merge first; were the branch taken first, the lengths would be 3, 3, 2, 1.
    Codes codes = codes_for(leading({1, 1, 2, 2}));
    ASSERT_TRUE(codes.ok);
    EXPECT_EQ(lengths_of_first(codes, 4), (std::vector<int>{2, 2, 2, 2}));
}

TEST(HuffmanCodes, EqualCountsKeepSymbolOrder) {
    // Three symbols of count 1: the two lowest merge first.
    Counts counts{};
    counts[9] = 1;
    counts[3] = 1;
    counts[5] = 1;
    Codes codes = codes_for(counts);
    ASSERT_TRUE(codes.ok);
    EXPECT_EQ(code_length(codes.table[3]), 2);
    EXPECT_EQ(code_length(codes.table[5]), 2);
    EXPECT_EQ(code_length(codes.table[9]), 1);
    EXPECT_EQ(codes.table[9], 0x2);
    EXPECT_EQ(codes.table[3], 0x6);
    EXPECT_EQ(codes.table[5], 0x7);
}

TEST(HuffmanCodes, AllSymbolsUsed) {
    Counts ones;
    ones.fill(1);
    Codes codes = codes_for(ones);
    ASSERT_TRUE(codes.ok);
    for (unsigned s = 0; s < 512; s++)
        ASSERT_EQ(codes.table[s], 0x200 + s) << "symbol " << s;

    // Skewed counts over all 512 symbols still give a complete code of at
    // most 15 bits.
    Counts skewed;
    Bytes r = test_support::random_bytes(512 * 3, 7);
    for (unsigned s = 0; s < 512; s++)
        skewed[s] = 1u + (uint32_t(r[3 * s]) << (r[3 * s + 1] % 9));
    codes = codes_for(skewed);
    ASSERT_TRUE(codes.ok);
    for (unsigned s = 0; s < 512; s++) {
        ASSERT_GE(code_length(codes.table[s]), 1);
        ASSERT_LE(code_length(codes.table[s]), 15);
    }
    expect_canonical_and_complete(codes);
}

TEST(HuffmanCodes, RebuildsFromScratchEachCall) {
    // Leftover codes and nodes from a larger block do not leak into the next.
    auto mem = new_mem();
    reset_leaves(*mem);
    for (unsigned s = 0; s < 512; s++)
        mem->leaf_nodes[s].count = s + 1;
    ASSERT_TRUE(make_huffman_codes(mem->leaf_nodes, mem->internal_nodes, mem->code_table));
    reset_leaves(*mem);
    mem->leaf_nodes[0x61].count = 3;
    mem->leaf_nodes[0x100].count = 1;
    ASSERT_TRUE(make_huffman_codes(mem->leaf_nodes, mem->internal_nodes, mem->code_table));
    std::array<uint16_t, 512> expected{};
    expected[0x61] = 0x2;
    expected[0x100] = 0x3;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), mem->code_table));
}

TEST(HuffmanCodes, PrintsEveryTreeAboveDebugLevelNine) {
    // One flattening: two trees of 17 leaves, one line per leaf; the bytes of
    // the codes do not depend on the level.
    Counts counts = leading(fibonacci(17));
    Codes quiet = codes_for(counts);
    Codes loud;
    std::string err = stderr_at_debug_level(10, [&] { loud = codes_for(counts); });
    ASSERT_TRUE(loud.ok);
    EXPECT_EQ(loud.table, quiet.table);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2 * 17);
    EXPECT_EQ(stderr_at_debug_level(9, [&] { codes_for(counts); }), "");
}

TEST(DepthWalk, GivesLeafDepthsAndStopsBelowFifteen) {
    // A chain: each branch has a leaf on the left and the rest on the right.
    std::vector<huffman_node> leaves(17), branches(16);
    for (size_t i = 0; i < 17; i++)
        leaves[i] = huffman_node{nullptr, nullptr, 1, uint16_t(i), -1};
    auto chain = [&](size_t n) { // n leaves, root returned
        for (size_t i = 0; i + 1 < n; i++) {
            branches[i].left = &leaves[i];
            branches[i].right = i + 2 < n ? &branches[i + 1] : &leaves[i + 1];
        }
        return &branches[0];
    };
    ASSERT_TRUE(depth_walk(chain(16), 0));
    for (size_t i = 0; i < 15; i++)
        EXPECT_EQ(leaves[i].depth, int(i) + 1);
    EXPECT_EQ(leaves[15].depth, 15);

    for (auto &l : leaves)
        l.depth = -1;
    EXPECT_FALSE(depth_walk(chain(17), 0));
    // The walk stopped at the branch at depth 15: leaves above it kept theirs.
    EXPECT_EQ(leaves[14].depth, 15);
    EXPECT_EQ(leaves[15].depth, -1);

    huffman_node leaf{nullptr, nullptr, 1, 0, -1};
    EXPECT_TRUE(depth_walk(&leaf, 0));
    EXPECT_EQ(leaf.depth, 0);
}
