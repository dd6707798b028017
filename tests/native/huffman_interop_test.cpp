// Streams written by this compressor decode with an independent decoder,
// libfwnt's LZ77+Huffman decompressor, back to the original bytes.
//
// libfwnt refuses matches longer than 65535 bytes, although such matches are
// valid in the format (this compressor writes them for long runs). Inputs
// with such runs are left out here; the library's own decoder covers them.
#include <gtest/gtest.h>

#include <string>

#include "huffman_encoder_support.h"

#ifdef HAVE_LIBFWNT
#include <libfwnt.h>

using namespace huffman_test;

namespace {

// True when libfwnt decodes `stream` to exactly `original`.
::testing::AssertionResult fwnt_decodes_to(const Bytes &stream, const Bytes &original) {
    Bytes out(original.size());
    size_t out_size = out.size();
    libfwnt_error_t *error = nullptr;
    int r = libfwnt_lzxpress_huffman_decompress(stream.data(), stream.size(), out.data(), &out_size,
                                                &error);
    char message[512] = "";
    if (error != nullptr) {
        libfwnt_error_backtrace_sprint(error, message, sizeof(message));
        libfwnt_error_free(&error);
    }
    if (r != 1) return ::testing::AssertionFailure() << "libfwnt rejected the stream: " << message;
    if (out_size != original.size())
        return ::testing::AssertionFailure()
               << "libfwnt decoded " << out_size << " bytes of " << original.size();
    out.resize(out_size);
    if (out != original) return ::testing::AssertionFailure() << "libfwnt decoded different bytes";
    return ::testing::AssertionSuccess();
}

// True when the compressor writes a match longer than libfwnt accepts.
bool has_long_match(const Bytes &data) {
    for (const auto &b : tokenise_input(data)) {
        const Tokens &t = b.tokens;
        for (size_t i = 0; i < t.size();) {
            if (t[i] < 0x100) {
                i++;
            } else if ((t[i] & 15) != 15) {
                i += 2;
            } else {
                if ((t[i + 1] | uint32_t(t[i + 2]) << 16) + 3u > 65535) return true;
                i += 4;
            }
        }
    }
    return false;
}

// Random bytes with 300 of them repeated across the first block's end.
Bytes straddling_match() {
    Bytes data = test_support::random_bytes(70000, 9);
    std::copy(data.begin() + 1000, data.begin() + 1300, data.begin() + 65400);
    return data;
}

} // namespace

class FwntInterop : public ::testing::TestWithParam<std::string> {};

TEST_P(FwntInterop, DecodesCorpusFile) {
    std::string path = test_support::shared_dir() + "/corpus/" + GetParam();
    REQUIRE_SHARED_FILE(path);
    Bytes input = test_support::read_file(path);
    ASSERT_FALSE(input.empty());
    ASSERT_FALSE(has_long_match(input));
    Bytes stream = compress(input);
    ASSERT_FALSE(stream.empty());
    EXPECT_TRUE(fwnt_decodes_to(stream, input));
}

INSTANTIATE_TEST_SUITE_P(Corpus, FwntInterop, ::testing::ValuesIn(test_support::corpus_files()),
                         file_test_name);

TEST(FwntInteropSynthetic, DecodesRandomAndStructuredInputs) {
    struct Case {
        std::string what;
        Bytes input;
    };
    std::vector<Case> cases = {
        {"one byte", {0x61}},
        {"random 1000", test_support::random_bytes(1000, 1)},
        {"random 65536", test_support::random_bytes(65536, 2)},
        {"random 65537", test_support::random_bytes(65537, 3)},
        {"random 200000", test_support::random_bytes(200000, 4)},
        {"small alphabet 300000", test_support::random_bytes(300000, 5, 4)},
        {"60000 zeros", Bytes(60000, 0)},
        {"phrase 65000", repeat({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 65000)},
        {"match over the block boundary", straddling_match()},
    };
    for (const auto &c : cases) {
        ASSERT_FALSE(has_long_match(c.input)) << c.what;
        Bytes stream = compress(c.input);
        ASSERT_FALSE(stream.empty()) << c.what;
        EXPECT_TRUE(fwnt_decodes_to(stream, c.input)) << c.what;
    }
}

TEST(FwntInteropSynthetic, DecodesSizesAroundBlockBoundaries) {
    Bytes base = test_support::random_bytes(2 * 65536 + 8, 11, 16);
    for (size_t size :
         {65533, 65534, 65535, 65536, 65537, 65538, 65539, 65576, 65577, 131071, 131072, 131073}) {
        Bytes input(base.begin(), base.begin() + size);
        ASSERT_FALSE(has_long_match(input)) << size;
        EXPECT_TRUE(fwnt_decodes_to(compress(input), input)) << size;
    }
}

#endif
