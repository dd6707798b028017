// The library's LZ77+Huffman decoder against a slow bit-by-bit decoder over
// valid streams and damaged copies of them: same result, same bytes. Damage
// lands in length tables, bitstreams, extra-length fields and block joins, so
// any shortcut of the fast decoder that changes a decision shows up here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "huffman_reference_decoder.h"
#include "lzxpress_huffman.h"
#include "test_support.h"

namespace {

using test_support::Bytes;

struct Stream {
    std::string name;
    Bytes data;
    size_t size; // decoded size
};

// Our own multi-block streams: text-like, runs, and noise.
std::vector<Stream> compressed_streams() {
    static lzxhuff_compressor_mem mem;
    std::vector<Stream> out;
    const std::pair<const char *, Bytes> inputs[] = {
        {"text", test_support::random_bytes(150000, 1, 12)},
        {"noise", test_support::random_bytes(70000, 2)},
        {"runs", Bytes(140000, 0x41)},
    };
    for (const auto &[name, input] : inputs) {
        Bytes packed(LZXPRESS_HUFFMAN_COMPRESS_BOUND(input.size()));
        ssize_t n = lzxpress_huffman_compress(&mem, input.data(), input.size(), packed.data(),
                                              packed.size());
        EXPECT_GT(n, 0) << name;
        if (n <= 0)
            continue;
        packed.resize(static_cast<size_t>(n));
        out.push_back({name, packed, input.size()});
    }
    return out;
}

std::vector<Stream> windows_streams() {
    std::vector<Stream> out;
    for (const char *f : {"CMD.EXE-D269B812.pf", "CALC.EXE-3FBEF7FD.pf"}) {
        Bytes raw = test_support::read_file(test_support::shared_dir() +
                                            "/data/windows-prefetch/" + f);
        if (raw.size() < 8)
            continue;
        size_t size = raw[4] | raw[5] << 8 | raw[6] << 16 | size_t(raw[7]) << 24;
        out.push_back({f, Bytes(raw.begin() + 8, raw.end()), size});
    }
    return out;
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

TEST(HuffmanDifferential, AgreesWithBitByBitDecoderOnOurStreams) {
    for (const auto &s : compressed_streams()) {
        SCOPED_TRACE(s.name);
        check_stream(s);
    }
}

TEST(HuffmanDifferential, AgreesWithBitByBitDecoderOnWindowsStreams) {
    REQUIRE_SHARED_FILE(test_support::shared_dir() + "/data/windows-prefetch/CMD.EXE-D269B812.pf");
    for (const auto &s : windows_streams()) {
        SCOPED_TRACE(s.name);
        check_stream(s);
    }
}

} // namespace
