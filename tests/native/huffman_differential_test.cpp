// The library's LZ77+Huffman decoder against a slow bit-by-bit decoder over
// valid streams and damaged copies of them: same result, same bytes. Damage
// lands in length tables, bitstreams, extra-length fields and block joins, so
// any shortcut of the fast decoder that changes a decision shows up here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest_support.h"
#include "guarded_buffer.h"
#include "huffman_reference.h"
#include "lzxpress_huffman.h"
#include "test_support.h"

namespace {

using test_support::Bytes;

struct Stream {
    std::string name;
    Bytes data;
    size_t size; // decoded size
};

// One of our own multi-block streams: text-like, noise or runs.
Stream compressed_stream(const std::string &name) {
    static lzxhuff_compressor_mem mem;
    Bytes input = name == "text"    ? test_support::random_bytes(150000, 1, 12)
                  : name == "noise" ? test_support::random_bytes(70000, 2)
                                    : Bytes(140000, 0x41);
    Bytes packed(LZXPRESS_HUFFMAN_COMPRESS_BOUND(input.size()));
    ssize_t n =
        lzxpress_huffman_compress(&mem, input.data(), input.size(), packed.data(), packed.size());
    EXPECT_GT(n, 0) << name;
    packed.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return {name, packed, input.size()};
}

std::string windows_path(const std::string &file) {
    return test_support::shared_dir() + "/data/windows-prefetch/" + file;
}

// Decodes with both decoders into guarded buffers and compares.
void expect_same(const Bytes &in, size_t out_size, const std::string &what) {
    test_support::GuardedBuffer input(in);
    test_support::GuardedBuffer lib_out(out_size);
    Bytes ref_out(out_size);
    ssize_t got = lzxpress_huffman_decompress(input.data(), in.size(), lib_out.data(), out_size);
    long long want = reference::decompress(in.data(), in.size(), ref_out.data(), out_size);
    ASSERT_EQ(got, want) << what;
    if (got > 0) {
        ASSERT_EQ(0, std::memcmp(lib_out.data(), ref_out.data(), static_cast<size_t>(got)))
            << what;
    }
}

void check_stream(const Stream &s) {
    expect_same(s.data, s.size, s.name + " intact");
    // Requested sizes around the true one and the block marks.
    for (size_t size : {s.size - 1, s.size + 1, size_t(65535), size_t(65536), size_t(65537)}) {
        if (size > 0)
            expect_same(s.data, size, s.name + " size " + std::to_string(size));
    }

    auto noise = test_support::random_bytes(4000, s.data.size());
    for (size_t i = 0; i + 3 < noise.size(); i += 4) {
        Bytes damaged = s.data;
        size_t at = (noise[i] | noise[i + 1] << 8 | noise[i + 2] << 16) % damaged.size();
        // Half the damage goes near the front, where the first length table,
        // bitstream start and (for small streams) the block joins lie.
        if (noise[i + 3] & 1)
            at %= 600;
        damaged[at] ^= static_cast<uint8_t>(1u << (noise[i + 3] >> 5));
        expect_same(damaged, s.size, s.name + " bit flipped at " + std::to_string(at));
        if (::testing::Test::HasFatalFailure())
            return;
    }
    for (size_t cut = 0; cut < s.data.size(); cut += 1 + s.data.size() / 300) {
        Bytes cut_short(s.data.begin(), s.data.begin() + static_cast<long>(cut));
        expect_same(cut_short, s.size, s.name + " cut at " + std::to_string(cut));
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// One test per stream, so that they run side by side.
class HuffmanDifferentialOurs : public testing::TestWithParam<std::string> {};

TEST_P(HuffmanDifferentialOurs, AgreesWithBitByBitDecoder) {
    Stream s = compressed_stream(GetParam());
    ASSERT_FALSE(s.data.empty());
    check_stream(s);
}

INSTANTIATE_TEST_SUITE_P(Streams, HuffmanDifferentialOurs, testing::Values("text", "noise", "runs"),
                         test_support::file_test_name);

class HuffmanDifferentialWindows : public testing::TestWithParam<std::string> {};

TEST_P(HuffmanDifferentialWindows, AgreesWithBitByBitDecoder) {
    REQUIRE_SHARED_FILE(windows_path(GetParam()));
    test_support::Container c;
    ASSERT_TRUE(
        test_support::parse_container(test_support::read_file(windows_path(GetParam())), &c));
    check_stream({GetParam(), c.stream, c.size});
}

INSTANTIATE_TEST_SUITE_P(Files, HuffmanDifferentialWindows,
                         testing::Values("CMD.EXE-D269B812.pf", "CALC.EXE-3FBEF7FD.pf"),
                         test_support::file_test_name);

} // namespace
