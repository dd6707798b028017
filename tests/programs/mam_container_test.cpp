// The MAM header: what each kind of header reads as, and written headers read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mam_container.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a header with the size stored low byte first, then `payload` filler bytes: 47848 is
// 0xBAE8, so its size field is E8 BA 00 00. With the default payload of 0 the result is exactly
// the eight header bytes.
Bytes header_bytes(uint8_t algorithm, uint32_t size, size_t payload = 0) {
    Bytes b = {'M', 'A', 'M', algorithm, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
               uint8_t(size >> 24)};
    b.resize(b.size() + payload, 0xA5);
    return b;
}

struct Case {
    const char *what;
    Bytes bytes;
    mam_status status;
    uint8_t algorithm; // expected only when the eight header bytes are there
    uint32_t size;
};

// In the MAM_NOT_MAM and MAM_TRUNCATED_HEADER rows the last two values are placeholders that the
// test doesn't compare.
const Case kCases[] = {
    {"empty", {}, MAM_NOT_MAM, 0, 0},
    {"two bytes", {'M', 'A'}, MAM_NOT_MAM, 0, 0},
    {"other magic", {'M', 'A', 'X', 4, 0, 1, 0, 0, 9}, MAM_NOT_MAM, 0, 0},
    {"lower case", {'m', 'a', 'm', 4, 0, 1, 0, 0, 9}, MAM_NOT_MAM, 0, 0},
    {"magic only", {'M', 'A', 'M'}, MAM_TRUNCATED_HEADER, 0, 0},
    {"seven bytes", {'M', 'A', 'M', 4, 1, 2, 3}, MAM_TRUNCATED_HEADER, 0, 0},
    {"prefetch size", header_bytes(4, 47848, 3), MAM_OK, 4, 47848},
    {"header only", header_bytes(4, 0), MAM_OK, 4, 0},
    {"byte order", header_bytes(4, 0x01020304, 1), MAM_OK, 4, 0x01020304},
    {"largest size", header_bytes(4, 0x7FFFFFFF, 1), MAM_OK, 4, 0x7FFFFFFF},
    {"size above the limit", header_bytes(4, 0x80000000, 1), MAM_SIZE_TOO_LARGE, 4, 0x80000000},
    {"largest field", header_bytes(4, 0xFFFFFFFF, 1), MAM_SIZE_TOO_LARGE, 4, 0xFFFFFFFF},
    {"LZNT1", header_bytes(2, 100, 5), MAM_OK, 2, 100},
    {"plain", header_bytes(3, 100, 5), MAM_OK, 3, 100},
    // Only the LZ77+Huffman codec stops at 0x7FFFFFFF.
    {"LZNT1, largest field", header_bytes(2, 0xFFFFFFFF, 1), MAM_OK, 2, 0xFFFFFFFF},
    {"plain, largest field", header_bytes(3, 0xFFFFFFFF, 1), MAM_OK, 3, 0xFFFFFFFF},
    {"one below LZNT1", header_bytes(1, 100, 5), MAM_UNSUPPORTED_ALGORITHM, 1, 100},
    {"one above LZ77+Huffman", header_bytes(5, 100, 5), MAM_UNSUPPORTED_ALGORITHM, 5, 100},
    {"unknown", header_bytes(0xFF, 100, 5), MAM_UNSUPPORTED_ALGORITHM, 0xFF, 100},
    {"zero", header_bytes(0, 100, 5), MAM_UNSUPPORTED_ALGORITHM, 0, 100},
};

TEST(MamContainer, ParsesEachKindOfHeader) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        // Filler values that differ from what the rows expect, so a field that mam_parse wrote, or
        // failed to write, shows up in the comparisons below.
        const mam_header untouched = {0x77, 0x77777777, nullptr, 0x777};
        mam_header h = untouched;
        // A wrong status ends the whole test, so later rows don't run; the trace names the row
        // that stopped it.
        ASSERT_EQ(mam_parse(c.bytes.data(), c.bytes.size(), &h), c.status);
        // The magic needs only the first three bytes: "MAM" alone has it, although its header is
        // truncated.
        EXPECT_EQ(mam_has_magic(c.bytes.data(), c.bytes.size()), c.status != MAM_NOT_MAM);
        // Without eight header bytes that start with the magic, mam_parse must leave the caller's
        // struct as it was.
        if (c.status == MAM_NOT_MAM || c.status == MAM_TRUNCATED_HEADER) {
            EXPECT_EQ(h.algorithm, untouched.algorithm);
            EXPECT_EQ(h.size, untouched.size);
            EXPECT_EQ(h.payload, untouched.payload);
            EXPECT_EQ(h.payload_size, untouched.payload_size);
            continue;
        }
        // Reached for refused headers too: an unsupported algorithm or a size of 0x80000000 is
        // still reported in the fields beside the error status.
        EXPECT_EQ(h.algorithm, c.algorithm);
        EXPECT_EQ(h.size, c.size);
        // The payload points into the input rather than to a copy, so it is usable only while the
        // input lives. For "header only" it is the end of the input, with size 0.
        EXPECT_EQ(h.payload, c.bytes.data() + MAM_HEADER_SIZE);
        EXPECT_EQ(h.payload_size, c.bytes.size() - MAM_HEADER_SIZE);
    }
}

TEST(MamContainer, WrittenHeadersReadBack) {
    uint8_t out[MAM_HEADER_SIZE];
    mam_write_header(out, MAM_HUFFMAN, 0x12345678);
    EXPECT_EQ(Bytes(out, out + MAM_HEADER_SIZE), (Bytes{'M', 'A', 'M', 4, 0x78, 0x56, 0x34, 0x12}));
    // Stops at 0x7FFFFFFF, the largest size that parses as MAM_OK for this algorithm.
    for (uint32_t size : {0u, 1u, 65536u, 0x7FFFFFFFu}) {
        mam_write_header(out, MAM_HUFFMAN, size);
        mam_header h;
        ASSERT_EQ(mam_parse(out, sizeof out, &h), MAM_OK);
        EXPECT_EQ(h.size, size);
        EXPECT_EQ(h.payload_size, 0u);
    }
}

} // namespace
