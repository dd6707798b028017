/*
 * The SSE2 versions of the LZ77+Huffman codec's instruction-set-specific
 * steps (lzxpress_huffman_isa.h lists them), for x86-64, where SSE2 is part
 * of the base instruction set. They give the results of the portable
 * versions in lzxpress_huffman_portable.h. Include through
 * lzxpress_huffman_isa.h only.
 */
#ifndef LZXPRESS_HUFFMAN_SSE2_H
#define LZXPRESS_HUFFMAN_SSE2_H

#include <emmintrin.h>

namespace lzxhuff_isa {

#define LZXHUFF_ISA_NAME "sse2"

/*
 * The bucket at h, which does not wrap, from one 8-slot load: the first
 * empty slot, and the first of the least values (empty slots hold 0, entries
 * position + 1, so that is the first empty slot, else the oldest entry).
 */
static inline struct lzxhuff_bucket_scan scan_whole_bucket(const uint16_t *table, uint32_t h) {
    const __m128i slots = _mm_loadu_si128(reinterpret_cast<const __m128i *>(table + h));
    const unsigned empty = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi16(slots, _mm_setzero_si128())));
    /* Signed minimum of flipped values is the unsigned one; slots 5-7,
     * outside the bucket, become copies of slot 4. */
    static_assert(LZXHUFF_BUCKET_SLOTS == 5, "slots 5-7 are copies of slot 4");
    __m128i x = _mm_xor_si128(slots, _mm_set1_epi16(static_cast<short>(0x8000)));
    x = _mm_shufflehi_epi16(x, 0);
    __m128i m = _mm_min_epi16(x, _mm_shuffle_epi32(x, 0x4E));
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, 0xB1));
    m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, 0xB1));
    m = _mm_shuffle_epi32(m, 0);
    const unsigned least = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(x, m)));
    return {static_cast<unsigned>(__builtin_ctz(empty | 1u << (2 * LZXHUFF_BUCKET_SLOTS))) / 2,
            h + static_cast<unsigned>(__builtin_ctz(least)) / 2};
}

/* The first `filled` slots of the bucket at h whose tags equal tag, one bit
 * each, from one compare of eight tags. */
static inline unsigned tagged_slots(const uint16_t *tags, uint32_t h, uint32_t tag,
                                    unsigned filled) {
    const __m128i bucket_tags = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tags + h));
    const __m128i same = _mm_cmpeq_epi16(bucket_tags, _mm_set1_epi16(static_cast<short>(tag)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(same, _mm_setzero_si128()))) &
           ((1u << filled) - 1);
}

/*
 * The hashes of positions 0.. of a block, 8 at a time while 16 bytes can be
 * read and positions below n remain (the hash's low 14 bits need only
 * 16-bit arithmetic: lzxhuff_hash3's terms, in 16-bit lanes). Up to 7
 * hashes past n are written. Returns the number of positions hashed.
 */
static inline size_t hash_positions_wide(const uint8_t *block, size_t n, size_t readable,
                                         uint16_t *hashes) {
    const __m128i zero = _mm_setzero_si128();
    size_t j = 0;
    for (; j < n && readable - j >= 16; j += 8) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + j));
        const __m128i b0 = _mm_unpacklo_epi8(bytes, zero);
        const __m128i b1 = _mm_xor_si128(_mm_unpacklo_epi8(_mm_srli_si128(bytes, 1), zero),
                                         _mm_set1_epi16(HASH3_XOR1));
        const __m128i b2 = _mm_xor_si128(_mm_unpacklo_epi8(_mm_srli_si128(bytes, 2), zero),
                                         _mm_set1_epi16(HASH3_XOR2));
        __m128i x = _mm_xor_si128(_mm_add_epi16(b0, _mm_set1_epi16(HASH3_ADD0)), _mm_add_epi16(b1, b2));
        x = _mm_xor_si128(x, _mm_slli_epi16(_mm_add_epi16(b0, b1), HASH3_SHIFT01));
        x = _mm_xor_si128(x, _mm_slli_epi16(_mm_sub_epi16(b2, b0), HASH3_SHIFT20));
        x = _mm_and_si128(x, _mm_set1_epi16(static_cast<short>(LZXHUFF_HASH_MASK)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(hashes + j), x);
    }
    return j;
}

/* One word shuffle of one 8-byte load. */
static inline uint64_t load_words_msb_first(const uint8_t *p) {
    const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    return uint64_t(_mm_cvtsi128_si64(_mm_shufflelo_epi16(words, 0x1B)));
}

} // namespace lzxhuff_isa

#endif
