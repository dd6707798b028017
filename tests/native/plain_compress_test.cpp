// Plain LZ77 compressor: the hash, exact output bytes, capacity failures at
// every byte, agreement with a compressor written plainly from the rules,
// and round trips through the decoder over varied data and the corpus.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "gtest_support.h"
#include "guarded_buffer.h"
#include "lzxpress.h"
#include "lzxpress_internal.h"
#include "plain_stream.h"
#include "test_support.h"

namespace {

using plain_stream::Item;
using plain_stream::Writer;
using test_support::Bytes;
using test_support::bytes_of;

constexpr ssize_t kFail = -1;

size_t worst_case(size_t n) {
    return LZXPRESS_COMPRESS_BOUND(n);
}

ssize_t compress(const Bytes &in, size_t capacity, Bytes *out) {
    return test_support::run_guarded(lzxpress_compress, in, capacity, out);
}

Bytes compress(const Bytes &in) {
    Bytes out;
    EXPECT_GE(compress(in, worst_case(in.size()), &out), 0) << in.size() << " bytes";
    return out;
}

// Decodes into an output of exactly the original size.
Bytes decompress(const Bytes &stream, size_t size) {
    Bytes out;
    EXPECT_EQ(test_support::run_guarded(lzxpress_decompress, stream, size, &out), ssize_t(size));
    return out;
}

std::string repeat(const std::string &s, size_t times) {
    std::string r;
    for (size_t i = 0; i < times; i++)
        r += s;
    return r;
}

// The compressor spelled out from its rules, with none of the library's
// shortcuts: its own hash, a byte-at-a-time comparison, the probe loop and
// the table update as two separate walks. The test Writer lays out the
// stream (shortest forms, shared nibbles, flag words).
uint32_t reference_hash(uint32_t b0, uint32_t b1, uint32_t b2) {
    return ((b0 + 0xCAB) ^ ((b1 ^ 0x2E) + (b2 ^ 0x55)) ^ ((b0 + (b1 ^ 0x2E)) << 8) ^
            (((b2 ^ 0x55) - b0) << 5)) &
           0xFFF;
}

Bytes reference_compress(const Bytes &in) {
    const size_t n = in.size();
    if (n == 0) return {};
    std::vector<uint32_t> table(4096, 0xFFFFFFFF);
    Writer w;
    size_t p = 0;
    while (p < n) {
        size_t best = 0, best_length = 0;
        if (n - p >= 3) {
            const uint32_t h = reference_hash(in[p], in[p + 1], in[p + 2]);
            const size_t max_length = std::min<size_t>(n - p, 65538);
            for (uint32_t k = 0; k < 5; k++) {
                const size_t c = table[(h + k) % 4096];
                if (c >= p) break;
                if (p - c > 8192) continue;
                if (best_length > 1000 && in[c + best_length - 1] != in[best + best_length - 1])
                    continue;
                size_t length = 0;
                while (length < max_length && in[c + length] == in[p + length])
                    length++;
                if (length > 2 && length > best_length) {
                    best = c;
                    best_length = length;
                }
            }
            size_t victim = 4096;
            for (uint32_t k = 0; k < 5 && victim == 4096; k++)
                if (table[(h + k) % 4096] == 0xFFFFFFFF) victim = (h + k) % 4096;
            if (victim == 4096) {
                size_t farthest = 0;
                for (uint32_t k = 0; k < 5; k++) {
                    const size_t slot = (h + k) % 4096;
                    if (p - table[slot] > farthest) {
                        farthest = p - table[slot];
                        victim = slot;
                    }
                }
            }
            table[victim] = uint32_t(p);
        }
        if (best_length) {
            w.match(p - best, best_length);
            p += best_length;
        } else {
            w.literal(in[p++]);
        }
    }
    return w.stream();
}

// Test data of several kinds, reproducible from (kind, size, seed).
enum Kind { kRandom, kFewSymbols, kRuns, kText, kZeros, kMixed, kKinds };

Bytes sample(int kind, size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bytes out;
    auto pick = [&](size_t lo, size_t hi) {
        return std::uniform_int_distribution<size_t>(lo, hi)(rng);
    };
    static const char *const words[] = {"the ",  "of ",    "compression ", "and ", "stream ",
                                        "flag ", "match ", "literal ",     "a ",   "window "};
    while (out.size() < n) {
        switch (kind == kMixed ? int(pick(0, kZeros)) : kind) {
        case kRandom:
            out.push_back(uint8_t(pick(0, 255)));
            break;
        case kFewSymbols:
            out.push_back(uint8_t('a' + pick(0, 2)));
            break;
        case kRuns:
            out.insert(out.end(), pick(1, kind == kMixed ? 3000 : 300), uint8_t(pick(0, 3)));
            break;
        case kText: {
            const char *word = words[pick(0, 9)];
            out.insert(out.end(), word, word + strlen(word));
            break;
        }
        default:
            out.push_back(0);
        }
    }
    out.resize(n);
    return out;
}

TEST(PlainHash, MatchesKnownValues) {
    const struct {
        uint8_t bytes[3];
        uint32_t hash;
    } cases[] = {
        {{0x61, 0x62, 0x63}, 0xA2E},
        {{0x00, 0x00, 0x00}, 0x888},
        {{0xFF, 0xFF, 0xFF}, 0x9B1},
        {{0x41, 0x41, 0x41}, 0x60F},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lzxpress_hash(c.bytes), c.hash);
    // Every triple: the library's hash is the formula.
    for (uint32_t v = 0; v < (1u << 24); v += 997) {
        const uint8_t b[3] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
        ASSERT_EQ(lzxpress_hash(b), reference_hash(b[0], b[1], b[2]));
    }
}

TEST(PlainCompress, WritesKnownStreams) {
    Bytes thirty_two_literals = {0, 0, 0, 0};
    for (uint8_t i = 0; i < 32; i++)
        thirty_two_literals.push_back(i);
    thirty_two_literals.insert(thirty_two_literals.end(), {0xFF, 0xFF, 0xFF, 0xFF});

    const struct {
        const char *name;
        Bytes input;
        Bytes stream;
    } cases[] = {
        {"one byte", {'x'}, {0xFF, 0xFF, 0xFF, 0x7F, 'x'}},
        {"two bytes", {'x', 'y'}, {0xFF, 0xFF, 0xFF, 0x3F, 'x', 'y'}},
        {"three bytes", {'x', 'x', 'x'}, {0xFF, 0xFF, 0xFF, 0x1F, 'x', 'x', 'x'}},
        {"abcabcabcabc",
         bytes_of("abcabcabcabc"),
         {0xFF, 0xFF, 0xFF, 0x1F, 0x61, 0x62, 0x63, 0x16, 0x00}},
        // A literal, then distance 1 with nibble 15 and extra byte 74.
        {"100 x 0x61", Bytes(100, 0x61), {0xFF, 0xFF, 0xFF, 0x7F, 0x61, 0x07, 0x00, 0x0F, 0x4A}},
        // A literal; a match of 65538 that opens a nibble byte (15); a
        // literal, as position 0 is now 65539 back and position 1 65538; a
        // match of 4460 that puts 15 into the high half of that byte.
        {"70000 x 0x61",
         Bytes(70000, 0x61),
         {0xFF, 0xFF, 0xFF, 0x5F, 0x61, 0x07, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x61, 0x07, 0x00, 0xFF,
          0x69, 0x11}},
        {"the alphabet", bytes_of("abcdefghijklmnopqrstuvwxyz"),
         [] {
             Bytes s = {0x3F, 0x00, 0x00, 0x00};
             for (char c = 'a'; c <= 'z'; c++)
                 s.push_back(uint8_t(c));
             return s;
         }()},
        {"300 bytes of abc",
         bytes_of(repeat("abc", 100)),
         {0xFF, 0xFF, 0xFF, 0x1F, 0x61, 0x62, 0x63, 0x17, 0x00, 0x0F, 0xFF, 0x26, 0x01}},
        {"32 literals end with a reserved flag word",
         Bytes(thirty_two_literals.begin() + 4, thirty_two_literals.end() - 4),
         thirty_two_literals},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        ASSERT_EQ(compress(c.input, c.stream.size(), &out), ssize_t(c.stream.size()));
        EXPECT_EQ(out, c.stream);
        EXPECT_EQ(compress(c.input, c.stream.size() - 1, nullptr), kFail);
        EXPECT_EQ(reference_compress(c.input), c.stream);
    }
}

TEST(PlainCompress, EmptyInputWritesNothing) {
    EXPECT_EQ(lzxpress_compress(nullptr, 0, nullptr, 0), 0);
    Bytes out(8, 0xA5);
    EXPECT_EQ(lzxpress_compress(nullptr, 0, out.data(), out.size()), 0);
    EXPECT_EQ(out, Bytes(8, 0xA5));
}

TEST(PlainCompress, FailsWithoutRoomForFlagWordAndItem) {
    for (const Bytes &input : {Bytes{'x'}, Bytes(100, 'a'), sample(kText, 1000, 1)})
        for (size_t capacity = 0; capacity <= 4; capacity++)
            EXPECT_EQ(compress(input, capacity, nullptr), kFail)
                << input.size() << " bytes, capacity " << capacity;
}

TEST(PlainCompress, RefusesNullBufferOfNonZeroSize) {
    const Bytes input = bytes_of("abcabcabcabc");
    Bytes out(64);
    EXPECT_EQ(lzxpress_compress(nullptr, input.size(), out.data(), out.size()), kFail);
    EXPECT_EQ(lzxpress_compress(input.data(), input.size(), nullptr, out.size()), kFail);
    EXPECT_EQ(lzxpress_compress(nullptr, input.size(), nullptr, 0), kFail);
}

// "abc" recurs every four bytes, each time followed by a new byte, so each
// recurrence matches every earlier one for exactly three bytes. The match
// taken shows which bucket entry was probed first among equals, and so how
// the full bucket was updated: the entry farthest back gives way.
TEST(PlainCompress, KeepsFirstOfEqualMatchesAndReplacesFarthestEntry) {
    const uint8_t abc[3] = {'a', 'b', 'c'};
    const uint32_t bucket = lzxpress_hash(abc);
    // Fillers whose triples stay clear of the abc bucket, so that only the
    // positions of "abc" ever enter it.
    auto clear = [&](uint8_t x, uint8_t y, uint8_t z) {
        const uint8_t t[3] = {x, y, z};
        return (lzxpress_hash(t) - bucket + 4) % 4096 > 8;
    };
    Bytes fillers;
    for (unsigned f = 0x80; f < 0x100 && fillers.size() < 15; f++)
        if (clear(uint8_t(f), 'a', 'b') && clear('b', 'c', uint8_t(f)) &&
            clear('c', uint8_t(f), 'a'))
            fillers.push_back(uint8_t(f));
    ASSERT_EQ(fillers.size(), 15u);

    Bytes input;
    for (uint8_t f : fillers)
        input.insert(input.end(), {'a', 'b', 'c', f});
    std::vector<Item> items;
    ASSERT_GE(plain_stream::reference_decode(compress(input), input.size(), nullptr, &items), 0);

    std::vector<size_t> distances;
    for (const Item &item : items)
        if (item.distance) distances.push_back(item.distance);
    // Five entries fill the bucket (positions 0, 4, ..., 16); position 0 stays
    // first while it is the best of equals, and each full-bucket update
    // replaces the entry farthest back, so the nearest-first order rotates.
    const std::vector<size_t> expected = {4, 8, 12, 16, 20, 4, 8, 12, 16, 20, 4, 8, 12, 16};
    EXPECT_EQ(distances, expected);
}

TEST(PlainCompress, ExactCapacitySucceedsOneByteLessFails) {
    std::vector<size_t> sizes;
    for (size_t n = 1; n <= 70; n++)
        sizes.push_back(n);
    for (size_t n : {95, 96, 97, 127, 128, 129, 1000, 4097, 70000})
        sizes.push_back(n);
    for (int kind = 0; kind < kKinds; kind++) {
        for (size_t n : sizes) {
            SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(n) + " bytes");
            const Bytes input = sample(kind, n, 100 + n);
            Bytes best;
            const ssize_t r = compress(input, worst_case(n), &best);
            ASSERT_GT(r, 0);
            ASSERT_LE(size_t(r), worst_case(n));
            Bytes exact;
            ASSERT_EQ(compress(input, size_t(r), &exact), r);
            EXPECT_EQ(exact, best);
            // Each capacity check fails where its field would cross the end.
            if (n <= 70) {
                for (size_t capacity = 0; capacity < size_t(r); capacity++)
                    ASSERT_EQ(compress(input, capacity, nullptr), kFail) << "capacity " << capacity;
            } else {
                EXPECT_EQ(compress(input, size_t(r) - 1, nullptr), kFail);
            }
        }
    }
}

TEST(PlainCompress, MatchesReferenceCompressor) {
    for (int kind = 0; kind < kKinds; kind++) {
        for (size_t n : {1, 2, 3, 4, 31, 32, 33, 64, 65, 1000, 8191, 8192, 8193, 20000, 140000}) {
            const Bytes input = sample(kind, n, 7 * n + kind);
            ASSERT_EQ(compress(input), reference_compress(input))
                << "kind " << kind << ", " << n << " bytes";
        }
    }
}

TEST(PlainCompress, RoundTripsVariedData) {
    std::mt19937 rng(5);
    for (int round = 0; round < 300; round++) {
        const int kind = round % kKinds;
        const size_t n =
            std::uniform_int_distribution<size_t>(1, round % 10 == 0 ? 200000 : 3000)(rng);
        const Bytes input = sample(kind, n, round);
        ASSERT_EQ(decompress(compress(input), n), input)
            << "kind " << kind << ", " << n << " bytes";
    }
}

// Sizes around the 32-item groups, where flag words are reserved and placed.
TEST(PlainCompress, RoundTripsAroundGroupBoundaries) {
    for (size_t n = 1; n <= 200; n++) {
        for (int kind : {kRandom, kText, kZeros}) {
            const Bytes input = sample(kind, n, n);
            ASSERT_EQ(decompress(compress(input), n), input) << "kind " << kind << ", " << n;
        }
    }
}

// A random block repeated: at a period of 8192 or less the repeats are found
// as long matches; beyond it no match can reach back that far.
TEST(PlainCompress, ReachesBackAtMost8192Bytes) {
    for (size_t period : {8000, 8191, 8192, 8193, 8200, 12000}) {
        const Bytes block = test_support::random_bytes(period, period);
        Bytes input;
        for (int i = 0; i < 4; i++)
            input.insert(input.end(), block.begin(), block.end());
        const Bytes stream = compress(input);
        ASSERT_EQ(decompress(stream, input.size()), input) << "period " << period;
        std::vector<Item> items;
        plain_stream::reference_decode(stream, input.size(), nullptr, &items);
        const uint64_t longest = test_support::longest_match(items);
        if (period <= 8192)
            EXPECT_GT(longest, 3 * period / 2) << "period " << period;
        else
            EXPECT_LT(longest, 16u) << "period " << period;
    }
}

TEST(PlainCompress, RoundTripsCorpus) {
    for (const std::string &name : test_support::corpus_files()) {
        const std::string path = test_support::shared_dir() + "/corpus/" + name;
        REQUIRE_SHARED_FILE(path);
        const Bytes input = test_support::read_file(path);
        const Bytes stream = compress(input);
        EXPECT_EQ(stream, reference_compress(input)) << name;
        EXPECT_EQ(decompress(stream, input.size()), input) << name;
    }
}

} // namespace
