// The LZ77+Huffman diagnostics: the tree drawing on standard error, the code
// list in the debug log, and the codec writing both only above level 9.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest_support.h"
#include "guarded_buffer.h"
#include "host/debug.h"
#include "huffman_encoder_support.h"
#include "huffman_stream.h"
#include "lzxpress_huffman.h"
#include "lzxpress_huffman_internal.h"
#include "test_support.h"

namespace {

using test_support::Bytes;
using test_support::capture_stderr;

#define ESC "\x1b"

// --- captured text -------------------------------------------------------

// The text without its colour sequences (ESC [ ... m).
std::string strip_colours(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[')
            i = s.find('m', i);
        else
            out += s[i];
        if (i == std::string::npos) break;
    }
    return out;
}

std::vector<std::string> split_lines(const std::string &s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One message of the code dump: the line number of its location and its text
// after the "debug_tree_codes: " prefix.
struct DumpMessage {
    int line;
    std::string text;
};

// Captured stderr: the code dump's log messages and every other line.
struct SplitOutput {
    std::vector<DumpMessage> messages;
    std::vector<std::string> other;
    std::vector<std::string> texts() const {
        std::vector<std::string> t;
        for (const auto &m : messages)
            t.push_back(m.text);
        return t;
    }
};

// The line number of a code-dump log header, or -1 for any other line.
int header_line(const std::string &line) {
    const std::string head = "[5:0] lib/compression/lzxpress_huffman:",
                      tail = " debug_tree_codes()";
    if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    std::string digits = line.substr(head.size(), line.size() - head.size() - tail.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
}

// Splits captured stderr; a malformed header or prefix fails the test.
SplitOutput split_output(const std::string &out) {
    const std::string prefix = "debug_tree_codes: ";
    SplitOutput result;
    auto lines = split_lines(out);
    for (size_t i = 0; i < lines.size(); i++) {
        int line = header_line(lines[i]);
        if (line < 0) {
            EXPECT_EQ(lines[i].find("debug_tree_codes"), std::string::npos) << lines[i];
            result.other.push_back(lines[i]);
            continue;
        }
        EXPECT_LT(i + 1, lines.size()) << "header without text";
        if (i + 1 >= lines.size()) break;
        const std::string &text = lines[++i];
        EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
        result.messages.push_back({line, text.substr(prefix.size())});
    }
    return result;
}

// --- trees and tables built by hand --------------------------------------

struct Tree {
    std::deque<huffman_node> nodes; // stable addresses

    huffman_node *leaf(uint16_t symbol, uint32_t count, int8_t depth = 0) {
        nodes.push_back(huffman_node{nullptr, nullptr, count, symbol, depth});
        return &nodes.back();
    }
    huffman_node *branch(huffman_node *left, huffman_node *right) {
        nodes.push_back(huffman_node{left, right, left->count + right->count, 0, 0});
        return &nodes.back();
    }
};

constexpr int32_t TRAIL_GUARD = 0x5eed;

// Draws the tree from its root with a trail of exactly 16 entries; the entry
// after them must stay untouched.
std::string print_tree(huffman_node *root) {
    int32_t trail[17];
    trail[16] = TRAIL_GUARD;
    std::string out = capture_stderr([&] { debug_huffman_tree_print(root, trail, 0); });
    EXPECT_EQ(trail[16], TRAIL_GUARD) << "trail written beyond level 15";
    return out;
}

// The example tree: root 10 with the leaf 'a' (5) on the left and a branch of
// 5 on the right, holding 256 (2) and 0x0A (3).
huffman_node *example_tree(Tree &t) {
    return t.branch(t.leaf(0x61, 5), t.branch(t.leaf(0x100, 2), t.leaf(0x0A, 3)));
}

using Table = std::vector<uint16_t>;

// The decoding table of the canonical code of the given (symbol, length)
// pairs: node i has children 2i + 1 and 2i + 2, leaves hold the symbol, inner
// nodes 0xFFFF, every node off the code's paths holds background.
Table table_of_code(std::vector<std::pair<uint16_t, int>> code, uint16_t background = 0) {
    Table table(LZXHUFF_DECODE_TABLE_SIZE, background);
    std::sort(code.begin(), code.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    uint32_t value = 0;
    int length = code.empty() ? 0 : code[0].second;
    for (const auto &[symbol, len] : code) {
        value <<= len - length;
        length = len;
        uint32_t node = (1u << len) - 1 + value++;
        table[node] = symbol;
        while (node > 0) {
            node = (node - 1) / 2;
            table[node] = LZXHUFF_INNER_NODE;
        }
    }
    return table;
}

const std::vector<std::pair<uint16_t, int>> TWO_SYMBOLS = {{0x61, 1}, {0x100, 1}};
const std::vector<std::pair<uint16_t, int>> FIVE_SYMBOLS = {
    {0x61, 2}, {0x62, 2}, {0x63, 2}, {0x100, 3}, {0x113, 3}};

// The leftmost path 0, 1, 3, ..., 32767 of inner nodes, the right child of
// each (node 2^k, code 0...01 of k bits) a leaf of symbol k, and node 65535 —
// the depth-16 child of 32767, whose 16-bit code is 0 — set to last. No
// fill of a length table makes 32767 inner: it takes stale memory.
Table deep_chain_table(uint16_t last) {
    Table table(LZXHUFF_DECODE_TABLE_SIZE, 0);
    for (uint32_t k = 0; k <= 15; k++)
        table[(1u << k) - 1] = LZXHUFF_INNER_NODE;
    for (uint32_t k = 1; k <= 15; k++)
        table[1u << k] = static_cast<uint16_t>(k);
    table[65535] = last;
    return table;
}

// A copy of a table whose last entry lies just before an unreadable page.
struct GuardedTable {
    test_support::GuardedBuffer buffer;
    explicit GuardedTable(const Table &t) : buffer(t.size() * 2) {
        std::memcpy(buffer.data(), t.data(), t.size() * 2);
    }
    const uint16_t *data() { return reinterpret_cast<const uint16_t *>(buffer.data()); }
};

// --- streams -------------------------------------------------------------

// A block: the length table of the given code, then the bitstream bytes.
Bytes block(const std::vector<std::pair<uint16_t, int>> &code, const Bytes &bits) {
    Bytes out(LZXHUFF_LENGTH_TABLE_BYTES, 0);
    for (const auto &[symbol, len] : code)
        out[symbol / 2] |= static_cast<uint8_t>(len << (symbol % 2 ? 4 : 0));
    out.insert(out.end(), bits.begin(), bits.end());
    return out;
}

// The streams of TWO_SYMBOLS and FIVE_SYMBOLS: "a" and "abcabcabc".
using builder::abc_stream;
using builder::smallest_stream;

class HuffmanDiagnostics : public ::testing::Test {
  protected:
    void TearDown() override { debuglevel_set_class(0, 0); }
};

// --- the tree printer ----------------------------------------------------

TEST_F(HuffmanDiagnostics, PrinterDrawsCellsColoursAndPaths) {
    Tree t;
    std::string out = print_tree(example_tree(t));
    EXPECT_EQ(out, "   10─┬───    5 " ESC "[1;32m61" ESC "[0m '" ESC "[10;32ma" ESC "[0m' " ESC
                   "[2;37m0" ESC "[0m\n"
                   "      ╰─    5─┬───    2  " ESC "[0;33mlen: 3, dist:1-1 " ESC "[0m " ESC
                   "[1;32m100" ESC "[0m " ESC "[1;31mEOF" ESC "[0m " ESC "[2;37m10" ESC "[0m\n"
                   "              ╰───    3 " ESC "[1;32m0a" ESC "[0m " ESC "[1;33m␊" ESC "[0m " ESC
                   "[2;37m11" ESC "[0m\n");
    EXPECT_EQ(strip_colours(out), "   10─┬───    5 61 'a' 0\n"
                                  "      ╰─    5─┬───    2  len: 3, dist:1-1  100 EOF 10\n"
                                  "              ╰───    3 0a ␊ 11\n");
}

TEST_F(HuffmanDiagnostics, PrinterDrawsLoneLeafWithoutCellsOrPath) {
    Tree t;
    EXPECT_EQ(print_tree(t.leaf(0x41, 7)), "──    7 " ESC "[1;32m41" ESC "[0m '" ESC "[10;32mA" ESC
                                           "[0m' " ESC "[2;37m" ESC "[0m\n");
}

TEST_F(HuffmanDiagnostics, PrinterWritesEachSymbolsText) {
    struct Case {
        uint16_t symbol;
        const char *text;
    };
    const Case cases[] = {
        {0x00, ESC "[1;32m00" ESC "[0m " ESC "[1;33m␀" ESC "[0m"},
        {0x0A, ESC "[1;32m0a" ESC "[0m " ESC "[1;33m␊" ESC "[0m"},
        {0x1F, ESC "[1;32m1f" ESC "[0m " ESC "[1;33m␟" ESC "[0m"},
        {0x20, ESC "[1;32m20" ESC "[0m '" ESC "[10;32m " ESC "[0m'"},
        {0x7E, ESC "[1;32m7e" ESC "[0m '" ESC "[10;32m~" ESC "[0m'"},
        {0x7F, ESC "[1;32m7f" ESC "[0m"},
        {0xFF, ESC "[1;32mff" ESC "[0m"},
        {0x100, " " ESC "[0;33mlen: 3, dist:1-1 " ESC "[0m " ESC "[1;32m100" ESC "[0m " ESC
                "[1;31mEOF" ESC "[0m"},
        {0x10F, " " ESC "[0;33mlen:18+, dist:1-1 " ESC "[0m " ESC "[1;32m10f" ESC "[0m"},
        {0x123, " " ESC "[0;33mlen: 6, dist:4-7 " ESC "[0m " ESC "[1;32m123" ESC "[0m"},
        {0x1FE, " " ESC "[0;33mlen:17, dist:32768-65535 " ESC "[0m " ESC "[1;32m1fe" ESC "[0m"},
        {0x1FF, " " ESC "[0;33mlen:18+, dist:32768-65535 " ESC "[0m " ESC "[1;32m1ff" ESC "[0m"},
    };
    for (const auto &c : cases) {
        Tree t;
        EXPECT_EQ(print_tree(t.leaf(c.symbol, 12345)),
                  std::string("──12345 ") + c.text + " " ESC "[2;37m" ESC "[0m\n")
            << "symbol " << std::hex << c.symbol;
    }
}

TEST_F(HuffmanDiagnostics, PrinterShowsEveryCountOnLeftmostLineDownToLevel15) {
    // A left spine of branches at levels 0..14; the one at level 14 holds the
    // level-15 leaves 1 and 2, every other has a leaf to its right.
    Tree t;
    huffman_node *node = t.branch(t.leaf(1, 1), t.leaf(2, 1));
    for (int level = 13; level >= 0; level--)
        node = t.branch(node, t.leaf(static_cast<uint16_t>(0x30 + level), 1));
    auto lines = split_lines(strip_colours(print_tree(node)));
    ASSERT_EQ(lines.size(), 16u);

    std::string first, second;
    for (int level = 0; level < 15; level++) {
        char cell[32];
        std::snprintf(cell, sizeof cell, "%5d─┬─", 16 - level);
        first += cell;
        second += level < 14 ? "      │ " : "      ╰─";
    }
    EXPECT_EQ(lines[0], first + "──    1 01 ␁ 000000000000000");
    EXPECT_EQ(lines[1], second + "──    1 02 ␂ 000000000000001");
    // The root's right leaf ends the drawing: a corner at level 0 only.
    EXPECT_EQ(lines[15], "      ╰───    1 30 '0' 1");
}

TEST_F(HuffmanDiagnostics, PrinterReportsLeavesBelowLevel15AndGoesOn) {
    // A right spine: the branch at level k has a leaf on its left, so leaf k
    // lies at level k + 1; the last branch, at level 16, holds two leaves at
    // level 17.
    Tree t;
    huffman_node *node = t.branch(t.leaf(0x1FF, 3, 17), t.leaf(0x41, 4, 17));
    for (int level = 15; level >= 0; level--)
        node = t.branch(t.leaf(static_cast<uint16_t>(level), 1, 9), node);
    auto lines = split_lines(print_tree(node));
    ASSERT_EQ(lines.size(), 18u);

    auto stripped = strip_colours(lines[14]); // leaf 14, at level 15
    EXPECT_EQ(stripped, std::string(13 * 8, ' ') + "      ╰─    9─┬───    1 0e ␎ 111111111111110");
    EXPECT_EQ(lines[15], " " ESC "[1;31m Max depth exceeded! (16)" ESC
                         "[0m  symbol 0xf claimed depth 9 count 1");
    EXPECT_EQ(lines[16], " " ESC "[1;31m Max depth exceeded! (17)" ESC
                         "[0m  symbol 0x1ff claimed depth 17 count 3");
    EXPECT_EQ(lines[17], " " ESC "[1;31m Max depth exceeded! (17)" ESC
                         "[0m  symbol 0x41 claimed depth 17 count 4");
    // The first leaf is drawn after the deep ones were reported: nothing
    // they did leaks into the trail of an ordinary line.
    EXPECT_EQ(strip_colours(lines[0]), "   23─┬───    1 00 ␀ 0");
}

// --- the decoding-table dump ---------------------------------------------

TEST_F(HuffmanDiagnostics, DumpListsTwoSymbolCodeAndDrawsItsTree) {
    debuglevel_set_class(0, 10);
    Table table = table_of_code(TWO_SYMBOLS);
    auto dump = split_output(capture_stderr([&] { debug_tree_codes(table.data()); }));
    EXPECT_TRUE(dump.other.empty());
    EXPECT_EQ(dump.texts(), (std::vector<std::string>{"061   0", "100   1", "0xffff count: 0"}));
    ASSERT_EQ(dump.messages.size(), 3u);
    // Each message carries the line of its own logging call.
    EXPECT_EQ(dump.messages[0].line, dump.messages[1].line);
    EXPECT_NE(dump.messages[0].line, dump.messages[2].line);

    std::string tree = capture_stderr([&] { debug_huffman_tree_from_table(table.data()); });
    EXPECT_EQ(tree.substr(0, tree.find('\n') + 1),
              ESC "[1;34m Tree from decoding table" ESC "[0m 3 nodes → 2 codes\n");
    EXPECT_EQ(strip_colours(tree), " Tree from decoding table 3 nodes → 2 codes\n"
                                   "10000─┬─── 5000 61 'a' 0\n"
                                   "      ╰─── 5000  len: 3, dist:1-1  100 EOF 1\n");
}

TEST_F(HuffmanDiagnostics, DumpListsFiveSymbolCodeInCanonicalOrder) {
    debuglevel_set_class(0, 10);
    // Stale inner marks off the code's paths are never reached.
    Table table = table_of_code(FIVE_SYMBOLS, LZXHUFF_INNER_NODE);
    auto dump = split_output(capture_stderr([&] { debug_tree_codes(table.data()); }));
    EXPECT_EQ(dump.texts(),
              (std::vector<std::string>{"061   00", "062   01", "063   10", "100   110",
                                        "113   111", "0xffff count: 3"}));

    std::string tree = capture_stderr([&] { debug_huffman_tree_from_table(table.data()); });
    EXPECT_EQ(strip_colours(tree),
              " Tree from decoding table 9 nodes → 5 codes\n"
              "10000─┬─ 5000─┬─── 2500 61 'a' 00\n"
              "      │       ╰─── 2500 62 'b' 01\n"
              "      ╰─ 5000─┬─── 2500 63 'c' 10\n"
              "              ╰─ 2500─┬─── 1250  len: 3, dist:1-1  100 EOF 110\n"
              "                      ╰─── 1250  len: 6, dist:2-3  113 111\n");
}

TEST_F(HuffmanDiagnostics, DumpLists512NineBitCodes) {
    debuglevel_set_class(0, 10);
    std::vector<std::pair<uint16_t, int>> code;
    for (uint16_t s = 0; s < LZXHUFF_SYMBOLS; s++)
        code.emplace_back(s, 9);
    Table table = table_of_code(code);
    auto dump = split_output(capture_stderr([&] { debug_tree_codes(table.data()); }));
    std::vector<std::string> expected;
    for (unsigned s = 0; s < LZXHUFF_SYMBOLS; s++) {
        char text[32];
        std::snprintf(text, sizeof text, "%03x   ", s);
        std::string line = text;
        for (int bit = 8; bit >= 0; bit--)
            line += (s >> bit) & 1 ? '1' : '0';
        expected.push_back(line);
    }
    expected.push_back("0xffff count: 510");
    EXPECT_EQ(dump.texts(), expected);

    auto lines = split_lines(
        strip_colours(capture_stderr([&] { debug_huffman_tree_from_table(table.data()); })));
    ASSERT_EQ(lines.size(), 513u);
    EXPECT_EQ(lines[0], " Tree from decoding table 1023 nodes → 512 codes");
    EXPECT_EQ(lines[1], "10000─┬─ 5000─┬─ 2500─┬─ 1250─┬─  625─┬─  312─┬─  156─┬─   78─┬─   "
                        "39─┬───   19 00 ␀ 000000000");
    EXPECT_EQ(lines[512], std::string(8 * 8, ' ') + "      ╰───   19  len:18+, dist:32768-65535 "
                                                    " 1ff 111111111");
}

TEST_F(HuffmanDiagnostics, DumpMessagesNeedLevelAboveFour) {
    Table table = table_of_code(TWO_SYMBOLS);
    debuglevel_set_class(0, 4);
    EXPECT_EQ(capture_stderr([&] { debug_tree_codes(table.data()); }), "");
    debuglevel_set_class(0, 5);
    EXPECT_EQ(split_output(capture_stderr([&] { debug_tree_codes(table.data()); })).texts().size(),
              3u);
}

TEST_F(HuffmanDiagnostics, DumpEndsWhenStaleInnerNodesWouldOverfillItsQueue) {
    debuglevel_set_class(0, 10);
    // Every entry inner: the walk would never end without its queue bound.
    GuardedTable all_inner(Table(LZXHUFF_DECODE_TABLE_SIZE, LZXHUFF_INNER_NODE));
    auto dump = split_output(capture_stderr([&] { debug_tree_codes(all_inner.data()); }));
    EXPECT_EQ(dump.texts(),
              (std::vector<std::string>{"queue full, dump ends at 0xffff count: 32768"}));

    // Node 65535 inner too: the walk wraps to the root and goes round the
    // chain again, listing its leaves with wrapped codes until the queue is full.
    GuardedTable looping(deep_chain_table(LZXHUFF_INNER_NODE));
    dump = split_output(capture_stderr([&] { debug_tree_codes(looping.data()); }));
    ASSERT_GT(dump.messages.size(), 15u);
    EXPECT_LT(dump.messages.size(), 65536u);
    EXPECT_EQ(dump.messages.front().text, "001   1");
    EXPECT_EQ(dump.messages.back().text.rfind("queue full, dump ends at 0xffff count: ", 0), 0u)
        << dump.messages.back().text;
}

TEST_F(HuffmanDiagnostics, DumpStopsAtLeafWhoseCodeWrappedToZero) {
    debuglevel_set_class(0, 10);
    GuardedTable table(deep_chain_table(0x41));
    auto dump = split_output(capture_stderr([&] { debug_tree_codes(table.data()); }));
    std::vector<std::string> expected;
    for (int k = 1; k <= 15; k++) {
        char text[16];
        std::snprintf(text, sizeof text, "%03x   ", k);
        expected.push_back(text + std::string(k - 1, '0') + "1");
    }
    expected.push_back("BROKEN code is 0!");
    EXPECT_EQ(dump.texts(), expected);
}

TEST_F(HuffmanDiagnostics, TreeFromTableRefusesWhatNoCompleteCodeHolds) {
    const std::string note = ESC "[1;31m Tree from decoding table: not a complete code" ESC "[0m\n";
    // More than the 1024 records of any complete code.
    GuardedTable all_inner(Table(LZXHUFF_DECODE_TABLE_SIZE, LZXHUFF_INNER_NODE));
    EXPECT_EQ(capture_stderr([&] { debug_huffman_tree_from_table(all_inner.data()); }), note);
    // An inner node at depth 15, whose children lie beyond the table.
    GuardedTable deep(deep_chain_table(0x41));
    EXPECT_EQ(capture_stderr([&] { debug_huffman_tree_from_table(deep.data()); }), note);
}

// --- the codec's calls ----------------------------------------------------

ssize_t decompress(const Bytes &in, Bytes &out) {
    return lzxpress_huffman_decompress(in.data(), in.size(), out.data(), out.size());
}

TEST_F(HuffmanDiagnostics, DecoderDumpsEachBlocksCodeThenItsTree) {
    debuglevel_set_class(0, 10);
    Bytes stream = abc_stream(), out(9);
    std::string log = capture_stderr([&] { EXPECT_EQ(decompress(stream, out), 9); });
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcabcabc");
    auto split = split_output(log);
    EXPECT_EQ(split.texts(),
              (std::vector<std::string>{"061   00", "062   01", "063   10", "100   110",
                                        "113   111", "0xffff count: 3"}));
    ASSERT_FALSE(split.other.empty());
    // The tree comes after the code list.
    EXPECT_LT(log.rfind("debug_tree_codes: "), log.find("Tree from decoding table"));
    EXPECT_EQ(strip_colours(split.other[0]), " Tree from decoding table 9 nodes → 5 codes");
    EXPECT_EQ(split.other.size(), 6u);
}

TEST_F(HuffmanDiagnostics, DecoderDumpsRejectedCodesWithinBounds) {
    debuglevel_set_class(0, 10);
    struct Case {
        const char *name;
        std::vector<std::pair<uint16_t, int>> code;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        // The table is all inner marks beforehand, as stale memory may be:
        // the walk below the lone leaf never meets another leaf.
        {"incomplete", {{0x61, 1}}, {"061   0", "queue full, dump ends at 0xffff count: 32768"}},
        // The third code lands on node 3, below the leaf at node 1.
        {"over-full", {{0x61, 1}, {0x62, 1}, {0x63, 1}}, {"061   0", "062   1", "0xffff count: 0"}},
    };
    for (const auto &c : cases) {
        Bytes stream = block(c.code, {0, 0, 0, 0});
        GuardedTable table(Table(LZXHUFF_DECODE_TABLE_SIZE, LZXHUFF_INNER_NODE));
        bitstream input{
            stream.data(), stream.data(), stream.data() + stream.size(), 0, 0, 0,
            const_cast<uint16_t *>(table.data())};
        std::string log = capture_stderr([&] { EXPECT_FALSE(fill_decomp_table(&input)); });
        EXPECT_EQ(split_output(log).texts(), c.texts) << c.name;

        Bytes out(1);
        log = capture_stderr([&] { EXPECT_EQ(decompress(stream, out), -1) << c.name; });
        EXPECT_EQ(split_output(log).texts().at(0), "061   0") << c.name;
        EXPECT_EQ(log.find("Tree from decoding table"), std::string::npos) << c.name;
    }
}

TEST_F(HuffmanDiagnostics, CodecIsSilentAtLevel9) {
    Bytes input = test_support::random_bytes(5000, 7, 20);
    debuglevel_set_class(0, 9);
    std::string log = capture_stderr([&] {
        Bytes out(1);
        EXPECT_EQ(decompress(smallest_stream(), out), 1);
        Bytes stream = huffman_test::compress(input);
        Bytes back(input.size());
        EXPECT_EQ(decompress(stream, back), static_cast<ssize_t>(input.size()));
    });
    EXPECT_EQ(log, "");
}

TEST_F(HuffmanDiagnostics, CodecWritesDiagnosticsAtLevel10WithTheSameBytes) {
    // Two blocks, so that each block's tree and dump are written.
    Bytes input = test_support::random_bytes(LZXHUFF_BLOCK_SIZE + 3000, 11, 40);
    Bytes quiet = huffman_test::compress(input);

    debuglevel_set_class(0, 10);
    Bytes loud;
    std::string compress_log = capture_stderr([&] { loud = huffman_test::compress(input); });
    EXPECT_EQ(loud, quiet);
    auto split = split_output(compress_log);
    EXPECT_TRUE(split.messages.empty()); // the compressor draws trees only
    EXPECT_GE(split.other.size(), 2u * 40);
    for (const auto &line : split.other)
        EXPECT_NE(line.find("──"), std::string::npos) << line;

    Bytes back(input.size());
    std::string decompress_log = capture_stderr(
        [&] { EXPECT_EQ(decompress(loud, back), static_cast<ssize_t>(input.size())); });
    EXPECT_EQ(back, input);
    split = split_output(decompress_log);
    size_t counts = 0, headings = 0;
    for (const auto &m : split.messages)
        counts += m.text.rfind("0xffff count: ", 0) == 0;
    for (const auto &line : split.other)
        headings += line.find("Tree from decoding table") != std::string::npos;
    EXPECT_EQ(counts, 2u);
    EXPECT_EQ(headings, 2u);
}

} // namespace
