// lzxpress_huffman_decompress_salvage: whole streams decode as with
// lzxpress_huffman_decompress; a stream cut anywhere gives a prefix of the
// whole decode, as far as the bit-by-bit reference decoder gets less at most
// the symbols that took bits of a last odd byte; damaged streams report
// where the reader stood; buffers end at unreadable pages throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "golden.h"
#include "guarded_buffer.h"
#include "huffman_encoder_support.h"
#include "huffman_reference.h"
#include "huffman_stream.h"

namespace {

using test_support::Bytes;
using test_support::GuardedBuffer;

struct Salvaged {
    ssize_t result;
    size_t good_size, input_used;
    Bytes out;
};

Salvaged salvage(const Bytes &stream, size_t size) {
    GuardedBuffer in(stream), out(size);
    Salvaged s{0, SIZE_MAX, SIZE_MAX, {}};
    s.result = lzxpress_huffman_decompress_salvage(in.data(), stream.size(), out.data(), size,
                                                   &s.good_size, &s.input_used);
    s.out.assign(out.data(), out.data() + size);
    return s;
}

// The output of the complete items the reference decoder gets through on a
// stream, and of its last eight items (a last odd byte holds the bits of
// eight symbols at most).
struct ReferenceProgress {
    size_t good, last_eight;
};

ReferenceProgress reference_progress(const Bytes &stream, size_t size) {
    std::vector<test_support::Item> items;
    Bytes out(size);
    reference::decompress(stream.data(), stream.size(), out.data(), size, &items);
    ReferenceProgress p{0, 0};
    for (size_t i = 0; i < items.size(); i++) {
        p.good += items[i].length;
        if (i + 8 >= items.size()) p.last_eight += items[i].length;
    }
    return p;
}

} // namespace

TEST(HuffmanSalvage, WholeStreamsAsTheDecoder) {
    const struct {
        const char *name;
        Bytes stream;
        size_t size;
    } cases[] = {
        {"smallest", builder::smallest_stream(), 1},
        {"abc", builder::abc_stream(), 9},
        {"three blocks", builder::three_block_stream(5).bytes(),
         builder::three_block_stream(5).expected().size()},
        {"words", huffman_test::compress(golden::generated_inputs()[4].bytes),
         golden::generated_inputs()[4].bytes.size()},
    };
    for (const auto &c : cases) {
        Salvaged s = salvage(c.stream, c.size);
        EXPECT_EQ(s.result, ssize_t(c.size)) << c.name;
        EXPECT_EQ(s.good_size, c.size) << c.name;
        EXPECT_EQ(s.input_used, c.stream.size()) << c.name;
    }
}

TEST(HuffmanSalvage, CutStreamsGiveAPrefix) {
    for (size_t which : {1, 2, 4, 6}) { // alphabet 2, 5, words, period 70000
        const golden::Input &input = golden::generated_inputs()[which];
        const Bytes stream = huffman_test::compress(input.bytes);
        std::vector<size_t> cuts;
        for (size_t cut = 1; cut < stream.size(); cut += 1 + cut / 9)
            cuts.push_back(cut);
        for (size_t back = 1; back <= 40 && back < stream.size(); back++)
            cuts.push_back(stream.size() - back);
        for (size_t cut : cuts) {
            const Bytes part(stream.begin(), stream.begin() + cut);
            Salvaged s = salvage(part, input.bytes.size());
            ASSERT_LE(s.good_size, input.bytes.size()) << input.name << " cut " << cut;
            EXPECT_TRUE(std::equal(s.out.begin(), s.out.begin() + s.good_size, input.bytes.begin()))
                << input.name << " cut " << cut;
            EXPECT_LE(s.input_used, cut) << input.name << " cut " << cut;
            EXPECT_TRUE(s.result == -1 || s.result == ssize_t(s.good_size)) << input.name;
            // As far as the reference decoder gets, but for a last odd byte's symbols.
            const ReferenceProgress ref = reference_progress(part, input.bytes.size());
            EXPECT_LE(s.good_size, ref.good) << input.name << " cut " << cut;
            EXPECT_GE(s.good_size + ref.last_eight, ref.good) << input.name << " cut " << cut;
        }
    }
}

TEST(HuffmanSalvage, DamagedStreamsSayWhereTheyFailed) {
    // After the literal, the end-of-stream code is read as a match of length
    // 3, which does not fit a request of 2.
    const Bytes smallest = builder::smallest_stream();
    Salvaged s = salvage(smallest, 2);
    EXPECT_EQ(s.result, -1);
    EXPECT_EQ(s.good_size, 1u) << "the literal before the failing symbol";
    EXPECT_EQ(s.out[0], 'a');
    EXPECT_EQ(s.input_used, smallest.size()) << "both words loaded";
    // abc with a request of 2: the block ends after two literals, and the
    // end-of-stream check meets 'c'.
    s = salvage(builder::abc_stream(), 2);
    EXPECT_EQ(s.result, -1);
    EXPECT_EQ(s.good_size, 2u);

    // An invalid first length table: nothing is good, the table was read.
    Bytes zeros(300, 0);
    s = salvage(zeros, 10);
    EXPECT_EQ(s.result, -1);
    EXPECT_EQ(s.good_size, 0u);
    EXPECT_EQ(s.input_used, 256u);
}

TEST(HuffmanSalvage, BadArgumentsSetBothCounts) {
    Bytes stream = builder::smallest_stream(), out(4);
    size_t good_size = 7, input_used = 7;
    EXPECT_EQ(lzxpress_huffman_decompress_salvage(stream.data(), 259, out.data(), 1, &good_size,
                                                  &input_used),
              -1);
    EXPECT_EQ(good_size, 0u);
    EXPECT_EQ(input_used, 0u);
    good_size = input_used = 7;
    EXPECT_EQ(lzxpress_huffman_decompress_salvage(stream.data(), stream.size(), out.data(), 0,
                                                  &good_size, &input_used),
              -1);
    EXPECT_EQ(good_size + input_used, 0u);
    // Null counts are skipped.
    EXPECT_EQ(lzxpress_huffman_decompress_salvage(stream.data(), stream.size(), out.data(), 1,
                                                  nullptr, nullptr),
              1);
}
