// Test-side helpers for the LZ77+Huffman compression levels: one call that
// compresses at a level with working memory of exactly the size the level
// asks for, and the inputs the level tests and interop tests share.
#ifndef HUFFMAN_LEVELS_SUPPORT_H
#define HUFFMAN_LEVELS_SUPPORT_H

#include <string>
#include <vector>

#include "huffman_encoder_support.h"
#include "huffman_reference.h"
#include "lzxpress_huffman.h"

namespace huffman_levels_test {

using test_support::Bytes;

// Every level of the scale, the default one included.
inline std::vector<int> all_levels() {
    std::vector<int> levels;
    for (int level = LZXPRESS_LEVEL_DEFAULT; level <= LZXPRESS_LEVEL_MAX; level++)
        levels.push_back(level);
    return levels;
}

// The stream of input at level in a buffer of capacity bytes (by default the
// bound every level promises); empty when the call fails. The working memory
// starts at offset `misalign` of its block, filled with `fill`.
inline Bytes compress_level(const Bytes &input, int level, size_t capacity, size_t misalign = 0,
                            uint8_t fill = 0) {
    const size_t workmem_size = lzxpress_huffman_compress_level_workmem_size(level);
    std::vector<uint8_t> workmem(workmem_size + misalign, fill);
    Bytes out(capacity);
    ssize_t n = lzxpress_huffman_compress_level(input.data(), input.size(), out.data(), out.size(),
                                                level, workmem.data() + misalign, workmem_size);
    if (n < 0) return {};
    out.resize(size_t(n));
    return out;
}

inline Bytes compress_level(const Bytes &input, int level) {
    return compress_level(input, level, LZXPRESS_HUFFMAN_COMPRESS_BOUND(input.size()));
}

// The longest match of a stream, by the tests' reference decoder.
inline uint64_t longest_match(const Bytes &stream, size_t size) {
    std::vector<test_support::Item> items;
    Bytes out(size);
    reference::decompress(stream.data(), stream.size(), out.data(), size, &items);
    return test_support::longest_match(items);
}

struct Input {
    std::string name;
    Bytes data;
};

// Inputs for the paths the levels take: tiny sizes, block boundaries, long
// runs (matches cut at block ends, or run on past them), incompressible and
// small-alphabet data, text-like phrases, repeats farther back than a match
// reaches.
inline std::vector<Input> synthetic_inputs() {
    using huffman_test::repeat;
    using test_support::random_bytes;
    Bytes far_repeat = random_bytes(70000, 7);
    far_repeat.insert(far_repeat.end(), far_repeat.begin(), far_repeat.end());
    Bytes phrases;
    for (size_t i = 0; phrases.size() < 150000; i++) {
        const char *words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta "};
        std::string w = words[(i * 7 + i / 5) % 6];
        phrases.insert(phrases.end(), w.begin(), w.end());
    }
    // Phrases around a run: the run crosses the first block's end and runs on
    // (a match shorter than 65536 bytes), or runs on for megabytes.
    auto around = [&](size_t before, size_t run, size_t after) {
        Bytes b(phrases.begin(), phrases.begin() + before);
        b.insert(b.end(), run, 'z');
        b.insert(b.end(), phrases.begin(), phrases.begin() + after);
        return b;
    };
    return {
        {"one_byte", {0x61}},
        {"two_bytes", {0x61, 0x61}},
        {"four_bytes", {1, 2, 3, 4}},
        {"random_1000", random_bytes(1000, 1)},
        {"random_65536", random_bytes(65536, 2)},
        {"random_65537", random_bytes(65537, 3)},
        {"random_200000", random_bytes(200000, 4)},
        {"alphabet4_300000", random_bytes(300000, 5, 4)},
        {"zeros_200000", Bytes(200000, 0)},
        {"run_65538_then_b", [] {
             Bytes b(65538, 'a');
             b.push_back('b');
             return b;
         }()},
        {"abc_65000", repeat({'a', 'b', 'c'}, 65000)},
        {"phrases_150000", phrases},
        {"far_repeat_140000", far_repeat},
        {"run_on_10000", around(60000, 10000, 10000)},
        {"run_on_2MiB", around(70000, 2u << 20, 30000)},
    };
}

} // namespace huffman_levels_test

#endif
