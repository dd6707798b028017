// Every compression level's streams decode with the independent decoders:
// wimlib's XPRESS decoder on 64 KiB chunks (the only streams it reads: one
// block each, as it writes them) and libfwnt's LZ77+Huffman decoder on
// whole inputs of many blocks. libfwnt refuses matches longer than 65535
// bytes, which every level writes only where a long repeat runs on past a
// block's end (level 0 too, see huffman_interop_test.cpp): those streams are
// left out, the others must decode.
#include <gtest/gtest.h>

#include <string>

#include "huffman_levels_support.h"

#ifdef HAVE_LIBFWNT
#include <libfwnt.h>
#endif
#ifdef HAVE_WIMLIB
#include <wimlib.h>
#endif

using namespace huffman_levels_test;

namespace {

constexpr size_t chunk_size = 65536;

std::string level_name(const ::testing::TestParamInfo<int> &info) {
    return "level" + std::to_string(info.param);
}

// The synthetic inputs and the corpus files.
std::vector<Input> inputs() {
    std::vector<Input> all = synthetic_inputs();
    for (const std::string &name : test_support::corpus_files()) {
        Bytes file = test_support::read_file(test_support::shared_dir() + "/corpus/" + name);
        if (!file.empty()) all.push_back({name, file});
    }
    return all;
}

} // namespace

class HuffmanLevelInterop : public ::testing::TestWithParam<int> {};

#ifdef HAVE_WIMLIB
TEST_P(HuffmanLevelInterop, WimlibDecodesEveryChunk) {
    if (test_support::corpus_files().empty()) GTEST_SKIP();
    wimlib_decompressor *decoder = nullptr;
    ASSERT_EQ(wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_XPRESS, chunk_size, &decoder), 0);
    for (const Input &c : inputs()) {
        for (size_t offset = 0; offset < c.data.size(); offset += chunk_size) {
            Bytes chunk(c.data.begin() + offset,
                        c.data.begin() + std::min(c.data.size(), offset + chunk_size));
            Bytes stream = compress_level(chunk, GetParam());
            ASSERT_FALSE(stream.empty()) << c.name;
            Bytes out(chunk.size());
            EXPECT_EQ(wimlib_decompress(stream.data(), stream.size(), out.data(), out.size(),
                                        decoder),
                      0)
                << c.name << " at " << offset;
            EXPECT_EQ(out, chunk) << c.name << " at " << offset;
        }
    }
    wimlib_free_decompressor(decoder);
}
#endif

#ifdef HAVE_LIBFWNT
TEST_P(HuffmanLevelInterop, LibfwntDecodesWholeInputs) {
    for (const Input &c : inputs()) {
        Bytes stream = compress_level(c.data, GetParam());
        ASSERT_FALSE(stream.empty()) << c.name;
        if (longest_match(stream, c.data.size()) > 65535) continue;
        Bytes out(c.data.size());
        size_t out_size = out.size();
        libfwnt_error_t *error = nullptr;
        int r = libfwnt_lzxpress_huffman_decompress(stream.data(), stream.size(), out.data(),
                                                    &out_size, &error);
        if (error != nullptr) libfwnt_error_free(&error);
        EXPECT_EQ(r, 1) << c.name;
        EXPECT_EQ(out_size, c.data.size()) << c.name;
        EXPECT_EQ(out, c.data) << c.name;
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Levels, HuffmanLevelInterop, ::testing::ValuesIn(all_levels()),
                         level_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HuffmanLevelInterop);
