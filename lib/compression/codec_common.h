/*
 * What both codecs share: branch hints, the decoders' failure check, the
 * entry points' check of the caller's buffers, the little-endian field
 * access of both formats (every multi-byte value is stored little-endian at
 * any byte offset), the 8-byte word copy of the match copiers, the
 * compressors' match-length measure and the three-byte hash both match
 * finders index their tables with.
 *
 * Loads and stores go through memcpy, which compilers turn into one
 * unaligned move; on a big-endian host a byte swap follows.
 */
#ifndef CODEC_COMMON_H
#define CODEC_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

/* Every validity test of a decoder: a failure gives -1 from one place. */
#define DECODE_CHECK(cond)                                                                         \
    do {                                                                                           \
        if (UNLIKELY(!(cond))) return -1;                                                          \
    } while (0)

/* A caller's buffer of no bytes may be null (it is empty); one of some bytes may not. */
static inline bool buffers_usable(const void *input, size_t input_size, const void *output,
                                  size_t output_capacity) {
    return (input != nullptr || input_size == 0) && (output != nullptr || output_capacity == 0);
}

#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define CODEC_LE16(v) __builtin_bswap16(v)
#define CODEC_LE32(v) __builtin_bswap32(v)
#define CODEC_LE64(v) __builtin_bswap64(v)
#else
#define CODEC_LE16(v) (v)
#define CODEC_LE32(v) (v)
#define CODEC_LE64(v) (v)
#endif

/* Widened to 32 bits, so that shifting the result never promotes to int. */
static inline uint32_t load_le16(const uint8_t *p) {
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return CODEC_LE16(v);
}

static inline uint32_t load_le32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return CODEC_LE32(v);
}

static inline uint64_t load_le64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return CODEC_LE64(v);
}

/* The three bytes at p, without reading p[3]. */
static inline uint32_t load_le24(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

static inline void store_le16(uint8_t *p, uint32_t v) {
    const uint16_t le = CODEC_LE16(uint16_t(v));
    memcpy(p, &le, sizeof le);
}

static inline void store_le32(uint8_t *p, uint32_t v) {
    const uint32_t le = CODEC_LE32(v);
    memcpy(p, &le, sizeof le);
}

/* Match copies move whole words; dst and src may overlap only from 8 bytes apart. */
constexpr size_t COPY_WORD = 8;

static inline void copy_word(uint8_t *dst, const uint8_t *src) {
    uint64_t v;
    memcpy(&v, src, sizeof v);
    memcpy(dst, &v, sizeof v);
}

/* Index of the first unequal byte of two little-endian 8-byte loads, given
 * their xor (not 0). The count goes through unsigned so that widening it
 * needs no sign extension. */
static inline size_t first_difference(uint64_t diff) {
    return size_t(unsigned(__builtin_ctzll(diff))) >> 3;
}

/* Number of equal leading bytes at a and b, at most max_length; a may
 * overlap b. Requires: a and b readable for max_length bytes. */
static inline size_t match_length(const uint8_t *a, const uint8_t *b, size_t max_length) {
    size_t length = 0;
    while (length + 8 <= max_length) {
        if (const uint64_t diff = load_le64(a + length) ^ load_le64(b + length))
            return length + first_difference(diff);
        length += 8;
    }
    while (length < max_length && a[length] == b[length])
        length++;
    return length;
}

/*
 * The hash of three bytes that both compressors index their position tables
 * with, before masking to the table's size (12 bits plain, 14 bits Huffman).
 * Its exact value decides which earlier positions are found, so it fixes the
 * output bytes. Unsigned wrap-around gives the low bits of the two's
 * complement sums.
 */
constexpr uint32_t HASH3_XOR1 = 0x2E, HASH3_XOR2 = 0x55, HASH3_ADD0 = 0xCAB;
constexpr unsigned HASH3_SHIFT01 = 8, HASH3_SHIFT20 = 5;
static inline uint32_t hash3(uint32_t b0, uint32_t b1, uint32_t b2) {
    b1 ^= HASH3_XOR1;
    b2 ^= HASH3_XOR2;
    return (b0 + HASH3_ADD0) ^ (b1 + b2) ^ ((b0 + b1) << HASH3_SHIFT01) ^ ((b2 - b0) << HASH3_SHIFT20);
}

#endif
