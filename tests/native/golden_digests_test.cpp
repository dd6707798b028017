// The compressors' default output, pinned per input by the golden rows
// (tests/golden/*.digests): the corpus and the generated inputs, each whole
// and, for the LZ77+Huffman format, cut into 64 KiB chunks compressed one by
// one. Every build (SSE2 or not, 32 or 64 bits, either byte order) must
// write these bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest_support.h"
#include "lzxpress.h"
#include "lzxpress_huffman.h"
#include "lzxpress_lznt1.h"

namespace {

using test_support::Bytes;

// The stream of a compressor without working memory, given its bound.
Bytes compress_whole(ssize_t (*compress)(const uint8_t *, size_t, uint8_t *, size_t),
                     size_t capacity, const Bytes &input) {
    Bytes out(capacity);
    ssize_t n = compress(input.data(), input.size(), out.data(), out.size());
    if (n < 0) return {};
    out.resize(size_t(n));
    return out;
}

Bytes huffman_compress(const Bytes &input) {
    static lzxhuff_compressor_mem mem;
    Bytes out(LZXPRESS_HUFFMAN_COMPRESS_BOUND(input.size()));
    ssize_t n = lzxpress_huffman_compress(&mem, input.data(), input.size(), out.data(), out.size());
    if (n < 0) return {};
    out.resize(size_t(n));
    return out;
}

// Each chunk of `chunk` bytes compressed on its own, the streams one after another.
Bytes huffman_chunks(const Bytes &input, size_t chunk) {
    Bytes all;
    for (size_t start = 0; start < input.size(); start += chunk) {
        size_t end = std::min(input.size(), start + chunk);
        Bytes stream = huffman_compress(Bytes(input.begin() + start, input.begin() + end));
        all.insert(all.end(), stream.begin(), stream.end());
    }
    return all;
}

void expect_rows(const std::string &name, const Bytes &input) {
    EXPECT_GOLDEN("plain/default/" + name,
                  compress_whole(lzxpress_compress, LZXPRESS_COMPRESS_BOUND(input.size()), input));
    EXPECT_GOLDEN("huffman/default/" + name, huffman_compress(input));
    EXPECT_GOLDEN("huffman/default-64k-chunks/" + name, huffman_chunks(input, 65536));
    EXPECT_GOLDEN("lznt1/default/" + name,
                  compress_whole(lzxpress_lznt1_compress,
                                 LZXPRESS_LZNT1_COMPRESS_BOUND(input.size()), input));
}

} // namespace

TEST(GoldenDigests, GeneratedInputsKeepTheirRows) {
    for (const auto &input : golden::generated_inputs())
        expect_rows(input.name, input.bytes);
}

TEST(GoldenDigests, CorpusKeepsItsRows) {
    for (const auto &name : test_support::corpus_files()) {
        const std::string path = test_support::shared_dir() + "/corpus/" + name;
        REQUIRE_SHARED_FILE(path);
        expect_rows(name, test_support::read_file(path));
    }
}
