/*
 * Internals of the plain LZ77 codec shared by its two source files and its
 * tests: the format's constants and the compressor's position hash.
 */
#ifndef LZXPRESS_INTERNAL_H
#define LZXPRESS_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "codec_common.h"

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
    return hash3(p[0], p[1], p[2]) & (LZXPRESS_HASH_SIZE - 1);
}

/*
 * The decoder's builds: portable, and on x86 one for processors with BMI2 and
 * LZCNT, chosen per call by lzxpress_decompress. Both give the same result
 * and the same output bytes; the tests and the fuzzers call each one
 * directly.
 */
ssize_t lzxpress_decompress_portable(const uint8_t *input, size_t input_size, uint8_t *output,
                                     size_t output_capacity);

#if (defined(__x86_64__) || defined(__i386__)) && !defined(COMPRESSION_FORCE_PORTABLE)
#define LZXPRESS_DECOMPRESS_BMI2 1
__attribute__((target("bmi2,lzcnt"))) ssize_t lzxpress_decompress_bmi2(const uint8_t *input,
                                                                       size_t input_size,
                                                                       uint8_t *output,
                                                                       size_t output_capacity);

#if defined(__clang__)
#include <cpuid.h>
/* clang 14 cannot ask libgcc's record about LZCNT, so the processor is
 * asked itself, once: BMI2 is bit 8 of EBX in leaf 7, LZCNT (ABM) bit 5 of
 * ECX in leaf 0x80000001. */
static inline bool lzxpress_decompress_bmi2_probe() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) || !(ebx & (1u << 8))) return false;
    return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5));
}
static inline bool lzxpress_decompress_bmi2_usable() {
    static const bool usable = lzxpress_decompress_bmi2_probe();
    return usable;
}
#else
/* Reads what libgcc found out about the processor at start-up. */
static inline bool lzxpress_decompress_bmi2_usable() {
    return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("lzcnt");
}
#endif
#else
#define LZXPRESS_DECOMPRESS_BMI2 0
#endif

#endif
