// The SMB 3.1.1 compression transform: builder round trips with every
// algorithm in both forms, the chained builder's cuts, and the reader's
// refusal of each lying field, every read and write inside guarded buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "gtest_support.h"
#include "lzxpress.h"
#include "lzxpress_smb2.h"
#include "lzxpress_smb2_internal.h"
#include "test_support.h"

namespace {

using test_support::Bytes;
using test_support::concat;
using test_support::GuardedBuffer;

// Typed as uint16_t constants, these aliases fit the algorithm lists handed to the library without
// a cast and can serve as case labels in algorithm_name.
constexpr uint16_t NONE = LZXPRESS_SMB2_ALGORITHM_NONE;
constexpr uint16_t LZNT1 = LZXPRESS_SMB2_ALGORITHM_LZNT1;
constexpr uint16_t LZ77 = LZXPRESS_SMB2_ALGORITHM_LZ77;
constexpr uint16_t HUFFMAN = LZXPRESS_SMB2_ALGORITHM_LZ77_HUFFMAN;
constexpr uint16_t PATTERN = LZXPRESS_SMB2_ALGORITHM_PATTERN_V1;
constexpr uint16_t LZ4 = LZXPRESS_SMB2_ALGORITHM_LZ4;

// --- test-side message builders -----------------------------------------

Bytes le16(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// The transform starts with 0xFC; read_response puts 0xFE in the same place for an ordinary SMB2
// message, and a reader test uses that value as the bad id.
const Bytes PROTOCOL_ID = {0xFC, 'S', 'M', 'B'};

// Lays out the 16-byte unchained header (id 4, size 4, algorithm 2, flags 2, offset 4) and then
// `rest`, which is `offset` plain bytes followed by the stream. The stated size leaves out the
// plain bytes: 64 of them before 3000 compressed ones are stated as 3000. Nothing is checked here,
// so a test can state any lie.
Bytes unchained(uint32_t segment_size, uint16_t algorithm, uint32_t offset, const Bytes &rest,
                uint16_t flags = 0) {
    return concat({PROTOCOL_ID, le32(segment_size), le16(algorithm), le16(flags), le32(offset), rest});
}
// Eight bytes: the id and the decoded size of the whole chain. For payloads that decode to 100,
// 3000 and 50 bytes an honest total is 3150.
Bytes chain_header(uint32_t total) { return concat({PROTOCOL_ID, le32(total)}); }
// A payload header is 8 bytes: algorithm, flags, Length. The first payload of a chain carries
// flags 1 and the later ones 0; here Length is also the decoded size, since the data is stored as
// it stands.
Bytes none_payload(uint16_t flags, const Bytes &data) {
    return concat({le16(NONE), le16(flags), le32(uint32_t(data.size())), data});
}
// Length is 8 whatever the repetitions: value 1 byte, reserved 1 and 2 bytes, repetitions 4. With
// its own header the payload takes 16 bytes, and the repetitions sit 12 bytes in. The reserved
// arguments exist so that tests can set them to something other than zero.
Bytes pattern_payload(uint16_t flags, uint8_t value, uint32_t repetitions, uint8_t reserved1 = 0,
                      uint16_t reserved2 = 0) {
    return concat({le16(PATTERN), le16(flags), le32(8), {value, reserved1}, le16(reserved2),
                   le32(repetitions)});
}
// Length counts the 4 bytes of the original size as well as the stream, so a 100-byte stream is
// stated as 104. `original_size` is passed in separately so that it can disagree with what the
// stream decodes to.
Bytes codec_payload(uint16_t algorithm, uint16_t flags, uint32_t original_size,
                    const Bytes &stream) {
    return concat({le16(algorithm), le16(flags), le32(uint32_t(4 + stream.size())),
                   le32(original_size), stream});
}
// Makes the stream for hand-built LZ77 payloads without going through the transform builder, so
// the reader's tests don't depend on how that builder cuts a message. A negative result from the
// compressor would turn into a huge size, and resize would throw.
Bytes plain_stream(const Bytes &data) {
    Bytes out(LZXPRESS_COMPRESS_BOUND(data.size()));
    ssize_t n = lzxpress_compress(data.data(), data.size(), out.data(), out.size());
    out.resize(size_t(n));
    return out;
}

// --- calls through guarded buffers --------------------------------------

struct Built {
    lzxpress_smb2_status status;
    Bytes transform;
};

// Runs the builder with input and output in guarded buffers and the workmem at exactly the size
// the library asks for. `capacity` is given to both the buffer and the call, so the two agree on
// where the output ends.
Built build(const Bytes &message, const std::vector<uint16_t> &algorithms, bool chained,
            size_t offset, size_t capacity) {
    GuardedBuffer in(message);
    GuardedBuffer out(capacity);
    std::vector<uint8_t> workmem(lzxpress_smb2_compress_workmem_size());
    // An arbitrary nonzero start value: if a failing call left `written` alone, the check for zero
    // below would catch it.
    size_t written = 12345;
    lzxpress_smb2_status s = lzxpress_smb2_compress(
        in.data(), in.size(), algorithms.data(), algorithms.size(), chained, offset, out.data(),
        capacity, &written, workmem.data(), workmem.size());
    if (s != LZXPRESS_SMB2_OK) {
        EXPECT_EQ(written, 0u);
    }
    return {s, Bytes(out.data(), out.data() + (s == LZXPRESS_SMB2_OK ? written : 0))};
}

// The usual case, with as much room as the library's bound asks for. The overload with a capacity
// is for tests about a tight output.
Built build(const Bytes &message, const std::vector<uint16_t> &algorithms, bool chained,
            size_t offset) {
    return build(message, algorithms, chained, offset, lzxpress_smb2_compress_bound(message.size()));
}

struct Read {
    lzxpress_smb2_status status;
    Bytes message;
};

// Reads with an output of exactly `capacity` bytes ending at an unreadable
// page, so that a write beyond it faults.
Read read(const Bytes &transform, const std::vector<uint16_t> &algorithms, size_t max_size,
          size_t capacity) {
    GuardedBuffer in(transform);
    GuardedBuffer out(capacity);
    // Nonzero for the same reason as in build: a refusal has to set it back to zero itself.
    size_t written = 12345;
    lzxpress_smb2_status s =
        lzxpress_smb2_decompress(in.data(), in.size(), algorithms.data(), algorithms.size(),
                                 max_size, out.data(), capacity, &written);
    if (s != LZXPRESS_SMB2_OK) {
        EXPECT_EQ(written, 0u);
    }
    return {s, Bytes(out.data(), out.data() + written)};
}

// Reads with the output the size function asks for (64 bytes when it refuses).
Read read(const Bytes &transform, const std::vector<uint16_t> &algorithms,
          size_t max_size = 16 << 20) {
    // When the size function refuses, the decoder is still called, so the status a test compares
    // is the decoder's own. When it accepts, the output is exactly the stated size, and a stream
    // that decodes to more has no slack to write into.
    size_t size = 0;
    if (lzxpress_smb2_decompressed_size(transform.data(), transform.size(), max_size, &size) !=
        LZXPRESS_SMB2_OK)
        size = 64;
    return read(transform, algorithms, max_size, size);
}

// The algorithm of each payload of a chained transform, and their decoded sizes.
struct Payload {
    uint16_t algorithm;
    // The size after decoding, which equals the Length field for NONE payloads alone.
    uint32_t size;
    // Lets EXPECT_EQ compare whole vectors of payloads.
    bool operator==(const Payload &o) const { return algorithm == o.algorithm && size == o.size; }
};
// Little-endian read with no bounds check, so the caller must know that four bytes follow `at`.
// The casts come before the shifts because a byte promoted to int could overflow in the shift by
// 24.
uint32_t u32_at(const Bytes &t, size_t at) {
    return uint32_t(t[at]) | uint32_t(t[at + 1]) << 8 | uint32_t(t[at + 2]) << 16 |
           uint32_t(t[at + 3]) << 24;
}
// Walks the chain by its Length fields, without the library's reader, so the builder's cuts are
// checked independently. It is meant for transforms the builder reported as OK: the loop makes
// sure that an 8-byte payload header fits, but not that the fields behind it do.
std::vector<Payload> payloads_of(const Bytes &t) {
    std::vector<Payload> out;
    for (size_t at = SMB2_CHAINED_HEADER; at + 8 <= t.size();) {
        uint16_t algorithm = uint16_t(t[at] | t[at + 1] << 8);
        uint32_t length = u32_at(t, at + 4);
        uint32_t size = length;
        // The repetitions come after the 8-byte header, the value byte and three reserved bytes: 8
        // + 4 = 12.
        if (algorithm == PATTERN) size = u32_at(t, at + 12);
        // A codec payload states its decoded size in the first four bytes after the header. NONE
        // has no such field and keeps Length.
        if (algorithm != PATTERN && algorithm != NONE) size = u32_at(t, at + 8);
        out.push_back({algorithm, size});
        // Length covers everything after the payload header, the original size included, so a
        // pattern payload advances by 8 + 8 = 16.
        at += 8 + length;
    }
    return out;
}

// The results also become parts of gtest test names, which is why they hold just letters, digits
// and underscores. Algorithms that are not codecs get "id" and their number.
std::string algorithm_name(uint16_t a) {
    switch (a) {
    case LZNT1: return "LZNT1";
    case LZ77: return "LZ77";
    case HUFFMAN: return "LZ77_Huffman";
    case LZ4: return "LZ4";
    }
    return "id" + std::to_string(a);
}

// A READ response: a 64-byte SMB2 header, then the data.
Bytes read_response(const Bytes &data) {
    // Random filler keeps the header from helping the codecs; the first four bytes are then set to
    // the SMB2 id. At 64 bytes it matches the offset 64 used by the round trips, which puts the
    // split exactly where the data starts.
    Bytes header = test_support::random_bytes(64, 7);
    header[0] = 0xFE, header[1] = 'S', header[2] = 'M', header[3] = 'B';
    return concat({header, data});
}

// Gives exactly n bytes of compressible text. The length so far is added after each phrase (0,
// then 43, and so on), so the text isn't one plain repetition. It has no long run of a single byte
// and holds neither 0 nor 0xFF, so the runs the tests put beside it end exactly where the text
// begins.
Bytes text(size_t n) {
    std::string s;
    while (s.size() < n) s += "to be or not to be, that is the question; " + std::to_string(s.size());
    s.resize(n);
    return test_support::bytes_of(s);
}

struct Kind {
    const char *name;
    Bytes message;
    bool compresses; // every algorithm makes it smaller in both forms
};

// Messages for the round trips. A kind with `compresses` false makes no claim that the builder
// refuses it: either outcome passes, but a transform that does come back must be smaller and must
// decode to the message.
std::vector<Kind> kinds() {
    std::vector<Kind> k;
    k.push_back({"text", read_response(text(20000)), true});
    k.push_back({"sparse", read_response(concat({Bytes(9000, 0), text(3000), Bytes(70000, 0)})), true});
    k.push_back({"all_zero", read_response(Bytes(200000, 0)), true});
    k.push_back({"runs_of_ff", read_response(concat({Bytes(100, 0xFF), text(5000), Bytes(40, 0xFF)})), true});
    k.push_back({"noise", read_response(test_support::random_bytes(30000, 1)), false});
    k.push_back({"noise_between_zeros", read_response(concat({Bytes(20000, 0),
                  test_support::random_bytes(30000, 2), Bytes(20000, 0)})), false});
    k.push_back({"one_byte", Bytes{'x'}, false});
    k.push_back({"empty", Bytes{}, false});
    const std::string alice = test_support::shared_dir() + "/corpus/alice29.txt";
    // The corpus file is optional; without it this kind is left out and the test does not fail.
    if (test_support::file_exists(alice)) {
        Bytes a = test_support::read_file(alice);
        // Together with the 64-byte header the message comes to exactly 64 KiB.
        a.resize(65536 - 64);
        k.push_back({"alice29_64k", read_response(a), true});
    }
    return k;
}

// The algorithms that have a compressed stream of their own. NONE and PATTERN are left out because
// neither can carry an unchained transform.
std::vector<uint16_t> codecs() {
    return {LZNT1, LZ77, HUFFMAN, LZ4};
}

// --- round trips ----------------------------------------------------------

class Smb2RoundTrip : public testing::TestWithParam<uint16_t> {};

TEST_P(Smb2RoundTrip, EveryFormAndOffsetReadsBackToTheMessage) {
    const uint16_t codec = GetParam();
    // The codec comes first, so it is the preferred one. PATTERN is offered in both forms, though
    // it can matter in the chained one alone.
    const std::vector<uint16_t> algorithms = {codec, PATTERN};
    for (const Kind &kind : kinds()) {
        for (bool chained : {false, true}) {
            for (size_t offset : {size_t(0), size_t(64)}) {
                // An offset past the end is a bad argument, which has its own test; here it drops
                // offset 64 for the one-byte and empty messages.
                if (offset > kind.message.size()) continue;
                SCOPED_TRACE(std::string(kind.name) + (chained ? " chained" : " unchained") +
                             " offset " + std::to_string(offset));
                Built b = build(kind.message, algorithms, chained, offset);
                if (kind.compresses) {
                    ASSERT_EQ(b.status, LZXPRESS_SMB2_OK);
                }
                // For noise and tiny messages this is a proper answer, and there is no transform
                // to read back. Kinds marked as compressing have already failed the assertion
                // above if they get here with this status.
                if (b.status == LZXPRESS_SMB2_NOT_COMPRESSED) continue;
                ASSERT_EQ(b.status, LZXPRESS_SMB2_OK);
                // A transform as large as the message would be pointless, so OK promises a
                // strictly smaller one.
                EXPECT_LT(b.transform.size(), kind.message.size());
                // Both the maximum size and the capacity are exactly the message size, the
                // tightest limits that must still succeed.
                Read r = read(b.transform, algorithms, kind.message.size(), kind.message.size());
                ASSERT_EQ(r.status, LZXPRESS_SMB2_OK) << lzxpress_smb2_status_string(r.status);
                EXPECT_TRUE(r.message == kind.message);
                // The offset bytes travel as they stand, right after the header.
                if (!chained && offset) {
                    EXPECT_TRUE(std::equal(kind.message.begin(), kind.message.begin() + 64,
                                           b.transform.begin() + SMB2_UNCHAINED_HEADER));
                }
            }
        }
    }
}

// The prefix names the suite Codecs/Smb2RoundTrip, which keeps it apart from the plain test
// LargeMessages further down, declared under the bare suite name.
INSTANTIATE_TEST_SUITE_P(Codecs, Smb2RoundTrip, testing::ValuesIn(codecs()),
                         [](const testing::TestParamInfo<uint16_t> &i) {
                             return algorithm_name(i.param);
                         });

// Pins where the chained builder cuts. The expected sizes are decoded sizes and add up to the
// message, as in 5000 + 3000 + 7000 for runs at both ends.
TEST(Smb2Builder, ChainedCutsRunsIntoPatternsAndTheRestIntoOnePayload) {
    // One byte repeated 64 times, yet it is expected as NONE and not as a pattern: bytes covered
    // by the offset are left as they stand.
    const Bytes lead(64, 'h');
    const Bytes data = text(3000);
    const Bytes noise = test_support::random_bytes(3000, 3);
    // Neighbouring plain pieces share a payload: 64 offset bytes and 3000 of noise give one NONE
    // of 3064, and 64 plus a 16-byte lead-in give 80. A lead-in of 64 bytes before a run is still
    // split off, but one of 65 leaves everything to the codec: 65 + 5000 + 3000 = 8065. At the
    // back, the single 1 stops the run, so the five zeros before it stay in the middle: 3000 + 5 +
    // 1 = 3006.
    struct Case {
        const char *name;
        Bytes message;
        size_t offset;
        std::vector<Payload> expected;
    } cases[] = {
        {"runs at both ends", concat({Bytes(5000, 0), data, Bytes(7000, 0)}), 0,
         {{PATTERN, 5000}, {LZ77, 3000}, {PATTERN, 7000}}},
        {"offset then runs", concat({lead, Bytes(5000, 0), data, Bytes(7000, 0xAA)}), 64,
         {{NONE, 64}, {PATTERN, 5000}, {LZ77, 3000}, {PATTERN, 7000}}},
        {"offset, no run: the offset's own payload", concat({lead, data}), 64,
         {{NONE, 64}, {LZ77, 3000}}},
        {"offset and an incompressible middle share one NONE", concat({lead, noise, Bytes(5000, 0)}),
         64, {{NONE, 3064}, {PATTERN, 5000}}},
        {"incompressible middle between runs", concat({Bytes(5000, 1), noise, Bytes(5000, 2)}), 0,
         {{PATTERN, 5000}, {NONE, 3000}, {PATTERN, 5000}}},
        {"one run", Bytes(100000, 0), 0, {{PATTERN, 100000}}},
        {"offset then one run", concat({lead, Bytes(100000, 7)}), 64, {{NONE, 64}, {PATTERN, 100000}}},
        {"one-payload chain", data, 0, {{LZ77, 3000}}},
        {"a READ body before the zeros goes with the header",
         concat({lead, Bytes(16, 'r'), Bytes(5000, 0), data}), 64,
         {{NONE, 80}, {PATTERN, 5000}, {LZ77, 3000}}},
        {"a lead-in of 64 bytes and no offset",
         concat({Bytes(noise.begin(), noise.begin() + 64), Bytes(5000, 0), data}), 0,
         {{NONE, 64}, {PATTERN, 5000}, {LZ77, 3000}}},
        {"a lead-in of 65 bytes stays in the codec payload",
         concat({Bytes(noise.begin(), noise.begin() + 65), Bytes(5000, 0), data}), 0,
         {{LZ77, 8065}}},
        {"two runs and nothing between", concat({Bytes(5000, 'a'), Bytes(5001, 'b')}), 0,
         {{PATTERN, 5000}, {PATTERN, 5001}}},
        {"a back run that the middle's last bytes almost continue",
         concat({data, Bytes(5, 0), {1}, Bytes(5000, 0)}), 0, {{LZ77, 3006}, {PATTERN, 5000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Built b = build(c.message, {LZ77, PATTERN}, true, c.offset);
        ASSERT_EQ(b.status, LZXPRESS_SMB2_OK);
        EXPECT_EQ(payloads_of(b.transform), c.expected);
        // Checking the cuts is not enough, since payloads_of looks at sizes and not at content;
        // the message must also come back unchanged.
        EXPECT_TRUE(read(b.transform, {LZ77, PATTERN}).message == c.message);
    }
}

// Puts runs of exactly the minimum length, then one byte less, at both ends of the message. The
// minimum comes from the library's internal function, so this test follows a change of the
// thresholds without an edit.
TEST(Smb2Builder, CutsRunsFromTheShortestLengthOfTheCodec) {
    const Bytes data = text(3000);
    const Bytes noise = test_support::random_bytes(3000, 3);
    for (uint16_t codec : {LZNT1, LZ77, HUFFMAN, LZ4, NONE}) {
        SCOPED_TRACE(algorithm_name(codec));
        const uint32_t min = uint32_t(smb2_min_pattern_run(codec));
        // Without a codec the middle goes as NONE: noise shows it is left alone.
        const Bytes &middle = codec == NONE ? noise : data;
        const uint16_t kind = codec == NONE ? NONE : codec;
        std::vector<uint16_t> algorithms = {PATTERN};
        // The codec goes in front of PATTERN. For NONE the list stays at PATTERN alone, which is
        // the case of a peer with no codec in common.
        if (codec != NONE) algorithms.insert(algorithms.begin(), codec);
        // The two runs use different bytes, and neither byte occurs in the text, so the text
        // cannot lengthen them.
        Built b = build(concat({Bytes(min, 0), middle, Bytes(min, 0xFF)}), algorithms, true, 0);
        ASSERT_EQ(b.status, LZXPRESS_SMB2_OK);
        EXPECT_EQ(payloads_of(b.transform),
                  (std::vector<Payload>{{PATTERN, min}, {kind, 3000}, {PATTERN, min}}));
        if (codec == NONE) continue; // shorter runs left in a NONE payload would not pay
        b = build(concat({Bytes(min - 1, 0), middle, Bytes(min - 1, 0xFF)}), algorithms, true, 0);
        ASSERT_EQ(b.status, LZXPRESS_SMB2_OK);
        // Both runs fall back into the middle's payload. If the minimum were 32, the single
        // payload would decode to 3000 + 2 * 31 = 3062 bytes.
        EXPECT_EQ(payloads_of(b.transform), (std::vector<Payload>{{kind, 3000 + 2 * (min - 1)}}));
    }
}

TEST(Smb2Builder, UsesThePreferredCodecAndPatternOnlyWhenNegotiated) {
    const Bytes message = concat({Bytes(5000, 0), text(3000)});
    // NONE at the head of the list is passed over and LZ4 wins over LZ77 by coming earlier: the
    // caller's order is the preference.
    Built b = build(message, {NONE, LZ4, LZ77, PATTERN}, true, 0);
    ASSERT_EQ(b.status, LZXPRESS_SMB2_OK);
    EXPECT_EQ(payloads_of(b.transform), (std::vector<Payload>{{PATTERN, 5000}, {LZ4, 3000}}));
    // With PATTERN not offered, the 5000 zeros must stay in the codec's payload, hence 5000 + 3000
    // = 8000.
    b = build(message, {HUFFMAN}, true, 0);
    ASSERT_EQ(b.status, LZXPRESS_SMB2_OK);
    EXPECT_EQ(payloads_of(b.transform), (std::vector<Payload>{{HUFFMAN, 8000}}));
    // Without a codec a chain still cuts runs; unchained cannot compress.
    b = build(message, {PATTERN}, true, 0);
    ASSERT_EQ(b.status, LZXPRESS_SMB2_OK);
    EXPECT_EQ(payloads_of(b.transform), (std::vector<Payload>{{PATTERN, 5000}, {NONE, 3000}}));
    EXPECT_EQ(build(message, {PATTERN}, false, 0).status, LZXPRESS_SMB2_NOT_COMPRESSED);
    EXPECT_EQ(build(message, {}, false, 0).status, LZXPRESS_SMB2_NOT_COMPRESSED);
    Built u = build(message, {LZ4, LZ77}, false, 0);
    ASSERT_EQ(u.status, LZXPRESS_SMB2_OK);
    // Compares the low byte of the little-endian algorithm field, which is enough for an id that
    // fits in one byte.
    EXPECT_EQ(u.transform[SMB2_ALGORITHM_AT], LZ4);
}

TEST(Smb2Builder, RefusesBadArgumentsAndSaysWhenCompressionDoesNotPay) {
    const Bytes message = text(5000);
    // One past the end of the 5000-byte message. An offset equal to the size is valid, and further
    // down it gives NOT_COMPRESSED instead.
    EXPECT_EQ(build(message, {LZ77}, false, 5001).status, LZXPRESS_SMB2_BAD_ARGUMENT);
    // The unknown id makes the call fail although a usable codec stands before it, so the list is
    // judged as a whole and not just up to the first match.
    EXPECT_EQ(build(message, {LZ77, 6}, false, 0).status, LZXPRESS_SMB2_BAD_ARGUMENT);
    EXPECT_EQ(build(message, {0xFFFF}, true, 0).status, LZXPRESS_SMB2_BAD_ARGUMENT);
    // All of the message left as it stands cannot pay in either form.
    EXPECT_EQ(build(message, {LZ77, PATTERN}, false, 5000).status, LZXPRESS_SMB2_NOT_COMPRESSED);
    EXPECT_EQ(build(message, {LZ77, PATTERN}, true, 5000).status, LZXPRESS_SMB2_NOT_COMPRESSED);

    const uint16_t lz77 = LZ77;
    uint8_t out[64];
    // Nonzero so that the check after the first call shows that a refusal resets it.
    size_t written = 99;
    std::vector<uint8_t> workmem(lzxpress_smb2_compress_workmem_size());
    // Workmem one byte under the required size has a status of its own, distinct from a bad
    // argument.
    EXPECT_EQ(lzxpress_smb2_compress(message.data(), message.size(), &lz77, 1, 0, 0, out,
                                     sizeof out, &written, workmem.data(), workmem.size() - 1),
              LZXPRESS_SMB2_WORKMEM_TOO_SMALL);
    EXPECT_EQ(written, 0u);
    // A null input pointer together with a nonzero length.
    EXPECT_EQ(lzxpress_smb2_compress(nullptr, 10, &lz77, 1, 0, 0, out, sizeof out, &written,
                                     workmem.data(), workmem.size()),
              LZXPRESS_SMB2_BAD_ARGUMENT);
    EXPECT_EQ(lzxpress_smb2_compress(message.data(), message.size(), &lz77, 1, 0, 0, out,
                                     sizeof out, nullptr, workmem.data(), workmem.size()),
              LZXPRESS_SMB2_BAD_ARGUMENT);

    // A capacity one byte short of the transform gives NOT_COMPRESSED, and
    // writes nothing past it (guarded output).
    for (bool chained : {false, true}) {
        // The first build finds the exact size of the transform; the next two calls then sit on
        // both sides of that limit.
        Built full = build(message, {LZ77}, chained, 0);
        ASSERT_EQ(full.status, LZXPRESS_SMB2_OK);
        EXPECT_EQ(build(message, {LZ77}, chained, 0, full.transform.size()).status, LZXPRESS_SMB2_OK);
        EXPECT_EQ(build(message, {LZ77}, chained, 0, full.transform.size() - 1).status,
                  LZXPRESS_SMB2_NOT_COMPRESSED);
    }
}

// The largest messages a peer accepts, and beyond: 16 MiB of one byte with
// text at both ends, in both forms.
TEST(Smb2RoundTrip, LargeMessages) {
    // 16 MiB of 'z' plus 2000 bytes of text and the 64-byte header come to 16779280 bytes. The
    // text at both ends keeps the run away from the edges of the message, where the chained
    // builder cuts patterns.
    const Bytes message = read_response(concat({text(1000), Bytes(16 << 20, 'z'), text(1000)}));
    for (uint16_t codec : codecs()) {
        for (bool chained : {false, true}) {
            SCOPED_TRACE(algorithm_name(codec) + (chained ? " chained" : " unchained"));
            Built b = build(message, {codec, PATTERN}, chained, 64);
            ASSERT_EQ(b.status, LZXPRESS_SMB2_OK);
            Read r = read(b.transform, {codec, PATTERN}, message.size(), message.size());
            ASSERT_EQ(r.status, LZXPRESS_SMB2_OK);
            EXPECT_TRUE(r.message == message);
        }
    }
}

// --- the reader's refusals -------------------------------------------------

struct Hostile {
    const char *name;
    Bytes message;
    lzxpress_smb2_status expected;
};

void expect_refused(const std::vector<Hostile> &cases, const std::vector<uint16_t> &algorithms) {
    for (const Hostile &c : cases) {
        SCOPED_TRACE(c.name);
        // Uses the overload that sizes the output itself, with its default maximum of 16 MiB. A
        // case that states more than that would be refused for its size before the lie under test
        // mattered.
        Read r = read(c.message, algorithms);
        EXPECT_EQ(r.status, c.expected) << lzxpress_smb2_status_string(r.status);
    }
}

TEST(Smb2Reader, RefusesLyingSizeFieldsInAChain) {
    const Bytes data = text(3000);
    const Bytes stream = plain_stream(data);
    const uint32_t total = 100 + 3000 + 50;
    // Builds pattern, codec, pattern with four stated sizes that vary independently, while the
    // stream in the middle decodes to 3000 bytes whatever is stated.
    auto chain = [&](uint32_t stated_total, uint32_t front, uint32_t middle, uint32_t back) {
        return concat({chain_header(stated_total), pattern_payload(1, 0, front),
                       codec_payload(LZ77, 0, middle, stream), pattern_payload(0, 0, back)});
    };
    const Bytes good = chain(total, 100, 3000, 50);
    // The honest chain must be accepted first; otherwise the refusals below could come from a
    // mistake in the builders instead of the altered field.
    ASSERT_EQ(read(good, {LZ77, PATTERN}).status, LZXPRESS_SMB2_OK);
    Bytes longer_length = good, shorter_length = good, short_codec_length = good;
    // The middle payload's Length field sits after the first payload (16
    // bytes) and its own algorithm and flags.
    const size_t middle_length_at = SMB2_CHAINED_HEADER + SMB2_PATTERN_PAYLOAD + 4;
    // One more pulls the last payload's first byte into the stream and one less cuts the stream
    // short. Both are expected to surface as a corrupt stream, before the misplaced header that
    // would follow is looked at.
    longer_length[middle_length_at] += 1;
    shorter_length[middle_length_at] -= 1;
    // Length 3 cannot even hold the 4-byte original size. Setting two bytes is enough, because the
    // stream of 3000 bytes of text is far below 64 KiB and leaves the upper two at zero.
    short_codec_length[middle_length_at] = 3, short_codec_length[middle_length_at + 1] = 0;
    Bytes last_longer = good;
    // The last payload is 16 bytes long and its Length sits 4 bytes in, so 12 from the end. Going
    // from 8 to 9 makes it reach one byte past the message.
    last_longer[good.size() - 12] += 1; // the last payload's Length: 9
    // Sizes are summed against the total as the chain is read. With a total of 3149 the first two
    // payloads reach 3100 and the last 50 overflow it; with 3151 the chain ends at 3150 and is
    // short. A codec size of 3001 still fits (100 + 3001 = 3101), so there it is the decoding that
    // fails; 0xFFFFFFFF does not fit and is refused as an overflow.
    expect_refused(
        {
            {"total one more", chain(total + 1, 100, 3000, 50), LZXPRESS_SMB2_SIZE_SHORT},
            {"total one less", chain(total - 1, 100, 3000, 50), LZXPRESS_SMB2_SIZE_OVERFLOW},
            {"total zero", chain(0, 100, 3000, 50), LZXPRESS_SMB2_SIZE_OVERFLOW},
            {"front pattern one more", chain(total, 101, 3000, 50), LZXPRESS_SMB2_SIZE_OVERFLOW},
            {"front pattern one less", chain(total, 99, 3000, 50), LZXPRESS_SMB2_SIZE_SHORT},
            {"front pattern beyond the total", chain(total, total + 1, 3000, 50),
             LZXPRESS_SMB2_SIZE_OVERFLOW},
            {"codec size one more", chain(total, 100, 3001, 50), LZXPRESS_SMB2_CORRUPT_PAYLOAD},
            {"codec size one less", chain(total, 100, 2999, 50), LZXPRESS_SMB2_CORRUPT_PAYLOAD},
            {"codec size beyond the total", chain(total, 100, 0xFFFFFFFF, 50),
             LZXPRESS_SMB2_SIZE_OVERFLOW},
            {"codec Length one more", longer_length, LZXPRESS_SMB2_CORRUPT_PAYLOAD},
            {"codec Length one less", shorter_length, LZXPRESS_SMB2_CORRUPT_PAYLOAD},
            {"codec Length without OriginalPayloadSize", short_codec_length,
             LZXPRESS_SMB2_BAD_PAYLOAD_LENGTH},
            {"last Length past the end", last_longer, LZXPRESS_SMB2_BAD_PAYLOAD_LENGTH},
            {"Length 4 GiB - 1", concat({chain_header(10), le16(NONE), le16(1), le32(0xFFFFFFFF),
                                         Bytes(10, 1)}),
             LZXPRESS_SMB2_BAD_PAYLOAD_LENGTH},
            {"NONE beyond the total", concat({chain_header(10), none_payload(1, Bytes(11, 1))}),
             LZXPRESS_SMB2_SIZE_OVERFLOW},
            {"NONE short of the total", concat({chain_header(12), none_payload(1, Bytes(11, 1))}),
             LZXPRESS_SMB2_SIZE_SHORT},
        },
        {LZ77, PATTERN});
}

TEST(Smb2Reader, RefusesLyingSizeFieldsUnchained) {
    const Bytes lead(64, 'h');
    const Bytes data = text(3000);
    const Bytes stream = plain_stream(data);
    // The honest message, read back in full, shows that the size field leaves out the 64 plain
    // bytes.
    ASSERT_EQ(read(unchained(3000, LZ77, 64, concat({lead, stream})), {LZ77}).message,
              concat({lead, data}));
    // A wrong offset moves the start of the stream: 65 skips its first byte and 63 puts the last
    // 'h' in front of it. An offset equal to everything after the header is still in range but
    // leaves an empty stream, so it is reported as corrupt; one byte further is a bad offset.
    expect_refused(
        {
            {"segment one more", unchained(3001, LZ77, 64, concat({lead, stream})),
             LZXPRESS_SMB2_CORRUPT_PAYLOAD},
            {"segment one less", unchained(2999, LZ77, 64, concat({lead, stream})),
             LZXPRESS_SMB2_CORRUPT_PAYLOAD},
            {"segment zero", unchained(0, LZ77, 64, concat({lead, stream})),
             LZXPRESS_SMB2_EMPTY_PAYLOAD},
            {"offset one more", unchained(3000, LZ77, 65, concat({lead, stream})),
             LZXPRESS_SMB2_CORRUPT_PAYLOAD},
            {"offset one less", unchained(3000, LZ77, 63, concat({lead, stream})),
             LZXPRESS_SMB2_CORRUPT_PAYLOAD},
            {"offset past the end", unchained(3000, LZ77, uint32_t(64 + stream.size() + 1),
                                              concat({lead, stream})),
             LZXPRESS_SMB2_BAD_OFFSET},
            {"offset 4 GiB - 1", unchained(3000, LZ77, 0xFFFFFFFF, concat({lead, stream})),
             LZXPRESS_SMB2_BAD_OFFSET},
            {"offset to the end: no stream", unchained(3000, LZ77, uint32_t(64 + stream.size()),
                                                       concat({lead, stream})),
             LZXPRESS_SMB2_CORRUPT_PAYLOAD},
        },
        {LZ77});
}

TEST(Smb2Reader, RefusesTruncatedHeadersAndTrailingBytes) {
    const Bytes data = text(3000);
    // The message is 3100 bytes, so the chain's total is already used up by its own payloads. That
    // is why one more byte in an extra NONE payload overflows it.
    Built chained = build(concat({Bytes(100, 0), data}), {LZ77, PATTERN}, true, 0);
    Built lz4 = build(data, {LZ4}, false, 0);
    Built huffman = build(data, {HUFFMAN}, false, 0);
    ASSERT_EQ(chained.status, LZXPRESS_SMB2_OK);
    // The flags end at byte 12 in both forms and tell them apart, so 11 bytes are too few to
    // choose. Fifteen bytes miss the end of the 16-byte unchained header by one, and equally the
    // end of a chain header with the first payload header (8 + 8). After a whole chain, 1 or 7
    // extra bytes are a cut payload header, while 8 or more are read as a payload and judged by
    // its fields.
    std::vector<Hostile> cases = {
        {"empty", {}, LZXPRESS_SMB2_TRUNCATED},
        {"protocol id alone", PROTOCOL_ID, LZXPRESS_SMB2_TRUNCATED},
        {"up to the flags, less one byte", Bytes(chained.transform.begin(), chained.transform.begin() + 11),
         LZXPRESS_SMB2_TRUNCATED},
        {"unchained header less one byte", Bytes(lz4.transform.begin(), lz4.transform.begin() + 15),
         LZXPRESS_SMB2_TRUNCATED},
        {"chain header and the first payload's header cut", Bytes(chained.transform.begin(),
                                                                   chained.transform.begin() + 15),
         LZXPRESS_SMB2_TRUNCATED},
        {"chain cut inside the last payload", Bytes(chained.transform.begin(), chained.transform.end() - 1),
         LZXPRESS_SMB2_BAD_PAYLOAD_LENGTH},
        {"chain with 1 trailing byte", concat({chained.transform, {0}}), LZXPRESS_SMB2_TRUNCATED},
        {"chain with 7 trailing bytes", concat({chained.transform, Bytes(7, 0)}), LZXPRESS_SMB2_TRUNCATED},
        {"chain with an empty NONE payload after", concat({chained.transform, none_payload(0, {})}),
         LZXPRESS_SMB2_EMPTY_PAYLOAD},
        {"chain with a byte more after", concat({chained.transform, none_payload(0, {1})}),
         LZXPRESS_SMB2_SIZE_OVERFLOW},
        {"LZ4 stream with a trailing byte", concat({lz4.transform, {0}}), LZXPRESS_SMB2_CORRUPT_PAYLOAD},
        {"LZ4 stream cut", Bytes(lz4.transform.begin(), lz4.transform.end() - 1),
         LZXPRESS_SMB2_CORRUPT_PAYLOAD},
        {"Huffman stream cut", Bytes(huffman.transform.begin(), huffman.transform.end() - 1),
         LZXPRESS_SMB2_CORRUPT_PAYLOAD},
        {"bad protocol id", concat({{0xFE, 'S', 'M', 'B'}, Bytes(lz4.transform.begin() + 4, lz4.transform.end())}),
         LZXPRESS_SMB2_BAD_PROTOCOL_ID},
    };
    // The algorithms these messages use are all on the list, so no case can be refused for want of
    // negotiation.
    expect_refused(cases, {LZ77, HUFFMAN, LZ4, PATTERN});
}

TEST(Smb2Reader, RefusesAlgorithmsAndFlagsOutOfPlace) {
    const Bytes data = text(3000);
    const Bytes stream = plain_stream(data);
    // Flags 0 although it will stand first in its chain, for the case where the chained flag is
    // missing.
    const Bytes none = none_payload(0, {1, 2, 3});
    // LZ77 is the one algorithm negotiated. An id the library doesn't know is told apart from a
    // known one that was not agreed on. NONE needs no negotiation: the chains that start with a
    // flagged NONE are refused for their second payload. Flags are compared whole, so 0x8001 is
    // bad even though its low bit is the chained flag.
    expect_refused(
        {
            {"unknown unchained", unchained(3000, 6, 0, stream), LZXPRESS_SMB2_UNKNOWN_ALGORITHM},
            {"unknown unchained 0xFFFF", unchained(3000, 0xFFFF, 0, stream),
             LZXPRESS_SMB2_UNKNOWN_ALGORITHM},
            {"unknown in a chain", concat({chain_header(3003), none_payload(1, {1, 2, 3}),
                                           codec_payload(6, 0, 3000, stream)}),
             LZXPRESS_SMB2_UNKNOWN_ALGORITHM},
            {"not negotiated unchained", unchained(3000, HUFFMAN, 0, stream),
             LZXPRESS_SMB2_ALGORITHM_NOT_NEGOTIATED},
            {"not negotiated in a chain", concat({chain_header(3003), none_payload(1, {1, 2, 3}),
                                                  codec_payload(LZ4, 0, 3000, stream)}),
             LZXPRESS_SMB2_ALGORITHM_NOT_NEGOTIATED},
            {"pattern not negotiated", concat({chain_header(3000), pattern_payload(1, 0, 3000)}),
             LZXPRESS_SMB2_ALGORITHM_NOT_NEGOTIATED},
            {"NONE unchained", unchained(3, NONE, 0, {1, 2, 3}), LZXPRESS_SMB2_ALGORITHM_NOT_UNCHAINED},
            {"Pattern_V1 unchained", unchained(100, PATTERN, 0, concat({{0, 0}, le16(0), le32(100)})),
             LZXPRESS_SMB2_ALGORITHM_NOT_UNCHAINED},
            {"flags 2", unchained(3000, LZ77, 0, stream, 2), LZXPRESS_SMB2_BAD_FLAGS},
            {"flags 0x8001", unchained(3000, LZ77, 0, stream, 0x8001), LZXPRESS_SMB2_BAD_FLAGS},
            {"later payload chained", concat({chain_header(3003), none_payload(1, {1, 2, 3}),
                                              codec_payload(LZ77, 1, 3000, stream)}),
             LZXPRESS_SMB2_BAD_FLAGS},
            // Without the flag the first payload header reads as an unchained
            // header: NONE there is refused, and a codec's "offset" is its
            // Length, which covers the rest of the message: no stream is left.
            {"first payload NONE without the flag", concat({chain_header(3), none}),
             LZXPRESS_SMB2_ALGORITHM_NOT_UNCHAINED},
            {"first payload LZ77 without the flag", concat({chain_header(3000), codec_payload(LZ77, 0, 3000, stream)}),
             LZXPRESS_SMB2_CORRUPT_PAYLOAD},
        },
        {LZ77});
}

TEST(Smb2Reader, RefusesBadPatternsAndEmptyPayloads) {
    const Bytes stream = plain_stream(text(3000));
    // A chain of a single payload; the payload passed in must carry flags 1 itself.
    auto one = [](const Bytes &payload, uint32_t total) { return concat({chain_header(total), payload}); };
    ASSERT_EQ(read(one(pattern_payload(1, 0xAB, 100), 100), {PATTERN}).message, Bytes(100, 0xAB));
    Bytes long_pattern = concat({le16(PATTERN), le16(1), le32(9), Bytes(9, 0)});
    // Byte 12 is the low byte of the repetitions, which now agree with the stated total of 100.
    // That leaves the Length of 9 as the one thing wrong.
    long_pattern[12] = 100;
    // Seven bytes cut off the last byte of the repetitions, so the Length has to be refused before
    // that field is read.
    Bytes short_pattern = concat({le16(PATTERN), le16(1), le32(7), Bytes(7, 0)});
    // The empty payloads come with a total of 0, so the sizes agree and the refusal is for
    // emptiness itself. A codec payload that states 10 bytes but has no stream is not empty in
    // that sense: it fails in decoding.
    expect_refused(
        {
            {"reserved1 set", one(pattern_payload(1, 0, 100, 1, 0), 100), LZXPRESS_SMB2_BAD_PATTERN},
            {"reserved2 set", one(pattern_payload(1, 0, 100, 0, 0x8000), 100), LZXPRESS_SMB2_BAD_PATTERN},
            {"pattern Length 9", one(long_pattern, 100), LZXPRESS_SMB2_BAD_PATTERN},
            {"pattern Length 7", one(short_pattern, 100), LZXPRESS_SMB2_BAD_PATTERN},
            {"pattern of no repetitions", one(pattern_payload(1, 0, 0), 0), LZXPRESS_SMB2_EMPTY_PAYLOAD},
            {"empty NONE", one(none_payload(1, {}), 0), LZXPRESS_SMB2_EMPTY_PAYLOAD},
            {"codec payload of no bytes", one(codec_payload(LZ77, 1, 0, {}), 0), LZXPRESS_SMB2_EMPTY_PAYLOAD},
            {"codec payload of no stream", one(codec_payload(LZ77, 1, 10, {}), 10),
             LZXPRESS_SMB2_CORRUPT_PAYLOAD},
        },
        {LZ77, PATTERN});
}

TEST(Smb2Reader, CapsTheStatedSizeBeforeDecoding) {
    const Bytes message = read_response(text(20000));
    for (bool chained : {false, true}) {
        Built b = build(message, {LZ77}, chained, 64);
        ASSERT_EQ(b.status, LZXPRESS_SMB2_OK);
        size_t size = 0;
        // A maximum equal to the message size is accepted, so the limit is inclusive; one byte
        // less is refused. The size counts the 64 plain bytes too, in both forms.
        EXPECT_EQ(lzxpress_smb2_decompressed_size(b.transform.data(), b.transform.size(),
                                                  message.size(), &size),
                  LZXPRESS_SMB2_OK);
        EXPECT_EQ(size, message.size());
        EXPECT_EQ(lzxpress_smb2_decompressed_size(b.transform.data(), b.transform.size(),
                                                  message.size() - 1, &size),
                  LZXPRESS_SMB2_SIZE_ABOVE_MAXIMUM);
        // The earlier success left the real size here, so this shows that a refusal clears it.
        EXPECT_EQ(size, 0u);
        // The decoder applies the maximum itself, even with room for the whole message. The next
        // call turns this round: the maximum allows the message but the buffer is a byte short,
        // and that has a different status.
        EXPECT_EQ(read(b.transform, {LZ77}, message.size() - 1, message.size()).status,
                  LZXPRESS_SMB2_SIZE_ABOVE_MAXIMUM);
        EXPECT_EQ(read(b.transform, {LZ77}, message.size(), message.size() - 1).status,
                  LZXPRESS_SMB2_OUTPUT_TOO_SMALL);
    }
    // A stated 4 GiB - 1 is refused from the header alone, 64 bytes of output.
    Bytes huge = concat({chain_header(0xFFFFFFFF), pattern_payload(1, 0, 0xFFFFFFFF)});
    EXPECT_EQ(read(huge, {PATTERN}, 8u << 20, 64).status, LZXPRESS_SMB2_SIZE_ABOVE_MAXIMUM);
    // The size plus the offset of 4 is 2^32 + 3. Added in 32 bits it would wrap to 3 and slip
    // under the 8 MiB cap, so the sum has to be made in a wider type or checked for overflow.
    Bytes huge_offset = unchained(0xFFFFFFFF, LZ77, 4, Bytes(10, 0));
    EXPECT_EQ(read(huge_offset, {LZ77}, 8u << 20, 64).status, LZXPRESS_SMB2_SIZE_ABOVE_MAXIMUM);
}

TEST(Smb2Status, EveryStatusHasItsOwnString) {
    std::vector<std::string> seen;
    // Relies on the status values being consecutive, with CORRUPT_PAYLOAD the last. A status added
    // after it is not covered until this bound is moved.
    for (int s = LZXPRESS_SMB2_OK; s <= LZXPRESS_SMB2_CORRUPT_PAYLOAD; s++) {
        std::string text = lzxpress_smb2_status_string(lzxpress_smb2_status(s));
        EXPECT_NE(text, "unknown status") << s;
        // Compares with the strings seen so far, so two statuses that share a text fail at the
        // second one.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
        seen.push_back(text);
    }
    EXPECT_STREQ(lzxpress_smb2_status_string(lzxpress_smb2_status(999)), "unknown status");
}

} // namespace
