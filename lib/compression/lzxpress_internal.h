/*
 * Internals of the plain LZ77 codec shared by its two source files and its
 * tests: the format's constants, the compressor's position hash and the
 * little-endian field access both directions use.
 */
#ifndef LZXPRESS_INTERNAL_H
#define LZXPRESS_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* A match field holds distance - 1 in its top 13 bits and a 3-bit length code. */
constexpr unsigned LZXPRESS_DISTANCE_SHIFT = 3;
constexpr size_t LZXPRESS_MAX_DISTANCE = 8192;
static_assert(((LZXPRESS_MAX_DISTANCE - 1) << LZXPRESS_DISTANCE_SHIFT) <= 0xFFFF,
              "every distance fits the 16-bit match field");

constexpr size_t LZXPRESS_MIN_MATCH = 3;
/* Length code 7 means "look at the nibble"; nibble 15 means "read the extra byte";
 * extra byte 255 means "read the 16-bit length". */
constexpr unsigned LZXPRESS_LONG_CODE = 7;
constexpr unsigned LZXPRESS_LONG_NIBBLE = 15;
constexpr unsigned LZXPRESS_LONG_EXTRA = 255;
/* The shortest length each form holds: code, nibble, extra byte, 16/32-bit value. */
constexpr size_t LZXPRESS_NIBBLE_BASE = LZXPRESS_MIN_MATCH + LZXPRESS_LONG_CODE;    /* 10 */
constexpr size_t LZXPRESS_EXTRA_BASE = LZXPRESS_NIBBLE_BASE + LZXPRESS_LONG_NIBBLE; /* 25 */
constexpr size_t LZXPRESS_WIDE_BASE = LZXPRESS_EXTRA_BASE + LZXPRESS_LONG_EXTRA;    /* 280 */
/* A 16-bit or 32-bit length is stored as length - 3. Lengths below 25 never
 * take these forms, so values 0..21 (a 16-bit 0 selecting the 32-bit form)
 * are invalid; the largest 32-bit value keeps the length within 32 bits. */
constexpr uint32_t LZXPRESS_MIN_WIDE_VALUE = LZXPRESS_EXTRA_BASE - LZXPRESS_MIN_MATCH; /* 22 */
constexpr uint32_t LZXPRESS_MAX_WIDE_VALUE = 0xFFFFFFFFu - LZXPRESS_MIN_MATCH;
/* The compressor writes the 16-bit form at most: 0xFFFF + 3. */
constexpr size_t LZXPRESS_MAX_MATCH = 0xFFFF + LZXPRESS_MIN_MATCH;

/* A flag word announces 32 items, the first in its most significant bit. */
constexpr unsigned LZXPRESS_GROUP_ITEMS = 32;

/* The compressor's position table: 4096 entries indexed by a 12-bit hash. */
constexpr unsigned LZXPRESS_HASH_BITS = 12;
constexpr size_t LZXPRESS_HASH_SIZE = size_t(1) << LZXPRESS_HASH_BITS;

/*
 * The 12-bit hash of the three bytes at p. Its exact value decides which
 * earlier positions the compressor finds, so it fixes the output bytes.
 * Requires: p readable for 3 bytes.
 */
static inline uint32_t lzxpress_hash(const uint8_t *p) {
    const uint32_t b0 = p[0], b1 = p[1] ^ 0x2E, b2 = p[2] ^ 0x55;
    return ((b0 + 0xCAB) ^ (b1 + b2) ^ ((b0 + b1) << 8) ^ ((b2 - b0) << 5)) &
           (LZXPRESS_HASH_SIZE - 1);
}

static inline uint16_t lzxpress_load16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}

static inline uint32_t lzxpress_load32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static inline void lzxpress_store16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

static inline void lzxpress_store32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

#endif
