// Plain LZ77 decompressor: hand-written streams with every field and failure
// point, every length form, cuts and capacities at every byte, and agreement
// with the byte-at-a-time reference decoder on damaged streams. Inputs and
// outputs end at unreadable pages, so any access past either end faults.
// Every stream also goes through each build of the decoder loop, which must
// give the entry point's result and bytes.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>

#include "gtest_support.h"
#include "guarded_buffer.h"
#include "lzxpress.h"
#include "lzxpress_internal.h"
#include "plain_stream.h"
#include "test_support.h"

namespace {

using plain_stream::Form;
using plain_stream::Raw;
using plain_stream::Writer;
using test_support::Bytes;
using test_support::bytes_of;

constexpr ssize_t kFail = -1;

using Decoder = ssize_t (*)(const uint8_t *, size_t, uint8_t *, size_t);

// The decoder loop's builds that this processor can run.
std::vector<Decoder> decoder_builds() {
    std::vector<Decoder> builds = {lzxpress_decompress_portable};
#if LZXPRESS_DECOMPRESS_BMI2
    if (lzxpress_decompress_bmi2_usable()) builds.push_back(lzxpress_decompress_bmi2);
#endif
    return builds;
}

struct Salvaged {
    ssize_t result;
    size_t good_size, input_used;
    Bytes good; // the good bytes
};

Salvaged salvage(const Bytes &stream, size_t capacity) {
    test_support::GuardedBuffer src(stream);
    test_support::GuardedBuffer dst(capacity);
    Salvaged s{0, ~size_t(0), ~size_t(0), {}};
    s.result = lzxpress_decompress_salvage(src.data(), src.size(), dst.data(), capacity,
                                           &s.good_size, &s.input_used);
    if (s.good_size <= capacity) s.good.assign(dst.data(), dst.data() + s.good_size);
    return s;
}

// Salvage gives the decoder's result and bytes, and a sound point: decoding
// the input it used into the good size gives the good bytes.
void expect_salvage_agrees(const Bytes &stream, size_t capacity, ssize_t result, const Bytes &out) {
    const Salvaged s = salvage(stream, capacity);
    ASSERT_EQ(s.result, result);
    ASSERT_LE(s.good_size, capacity);
    ASSERT_LE(s.input_used, stream.size());
    if (result >= 0) {
        EXPECT_EQ(s.good_size, size_t(result));
        EXPECT_EQ(s.good, out);
    }
    const Bytes used(stream.begin(), stream.begin() + s.input_used);
    Bytes again;
    ASSERT_EQ(test_support::run_guarded(lzxpress_decompress, used, s.good_size, &again),
              ssize_t(s.good_size));
    EXPECT_EQ(again, s.good);
}

ssize_t decode(const Bytes &stream, size_t capacity, Bytes *out) {
    const ssize_t r = test_support::run_guarded(lzxpress_decompress, stream, capacity, out);
    expect_salvage_agrees(stream, capacity, r, *out);
    static const std::vector<Decoder> builds = decoder_builds();
    for (size_t i = 0; i < builds.size(); i++) {
        Bytes again;
        EXPECT_EQ(test_support::run_guarded(builds[i], stream, capacity, &again), r)
            << "decoder build " << i;
        if (r >= 0) {
            EXPECT_EQ(again, *out) << "decoder build " << i;
        }
    }
    return r;
}

// abcabcabcabc: three literals, then a match of distance 3 and length 9.
const Bytes kAbc = Raw().flags(0x1FFFFFFF).lit("abc").field(3, 6).bytes;

// One literal 'a' and one long match at distance 1 whose length follows the
// nibble byte 15 and extra byte 255.
Raw wide_a() {
    return Raw().flags(0x7FFFFFFF).lit("a").field(1, 7).u8(15).u8(255);
}

struct HandCase {
    const char *name;
    Bytes stream;
    size_t capacity;
    ssize_t result;
    std::string decoded; // when result >= 0
};

std::vector<HandCase> hand_cases() {
    const std::string thirty_b(30, 'b');
    return {
        {"empty input", {}, 0, 0, ""},
        {"empty input with room", {}, 16, 0, ""},
        {"one byte", {0x00}, 16, kFail, ""},
        {"two bytes", {0xFF, 0xFF}, 16, kFail, ""},
        {"three bytes", {0xFF, 0xFF, 0xFF}, 16, kFail, ""},
        {"flag word alone", Raw().flags(0xFFFFFFFF).bytes, 8, 0, ""},
        {"flag word alone, no room", Raw().flags(0).bytes, 0, 0, ""},
        {"literal with no room", Raw().flags(0).lit("a").bytes, 0, kFail, ""},
        {"match with no room", Raw().flags(0xFFFFFFFF).field(1, 0).bytes, 0, kFail, ""},
        {"abc example, exact room", kAbc, 12, 12, "abcabcabcabc"},
        {"abc example, more room", kAbc, 100, 12, "abcabcabcabc"},
        {"abc example, room for the literals", kAbc, 3, 3, "abc"},
        {"abc example, match crosses the end", kAbc, 5, kFail, ""},
        {"abc example, match one byte short", kAbc, 11, kFail, ""},
        {"trailing input after a full output", Raw{kAbc}.u8(0x12).u8(0x34).bytes, 12, 12,
         "abcabcabcabc"},
        {"distance beyond the output", Raw().flags(0x7FFFFFFF).lit("a").field(2, 0).bytes, 16,
         kFail, ""},
        {"distance 1 repeats", Raw().flags(0x7FFFFFFF).lit("a").field(1, 0).bytes, 16, 4, "aaaa"},
        {"nibble 14", Raw().flags(0x7FFFFFFF).lit("a").field(1, 7).u8(14).bytes, 64, 25,
         std::string(25, 'a')},
        {"extra byte 0", Raw().flags(0x7FFFFFFF).lit("a").field(1, 7).u8(15).u8(0).bytes, 64, 26,
         std::string(26, 'a')},
        {"extra byte 254", Raw().flags(0x7FFFFFFF).lit("a").field(1, 7).u8(15).u8(254).bytes, 512,
         280, std::string(280, 'a')},
        {"16-bit length 22", wide_a().u16(22).bytes, 64, 26, std::string(26, 'a')},
        {"16-bit length 21", wide_a().u16(21).bytes, 64, kFail, ""},
        {"16-bit length 1", wide_a().u16(1).bytes, 64, kFail, ""},
        {"32-bit length 40", wide_a().u16(0).u32(40).bytes, 64, 44, std::string(44, 'a')},
        {"32-bit length 22", wide_a().u16(0).u32(22).bytes, 64, 26, std::string(26, 'a')},
        {"32-bit length 21", wide_a().u16(0).u32(21).bytes, 64, kFail, ""},
        {"32-bit length 0", wide_a().u16(0).u32(0).bytes, 64, kFail, ""},
        {"32-bit length 0xFFFFFFFD", wide_a().u16(0).u32(0xFFFFFFFD).bytes, 64, kFail, ""},
        {"32-bit length 0xFFFFFFFE", wide_a().u16(0).u32(0xFFFFFFFE).bytes, 64, kFail, ""},
        {"32-bit length 0xFFFFFFFF", wide_a().u16(0).u32(0xFFFFFFFF).bytes, 64, kFail, ""},
        {"32-bit length 0xFFFFFFFC, past the output", wide_a().u16(0).u32(0xFFFFFFFC).bytes, 64,
         kFail, ""},
        {"16-bit length cut", wide_a().u8(30).bytes, 64, kFail, ""},
        {"32-bit length cut", wide_a().u16(0).u16(40).u8(0).bytes, 64, kFail, ""},
        // Nibble byte 0x53: the first code-7 match takes 3 (length 13), the
        // second takes 5 (length 15) and reads no byte of its own.
        {"nibble byte shared",
         Raw().flags(0x7FFFFFFF).lit("a").field(1, 7).u8(0x53).field(1, 7).bytes, 64, 29,
         std::string(29, 'a')},
        {"nibble byte shared across a flag word",
         Raw()
             .flags(0x40000000) // literal, match, 30 literals
             .lit("a")
             .field(1, 7)
             .u8(0x53)
             .lit(thirty_b)
             .flags(0xBFFFFFFF) // match, literal
             .field(1, 7)
             .lit("z")
             .bytes,
         128, 1 + 13 + 30 + 15 + 1,
         "a" + std::string(13, 'a') + thirty_b + std::string(15, 'b') + "z"},
        {"code 0..6 leave the nibble byte pending",
         Raw().flags(0x7FFFFFFF).lit("a").field(1, 7).u8(0x21).field(1, 0).field(1, 7).bytes, 64,
         1 + 11 + 3 + 12, std::string(27, 'a')},
        {"32 literals, flag word, literal",
         Raw().flags(0).lits(32, 'x').flags(0x7FFFFFFF).lit("y").bytes, 64, 33,
         std::string(32, 'x') + "y"},
        {"32 literals, flag word", Raw().flags(0).lits(32, 'x').flags(0xFFFFFFFF).bytes, 64, 32,
         std::string(32, 'x')},
        {"32 literals, two bytes", Raw().flags(0).lits(32, 'x').u8(0xFF).u8(0xFF).bytes, 64, kFail,
         ""},
        {"match field cut", Raw().flags(0x7FFFFFFF).lit("a").u8(0x00).bytes, 64, kFail, ""},
        {"nibble byte missing", Raw().flags(0x7FFFFFFF).lit("a").field(1, 7).bytes, 64, kFail, ""},
        {"extra byte missing", Raw().flags(0x7FFFFFFF).lit("a").field(1, 7).u8(15).bytes, 64, kFail,
         ""},
    };
}

TEST(PlainDecompress, DecodesHandWrittenStreams) {
    for (const HandCase &c : hand_cases()) {
        SCOPED_TRACE(c.name);
        Bytes out;
        ASSERT_EQ(decode(c.stream, c.capacity, &out), c.result);
        EXPECT_EQ(out, bytes_of(c.decoded)); // empty after a failure
        // The reference decoder reads the format the same way.
        Bytes ref;
        EXPECT_EQ(plain_stream::reference_decode(c.stream, c.capacity, &ref), c.result);
    }
}

// Whole corpus files keep the fast loop busy for long stretches, in every
// match form the compressor writes; each build must decode them exactly,
// also into capacities that end inside the data.
TEST(PlainDecompress, EveryBuildDecodesCorpusStreams) {
#if LZXPRESS_DECOMPRESS_BMI2
    if (!lzxpress_decompress_bmi2_usable())
        std::cout << "no BMI2 and LZCNT here: only the portable decoder is compared\n";
#endif
    for (const std::string &name : test_support::corpus_files()) {
        const std::string path = test_support::shared_dir() + "/corpus/" + name;
        REQUIRE_SHARED_FILE(path);
        const Bytes input = test_support::read_file(path);
        Bytes stream(input.size() + input.size() / 8 + 500);
        const ssize_t size =
            lzxpress_compress(input.data(), input.size(), stream.data(), stream.size());
        ASSERT_GT(size, 0) << name;
        stream.resize(size_t(size));
        for (size_t capacity : {input.size(), input.size() + 100, input.size() / 3}) {
            Bytes out;
            const ssize_t r = decode(stream, capacity, &out);
            if (capacity >= input.size()) {
                ASSERT_EQ(r, ssize_t(input.size())) << name;
                EXPECT_EQ(out, input) << name;
            } else if (r >= 0) {
                EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin())) << name;
            }
        }
    }
}

TEST(PlainDecompress, EmptyInputLeavesOutputUntouched) {
    Bytes out(8, 0xA5);
    EXPECT_EQ(lzxpress_decompress(nullptr, 0, out.data(), out.size()), 0);
    EXPECT_EQ(out, Bytes(8, 0xA5));
}

// A null buffer is refused when its size says it holds bytes, before it is
// touched; a null buffer of size 0 is an empty one.
TEST(PlainDecompress, RefusesNullBufferOfNonZeroSize) {
    Bytes out(16);
    EXPECT_EQ(lzxpress_decompress(nullptr, kAbc.size(), out.data(), out.size()), kFail);
    EXPECT_EQ(lzxpress_decompress(kAbc.data(), kAbc.size(), nullptr, 16), kFail);
    EXPECT_EQ(lzxpress_decompress(nullptr, 0, nullptr, 16), kFail);
    EXPECT_EQ(lzxpress_decompress(nullptr, 0, nullptr, 0), 0);
    const Bytes flag_word = Raw().flags(0).bytes;
    EXPECT_EQ(lzxpress_decompress(flag_word.data(), flag_word.size(), nullptr, 0), 0);
}

// A few distinct literals, so that the match copies a visible pattern.
Writer with_prefix(size_t n) {
    Writer w;
    for (size_t i = 0; i < n; i++)
        w.literal(uint8_t(0x41 + i * 7));
    return w;
}

TEST(PlainDecompress, AcceptsEveryLengthForm) {
    struct FormCase {
        size_t length;
        Form form;
    };
    const FormCase cases[] = {
        {3, Form::Shortest},     {9, Form::Shortest},     {10, Form::Shortest},
        {24, Form::Shortest},    {25, Form::Shortest},    {279, Form::Shortest},
        {280, Form::Shortest},   {32771, Form::Shortest}, {32772, Form::Shortest},
        {65538, Form::Shortest}, {25, Form::Wide16},      {279, Form::Wide16},
        {65538, Form::Wide16},   {25, Form::Wide32},      {280, Form::Wide32},
        {65538, Form::Wide32},   {65539, Form::Shortest}, {300000, Form::Shortest},
    };
    for (const FormCase &c : cases) {
        for (size_t distance : {1, 2, 5, 8, 13}) {
            SCOPED_TRACE("length " + std::to_string(c.length) + " form " +
                         std::to_string(int(c.form)) + " distance " + std::to_string(distance));
            Writer w = with_prefix(distance);
            w.match(distance, c.length, c.form).literal('!');
            const Bytes stream = w.stream();
            Bytes out;
            for (size_t capacity : {w.decoded().size(), w.decoded().size() + 100}) {
                ASSERT_EQ(decode(stream, capacity, &out), ssize_t(w.decoded().size()));
                EXPECT_EQ(out, w.decoded());
            }
        }
    }
}

// Distances below the length repeat a pattern; near the end of the output
// and away from it the copy takes different paths, with the same result.
// With a long tail of literals after it, the match is decoded by the fast
// loop; with one literal, by the careful loop near the end.
TEST(PlainDecompress, CopiesOverlappingMatchesExactly) {
    for (size_t tail : {1, 100}) {
        for (size_t distance = 1; distance <= 40; distance++) {
            for (size_t length = 3; length <= 80; length++) {
                Writer w = with_prefix(distance);
                w.match(distance, length);
                for (size_t i = 0; i < tail; i++)
                    w.literal(uint8_t('!' + i));
                const Bytes stream = w.stream();
                const size_t size = w.decoded().size();
                for (size_t capacity : {size, size + 1, size + 7, size + 8, size + 64}) {
                    Bytes out;
                    ASSERT_EQ(decode(stream, capacity, &out), ssize_t(size))
                        << "distance " << distance << " length " << length << " tail " << tail;
                    ASSERT_EQ(out, w.decoded())
                        << "distance " << distance << " length " << length << " tail " << tail;
                }
            }
        }
    }
}

TEST(PlainDecompress, ReachesBackTheLargestDistance) {
    Writer w;
    const Bytes data = test_support::random_bytes(8192, 11);
    for (uint8_t b : data)
        w.literal(b);
    w.match(8192, 300).match(8192, 3);
    Bytes out;
    ASSERT_EQ(decode(w.stream(), w.decoded().size(), &out), ssize_t(w.decoded().size()));
    EXPECT_EQ(out, w.decoded());
}

// A match back to the first byte decodes, one a byte further fails: with the
// output just short of a full 8 KiB window, at it and past it, for each kind
// of length, with enough input after it for the decoder's fast loop.
TEST(PlainDecompress, ChecksDistancesUpToTheFullWindow) {
    for (size_t have : {40, 8100, 8160, 8191, 8192, 8200}) {
        for (size_t length : {3, 10, 30}) {
            SCOPED_TRACE("bytes before the match " + std::to_string(have) + ", length " +
                         std::to_string(length));
            const size_t distance = have < 8192 ? have : 8192;
            Writer w;
            for (uint8_t b : test_support::random_bytes(have, uint32_t(have)))
                w.literal(b);
            const size_t field_at = w.boundaries().back().stream_size;
            w.match(distance, length);
            for (int i = 0; i < 100; i++)
                w.literal('z');
            Bytes out;
            ASSERT_EQ(decode(w.stream(), w.decoded().size(), &out), ssize_t(w.decoded().size()));
            EXPECT_EQ(out, w.decoded());
            if (have < 8192) {
                Bytes beyond = w.stream();
                const unsigned code = beyond[field_at] & 7;
                beyond[field_at] = uint8_t(have << 3 | code);
                beyond[field_at + 1] = uint8_t(have >> 5);
                EXPECT_EQ(decode(beyond, w.decoded().size(), &out), kFail);
            }
        }
    }
}

// Items of every kind: literals, short and long matches in every form,
// sharing nibble bytes across flag words. With a high literal share, long
// runs of literals fill whole groups.
Writer random_stream(std::mt19937 &rng, size_t items, size_t literal_percent = 40) {
    Writer w;
    auto pick = [&](size_t lo, size_t hi) {
        return std::uniform_int_distribution<size_t>(lo, hi)(rng);
    };
    for (size_t i = 0; i < items; i++) {
        const size_t have = w.decoded().size();
        const size_t kind = pick(0, 99);
        const size_t match_kind = 40 + (kind - literal_percent) * 60 / (100 - literal_percent);
        if (have == 0 || kind < literal_percent) {
            w.literal(uint8_t(pick(0, 255)));
            continue;
        }
        const size_t distance = pick(1, have < 8192 ? have : 8192);
        if (match_kind < 65)
            w.match(distance, pick(3, 9));
        else if (match_kind < 85)
            w.match(distance, pick(10, 24));
        else if (match_kind < 93)
            w.match(distance, pick(25, 279));
        else if (match_kind < 97)
            w.match(distance, pick(280, 1500));
        else
            w.match(distance, pick(25, 600), match_kind == 97 ? Form::Wide16 : Form::Wide32);
    }
    return w;
}

TEST(PlainDecompress, StreamCutAtItemBoundaryDecodesPrefix) {
    std::mt19937 rng(7);
    for (size_t items : {1, 5, 31, 32, 33, 64, 65, 150, 200, 300}) {
        const Writer w = random_stream(rng, items, items < 200 ? 40 : 97);
        const Bytes stream = w.stream();
        const size_t room = w.decoded().size() + 64;
        size_t next = 0; // next boundary at or after the cut
        for (size_t cut = 0; cut <= stream.size(); cut++) {
            while (next < w.boundaries().size() && w.boundaries()[next].stream_size < cut)
                next++;
            const bool boundary =
                next < w.boundaries().size() && w.boundaries()[next].stream_size == cut;
            const Bytes part(stream.begin(), stream.begin() + cut);
            Bytes out;
            const ssize_t r = decode(part, room, &out);
            if (!boundary) {
                EXPECT_EQ(r, kFail) << items << " items, cut at " << cut;
                continue;
            }
            const size_t size = w.boundaries()[next].decoded_size;
            ASSERT_EQ(r, ssize_t(size)) << items << " items, cut at " << cut;
            EXPECT_TRUE(std::equal(out.begin(), out.end(), w.decoded().begin()));
        }
    }
}

// Cut anywhere, a stream salvages the bytes of every item before the cut,
// a prefix of its whole decode, and says where the first item it could not
// decode begins.
TEST(PlainSalvage, StreamCutAnywhereSalvagesPrefix) {
    std::mt19937 rng(17);
    for (size_t items : {1, 5, 33, 64, 150, 300}) {
        const Writer w = random_stream(rng, items, items < 200 ? 40 : 97);
        const Bytes stream = w.stream();
        size_t last = 0; // the last boundary at or before the cut
        for (size_t cut = 0; cut <= stream.size(); cut++) {
            while (last + 1 < w.boundaries().size() && w.boundaries()[last + 1].stream_size <= cut)
                last++;
            const Bytes part(stream.begin(), stream.begin() + cut);
            const Salvaged s = salvage(part, w.decoded().size() + 64);
            const auto &b = w.boundaries()[last];
            ASSERT_EQ(s.good_size, b.decoded_size) << items << " items, cut at " << cut;
            EXPECT_EQ(s.input_used, b.stream_size) << items << " items, cut at " << cut;
            EXPECT_TRUE(std::equal(s.good.begin(), s.good.end(), w.decoded().begin()));
            EXPECT_EQ(s.result, b.stream_size == cut ? ssize_t(b.decoded_size) : kFail);
        }
    }
}

// Where a sound stream turns bad, the items before it are what is salvaged.
TEST(PlainSalvage, StopsBeforeTheFailingItem) {
    const Raw ahead = Raw().flags(0x1FFFFFFF).lit("abc");
    struct Case {
        const char *name;
        Bytes stream;
        size_t capacity, good_size, input_used;
    };
    for (const Case &c : {
             Case{"distance beyond the output", Raw(ahead).field(4, 0).bytes, 64, 3, 7},
             Case{"match past the capacity", Raw(ahead).field(3, 6).bytes, 8, 3, 7},
             Case{"cut in the extra byte's length", Raw(ahead).field(3, 7).u8(15).u8(255).u8(40).bytes,
                  64, 3, 7},
             Case{"wide length too small", Raw(ahead).field(3, 7).u8(15).u8(255).u16(21).bytes, 64,
                  3, 7},
             Case{"cut in a flag word", Raw().flags(0).lits(32, 'x').u8(0).u8(0).bytes, 64, 32, 36},
         }) {
        const Salvaged s = salvage(c.stream, c.capacity);
        EXPECT_EQ(s.result, kFail) << c.name;
        EXPECT_EQ(s.good_size, c.good_size) << c.name;
        EXPECT_EQ(s.input_used, c.input_used) << c.name;
        EXPECT_EQ(s.good, Bytes(c.stream.begin() + 4, c.stream.begin() + 4 + c.good_size)) << c.name;
    }
}

TEST(PlainSalvage, RefusesNullBuffersAndTakesNullCounts) {
    size_t good = 99, used = 99;
    Bytes out(16);
    EXPECT_EQ(lzxpress_decompress_salvage(nullptr, kAbc.size(), out.data(), 16, &good, &used),
              kFail);
    EXPECT_EQ(good, 0u);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(lzxpress_decompress_salvage(kAbc.data(), kAbc.size(), nullptr, 16, &good, &used),
              kFail);
    EXPECT_EQ(lzxpress_decompress_salvage(kAbc.data(), kAbc.size(), out.data(), 16, nullptr,
                                          nullptr),
              12);
    EXPECT_EQ(lzxpress_decompress_salvage(nullptr, 0, nullptr, 0, &good, &used), 0);
    EXPECT_EQ(good, 0u);
    EXPECT_EQ(used, 0u);
}

// With capacity c a stream decodes to c bytes if an item ends exactly there,
// and fails if a match runs across it (or, at c = 0, at the first item).
// Random streams, and one of nothing but matches that each write 16 bytes
// for every byte they take (an extra byte and a held nibble, 48 bytes).
TEST(PlainDecompress, FillsCapacityExactlyOrFails) {
    std::mt19937 rng(8);
    std::vector<Writer> writers;
    for (size_t items : {3, 40, 120, 200, 300})
        writers.push_back(random_stream(rng, items, items < 200 ? 40 : 97));
    Writer dense = with_prefix(16);
    for (int i = 0; i < 200; i++)
        dense.match(16, 48);
    writers.push_back(dense);
    for (const Writer &w : writers) {
        const Bytes stream = w.stream();
        const size_t total = w.decoded().size();
        std::vector<bool> item_end(total + 1, false);
        for (const auto &b : w.boundaries())
            item_end[b.decoded_size] = true;
        for (size_t capacity = 0; capacity <= total + 1; capacity++) {
            ssize_t expected;
            if (capacity >= total)
                expected = ssize_t(total);
            else if (capacity > 0 && item_end[capacity])
                expected = ssize_t(capacity);
            else
                expected = kFail;
            Bytes out;
            ASSERT_EQ(decode(stream, capacity, &out), expected)
                << w.boundaries().size() << " item boundaries, capacity " << capacity;
            EXPECT_TRUE(std::equal(out.begin(), out.end(), w.decoded().begin()));
        }
    }
}

// Damaged and random streams: the library and the reference decoder give the
// same result and the same bytes at every capacity tried.
TEST(PlainDecompress, AgreesWithReferenceOnDamagedStreams) {
    std::mt19937 rng(9);
    auto pick = [&](size_t lo, size_t hi) {
        return std::uniform_int_distribution<size_t>(lo, hi)(rng);
    };
    for (int round = 0; round < 4000; round++) {
        Bytes stream;
        if (round % 4 == 0) {
            stream = test_support::random_bytes(pick(0, 300), round, round % 8 == 0 ? 256 : 4);
        } else {
            stream = random_stream(rng, pick(1, 80)).stream();
            for (size_t k = pick(1, 4); k > 0; k--)
                stream[pick(0, stream.size() - 1)] ^= uint8_t(1u << pick(0, 7));
            if (round % 3 == 0) stream.resize(pick(0, stream.size()));
        }
        Bytes full;
        const ssize_t unlimited = plain_stream::reference_decode(stream, 1 << 17, &full);
        std::vector<size_t> capacities = {0, 1, pick(0, 100), 1 << 17};
        if (unlimited > 0)
            capacities.insert(capacities.end(), {size_t(unlimited), pick(0, size_t(unlimited))});
        for (size_t capacity : capacities) {
            Bytes ref, out;
            const ssize_t expected = plain_stream::reference_decode(stream, capacity, &ref);
            ASSERT_EQ(decode(stream, capacity, &out), expected)
                << "round " << round << ", capacity " << capacity;
            ASSERT_EQ(out, ref) << "round " << round << ", capacity " << capacity;
        }
    }
}

} // namespace
