// Streams written by Windows: prefetch files whose body is one LZ77+Huffman
// stream. They must decode to exactly the recorded size and SHA-256 through
// both entry points, agree with the independent libfwnt decoder, and survive
// cuts and damage without touching memory outside their buffers.
//
// A file is "MAM" 04, the decompressed size (32-bit little-endian), then the
// stream. The decompressed record starts with version 30 and "SCCA", and holds
// its own size at offset 12.
#include <gtest/gtest.h>
#include <talloc.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#ifdef HAVE_LIBFWNT
#include <libfwnt.h>
#endif

#include "gtest_support.h"
#include "guarded_buffer.h"
#include "lzxpress_huffman.h"
#include "test_support.h"

namespace {

using test_support::Bytes;
using test_support::GuardedBuffer;

struct Prefetch {
    const char *file;
    size_t compressed; // the whole file
    size_t size;
    const char *sha256;
};

// The name GoogleTest gives the parameter, in place of the record's bytes.
void PrintTo(const Prefetch &p, std::ostream *os) {
    *os << p.file;
}

const Prefetch kFiles[] = {
    {"CALC.EXE-3FBEF7FD.pf", 11094, 47848,
     "3802026ff363594ebe2d874d0079334602d5f713c9a20f6a6965b414eae2cb92"},
    {"CALCULATOR.EXE-6940BD5C.pf", 20670, 99194,
     "18f6076e373584fe15596b033179ca8757d73718fdeb28b45b582cd197a1f01f"},
    {"CHROME.EXE-B3BA7868.pf", 19640, 116042,
     "9fd37256bf8cda042173f6b5ab251c6babe1061669dc11cd908093e40316edd9"},
    {"CMD.EXE-D269B812.pf", 6298, 25138,
     "96f88ba411a4ea17bcab77c92b7647076dd92f9388caf6458d896cc7acf84c0f"},
    {"DCODEDCODEDCODEDCODEDCODEDCOD-E65B9FE8.pf", 7983, 33606,
     "4855e092b829bbf3148a2304c79fc9614c32fedef38f124415d6cef5b9e15498"},
    {"DEVENV.EXE-854D7862.pf", 51993, 380690,
     "381dc2bca2001548e407346e903b74acb193e5acb0a4e6bbd170014de6083906"},
};

std::string path_of(const Prefetch &p) {
    return test_support::shared_dir() + "/data/windows-prefetch/" + p.file;
}

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The stream of a prefetch file, after checking its 8-byte header.
Bytes stream_of(const Prefetch &p) {
    Bytes file = test_support::read_file(path_of(p));
    EXPECT_EQ(file.size(), p.compressed);
    test_support::Container c;
    if (!test_support::parse_container(file, &c)) {
        ADD_FAILURE() << p.file << " is not a MAM container";
        return {};
    }
    EXPECT_EQ(c.algorithm, 4);
    EXPECT_EQ(c.size, p.size);
    return c.stream;
}

// Decodes a file's stream into a buffer of exactly the recorded size, both
// ending at an unreadable page.
void decode_file(const Prefetch &p, Bytes *stream, Bytes *decoded) {
    *stream = stream_of(p);
    GuardedBuffer in(*stream), out(p.size);
    ASSERT_EQ(lzxpress_huffman_decompress(in.data(), stream->size(), out.data(), p.size),
              ssize_t(p.size));
    *decoded = Bytes(out.data(), out.data() + p.size);
}

class WindowsPrefetch : public testing::TestWithParam<Prefetch> {};

TEST_P(WindowsPrefetch, DecodesToTheRecordedBytes) {
    const Prefetch &p = GetParam();
    REQUIRE_SHARED_FILE(path_of(p));
    Bytes stream, decoded;
    ASSERT_NO_FATAL_FAILURE(decode_file(p, &stream, &decoded));
#ifndef TEST_SUPPORT_NO_SHA256
    EXPECT_EQ(test_support::sha256_hex(decoded), p.sha256);
#endif
    // Where no SHA-256 is at hand (cross builds), the record's own header and
    // size, and the bit-by-bit decoder's agreement on the same files, stand
    // for it.
    EXPECT_EQ(Bytes(decoded.begin(), decoded.begin() + 8),
              (Bytes{0x1E, 0, 0, 0, 'S', 'C', 'C', 'A'}));
    EXPECT_EQ(le32(decoded.data() + 12), p.size);

    GuardedBuffer in(stream);
    void *ctx = talloc_new(nullptr);
    uint8_t *t = lzxpress_huffman_decompress_talloc(ctx, in.data(), stream.size(), p.size);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Bytes(t, t + p.size), decoded);
    talloc_free(ctx);

    // One byte fewer requested: the last block's end no longer fits.
    GuardedBuffer short_out(p.size - 1);
    EXPECT_EQ(lzxpress_huffman_decompress(in.data(), stream.size(), short_out.data(), p.size - 1),
              -1);

#ifdef HAVE_LIBFWNT
    Bytes peer(p.size);
    size_t peer_size = peer.size();
    ASSERT_EQ(libfwnt_lzxpress_huffman_decompress(stream.data(), stream.size(), peer.data(),
                                                  &peer_size, nullptr),
              1);
    EXPECT_EQ(peer_size, p.size);
    EXPECT_EQ(peer, decoded);
#endif
}

INSTANTIATE_TEST_SUITE_P(Files, WindowsPrefetch, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<Prefetch> &info) {
                             // "CALC.EXE-3FBEF7FD.pf" runs as CALC_EXE.
                             std::string name;
                             for (const char *c = info.param.file; *c && *c != '-'; c++)
                                 name += *c == '.' ? '_' : *c;
                             return name;
                         });

TEST(WindowsPrefetchDamage, CutOrDamagedStreamsStayInTheirBuffers) {
    // Two blocks, written by another encoder: cuts fail or give a prefix of
    // the real output, damage fails or gives some output, and neither reads
    // or writes outside the buffers.
    const Prefetch &p = kFiles[1];
    REQUIRE_SHARED_FILE(path_of(p));
    Bytes stream, expected;
    ASSERT_NO_FATAL_FAILURE(decode_file(p, &stream, &expected));

    std::mt19937 rng(11);
    for (size_t i = 0; i < 1500; i++) {
        uint32_t r = rng();
        Bytes damaged = stream;
        if (i % 3 == 0)
            damaged.resize(r % stream.size());
        else
            damaged[r % stream.size()] ^= uint8_t((r >> 24) | 1);
        GuardedBuffer in(damaged), out(p.size);
        ssize_t n = lzxpress_huffman_decompress(in.data(), damaged.size(), out.data(), p.size);
        ASSERT_GE(n, -1);
        ASSERT_LE(n, ssize_t(p.size));
        if (i % 3 == 0 && n >= 0) {
            EXPECT_TRUE(std::equal(out.data(), out.data() + n, expected.begin()))
                << "cut at " << damaged.size();
        }
    }
}

} // namespace
