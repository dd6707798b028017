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
 * Shape of the loop (lzxpress_decompress_impl.h): a fast loop away from the
 * ends of both buffers takes one literal run and one match per pass with
 * fixed-size moves; a careful loop near the ends takes one item per turn.
 *
 * - The unread flag bits sit at the top of a 64-bit word over a sentinel 1
 *   bit, so counting leading zeros gives the run of literals announced next
 *   without ever counting past the group.
 * - Most runs and matches take one 16-byte move each (CHUNK), and the fast
 *   loop's speed follows the instructions it runs per pass.
 * - A match is checked against the bytes produced (until there are
 *   LZXPRESS_MAX_DISTANCE of them) and the room left before anything is
 *   copied. Outside the fast loop's common cases, with MATCH_SLACK bytes of
 *   room beyond its end, it is copied 16 bytes at a time from 16 or more
 *   back, else 8 at a time; distance 1 is a fill; distances
 *   2..7 first copy a few single bytes so that a multiple of the distance of
 *   at least 8 becomes valid, then continue with words at that distance.
 *   Without the slack (the last few bytes of the buffer) it is copied byte
 *   by byte.
 * - Counting zeros and shifting by a variable amount cost several
 *   instructions each on x86 without LZCNT and BMI2. The loop is therefore
 *   built twice, and each call takes the build for its processor; both
 *   builds compute exactly the same.
 *
 * Every failure is -1 through DECODE_CHECK. After a failure, and beyond the
 * returned length, the output buffer may hold scratch bytes; nothing is ever
 * written outside it.
 */
#include "codec_common.h"
#include "lzxpress.h"
#include "lzxpress_internal.h"

namespace {

/* Input bytes needed before a field of n bytes is read. */
#define NEED_INPUT(n) DECODE_CHECK(size_t(in_end - in_next) >= (n))

constexpr size_t FLAG_WORD_BYTES = 4;

/*
 * Flag bits: the word sits in bits 63..32 over a sentinel in bit 31. After k
 * items the sentinel is in bit 31 + k, so the number of leading zeros never
 * exceeds the 32 - k unread bits, and the value is exactly FLAGS_SPENT once
 * all 32 bits are used.
 */
constexpr uint64_t FLAGS_SENTINEL = uint64_t(1) << 31;
constexpr uint64_t FLAGS_SPENT = FLAGS_SENTINEL << LZXPRESS_GROUP_ITEMS;

/*
 * The fast loop moves 16 bytes at a time: one move of a literal run of up to
 * 16 bytes (most runs), a second one for longer runs; one move for a match
 * of code length (3..9), two for one of nibble length (10..24). A move
 * whose source lies at least CHUNK bytes back never reads what it writes.
 * Bytes moved past the item's end are rewritten by the items after it.
 */
constexpr size_t CHUNK = 16;
static_assert(2 * CHUNK >= LZXPRESS_GROUP_ITEMS, "two moves take any literal run");
static_assert(CHUNK >= LZXPRESS_NIBBLE_BASE - 1, "one move takes a code-length match");
static_assert(2 * CHUNK >= LZXPRESS_EXTRA_BASE - 1, "two take a nibble-length match");

/*
 * The fast loop's margins. A pass takes at most 32 literals, moving 2 * CHUNK
 * bytes from the input; after a run of 32 it reads a flag word, otherwise a
 * match item of at most LONGEST_MATCH_ITEM bytes (field, nibble byte, extra
 * byte, 16-bit and 32-bit lengths) from at most 31 bytes on. One byte more
 * keeps the input from running out within a pass, which would end the
 * stream. On the output side it writes 2 * CHUNK bytes of literals, then up
 * to three moves of a match from at most 31 bytes on, and advances by less
 * than that: the output cannot fill within a pass either, unless a longer
 * match, checked on its own, fills it.
 */
constexpr size_t LONGEST_MATCH_ITEM = 2 + 1 + 1 + 2 + 4;
constexpr size_t FAST_IN_MARGIN = LZXPRESS_GROUP_ITEMS - 1 + LONGEST_MATCH_ITEM + 1;
constexpr size_t FAST_OUT_MARGIN = LZXPRESS_GROUP_ITEMS - 1 + 3 * CHUNK + 1;

/*
 * The most output a fast-loop pass gives per input byte it reads: a match
 * with a held nibble and a short extra byte, 48 bytes for three. Longer
 * matches are checked on their own.
 */
constexpr size_t MAX_PASS_EXPANSION = 3 * CHUNK / 3;

/*
 * Extra bytes below this give lengths of up to three moves, which the fast
 * loop takes without the copy loop and its unpredictable end: most matches
 * that need an extra byte are that short.
 */
constexpr size_t SHORT_EXTRA_LIMIT = 3 * CHUNK - LZXPRESS_EXTRA_BASE + 1;
static_assert(LZXPRESS_GROUP_ITEMS + FLAG_WORD_BYTES < FAST_IN_MARGIN &&
                  2 * CHUNK <= FAST_IN_MARGIN,
              "a run of 32 and a flag word fit the input margin");

/*
 * Matches outside the fast loop's common cases are copied 16 or 8 bytes at
 * a time and may pass their end by up to 15 bytes; they need MATCH_SLACK
 * bytes of room after the match, else they go byte by byte.
 */
constexpr size_t MATCH_SLACK = CHUNK;

/*
 * For a distance d of 2..7: the smallest multiple of d that is at least 8.
 * Once WIDE_DISTANCE[d] - d bytes of the match exist, the output from the
 * match source on repeats with period d for WIDE_DISTANCE[d] bytes, so words
 * may then be copied from that distance.
 */
constexpr uint8_t WIDE_DISTANCE[COPY_WORD] = {0, 0, 8, 9, 8, 10, 12, 14};

/* The literals announced before the next match: 0..32 - items read. */
inline size_t literal_run(uint64_t flags) {
    return size_t(unsigned(__builtin_clzll(flags)));
}

/*
 * The pending nibble: 0 when no nibble byte is open, else NIBBLE_HELD with
 * the high half of the open byte, so that taking it needs no second load.
 */
constexpr unsigned NIBBLE_HELD = 0x10;

/*
 * The nibble of a length-code-7 match: the held high half, or else the low
 * half of a new byte at *in_next, whose high half is then held. The fast
 * loop's nibble is as unpredictable as the text, so the choice is made
 * without a branch. Requires: a readable byte at *in_next, even when a
 * nibble is held.
 */
inline unsigned take_nibble(const uint8_t **in_next, unsigned *held) {
    const unsigned byte = **in_next;
    const unsigned opened = *held / NIBBLE_HELD ^ 1; /* 1 when this match opens a byte */
    const unsigned mask = 0u - opened;
    const unsigned nibble = ((byte & mask) | *held) & 0xF;
    *held = (NIBBLE_HELD | byte >> 4) & mask;
    *in_next += opened;
    return nibble;
}

/*
 * Reads what nibble 15 asks for: the extra byte, and the 16-bit (or, when
 * that is 0, the 32-bit) length it may call for. Sets *length to the match
 * length - 3. False when the input ends inside them or a wide length is
 * invalid.
 */
inline bool read_extra_length(const uint8_t **in_pos, const uint8_t *in_end, size_t *length) {
    const uint8_t *in_next = *in_pos;
    if (in_next == in_end) return false;
    const unsigned extra = *in_next++;
    *length = LZXPRESS_EXTRA_BASE - LZXPRESS_MIN_MATCH + extra;
    if (extra == LZXPRESS_LONG_EXTRA) {
        if (size_t(in_end - in_next) < 2) return false;
        uint32_t value = load_le16(in_next);
        in_next += 2;
        if (value == 0) {
            if (size_t(in_end - in_next) < 4) return false;
            value = load_le32(in_next);
            in_next += 4;
        }
        /* The upper limit keeps value + 3 within 32 bits, so the length
         * cannot wrap even where size_t is 32 bits. */
        if (value < LZXPRESS_MIN_WIDE_VALUE || value > LZXPRESS_MAX_WIDE_VALUE) return false;
        *length = value;
    }
    *in_pos = in_next;
    return true;
}

inline void copy_chunk(uint8_t *dst, const uint8_t *src) {
    memcpy(dst, src, CHUNK);
}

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
    if (LIKELY(distance >= CHUNK)) {
        do {
            copy_chunk(out_next, src);
            out_next += CHUNK;
            src += CHUNK;
        } while (out_next < end);
        return;
    }
    if (distance == 1) {
        /* A fill in words, without calling out of the loop. */
        const uint64_t fill = *src * uint64_t(0x0101010101010101u);
        do {
            memcpy(out_next, &fill, COPY_WORD);
            out_next += COPY_WORD;
        } while (out_next < end);
        return;
    }
    if (distance < COPY_WORD) {
        const size_t wide = WIDE_DISTANCE[distance];
        for (size_t i = distance; i < wide; i++) {
            if (out_next == end) return;
            *out_next++ = *src++;
        }
        /* Now wide - distance bytes of the match exist, so this lies at the
         * match source or after it, inside the output. */
        src = out_next - wide;
    }
    /* Each word's source lies at least 8 bytes back, so it is complete
     * before it is read. */
    while (out_next < end) {
        copy_word(out_next, src);
        out_next += COPY_WORD;
        src += COPY_WORD;
    }
}

/* Where the fast loop leaves off and the careful loop takes over. */
struct decode_state {
    const uint8_t *in_next;
    uint8_t *out_next;
    uint64_t flags;
    unsigned held_nibble;
};


} // namespace

#define LZXPRESS_DECOMPRESS_FN lzxpress_decompress_portable
#define LZXPRESS_DECOMPRESS_FAST fast_loop_portable
#define LZXPRESS_DECOMPRESS_TARGET __attribute__((aligned(64)))
#include "lzxpress_decompress_impl.h"
#undef LZXPRESS_DECOMPRESS_FN
#undef LZXPRESS_DECOMPRESS_FAST
#undef LZXPRESS_DECOMPRESS_TARGET

#if LZXPRESS_DECOMPRESS_BMI2
#define LZXPRESS_DECOMPRESS_FN lzxpress_decompress_bmi2
#define LZXPRESS_DECOMPRESS_FAST fast_loop_bmi2
#define LZXPRESS_DECOMPRESS_TARGET __attribute__((target("bmi2,lzcnt"), aligned(64)))
#include "lzxpress_decompress_impl.h"
#undef LZXPRESS_DECOMPRESS_FN
#undef LZXPRESS_DECOMPRESS_FAST
#undef LZXPRESS_DECOMPRESS_TARGET
#endif

extern "C" ssize_t lzxpress_decompress(const uint8_t *input, size_t input_size, uint8_t *output,
                                       size_t output_capacity) {
    if (!buffers_usable(input, input_size, output, output_capacity)) return -1;
#if LZXPRESS_DECOMPRESS_BMI2
    if (lzxpress_decompress_bmi2_usable())
        return lzxpress_decompress_bmi2(input, input_size, output, output_capacity);
#endif
    return lzxpress_decompress_portable(input, input_size, output, output_capacity);
}

extern "C" ssize_t lzxpress_decompress_salvage(const uint8_t *input, size_t input_size,
                                               uint8_t *output, size_t output_capacity,
                                               size_t *good_size, size_t *input_used) {
    size_t unused_good, unused_input;
    if (good_size == nullptr) good_size = &unused_good;
    if (input_used == nullptr) input_used = &unused_input;
    *good_size = 0;
    *input_used = 0;
    if (!buffers_usable(input, input_size, output, output_capacity)) return -1;
    if (input_size == 0) return 0;
    /* One item per turn from the start: the careful loop, built here with
     * LZXPRESS_REACHED recording each point between items and after each
     * flag word, which the fast loop does not. */
    const uint8_t *in_next = input;
    const uint8_t *const in_end = input + input_size;
    uint8_t *out_next = output;
    uint8_t *const out_end = output + output_capacity;
    uint64_t flags = FLAGS_SPENT;
    unsigned held_nibble = 0;
    const uint8_t *good_in = input;
    uint8_t *good_out = output;
    const ssize_t result = [&]() -> ssize_t {
#define LZXPRESS_REACHED(in, out)                                                                  \
    do {                                                                                           \
        good_in = (in);                                                                            \
        good_out = (out);                                                                          \
    } while (0)
#include "lzxpress_decompress_careful.h"
#undef LZXPRESS_REACHED
    }();
    *good_size = size_t(good_out - output);
    *input_used = size_t(good_in - input);
    return result;
}
