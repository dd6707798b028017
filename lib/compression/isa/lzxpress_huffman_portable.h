/*
 * The portable versions of the LZ77+Huffman codec's instruction-set-specific
 * steps (lzxpress_huffman_isa.h lists them): plain C++, any byte order and
 * word size. Include through lzxpress_huffman_isa.h only.
 */
#ifndef LZXPRESS_HUFFMAN_PORTABLE_H
#define LZXPRESS_HUFFMAN_PORTABLE_H

namespace lzxhuff_isa {

#define LZXHUFF_ISA_NAME "portable"

/* The bucket at h, which does not wrap: the same as lzxhuff_scan_bucket. */
static inline struct lzxhuff_bucket_scan scan_whole_bucket(const uint16_t *table, uint32_t h) {
    unsigned filled = LZXHUFF_BUCKET_SLOTS;
    uint32_t slot = h;
    uint16_t least = table[h];
    if (least == LZXHUFF_EMPTY_SLOT) filled = 0;
    for (unsigned k = 1; k < LZXHUFF_BUCKET_SLOTS; k++) {
        const uint16_t v = table[h + k];
        if (v == LZXHUFF_EMPTY_SLOT && filled == LZXHUFF_BUCKET_SLOTS) filled = k;
        const bool older = v < least;
        least = older ? v : least;
        slot = older ? h + k : slot;
    }
    return {filled, slot};
}

/* The first `filled` slots of the bucket at h whose tags equal tag, one bit each. */
static inline unsigned tagged_slots(const uint16_t *tags, uint32_t h, uint32_t tag,
                                    unsigned filled) {
    unsigned same = 0;
    for (unsigned k = 0; k < LZXHUFF_BUCKET_SLOTS; k++)
        same |= unsigned(tags[h + k] == tag) << k;
    return same & ((1u << filled) - 1);
}

/* Takes none at once: the caller hashes every position one by one. */
static inline size_t hash_positions_wide(const uint8_t *, size_t, size_t, uint16_t *) {
    return 0;
}

/* Shifts and masks: the words of two little-endian 32-bit loads, swapped. */
static inline uint64_t load_words_msb_first(const uint8_t *p) {
    uint64_t v = uint64_t(load_le32(p)) | uint64_t(load_le32(p + 4)) << 32;
    v = v << 32 | v >> 32;
    return (v & 0x0000FFFF0000FFFFull) << 16 | ((v >> 16) & 0x0000FFFF0000FFFFull);
}

} // namespace lzxhuff_isa

#endif
