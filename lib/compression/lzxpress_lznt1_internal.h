/*
 * Internals of the LZNT1 codec shared by its two source files and its tests:
 * the format's facts, written once.
 *
 * - A stream is a run of chunks. A chunk opens with a 16-bit little-endian
 *   header: bits 0-11 the body size - 1, bits 12-14 the signature 3, bit 15
 *   set for a compressed body. A header of 0x0000 ends the stream.
 * - A chunk stands for at most 4096 bytes of output and no copy reaches
 *   into an earlier chunk.
 * - A compressed body is a run of groups: a flag byte, then up to 8 items,
 *   bit 0 first; a clear bit is a literal byte, a set bit a 16-bit
 *   little-endian copy token. The body may end inside a group.
 * - A token's split depends on pos, the bytes its chunk has produced before
 *   it: the displacement takes d bits at the top, d the smallest value of at
 *   least 4 with 2^d >= pos, and the length the 16 - d bits below.
 *   displacement = field + 1 (1..pos), length = field + 3.
 */
#ifndef LZXPRESS_LZNT1_INTERNAL_H
#define LZXPRESS_LZNT1_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "codec_common.h"

constexpr size_t LZNT1_CHUNK_SIZE = 4096;
constexpr size_t LZNT1_HEADER_BYTES = 2;
constexpr size_t LZNT1_TOKEN_BYTES = 2;

constexpr uint32_t LZNT1_BODY_SIZE_MASK = 0x0FFF;
constexpr uint32_t LZNT1_SIGNATURE_MASK = 0x7000;
constexpr uint32_t LZNT1_SIGNATURE = 0x3000;
constexpr uint32_t LZNT1_COMPRESSED = 0x8000;
static_assert(LZNT1_BODY_SIZE_MASK + 1 == LZNT1_CHUNK_SIZE,
              "a stored body of a whole chunk fits the size field");

/* The header of a stored 4096-byte chunk, the form of incompressible data. */
constexpr uint32_t LZNT1_STORED_FULL_HEADER = LZNT1_SIGNATURE | (LZNT1_CHUNK_SIZE - 1); /* 0x3FFF */

/* A group: one flag byte, then up to 8 items. */
constexpr unsigned LZNT1_GROUP_ITEMS = 8;

constexpr size_t LZNT1_MIN_MATCH = 3;
constexpr unsigned LZNT1_MIN_DISPLACEMENT_BITS = 4;
constexpr unsigned LZNT1_MAX_DISPLACEMENT_BITS = 12;
static_assert(size_t(1) << LZNT1_MAX_DISPLACEMENT_BITS == LZNT1_CHUNK_SIZE,
              "the widest displacement reaches a whole chunk back");

/*
 * The displacement bits of a token at pos (1..4096) bytes into its chunk:
 * 4 up to pos 16, 5 up to 32, ..., 12 above 2048. pos 0 (no token may
 * stand there) gives 12, so that shifts stay defined; its displacement then
 * fails the check against pos.
 */
static inline unsigned lznt1_displacement_bits(size_t pos) {
    const uint32_t below = uint32_t(pos - 1) & (LZNT1_CHUNK_SIZE - 1);
    return 32 - unsigned(__builtin_clz(below | ((1u << LZNT1_MIN_DISPLACEMENT_BITS) - 1)));
}

/* The length bits below the displacement. */
static inline unsigned lznt1_length_bits(size_t pos) {
    return 16 - lznt1_displacement_bits(pos);
}

/* The longest copy a token at pos can stand for: 4098 at pos 1..16, 18 above 2048. */
static inline size_t lznt1_max_match(size_t pos) {
    return (size_t(1) << lznt1_length_bits(pos)) - 1 + LZNT1_MIN_MATCH;
}

/* The token of a copy at pos. Requires: 1 <= displacement <= pos, 3 <= length <= lznt1_max_match(pos). */
static inline uint32_t lznt1_token(size_t pos, size_t displacement, size_t length) {
    return uint32_t(displacement - 1) << lznt1_length_bits(pos) | uint32_t(length - LZNT1_MIN_MATCH);
}

/* A chunk header for a body of body_size (1..4096) bytes. */
static inline uint32_t lznt1_header(size_t body_size, bool compressed) {
    return (compressed ? LZNT1_COMPRESSED : 0) | LZNT1_SIGNATURE | uint32_t(body_size - 1);
}

/*
 * The decoder with what salvage reports: the leading output bytes that are
 * correct and the input bytes read up to there. lzxpress_lznt1_decompress
 * and lzxpress_lznt1_decompress_salvage both call it.
 */
ssize_t lznt1_decode(const uint8_t *input, size_t input_size, uint8_t *output,
                     size_t output_capacity, size_t *good_size, size_t *input_used);

#endif
