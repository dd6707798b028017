// Test-side helpers for the LZ77+Huffman compressor: token-word builders, the
// per-block steps driven the way the compressor drives them, and readers of
// the length table and the bitstream words.
#ifndef HUFFMAN_ENCODER_SUPPORT_H
#define HUFFMAN_ENCODER_SUPPORT_H

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "gtest_support.h"
#include "host/debug.h"
#include "lzxpress_huffman.h"
#include "lzxpress_huffman_internal.h"
#include "test_support.h"

namespace huffman_test {

using test_support::Bytes;
using test_support::file_test_name;
using test_support::stderr_at_debug_level;
using Tokens = std::vector<uint16_t>;

// --- token words ------------------------------------------------------------

inline Tokens lit(uint8_t byte) {
    return {byte};
}

// A match of `length` bytes at `distance`: its symbol, the low and high
// halves of length - 3 when the symbol's length code is 15, the distance.
inline uint16_t match_symbol_of(uint32_t length, uint16_t distance) {
    const uint32_t code = length - 3 < 15 ? length - 3 : 15;
    return static_cast<uint16_t>(0x100 | (31 - __builtin_clz(distance)) << 4 | code);
}

inline Tokens match(uint32_t length, uint16_t distance) {
    uint32_t l = length - 3;
    const uint16_t symbol = match_symbol_of(length, distance);
    if (l < 15) return {symbol, distance};
    return {symbol, static_cast<uint16_t>(l & 0xFFFF), static_cast<uint16_t>(l >> 16), distance};
}

inline Tokens end_token() {
    return {0x100, 0x0001};
}

inline Tokens cat(std::initializer_list<Tokens> parts) {
    Tokens out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Tokens literals(const Bytes &bytes) {
    return Tokens(bytes.begin(), bytes.end());
}

// The symbol of each token, as the token words give it.
inline std::array<uint32_t, 512> symbol_counts(const Tokens &t) {
    std::array<uint32_t, 512> counts{};
    for (size_t i = 0; i < t.size();) {
        counts[t[i] & 511]++;
        i += t[i] < 0x100 ? 1 : (t[i] & 15) == 15 ? 4 : 2;
    }
    return counts;
}

// --- working memory -----------------------------------------------------------

inline std::unique_ptr<lzxhuff_compressor_mem> new_mem() {
    return std::make_unique<lzxhuff_compressor_mem>();
}

inline void reset_leaves(lzxhuff_compressor_mem &mem) {
    for (unsigned s = 0; s < 512; s++)
        mem.leaf_nodes[s] = huffman_node{nullptr, nullptr, 0, static_cast<uint16_t>(s), 0};
}

inline std::array<uint32_t, 512> leaf_counts(const lzxhuff_compressor_mem &mem) {
    std::array<uint32_t, 512> counts{};
    for (unsigned s = 0; s < 512; s++)
        counts[s] = mem.leaf_nodes[s].count;
    return counts;
}

// One block as the match finder left it.
struct TokenBlock {
    Tokens tokens;
    size_t consumed;
    std::array<uint32_t, 512> counts;
};

// Runs the match finder over a whole input, block after block, with the two
// hash tables alternating as the compressor does.
inline std::vector<TokenBlock> tokenise_input(const Bytes &input, lzxhuff_compressor_mem &mem) {
    std::vector<TokenBlock> blocks;
    size_t start = 0, prev_start = 0;
    for (size_t n = 0; start < input.size(); n++) {
        reset_leaves(mem);
        size_t consumed = 0;
        size_t words =
            tokenise_block(&mem, input.data(), input.size(), start, mem.hash_table[n % 2],
                           n == 0 ? nullptr : mem.hash_table[(n - 1) % 2], prev_start, &consumed);
        blocks.push_back(
            {Tokens(mem.token_stream, mem.token_stream + words), consumed, leaf_counts(mem)});
        prev_start = start;
        start += consumed;
        if (consumed == 0) break; // a fault: avoid looping for ever
    }
    return blocks;
}

inline std::vector<TokenBlock> tokenise_input(const Bytes &input) {
    auto mem = new_mem();
    return tokenise_input(input, *mem);
}

// --- codes --------------------------------------------------------------------

// Code length of a code_table entry: the position of its marker bit.
inline int code_length(uint16_t entry) {
    return entry ? 31 - __builtin_clz(entry) : 0;
}

struct Codes {
    bool ok;
    std::array<uint16_t, 512> table;
};

// Builds the codes for the given symbol counts in a fresh working record.
inline Codes codes_for(const std::array<uint32_t, 512> &counts) {
    auto mem = new_mem();
    reset_leaves(*mem);
    for (unsigned s = 0; s < 512; s++)
        mem->leaf_nodes[s].count = counts[s];
    Codes c;
    c.ok = make_huffman_codes(mem->leaf_nodes, mem->internal_nodes, mem->code_table);
    std::copy(std::begin(mem->code_table), std::end(mem->code_table), c.table.begin());
    return c;
}

// Length nibble of a symbol in a block's 256-byte table.
inline int table_length(const uint8_t *length_table, unsigned symbol) {
    return (length_table[symbol / 2] >> (4 * (symbol & 1))) & 15;
}

// Reads the bits of a run of 16-bit little-endian words, first bit first.
struct WordBits {
    const uint8_t *words;
    size_t bit = 0;
    uint32_t take(unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; i++, bit++) {
            size_t w = bit / 16;
            uint16_t word = uint16_t(words[2 * w] | words[2 * w + 1] << 8);
            v = (v << 1) | ((word >> (15 - bit % 16)) & 1);
        }
        return v;
    }
};

// --- whole calls ---------------------------------------------------------------

// Compresses with a fresh record; empty on failure.
inline Bytes compress(const Bytes &input, size_t capacity) {
    auto mem = new_mem();
    Bytes out(capacity);
    ssize_t n =
        lzxpress_huffman_compress(mem.get(), input.data(), input.size(), out.data(), out.size());
    if (n < 0) return {};
    out.resize(static_cast<size_t>(n));
    return out;
}

inline size_t worst_case_capacity(size_t n) {
    return LZXPRESS_HUFFMAN_COMPRESS_BOUND(n);
}

inline Bytes compress(const Bytes &input) {
    return compress(input, worst_case_capacity(input.size()));
}

// `unit` repeated up to `size` bytes.
inline Bytes repeat(const Bytes &unit, size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; i++)
        out[i] = unit[i % unit.size()];
    return out;
}

} // namespace huffman_test

#endif
