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
#include <cstdio>
#include <string>
#include <vector>

#ifdef HAVE_LIBFWNT
#include <libfwnt.h>
#endif

#include "lzxpress_huffman.h"
#include "test_support.h"

namespace {

using test_support::Bytes;
using test_support::GuardedBuffer;

// SHA-256 (FIPS 180-4), enough to check a few files.
std::string sha256_hex(const Bytes &message) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // Padding: a 1 bit, zeros to 56 mod 64 bytes, the bit length big-endian.
    Bytes m = message;
    uint64_t bit_length = uint64_t(message.size()) * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56)
        m.push_back(0);
    for (int i = 7; i >= 0; i--)
        m.push_back(uint8_t(bit_length >> (8 * i)));
    auto rotr = [](uint32_t x, int n) { return x >> n | x << (32 - n); };
    for (size_t block = 0; block < m.size(); block += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; i++)
            w[i] = uint32_t(m[block + 4 * i]) << 24 | uint32_t(m[block + 4 * i + 1]) << 16 |
                   uint32_t(m[block + 4 * i + 2]) << 8 | m[block + 4 * i + 3];
        for (int i = 16; i < 64; i++) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; i++) {
            uint32_t t1 =
                hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        uint32_t add[8] = {a, b, c, d, e, f, g, hh};
        for (int i = 0; i < 8; i++)
            h[i] += add[i];
    }
    char hex[65];
    for (int i = 0; i < 8; i++)
        std::snprintf(hex + 8 * i, 9, "%08x", h[i]);
    return hex;
}

TEST(Sha256, MatchesTheStandardVectors) {
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(test_support::bytes_of("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(test_support::bytes_of(
                  "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

struct Prefetch {
    const char *file;
    size_t compressed; // the whole file
    size_t size;
    const char *sha256;
};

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
    if (file.size() < 8) return {};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{'M', 'A', 'M', 4}));
    EXPECT_EQ(le32(file.data() + 4), p.size);
    return Bytes(file.begin() + 8, file.end());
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
    EXPECT_EQ(sha256_hex(decoded), p.sha256);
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

    Bytes noise = test_support::random_bytes(4 * 1500, 11);
    for (size_t i = 0; i < 1500; i++) {
        uint32_t r = le32(noise.data() + 4 * i);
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
