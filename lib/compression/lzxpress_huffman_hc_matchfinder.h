/*
 * Hash-chain match finder of the greedy and lazy LZ77+Huffman compression
 * levels; its constants and position scheme serve the binary trees too.
 *
 * A match reaches back at most 65535 bytes (the largest distance the 15
 * distance bits express), across block boundaries, so the finder covers the
 * whole input at once: a head table maps a hash of the four bytes at a
 * position to the newest position with that hash, and a chain array of
 * 65536 entries, indexed by the position's low 16 bits, links each inserted
 * position to the one inserted before it with the same hash. Chains of four
 * bytes hold far fewer candidates that end after three bytes than chains of
 * three would (on the corpus: the same sizes with a third of the depth); a
 * table of the newest position per three-byte hash, without chains, gives
 * the 3-byte matches.
 *
 * Entries hold position + POSITION_BIAS, so that 0 (the state of a fresh head
 * table) lies farther back than any reachable distance and needs no test of
 * its own. A chain entry is overwritten only when the position 65536 later is
 * inserted; any entry a search still reaches lies within 65535 bytes of the
 * current position, so the position that would overwrite it lies ahead of the
 * current one and the entry is intact. Walking stops at the first entry out of
 * reach; entries along a chain only get older.
 *
 * Positions are searched and inserted only while four bytes can be read
 * there (the hash loads a 32-bit word and keeps three bytes of it).
 */
#ifndef LZXPRESS_HUFFMAN_HC_MATCHFINDER_H
#define LZXPRESS_HUFFMAN_HC_MATCHFINDER_H

#include <stddef.h>
#include <stdint.h>

#include "codec_common.h"

/* Farthest match source: the largest distance 2^15 + (2^15 - 1). */
#define HC_MAX_DISTANCE 65535u
/* Chain entries: one per position of a 64 KiB window. */
#define HC_WINDOW 65536u
#define HC_WINDOW_MASK (HC_WINDOW - 1)
/* Added to stored positions: 0 is never within reach. */
#define HC_POSITION_BIAS HC_WINDOW
/* Bytes readable at a position for it to be hashed. */
#define HC_HASH_BYTES 4u
/* Shortest match the format codes. */
#define HC_MIN_MATCH 3u

static_assert(HC_POSITION_BIAS > HC_MAX_DISTANCE, "an empty slot is out of reach");
static_assert(HC_WINDOW > HC_MAX_DISTANCE, "reachable chain entries are intact");
static_assert(0x7FFFFFFFu + HC_POSITION_BIAS <= 0xFFFFFFFFu, "biased positions fit 32 bits");

/* Entries of the table of three-byte hashes. */
#define HC_HASH3_BITS 14u

struct hc_matchfinder {
    uint32_t *head;  /* 1 << hash_bits entries, 0 when empty */
    uint32_t *head3; /* 1 << HC_HASH3_BITS entries, 0 when empty */
    uint32_t *chain; /* HC_WINDOW entries, written before they are read */
    unsigned hash_shift;
    uint32_t max_distance3; /* farthest 3-byte match reported */
};

/* A match found at a position: length 0 for none. */
struct hc_match {
    uint32_t length;
    uint32_t distance;
};

/* Empties the head tables both finders keep: no position has been entered. */
static inline void hc_clear_heads(uint32_t *head, uint32_t *head3, unsigned hash_bits) {
    memset(head, 0, sizeof(head[0]) << hash_bits);
    memset(head3, 0, sizeof(head3[0]) << HC_HASH3_BITS);
}

/*
 * max_distance3: the farthest 3-byte match hc_search reports (a parse that
 * prices matches finds far ones not worth their distance bits, and the
 * check costs a load into the window); HC_MAX_DISTANCE for all.
 */
static inline void hc_init(struct hc_matchfinder *f, uint32_t *head, uint32_t *head3,
                           uint32_t *chain, unsigned hash_bits,
                           uint32_t max_distance3 = HC_MAX_DISTANCE) {
    f->head = head;
    f->head3 = head3;
    f->chain = chain;
    f->hash_shift = 32 - hash_bits;
    f->max_distance3 = max_distance3 < HC_MAX_DISTANCE ? max_distance3 : HC_MAX_DISTANCE;
    hc_clear_heads(head, head3, hash_bits);
}

/* Multiplicative hashes of the four bytes at p, and of the first three. */
/* The head table's index of four bytes, for a table of 32 - hash_shift bits. */
static inline uint32_t hc_hash_bits(uint32_t bytes4, unsigned hash_shift) {
    return (bytes4 * 0x9E3779B1u) >> hash_shift;
}

static inline uint32_t hc_hash(const struct hc_matchfinder *f, uint32_t bytes4) {
    return hc_hash_bits(bytes4, f->hash_shift);
}

static inline uint32_t hc_hash3(uint32_t bytes4) {
    return ((bytes4 << 8) * 0x9E3779B1u) >> (32 - HC_HASH3_BITS);
}

/*
 * Links pos into its chain.
 * Requires: HC_HASH_BYTES readable at in + pos.
 */
static inline void hc_insert(struct hc_matchfinder *f, const uint8_t *in, size_t pos) {
    const uint32_t bytes4 = load_le32(in + pos);
    const uint32_t h = hc_hash(f, bytes4);
    const uint32_t here = static_cast<uint32_t>(pos) + HC_POSITION_BIAS;
    f->chain[pos & HC_WINDOW_MASK] = f->head[h];
    f->head[h] = here;
    f->head3[hc_hash3(bytes4)] = here;
}

/*
 * Inserts pos and walks its chain, at most depth candidates, calling
 * found(length, distance) for every candidate longer than any before it
 * (so the lengths increase and each is reached at its nearest distance).
 * Stops once a candidate reaches nice_length. Returns the longest match.
 * Requires: 3 <= max_length <= bytes readable at in + pos; HC_HASH_BYTES
 * readable at in + pos.
 */
template <typename Found>
__attribute__((always_inline)) static inline struct hc_match hc_search(struct hc_matchfinder *f, const uint8_t *in, size_t pos,
                                        uint32_t max_length, uint32_t nice_length, unsigned depth,
                                        Found found) {
    const uint8_t *const cur = in + pos;
    const uint32_t bytes4 = load_le32(cur);
    const uint32_t h = hc_hash(f, bytes4);
    const uint32_t h3 = hc_hash3(bytes4);
    const uint32_t here = static_cast<uint32_t>(pos) + HC_POSITION_BIAS;
    uint32_t candidate = f->head[h];
    const uint32_t candidate3 = f->head3[h3];
    f->head[h] = here;
    f->head3[h3] = here;
    f->chain[pos & HC_WINDOW_MASK] = candidate;
    if (nice_length > max_length) nice_length = max_length;

    /*
     * The newest position with the same three bytes, if nearer than every
     * longer match, is reported first: the shortest lengths then go at its
     * distance.
     */
    const uint32_t distance3 = here - candidate3;
    bool three_pending = distance3 - 1 < f->max_distance3 &&
                         (load_le32(cur - distance3) & 0xFFFFFF) == (bytes4 & 0xFFFFFF);

    /* Chain candidates must be longer than 3: they agree on four bytes. */
    struct hc_match best = {HC_MIN_MATCH, 0};
    if (max_length < 4) depth = 0;
    for (; depth != 0; depth--) {
        const uint32_t distance = here - candidate;
        if (distance - 1 >= HC_MAX_DISTANCE) break;
        const uint8_t *const m = cur - distance;
        /*
         * A longer match agrees on the four bytes that end one past the best
         * length: one load rejects most candidates (best.length >= 3 and
         * best.length < max_length, so those bytes are readable at both).
         */
        if (load_le32(m + best.length - 3) == load_le32(cur + best.length - 3) &&
            load_le32(m) == bytes4) {
            const uint32_t length =
                4 + static_cast<uint32_t>(match_length(cur + 4, m + 4, max_length - 4));
            if (length > best.length) {
                if (three_pending && distance3 < distance) found(HC_MIN_MATCH, distance3);
                three_pending = false;
                best.length = length;
                best.distance = distance;
                found(length, distance);
                if (length >= nice_length) break;
            }
        }
        candidate = f->chain[candidate & HC_WINDOW_MASK];
    }
    if (best.distance != 0) return best;
    /* No four bytes in reach: three, at the newest position with their hash. */
    if (three_pending) {
        best.length = HC_MIN_MATCH;
        best.distance = distance3;
        found(best.length, distance3);
        return best;
    }
    best.length = 0;
    return best;
}

static inline void hc_no_report(uint32_t, uint32_t) {}

#endif
