// LZNT1 codec: the published example both ways, hand-made streams for every
// stopping rule and failure, every displacement-width boundary, the
// compressor's chunk forms and capacities at every level, and agreement
// with the bit-by-bit reference decoder (tests/support/lznt1_stream.h) on
// whole, cut and damaged streams, salvage included. Inputs and outputs end
// at unreadable pages, so any access past either end faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "gtest_support.h"
#include "guarded_buffer.h"
#include "lznt1_stream.h"
#include "lzxpress_lznt1.h"
#include "lzxpress_lznt1_internal.h"
#include "test_support.h"

namespace {

using lznt1_stream::Body;
using lznt1_stream::Stream;
using test_support::Bytes;
using test_support::bytes_of;

// Decoding and compressing share this one refusal value, and the tests compare against it exactly
// instead of accepting just any negative result.
constexpr ssize_t kFail = -1;

// Runs the plain decoder between guarded buffers. The result comes back as the return value and
// the bytes through out, so a caller can look at a failure without stopping the test.
ssize_t decode(const Bytes &stream, size_t capacity, Bytes *out) {
    return test_support::run_guarded(lzxpress_lznt1_decompress, stream, capacity, out);
}

// Decodes with the library and the reference, which must agree on the
// result and the bytes; salvage must give the same result and report the
// reference's good bytes. Returns the library's result.
ssize_t decode_checked(const Bytes &stream, size_t capacity, Bytes *out) {
    // The reference gets the same capacity, so it stops at the same full output. Its out also
    // holds the bytes produced before a failure, which the salvage check below relies on.
    const lznt1_stream::Decoded ref = lznt1_stream::reference_decode(stream, capacity);
    Bytes got;
    const ssize_t r = decode(stream, capacity, &got);
    EXPECT_EQ(r, ref.result);
    // After a failure the plain decoder's bytes are not compared. What was decoded up to that
    // point is checked through salvage instead.
    if (r >= 0) {
        EXPECT_EQ(got, ref.out);
    }

    // Salvage gets fresh guarded buffers, so nothing the first decode wrote can pass for its
    // output.
    test_support::GuardedBuffer src(stream);
    test_support::GuardedBuffer dst(capacity);
    // All ones is larger than any stream size, so a used count that salvage left unset fails the
    // check against stream.size().
    size_t good = ~size_t(0), used = ~size_t(0);
    const ssize_t s =
        lzxpress_lznt1_decompress_salvage(src.data(), src.size(), dst.data(), capacity, &good, &used);
    EXPECT_EQ(s, r);
    EXPECT_LE(used, stream.size());
    // This holds for failed streams as well as good ones: the bytes counted by good must be
    // exactly what the reference produced before it stopped.
    EXPECT_EQ(Bytes(dst.data(), dst.data() + good), ref.out) << "salvaged bytes";
    // Callers that care about nothing but the agreement pass a null out.
    if (out) *out = got;
    return r;
}

// Compresses into exactly capacity bytes and returns the stream, or the single byte 0xEE if the
// codec refuses. That mark cannot be mistaken for a stream: an empty input gives no bytes, and the
// smallest chunk takes a 2-byte header and one body byte.
Bytes level_compress(const Bytes &input, int level, size_t capacity) {
    // The extra byte makes up for the shift by one below, so the codec still gets, and is told,
    // exactly the size it asked for.
    std::vector<uint8_t> workmem(lzxpress_lznt1_compress_level_workmem_size(level) + 1);
    // Misaligned on purpose: any alignment must do.
    auto codec = [&](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        return lzxpress_lznt1_compress_level(in, n, out, cap, level, workmem.data() + 1,
                                             workmem.size() - 1);
    };
    Bytes out;
    if (test_support::run_guarded(codec, input, capacity, &out) < 0) return Bytes{0xEE};
    return out;
}

// Compresses with the capacity the bound macro promises to be enough. A refusal here comes back as
// the 0xEE mark and fails whatever the caller compares or decodes next.
Bytes compress(const Bytes &input, int level = LZXPRESS_LEVEL_DEFAULT) {
    return level_compress(input, level, LZXPRESS_LZNT1_COMPRESS_BOUND(input.size()));
}

// ---- The published example -------------------------------------------

const Bytes kExampleText = [] {
    Bytes b = bytes_of("F# F# G A A G F# E D D E F# F# E E F# F# G A A G F# E D D E F# E D D E "
                       "E F# D E F# G F# D E F# G F# E D E A F# F# G A A G F# E D D E F# E D D");
    // The closing zero byte is part of the input: 141 characters and this one make the 142 bytes
    // the tests count on.
    b.push_back(0);
    return b;
}();

// The first two bytes, low byte first, are the header 0xB038: top bit set for a compressed chunk,
// signature 3, and size field 0x038, which is 56 and means a 57-byte body. With the header that is
// the 59 bytes expected below. The first flag byte, 0x88, has bits 3 and 7 set, so three literals
// "F# " come before the token 0x2000. At position 3 its upper 4 bits give displacement 2 + 1 and
// the rest length 0 + 3, which repeats "F# ".
const Bytes kExampleStream = {
    0x38, 0xb0, 0x88, 0x46, 0x23, 0x20, 0x00, 0x20, 0x47, 0x20, 0x41, 0x00, 0x10, 0xa2, 0x47,
    0x01, 0xa0, 0x45, 0x20, 0x44, 0x00, 0x08, 0x45, 0x01, 0x50, 0x79, 0x00, 0xc0, 0x45, 0x20,
    0x05, 0x24, 0x13, 0x88, 0x05, 0xb4, 0x02, 0x4a, 0x44, 0xef, 0x03, 0x58, 0x02, 0x8c, 0x09,
    0x16, 0x01, 0x48, 0x45, 0x00, 0xbe, 0x00, 0x9e, 0x00, 0x04, 0x01, 0x18, 0x90, 0x00};

TEST(Lznt1Example, DecodesWindowsStream) {
    ASSERT_EQ(kExampleText.size(), 142u);
    Bytes out;
    ASSERT_EQ(decode_checked(kExampleStream, 142, &out), 142);
    EXPECT_EQ(out, kExampleText);
    // Told more room, it stops where the input ends.
    ASSERT_EQ(decode_checked(kExampleStream, 4096, &out), 142);
}

TEST(Lznt1Example, DefaultCompressorWritesWindowsBytes) {
    EXPECT_EQ(compress(kExampleText), kExampleStream);
    // The entry point without a level or workmem must write the same bytes as the default level
    // did above.
    Bytes out(LZXPRESS_LZNT1_COMPRESS_BOUND(142));
    const ssize_t n = lzxpress_lznt1_compress(kExampleText.data(), 142, out.data(), out.size());
    ASSERT_EQ(n, 59);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), kExampleStream);
}

TEST(Lznt1Example, EveryLevelRoundTripsAndNoneIsLarger) {
    for (int level = LZXPRESS_LEVEL_MIN; level <= LZXPRESS_LEVEL_MAX; level++) {
        const Bytes stream = compress(kExampleText, level);
        // Windows' standard engine writes 59 bytes; the levels that search
        // hash chains at every position fewer.
        if (level >= 3) {
            EXPECT_LT(stream.size(), 59u) << "level " << level;
        }
        Bytes out;
        ASSERT_EQ(decode_checked(stream, 142, &out), 142) << "level " << level;
        EXPECT_EQ(out, kExampleText) << "level " << level;
    }
}

// ---- Hand-made streams --------------------------------------------------

struct StreamCase {
    const char *name;
    Bytes stream;
    size_t capacity;
    // Either the number of bytes written, which may be less than capacity, or kFail.
    ssize_t result;
    std::string expected; // the output, when result >= 0
};

Bytes text(const char *s) {
    return bytes_of(s);
}

std::vector<StreamCase> stream_cases() {
    // copy takes the displacement first, then the length. Going 3 back for 6 bytes reads bytes the
    // copy itself has just written and makes 9 bytes in all, the size against which the capacities
    // 5 and 9 below are chosen.
    const Body abc = Body().literals("abc").copy(3, 6); // abcabcabc
    // The cases fix which rule wins when two apply. A full output ends the decode with success
    // before later bytes are looked at: header 0x3005 promises 6 stored bytes, and with 3 present
    // a capacity of 2 still succeeds. The chunk limit comes before the capacity, though: one
    // literal and a copy of 4096 make 4097 bytes, so the token fails even where the output holds
    // 100. Header 0xB000 has size field 0, a body of one byte, which is just a flag byte with no
    // items after it.
    return {
        {"empty input", {}, 100, 0, ""},
        {"empty output reads nothing", {0x01}, 0, 0, ""},
        {"end mark", Stream().end_mark().compressed(abc).bytes, 100, 0, ""},
        {"end mark after a chunk", Stream().compressed(abc).end_mark().stored(text("zz")).bytes,
         100, 9, "abcabcabc"},
        {"stored chunk", Stream().stored(text("hello")).bytes, 100, 5, "hello"},
        {"compressed then stored", Stream().compressed(abc).stored(text("xy")).bytes, 100, 11,
         "abcabcabcxy"},
        {"short compressed chunk before another: output follows on",
         Stream().compressed(Body().literals("A")).stored(text("B")).bytes, 100, 2, "AB"},
        {"body of a flag byte alone gives nothing", Stream().raw16(0xB000).raw({0}).bytes, 100,
         0, ""},
        {"body ending inside a group", Stream().compressed(Body().literals("xyz")).bytes, 100, 3,
         "xyz"},
        {"overlapping copy", Stream().compressed(Body().literal('a').copy(1, 20)).bytes, 100, 21,
         std::string(21, 'a')},
        {"output full inside a copy", Stream().compressed(abc).bytes, 5, 5, "abcab"},
        {"output full inside a stored chunk", Stream().stored(text("hello")).bytes, 2, 2, "he"},
        {"output full: slack after it is never read",
         Stream().compressed(abc).raw({0x12, 0x34, 0x56}).bytes, 9, 9, "abcabcabc"},
        {"output full: a cut chunk after it is never read",
         Stream().stored(text("hi")).raw16(0x3005).bytes, 2, 2, "hi"},
        {"output full inside a chunk cut short", Bytes{0x05, 0x30, 'a', 'b', 'c'}, 2, 2, "ab"},
        {"signature 2", Stream().raw16(lznt1_stream::header(1, true, 2)).raw({0}).bytes, 100,
         kFail, ""},
        {"signature 7", Stream().raw16(lznt1_stream::header(1, false, 7)).raw({'a'}).bytes, 100,
         kFail, ""},
        {"bad signature after a good chunk",
         Stream().stored(text("ok")).raw16(lznt1_stream::header(1, false, 1)).raw({'a'}).bytes,
         100, kFail, ""},
        {"one byte of a header", Stream().stored(text("ok")).raw({0x01}).bytes, 100, kFail, ""},
        {"stored body cut short", Stream().raw16(lznt1_stream::header(5, false)).raw(text("ab")).bytes,
         100, kFail, ""},
        {"compressed body cut short",
         Stream().raw16(lznt1_stream::header(10, true)).raw({0, 'a', 'b'}).bytes, 100, kFail, ""},
        {"token cut by the body's end",
         Stream().raw16(lznt1_stream::header(3, true)).raw({0x02, 'a', 0x00}).bytes, 100, kFail,
         ""},
        {"chunk opening with a copy", Stream().compressed(Body().raw_token(0x0000)).bytes, 100,
         kFail, ""},
        {"copy from before the chunk", Stream().compressed(Body().literals("ab").copy(3, 3)).bytes,
         100, kFail, ""},
        {"copy from before the second chunk",
         Stream().stored(text("abc")).compressed(Body().literal('x').copy(2, 3)).bytes, 100,
         kFail, ""},
        {"copy past 4096 bytes of chunk output",
         Stream().compressed(Body().literal('a').copy(1, 4096)).bytes, 5000, kFail, ""},
        {"copy past 4096 fails even where the output fills first",
         Stream().compressed(Body().literal('a').copy(1, 4096)).bytes, 100, kFail, ""},
        {"copy up to exactly 4096", Stream().compressed(Body().literal('a').copy(1, 4095)).bytes,
         5000, 4096, std::string(4096, 'a')},
        {"literal past 4096 bytes of chunk output",
         Stream().compressed(Body().literal('a').copy(1, 4095).literal('b')).bytes, 5000, kFail,
         ""},
    };
}

TEST(Lznt1Decompress, HandMadeStreams) {
    for (const StreamCase &c : stream_cases()) {
        SCOPED_TRACE(c.name);
        Bytes out;
        ASSERT_EQ(decode_checked(c.stream, c.capacity, &out), c.result);
        // A failing case has no expected bytes here; decode_checked has already held its salvaged
        // part against the reference.
        if (c.result >= 0) {
            EXPECT_EQ(out, bytes_of(c.expected));
        }
    }
}

// At each pos where the displacement field widens (16/17, 32/33, ...,
// 2048/2049 bytes into the chunk), a token reaching exactly back to the
// chunk's start decodes, one byte farther fails, and the length field
// holds its widest value; the split is the reference's, counted bit by bit.
TEST(Lznt1Decompress, EveryDisplacementWidthBoundary) {
    for (size_t boundary = 16; boundary <= 2048; boundary *= 2) {
        // Both sides of each boundary are tried: at 16 the displacement field still has 4 bits, at
        // 17 it has 5 and the length field has lost one.
        for (size_t pos : {boundary, boundary + 1}) {
            SCOPED_TRACE("pos " + std::to_string(pos));
            const Bytes lits = test_support::random_bytes(pos, pos);
            const unsigned dbits = lznt1_stream::displacement_bits(pos);
            // The library's own helper is checked against the reference's count, so the
            // expectations below do not rest on the code under test.
            ASSERT_EQ(dbits, lznt1_displacement_bits(pos));
            // The length field has the 16 - dbits bits left over and stores length minus 3, so its
            // largest value means 2^(16 - dbits) - 1 + 3. With 4 displacement bits that is 4098,
            // with 5 it is 2050, with 12 it is 18.
            const size_t widest = (size_t(1) << (16 - dbits)) + 2;
            ASSERT_EQ(widest, lznt1_max_match(pos));
            // A chunk may not produce more than 4096 bytes, so the copy is clipped to what is
            // left. This happens at pos 16 alone, where 4098 becomes 4080 and the chunk is filled
            // exactly; at pos 17 the 2050 bytes fit.
            const size_t length = widest < 4096 - pos ? widest : 4096 - pos;
            Body body;
            for (uint8_t b : lits)
                body.literal(b);
            // Taken before the copy is added, so that far holds just the literals and its own
            // token also sits at pos, with the same field split.
            Body far = body;
            // The literal after the copy shows that decoding carries on at the right place. After
            // the clipped copy at pos 16 it becomes byte 4097 of the chunk and must make the
            // stream fail.
            body.copy(pos, length).literal('!');
            Bytes expected = lits;
            // The displacement equals pos, so the source starts at index 0. The length can be
            // greater than pos, as with 2050 bytes after 17 literals, so the loop has to go byte
            // by byte and read what it has just appended.
            for (size_t i = 0; i < length; i++)
                expected.push_back(expected[i]);
            if (pos + length < 4096) expected.push_back('!');
            Bytes out;
            const Bytes stream = Stream().compressed(body).bytes;
            if (pos + length < 4096) {
                // A capacity of 8192 is twice what a chunk may hold, so the 4096-byte chunk limit
                // decides the result here and not a full output.
                ASSERT_EQ(decode_checked(stream, 8192, &out), ssize_t(expected.size()));
                EXPECT_EQ(out, expected);
            } else {
                EXPECT_EQ(decode_checked(stream, 8192, &out), kFail); // the '!' is past 4096
            }
            // Displacement pos + 1 reaches before the chunk: in a field this wide
            // it is still representable.
            if (pos + 1 <= (size_t(1) << dbits)) {
                // This is reached just past a boundary. At pos 17 the 5-bit field goes up to 32,
                // so displacement 18 can be written and must be refused; at pos 16 the 4-bit field
                // ends at 16 and cannot express 17.
                far.copy(pos + 1, 3);
                EXPECT_EQ(decode_checked(Stream().compressed(far).bytes, 8192, nullptr), kFail);
            }
        }
    }
}

// Cuts and single-byte damage of streams the compressor wrote at several
// levels: the library, the reference and salvage agree on every one.
TEST(Lznt1Decompress, CutAndDamagedStreamsAgreeWithReference) {
    // These 8900 bytes make three chunks of 4096, 4096 and 708 bytes, so cuts and damage can fall
    // on later headers as well as on the first one.
    const Bytes input = test_support::concat(
        {test_support::random_bytes(5000, 7, 8), Bytes(3000, 'z'), test_support::random_bytes(900, 8)});
    for (int level : {0, 4, 9}) {
        const Bytes stream = compress(input, level);
        // Every cut is tried within 64 bytes of either end, and every seventh in between. The
        // steps of one near the end also make sure that the uncut stream itself is reached.
        for (size_t cut = 0; cut <= stream.size(); cut += (cut < 64 || stream.size() - cut < 64) ? 1 : 7) {
            const Bytes part(stream.begin(), stream.begin() + cut);
            decode_checked(part, input.size(), nullptr);
            // With half the room the output can fill before the cut is reached, so the same cut
            // stream may now have to succeed.
            decode_checked(part, input.size() / 2, nullptr);
        }
        // Seeding with the level keeps the damage the same on every run, so a failure can be
        // repeated.
        std::mt19937_64 rng{uint64_t(level)};
        for (int i = 0; i < 400; i++) {
            Bytes damaged = stream;
            // The mask runs from 1 to 255 and is never 0, so the chosen byte really changes.
            damaged[rng() % damaged.size()] ^= uint8_t(1 + rng() % 255);
            // The 100 spare bytes let a damaged stream that decodes to more than the input show
            // it, where an exact capacity would stop it early.
            decode_checked(damaged, input.size() + 100, nullptr);
        }
    }
}

// For a cut stream, salvage keeps a prefix of the whole decode.
TEST(Lznt1Salvage, CutStreamGivesPrefixOfWholeDecode) {
    const Bytes input = test_support::concat(
        {bytes_of(std::string(5000, 'q')), test_support::random_bytes(10000, 3, 16)});
    const Bytes stream = compress(input, 6);
    for (size_t cut = 0; cut < stream.size(); cut += 3) {
        Bytes out(input.size());
        // The start values are larger than the 15000-byte input and any cut of its stream, so a
        // count left unset fails the two asserts below.
        size_t good = 1234567, used = 1234567;
        const ssize_t r = lzxpress_lznt1_decompress_salvage(stream.data(), cut, out.data(),
                                                            out.size(), &good, &used);
        // This has to be an assert: the comparison below moves an iterator by good, which must not
        // pass the end of out.
        ASSERT_LE(good, input.size());
        ASSERT_LE(used, cut);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + good, input.begin())) << "cut " << cut;
        // A cut stream can still decode with success, for example at cut 0 or exactly between two
        // chunks. The result and the salvaged count must then be the same number.
        if (r >= 0) {
            EXPECT_EQ(size_t(r), good);
        }
    }
}

// ---- Compressor -----------------------------------------------------------

// Chunk headers of a stream: (compressed, body size) each.
std::vector<std::pair<bool, size_t>> chunk_forms(const Bytes &stream) {
    // Hops from header to header without decoding the bodies. It knows no end mark: two zero bytes
    // would count as one more stored chunk, so the tests that count chunks also show that the
    // compressor writes none.
    std::vector<std::pair<bool, size_t>> forms;
    for (size_t at = 0; at + 2 <= stream.size();) {
        // The header is stored low byte first. Its top bit marks a compressed chunk and its low 12
        // bits hold the body size minus one, so 0x3FFF reads as stored with 4096 bytes.
        const unsigned h = stream[at] | stream[at + 1] << 8;
        forms.push_back({(h & 0x8000) != 0, (h & 0xFFF) + 1u});
        // Two header bytes and the whole body are skipped: after 0x3FFF the next header is 4098
        // bytes on.
        at += 2 + (h & 0xFFF) + 1;
    }
    return forms;
}

struct CompressCase {
    const char *name;
    Bytes input;
};

std::vector<CompressCase> compress_cases() {
    return {
        {"empty", {}},
        {"one byte", {0x42}},
        {"two bytes", {1, 2}},
        {"exactly 4096", test_support::random_bytes(4096, 1, 4)},
        {"4097", test_support::random_bytes(4097, 2, 4)},
        {"incompressible", test_support::random_bytes(3 * 4096 + 100, 3)},
        {"run of one byte", Bytes(70000, 0)},
        {"run of two bytes", [] {
             // The nearest repeat lies 2 bytes back, so this input calls for copies that overlap
             // themselves at displacement 2, not 1 as in the run before it.
             Bytes b;
             for (int i = 0; i < 20000; i++)
                 b.push_back(uint8_t(i % 2 ? 0xAA : 0x55));
             return b;
         }()},
        {"period 4097", [] {
             // The repeat lies one byte farther back than a chunk is long. It can never be used,
             // as a copy may not reach before its own chunk, and a compressor that looked across
             // chunks would write streams the decoder refuses.
             const Bytes unit = test_support::random_bytes(4097, 9);
             return test_support::concat({unit, unit, unit});
         }()},
        {"text", test_support::random_bytes(30000, 4, 20)},
    };
}

TEST(Lznt1Compress, EveryLevelRoundTripsEdgeCases) {
    for (const CompressCase &c : compress_cases()) {
        for (int level = LZXPRESS_LEVEL_DEFAULT; level <= LZXPRESS_LEVEL_MAX; level++) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            const Bytes stream = compress(c.input, level);
            ASSERT_LE(stream.size(), LZXPRESS_LZNT1_COMPRESS_BOUND(c.input.size()));
            Bytes out;
            // The capacity is exactly the input's size, so a stream that decodes to too much would
            // be stopped there; the chunk count below helps to show such extra data.
            ASSERT_EQ(decode_checked(stream, c.input.size(), &out), ssize_t(c.input.size()));
            EXPECT_EQ(out, c.input);
            // One chunk per 4096-byte piece.
            EXPECT_EQ(chunk_forms(stream).size(), (c.input.size() + 4095) / 4096);
            // A capacity of exactly the stream's size succeeds, one byte less fails.
            EXPECT_EQ(level_compress(c.input, level, stream.size()), stream);
            // An empty input gives an empty stream. There is no smaller capacity to try then, and
            // size() - 1 would wrap round to a huge one.
            if (!stream.empty()) {
                EXPECT_EQ(level_compress(c.input, level, stream.size() - 1), Bytes{0xEE});
            }
        }
    }
}

TEST(Lznt1Compress, StoresPiecesThatDoNotCompress) {
    // The 8202 bytes split into pieces of 4096, 4096 and 10.
    const Bytes noise = test_support::random_bytes(2 * 4096 + 10, 5);
    const Bytes stream = compress(noise);
    const auto forms = chunk_forms(stream);
    ASSERT_EQ(forms.size(), 3u);
    EXPECT_EQ(stream[0], 0xFF);
    EXPECT_EQ(stream[1], 0x3F); // header 0x3FFF: a stored 4096-byte chunk
    EXPECT_EQ(forms[1], std::make_pair(false, size_t(4096)));
    EXPECT_EQ(forms[2], std::make_pair(false, size_t(10)));
    // Stored chunks add nothing but their 2-byte headers, here three of them.
    EXPECT_EQ(stream.size(), noise.size() + 6);
    // Compressible pieces around a stored one are compressed.
    const Bytes mixed = test_support::concat({Bytes(4096, 'a'), noise, Bytes(4096, 'b')});
    // The 16394 bytes make five chunks. The first is all 'a'; the noise shifts the rest by 10
    // bytes, so the last chunk is just ten 'b'. Even that one pays off: a flag byte, one literal
    // and one 2-byte token take 4 bytes in place of 10.
    const auto mixed_forms = chunk_forms(compress(mixed, 9));
    EXPECT_TRUE(mixed_forms.front().first);
    EXPECT_TRUE(mixed_forms.back().first);
}

TEST(Lznt1Compress, RejectsBadLevelAndSmallWorkmem) {
    uint8_t in[4] = {1, 2, 3, 4}, out[64];
    std::vector<uint8_t> mem(lzxpress_lznt1_compress_level_workmem_size(9));
    // A level outside the range has a workmem size of 0, while the lowest valid one has more, so a
    // caller can tell a bad level before allocating anything.
    EXPECT_EQ(lzxpress_lznt1_compress_level_workmem_size(-1), 0u);
    EXPECT_EQ(lzxpress_lznt1_compress_level_workmem_size(10), 0u);
    EXPECT_GT(lzxpress_lznt1_compress_level_workmem_size(0), 0u);
    EXPECT_EQ(lzxpress_lznt1_compress_level(in, 4, out, 64, 10, mem.data(), mem.size()), kFail);
    EXPECT_EQ(lzxpress_lznt1_compress_level(in, 4, out, 64, -1, mem.data(), mem.size()), kFail);
    // The workmem size is checked against the exact need of the level: one byte less is refused,
    // although the buffers themselves are large enough.
    EXPECT_EQ(lzxpress_lznt1_compress_level(in, 4, out, 64, 9, mem.data(), mem.size() - 1), kFail);
    EXPECT_EQ(lzxpress_lznt1_compress_level(in, 4, out, 64, 9, nullptr, mem.size()), kFail);
    // Four bytes do not compress: stored, behind a 2-byte header.
    EXPECT_EQ(lzxpress_lznt1_compress_level(in, 4, out, 64, 9, mem.data(), mem.size()), 6);
}

// Level 0 is lzxpress_lznt1_compress's bytes; higher levels are smaller on
// text-like data.
TEST(Lznt1Compress, LevelZeroIsTheDefaultAndLevelsTradeSpeedForSize) {
    const Bytes input = test_support::random_bytes(200000, 11, 12);
    Bytes plain(LZXPRESS_LZNT1_COMPRESS_BOUND(input.size()));
    // The result trims the buffer to the stream. A refusal, -1 turned into size_t, would make
    // resize throw and so fail the test.
    plain.resize(size_t(
        lzxpress_lznt1_compress(input.data(), input.size(), plain.data(), plain.size())));
    EXPECT_EQ(compress(input, 0), plain);
    // These pairs are compared on this one input. Level 9 must be strictly smaller than level 1,
    // while the other pairs may tie.
    EXPECT_LT(compress(input, 9).size(), compress(input, 1).size());
    EXPECT_LE(compress(input, 9).size(), compress(input, 5).size());
    EXPECT_LE(compress(input, 5).size(), compress(input, 2).size());
}

TEST(Lznt1Compress, EveryLevelRoundTripsCorpus) {
    for (const std::string &name : test_support::corpus_files()) {
        const std::string path = test_support::shared_dir() + "/corpus/" + name;
        REQUIRE_SHARED_FILE(path);
        const Bytes input = test_support::read_file(path);
        for (int level = LZXPRESS_LEVEL_DEFAULT; level <= LZXPRESS_LEVEL_MAX; level++) {
            const Bytes stream = compress(input, level);
            Bytes out;
            // Library and reference each decode the whole stream here, without the salvage pass
            // that decode_checked adds.
            ASSERT_EQ(decode(stream, input.size(), &out), ssize_t(input.size()))
                << name << " level " << level;
            EXPECT_EQ(out, input) << name << " level " << level;
            EXPECT_EQ(lznt1_stream::reference_decode(stream, input.size()).out, input)
                << name << " level " << level;
        }
    }
}

// A null buffer is refused, before it is touched, when its size says it
// holds bytes; a null buffer of size 0 is an empty one. Salvage takes null
// counts as not wanted.
TEST(Lznt1Api, NullBuffers) {
    const Bytes in = compress(kExampleText);
    Bytes out(200);
    std::vector<uint8_t> mem(lzxpress_lznt1_compress_level_workmem_size(5));
    size_t good = 99, used = 99;
    uint8_t *const o = out.data();
    const uint8_t *const i = in.data();
    const size_t n = in.size();
    const size_t cap = LZXPRESS_LZNT1_COMPRESS_BOUND(n);
    // The level and the workmem size are fixed, so a null workmem still comes with its full size,
    // and the refusal can be put down to the pointer.
    auto level = [&](const uint8_t *input, size_t size, uint8_t *output, void *workmem) {
        return lzxpress_lznt1_compress_level(input, size, output, cap, 5, workmem, mem.size());
    };
    // All the calls run while this array is being filled, in the order listed, and share out, good
    // and used; the loop below just compares results. Decoding into a null output of size 0 gives
    // 0 although the stream holds data, because the output counts as full at once. A null workmem
    // is refused even when there is nothing to compress.
    const struct {
        const char *name;
        ssize_t result;
        ssize_t expected;
    } cases[] = {
        {"decompress null input", lzxpress_lznt1_decompress(nullptr, 5, o, 10), kFail},
        {"decompress null output", lzxpress_lznt1_decompress(i, n, nullptr, 10), kFail},
        {"decompress empty null input", lzxpress_lznt1_decompress(nullptr, 0, o, 10), 0},
        {"decompress into null of 0", lzxpress_lznt1_decompress(i, n, nullptr, 0), 0},
        {"salvage null input", lzxpress_lznt1_decompress_salvage(nullptr, 5, o, 10, &good, &used),
         kFail},
        {"salvage null output", lzxpress_lznt1_decompress_salvage(i, n, nullptr, 10, &good, &used),
         kFail},
        {"salvage null counts",
         lzxpress_lznt1_decompress_salvage(i, n, o, out.size(), nullptr, nullptr), 142},
        {"salvage null counts, refused",
         lzxpress_lznt1_decompress_salvage(nullptr, 5, o, 10, nullptr, nullptr), kFail},
        {"salvage all null and empty",
         lzxpress_lznt1_decompress_salvage(nullptr, 0, nullptr, 0, nullptr, nullptr), 0},
        {"compress null input", lzxpress_lznt1_compress(nullptr, 5, o, 100), kFail},
        {"compress null output", lzxpress_lznt1_compress(i, 5, nullptr, 100), kFail},
        {"compress empty null input", lzxpress_lznt1_compress(nullptr, 0, o, 100), 0},
        {"compress empty, all null", lzxpress_lznt1_compress(nullptr, 0, nullptr, 0), 0},
        {"level null input", level(nullptr, 5, o, mem.data()), kFail},
        {"level null output", level(i, 5, nullptr, mem.data()), kFail},
        {"level null workmem", level(i, 5, o, nullptr), kFail},
        {"level empty null input", level(nullptr, 0, o, mem.data()), 0},
        {"level empty null workmem", level(nullptr, 0, o, nullptr), kFail},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, c.expected) << c.name;

    // A refused buffer reports nothing recovered.
    good = used = 99;
    EXPECT_EQ(lzxpress_lznt1_decompress_salvage(i, n, nullptr, 10, &good, &used), kFail);
    EXPECT_EQ(good, 0u);
    EXPECT_EQ(used, 0u);
}

// Each level's stream of the generated inputs and the corpus, one golden row
// per input (tests/golden/lznt1_levels.digests; the default's rows are in
// default.digests, checked by golden_digests_test.cpp). Every build (portable,
// 32 or 64 bits, either byte order) must write these bytes; a row changes
// only for an intended change of a level's output.
TEST(Lznt1Compress, EveryLevelKeepsItsGoldenRows) {
    // The streams come from compress and so are written with a misaligned workmem; the rows must
    // not depend on its alignment.
    golden::expect_level_rows(
        "lznt1", [](const Bytes &input, int level) { return compress(input, level); });
}

} // namespace
