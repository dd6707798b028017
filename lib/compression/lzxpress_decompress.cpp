/*
 * Plain LZ77 ("lzxpress plain") decompression.
 *
 * Format facts the decoder relies on:
 *
 * - A stream is a run of groups: a 32-bit little-endian flag word, then up
 *   to 32 items, described by its bits from the most significant down (0 a
 *   literal byte, 1 a match). No header, no stored size, no end marker: the
 *   stream ends where the input ends, after an item or right after a flag
 *   word, and decoding also stops once the output buffer is full.
 * - A match is a 16-bit field, distance - 1 in bits 15..3 (distances
 *   1..8192) and a length code in bits 2..0: codes 0..6 are lengths 3..9;
 *   code 7 takes a nibble, 0..14 for lengths 10..24; nibble 15 takes an extra
 *   byte, 0..254 for 25..279; 255 takes a 16-bit length - 3, or, when that is
 *   0, a 32-bit one. Wide values of 21 or less, and 32-bit values above
 *   0xFFFFFFFC, are invalid.
 * - Nibbles come in shared bytes: the first code-7 match opens a byte right
 *   after its match field and uses its low half; the next one, however far
 *   on and across flag words, uses its high half and reads no byte.
 * - A match copies byte by byte from distance back in the output, so a
 *   distance below the length repeats a pattern. A match that runs past the
 *   output buffer fails the call; it is never cut short.
 *
 * Shape of the loop: one loop decodes one item (or one run of literals) per
 * turn. Every field is bounds-checked where it is read; those compares are
 * well predicted and cost nothing measurable (an unchecked build of the loop
 * ran no faster over the benchmark corpus), so there is no separate
 * unchecked loop. The time goes into the copies, which go wide whenever the
 * buffers have room for it:
 *
 * - The unread flag bits sit at the top of a 64-bit word over a sentinel 1
 *   bit, so counting leading zeros gives the run of literals announced next
 *   without ever counting past the group. A run is copied with one 32-byte
 *   move when 32 bytes remain in both buffers, which never crosses their
 *   ends; bytes written past the run are rewritten by the items after it.
 * - A match is checked against the bytes produced and the room left before
 *   anything is copied. With MATCH_SLACK bytes of room beyond its end it is
 *   copied 8 bytes at a time; distance 1 is a fill; distances 2..7 first
 *   copy a few single bytes so that a multiple of the distance of at least 8
 *   becomes valid, then continue with words at that distance. Without the
 *   slack (the last few bytes of the buffer) it is copied byte by byte.
 *
 * Every failure is -1 through DECODE_CHECK. After a failure, and beyond the
 * returned length, the output buffer may hold scratch bytes; nothing is ever
 * written outside it.
 */
#include "lzxpress.h"
#include "codec_common.h"
#include "lzxpress_internal.h"

namespace {

/* Input bytes needed before a field of n bytes is read. */
#define NEED_INPUT(n) DECODE_CHECK(size_t(in_end - in_next) >= (n))

/*
 * Flag bits: the word sits in bits 63..32 over a sentinel in bit 31. After k
 * items the sentinel is in bit 31 + k, so the number of leading zeros never
 * exceeds the 32 - k unread bits, and the value is exactly FLAGS_SPENT once
 * all 32 bits are used.
 */
constexpr uint64_t FLAGS_SENTINEL = uint64_t(1) << 31;
constexpr uint64_t FLAGS_SPENT = FLAGS_SENTINEL << LZXPRESS_GROUP_ITEMS;

/* A literal run is at most one group; one move of this size copies any run. */
constexpr size_t LITERAL_MOVE = LZXPRESS_GROUP_ITEMS;

/*
 * Matches are copied 8 bytes at a time. At distances of 8 or more the first
 * two words are copied whatever the length, which covers most matches (3..16
 * bytes) without a loop; later words pass the end by up to 7 bytes. So a
 * wide copy needs MATCH_SLACK bytes of room after the match.
 */
constexpr size_t MATCH_SLACK = 2 * COPY_WORD;

/*
 * For a distance d of 2..7: the smallest multiple of d that is at least 8.
 * Once WIDE_DISTANCE[d] - d bytes of the match exist, the output from the
 * match source on repeats with period d for WIDE_DISTANCE[d] bytes, so words
 * may then be copied from that distance.
 */
constexpr uint8_t WIDE_DISTANCE[COPY_WORD] = {0, 0, 8, 9, 8, 10, 12, 14};

/*
 * Appends a match already checked against the output: distance <= bytes
 * produced, length <= room left.
 */
inline void copy_match(uint8_t *out_next, size_t distance, size_t length, const uint8_t *out_end) {
    uint8_t *const end = out_next + length;
    const uint8_t *src = out_next - distance;

    if (UNLIKELY(size_t(out_end - end) < MATCH_SLACK)) {
        while (out_next < end)
            *out_next++ = *src++;
        return;
    }
    if (LIKELY(distance >= COPY_WORD)) {
        /* Each word's source lies at least 8 bytes back, so it is complete
         * before it is read; the slack covers what passes the end. */
        copy_word(out_next, src);
        copy_word(out_next + COPY_WORD, src + COPY_WORD);
        out_next += 2 * COPY_WORD;
        src += 2 * COPY_WORD;
    } else if (distance == 1) {
        memset(out_next, *src, length);
        return;
    } else {
        const size_t wide = WIDE_DISTANCE[distance];
        for (size_t i = distance; i < wide && out_next < end; i++)
            *out_next++ = *src++;
        src = out_next - wide;
    }
    while (out_next < end) {
        copy_word(out_next, src);
        out_next += COPY_WORD;
        src += COPY_WORD;
    }
}

} // namespace

extern "C" ssize_t lzxpress_decompress(const uint8_t *input, size_t input_size, uint8_t *output,
                                       size_t output_capacity) {
    if (input_size == 0) return 0;

    const uint8_t *in_next = input;
    const uint8_t *const in_end = input + input_size;
    uint8_t *out_next = output;
    uint8_t *const out_end = output + output_capacity;
    const uint8_t *nibble_byte = nullptr; /* opened, high half unclaimed */
    uint64_t flags = FLAGS_SPENT;

    for (;;) {
        if (flags == FLAGS_SPENT) {
            NEED_INPUT(4);
            flags = uint64_t(load_le32(in_next)) << 32 | FLAGS_SENTINEL;
            in_next += 4;
            if (in_next == in_end) return out_next - output;
        }

        if (!(flags >> 63)) {
            /* Literals one at a time would fail on a full output and stop after
             * the one that fills the output or spends the input. */
            const size_t run = __builtin_clzll(flags);
            const size_t in_left = in_end - in_next;
            const size_t out_left = out_end - out_next;
            DECODE_CHECK(in_left != 0 && out_left != 0);
            if (LIKELY(in_left >= LITERAL_MOVE && out_left >= LITERAL_MOVE)) {
                memcpy(out_next, in_next, LITERAL_MOVE);
            } else {
                const size_t room = in_left < out_left ? in_left : out_left;
                if (run >= room) {
                    memcpy(out_next, in_next, room);
                    return out_next + room - output;
                }
                memcpy(out_next, in_next, run);
            }
            /* With 32 bytes left on both sides the run can at most reach an
             * end, never pass it. */
            in_next += run;
            out_next += run;
            flags <<= run;
            if (in_next == in_end || out_next == out_end) return out_next - output;
            continue;
        }
        flags <<= 1;

        NEED_INPUT(2);
        const uint32_t field = load_le16(in_next);
        in_next += 2;
        const size_t distance = (field >> LZXPRESS_DISTANCE_SHIFT) + 1;
        size_t length = field & LZXPRESS_LONG_CODE;
        if (length == LZXPRESS_LONG_CODE) {
            unsigned nibble;
            if (nibble_byte) {
                nibble = *nibble_byte >> 4;
                nibble_byte = nullptr;
            } else {
                NEED_INPUT(1);
                nibble_byte = in_next++;
                nibble = *nibble_byte & 0xF;
            }
            length = LZXPRESS_NIBBLE_BASE - LZXPRESS_MIN_MATCH + nibble;
            if (nibble == LZXPRESS_LONG_NIBBLE) {
                NEED_INPUT(1);
                const unsigned extra = *in_next++;
                length = LZXPRESS_EXTRA_BASE - LZXPRESS_MIN_MATCH + extra;
                if (extra == LZXPRESS_LONG_EXTRA) {
                    NEED_INPUT(2);
                    uint32_t value = load_le16(in_next);
                    in_next += 2;
                    if (value == 0) {
                        NEED_INPUT(4);
                        value = load_le32(in_next);
                        in_next += 4;
                    }
                    /* The upper limit keeps value + 3 within 32 bits, so the
                     * length cannot wrap even where size_t is 32 bits. */
                    DECODE_CHECK(value >= LZXPRESS_MIN_WIDE_VALUE &&
                                 value <= LZXPRESS_MAX_WIDE_VALUE);
                    length = value;
                }
            }
        }
        length += LZXPRESS_MIN_MATCH;

        DECODE_CHECK(distance <= size_t(out_next - output));
        DECODE_CHECK(length <= size_t(out_end - out_next));
        copy_match(out_next, distance, length, out_end);
        out_next += length;
        if (out_next == out_end || in_next == in_end) return out_next - output;
    }
}
