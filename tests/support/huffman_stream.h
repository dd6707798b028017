// Test-side writer of exact LZ77+Huffman streams, one call per field.
//
// A block is a length table (symbol 2k in the low nibble of byte k, 2k + 1 in
// the high one) and 16-bit little-endian words of code bits, most significant
// bit first. The writer keeps two word places reserved, the word being filled
// and the look-ahead word after it; a finished word goes into its place only
// when the next bit arrives, and a new place is then reserved at the current
// end of the output. Extra-length bytes go to the current end of the output.
// That is where a reader that loads a word only when a bit is wanted with 16
// bits left will look for them.
//
// The writer also keeps the bytes a correct decoder must produce, copying
// matches forward one byte at a time.
#ifndef HUFFMAN_STREAM_H
#define HUFFMAN_STREAM_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "test_support.h"

namespace builder {

using test_support::Bytes;

constexpr unsigned kEndOfStream = 256;

// Code length (0..15) of each of the 512 symbols.
using Lengths = std::array<uint8_t, 512>;

inline Lengths lengths_of(std::initializer_list<std::pair<unsigned, unsigned>> symbol_lengths) {
    Lengths l{};
    for (auto [symbol, length] : symbol_lengths)
        l[symbol] = static_cast<uint8_t>(length);
    return l;
}

// Every symbol with 9 bits: a complete code that can write any token.
inline Lengths flat_lengths() {
    Lengths l;
    l.fill(9);
    return l;
}

// A complete code over the given symbols (two or more): 2^L - m of them get
// L - 1 bits and the rest L bits, where 2^(L-1) < m <= 2^L.
inline Lengths complete_lengths(const std::vector<unsigned> &symbols) {
    size_t m = symbols.size(), L = 1;
    while ((size_t(1) << L) < m)
        L++;
    size_t shorter = (size_t(1) << L) - m;
    Lengths l{};
    for (size_t i = 0; i < m; i++)
        l[symbols[i]] = static_cast<uint8_t>(i < shorter ? L - 1 : L);
    return l;
}

// The 256-byte length table of a code.
inline Bytes length_table(const Lengths &l) {
    Bytes t(256);
    for (size_t k = 0; k < 256; k++)
        t[k] = static_cast<uint8_t>(l[2 * k] | l[2 * k + 1] << 4);
    return t;
}

// A block written out by hand: a length table that is zero except for the
// given bytes, then the given bitstream bytes.
inline Bytes hand_block(std::initializer_list<std::pair<size_t, uint8_t>> table_bytes,
                        std::initializer_list<uint8_t> bitstream) {
    Bytes b(256, 0);
    for (auto [k, v] : table_bytes)
        b[k] = v;
    b.insert(b.end(), bitstream);
    return b;
}

// 260 bytes: symbols 0x61 and 256 of one bit each; the word 0x4000 holds the
// literal (0), the end of stream (1) and zero padding; a zero look-ahead word.
inline Bytes smallest_stream() {
    return hand_block({{48, 0x10}, {128, 0x01}}, {0, 0x40, 0, 0});
}

// 0x61, 0x62, 0x63 of two bits, 256 and 0x113 of three; the word 0x1BF0:
// literals 00 01 10, match 111 (length 6) with distance bit 1 (distance 3),
// end of stream 110, padding. Decodes to "abcabcabc".
inline Bytes abc_stream() {
    return hand_block({{48, 0x20}, {49, 0x22}, {128, 0x03}, {137, 0x30}}, {0xF0, 0x1B, 0, 0});
}

// 'a' of one bit, 256 and 0x10F (length code 15, distance 1) of two; the word
// 0x7000: literal 0, match 11, end of stream 10; the look-ahead word; then the
// extra-length byte 2 (length 20), after both words. Decodes to 21 'a's.
inline Bytes extra_byte_stream() {
    return hand_block({{48, 0x10}, {128, 0x02}, {135, 0x20}}, {0, 0x70, 0, 0, 0x02});
}

// Canonical codes: by length, then symbol; each code is the previous one plus
// one, shifted left by the growth in length.
struct Code {
    Lengths lengths{};
    std::array<uint32_t, 512> value{};
};

inline Code canonical_code(const Lengths &l) {
    std::vector<unsigned> order;
    for (unsigned s = 0; s < 512; s++)
        if (l[s]) order.push_back(s);
    std::stable_sort(order.begin(), order.end(),
                     [&](unsigned a, unsigned b) { return l[a] < l[b]; });
    Code c;
    c.lengths = l;
    uint32_t code = 0, length = 0;
    for (size_t i = 0; i < order.size(); i++) {
        unsigned s = order[i];
        code = i == 0 ? 0 : (code + 1) << (l[s] - length);
        length = l[s];
        c.value[s] = code;
    }
    return c;
}

// The match symbol for a length code (0..15) and a number of distance bits.
inline unsigned match_symbol(unsigned length_code, unsigned distance_bits) {
    return 256 + (distance_bits << 4) + length_code;
}

inline unsigned distance_bits_of(size_t distance) {
    unsigned n = 0;
    while ((distance >> (n + 1)) != 0)
        n++;
    return n;
}

// The shortest extra-length field for a match of length 18 or more.
inline Bytes extra_length_field(uint64_t length) {
    if (length - 18 < 255) return {static_cast<uint8_t>(length - 18)};
    uint64_t v = length - 3;
    if (v <= 0xFFFF) return {0xFF, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    return {0xFF,
            0,
            0,
            static_cast<uint8_t>(v),
            static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

class StreamWriter {
  public:
    // Starts a block: its length table, then the two reserved word places.
    void begin_block(const Lengths &l) {
        code_ = canonical_code(l);
        Bytes t = length_table(l);
        out_.insert(out_.end(), t.begin(), t.end());
        fill_slot_ = reserve_word();
        next_slot_ = reserve_word();
        acc_ = 0;
        acc_bits_ = 0;
    }

    void bit(unsigned b) {
        if (acc_bits_ == 16) {
            put_word(fill_slot_, acc_);
            fill_slot_ = next_slot_;
            next_slot_ = reserve_word();
            acc_ = 0;
            acc_bits_ = 0;
        }
        acc_ = acc_ << 1 | (b & 1);
        acc_bits_++;
    }

    // n bits of value, most significant first.
    void bits(uint32_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;)
            bit(value >> i);
    }

    // A symbol outside the block's code is a mistake in the test.
    void symbol(unsigned s) {
        if (code_.lengths[s] == 0) {
            std::fprintf(stderr, "symbol %u is not in this block's code\n", s);
            std::abort();
        }
        bits(code_.value[s], code_.lengths[s]);
    }

    // Bytes at the current end of the stream, as extra-length fields are.
    void raw_bytes(const Bytes &b) { out_.insert(out_.end(), b.begin(), b.end()); }

    void literal(uint8_t b) {
        symbol(b);
        expected_.push_back(b);
    }

    // A match in its shortest form.
    void match(uint64_t length, size_t distance) {
        unsigned length_code = length - 3 < 15 ? unsigned(length - 3) : 15;
        match_with_field(length_code, length_code == 15 ? extra_length_field(length) : Bytes{},
                         distance, length);
    }

    // A match whose length code and extra-length field are given as written;
    // `length` is the length they stand for, for the expected output.
    void match_with_field(unsigned length_code, const Bytes &field, size_t distance,
                          uint64_t length) {
        unsigned n = distance_bits_of(distance);
        symbol(match_symbol(length_code, n));
        raw_bytes(field);
        bits(uint32_t(distance - (size_t(1) << n)), n);
        expect_copy(length, distance);
    }

    // Pads the word being filled with zero bits and leaves the look-ahead
    // word zero; the next block starts at the end of the output.
    void end_block() {
        put_word(fill_slot_, acc_ << (16 - acc_bits_));
        acc_bits_ = 16;
    }

    void end_stream() {
        symbol(kEndOfStream);
        end_block();
    }

    const Bytes &bytes() const { return out_; }
    const Bytes &expected() const { return expected_; }

    // Puts right what a match's copy adds to the expected output.
    void expect_copy(uint64_t length, size_t distance) {
        if (distance > expected_.size()) return; // the stream is meant to fail
        for (uint64_t i = 0; i < length; i++)
            expected_.push_back(expected_[expected_.size() - distance]);
    }

  private:
    size_t reserve_word() {
        out_.push_back(0);
        out_.push_back(0);
        return out_.size() - 2;
    }
    void put_word(size_t slot, uint32_t w) {
        out_[slot] = static_cast<uint8_t>(w);
        out_[slot + 1] = static_cast<uint8_t>(w >> 8);
    }

    Bytes out_, expected_;
    Code code_;
    size_t fill_slot_ = 0, next_slot_ = 0;
    uint32_t acc_ = 0;
    unsigned acc_bits_ = 0;
};

// Code lengths of at most 15 bits for the given symbol counts: Huffman's
// construction, with the counts halved until no code is longer. Two symbols at
// least get a code, so the code is complete.
inline Lengths huffman_lengths(std::array<uint64_t, 512> counts) {
    unsigned used = 0;
    for (unsigned s = 0; s < 512 && used < 2; s++)
        used += counts[s] != 0;
    for (unsigned s = 0; used < 2; s++)
        if (counts[s] == 0) {
            counts[s] = 1;
            used++;
        }
    for (;;) {
        // Nodes 0..511 are leaves; parent[] links every node to its parent.
        std::vector<std::pair<uint64_t, unsigned>> heap;
        std::vector<unsigned> parent(1024, 0);
        for (unsigned s = 0; s < 512; s++)
            if (counts[s]) heap.push_back({counts[s], s});
        auto greater = [](auto &a, auto &b) { return a > b; };
        std::make_heap(heap.begin(), heap.end(), greater);
        unsigned next = 512;
        while (heap.size() > 1) {
            std::pop_heap(heap.begin(), heap.end(), greater);
            auto a = heap.back();
            heap.pop_back();
            std::pop_heap(heap.begin(), heap.end(), greater);
            auto b = heap.back();
            heap.pop_back();
            parent[a.second] = parent[b.second] = next;
            heap.push_back({a.first + b.first, next++});
            std::push_heap(heap.begin(), heap.end(), greater);
        }
        unsigned root = next - 1;
        Lengths l{};
        bool fits = true;
        for (unsigned s = 0; s < 512; s++) {
            if (!counts[s]) continue;
            unsigned depth = 0;
            for (unsigned n = s; n != root; n = parent[n])
                depth++;
            fits = fits && depth <= 15;
            l[s] = static_cast<uint8_t>(depth);
        }
        if (fits) return l;
        for (auto &c : counts)
            c = c ? (c + 1) / 2 : 0;
    }
}

// One token of a block: a literal (length 0) or a match.
struct Token {
    uint8_t literal;
    uint64_t length;
    size_t distance;
};

inline unsigned token_symbol(const Token &t) {
    if (t.length == 0) return t.literal;
    return match_symbol(t.length - 3 < 15 ? unsigned(t.length - 3) : 15,
                        distance_bits_of(t.distance));
}

// Writes a block of tokens with the code their symbol counts give; the last
// block also ends the stream. A deep code gives four far-distance match
// symbols weights of 8, 4, 2 and 1 times all the others together, which
// leaves the others a sixteenth of the code space: codes 4 bits longer, up to
// 14 or 15 bits.
inline void write_block(StreamWriter &w, const std::vector<Token> &tokens, bool last,
                        bool deep = false) {
    std::array<uint64_t, 512> counts{};
    for (const Token &t : tokens)
        counts[token_symbol(t)]++;
    if (last) counts[kEndOfStream]++;
    uint64_t total = tokens.size() + last;
    for (unsigned i = 0; deep && i < 4; i++)
        counts[match_symbol(i, 15)] += total << (3 - i);
    w.begin_block(huffman_lengths(counts));
    for (const Token &t : tokens) {
        if (t.length == 0)
            w.literal(t.literal);
        else
            w.match(t.length, t.distance);
    }
    if (last)
        w.end_stream();
    else
        w.end_block();
}

// Tokens that bring the output from `have` bytes to at least `target`: skewed
// literals (many short codes, a few long ones), matches of every length form,
// short and far distances, the last one reaching `target` exactly or beyond it
// by `overshoot`.
inline std::vector<Token> random_tokens(size_t have, size_t target, size_t overshoot,
                                        uint64_t seed) {
    std::mt19937_64 rng(seed);
    auto next = [&] { return static_cast<uint8_t>(rng() >> 56); };
    std::vector<Token> tokens;
    // The longest match below adds 1026 bytes, so the last one is 75 or more.
    while (have + 1100 < target) {
        uint8_t kind = next();
        if (kind < 110 || have < 16) {
            // Skewed: most literals have few one bits.
            tokens.push_back({uint8_t(next() & next() & next()), 0, 0});
            have++;
            continue;
        }
        uint64_t length = kind < 200   ? 3 + kind % 15
                          : kind < 240 ? 18 + kind
                          : kind < 252 ? 273 + kind * 3
                                       : 3 + 1;
        uint8_t d = next();
        size_t limit = have < 65535 ? have : 65535;
        size_t distance =
            d < 40 ? 1 + d % 8 : std::uniform_int_distribution<size_t>(1, limit)(rng);
        tokens.push_back({0, length, distance});
        have += length;
    }
    tokens.push_back({0, target + overshoot - have, have < 65535 ? have : 65535});
    return tokens;
}

// A valid stream of three blocks with three different codes, the first and
// the last deep ones. The first block
// ends with a match running 5 bytes past its 65536th byte, the second ends
// right on its limit; matches reach back into earlier blocks.
inline StreamWriter three_block_stream(uint64_t seed) {
    StreamWriter w;
    write_block(w, random_tokens(0, 65536, 5, seed), false, true);
    write_block(w, random_tokens(w.expected().size(), w.expected().size() + 65536, 0, seed + 1),
                false);
    write_block(w, random_tokens(w.expected().size(), w.expected().size() + 3000, 0, seed + 2),
                true, true);
    return w;
}

} // namespace builder

#endif
