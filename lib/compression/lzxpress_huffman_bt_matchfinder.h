/*
 * Binary-tree match finder of the near-optimal LZ77+Huffman levels.
 *
 * The positions with the same four-byte hash form a binary search tree
 * ordered by the bytes that follow them; the newest position is the root
 * (head table) and every position has two child links, held in an array of
 * 2 x 65536 entries indexed by the position's low 16 bits. Inserting the
 * current position walks down from the old root, turning towards the
 * current position's bytes at each node: every node walked is a candidate,
 * and the nodes come roughly in the order of their length, so a short walk
 * finds what a long hash chain would. The walk splits the old tree into the
 * parts below and above the current position and hangs them under it; a
 * node that agrees on nice_length bytes is replaced by the current position
 * (its children become the current position's).
 *
 * Positions, the empty value 0 and the window follow the hash chains
 * (lzxpress_huffman_hc_matchfinder.h): entries hold position +
 * HC_POSITION_BIAS, a node out of reach ends the walk, and a node within
 * reach has its child links intact. Every candidate is measured from its
 * first byte: a replaced node or a length cut at the block's end can spoil
 * the tree's order, which then costs matches but never gives a wrong one.
 * (Skipping the bytes the nearest smaller and greater nodes share, as an
 * exact tree would allow, saves little: most candidates differ within the
 * first 8-byte word.)
 */
#ifndef LZXPRESS_HUFFMAN_BT_MATCHFINDER_H
#define LZXPRESS_HUFFMAN_BT_MATCHFINDER_H

#include "lzxpress_huffman_hc_matchfinder.h"

struct bt_matchfinder {
    uint32_t *head;     /* 1 << hash_bits roots, 0 when empty */
    uint32_t *head3;    /* 1 << HC_HASH3_BITS newest positions per three-byte hash */
    uint32_t *children; /* 2 * HC_WINDOW: smaller, then greater */
    unsigned hash_shift;
};

static inline void bt_init(struct bt_matchfinder *f, uint32_t *head, uint32_t *head3,
                           uint32_t *children, unsigned hash_bits) {
    f->head = head;
    f->head3 = head3;
    f->children = children;
    f->hash_shift = 32 - hash_bits;
    hc_clear_heads(head, head3, hash_bits);
}

/*
 * Inserts pos into its tree, visiting at most depth nodes, and reports
 * through found(length, distance) the newest position with the same three
 * bytes, then every node longer than any before it.
 * Returns the longest match (length 0 for none). Without EXTEND a match is
 * measured up to nice_length only.
 * Requires: 3 <= max_length <= bytes readable at in + pos; HC_HASH_BYTES
 * readable at in + pos.
 */
template <bool EXTEND, typename Found>
__attribute__((always_inline)) static inline struct hc_match
bt_search(struct bt_matchfinder *f, const uint8_t *in, size_t pos, uint32_t max_length,
          uint32_t nice_length, unsigned depth, Found found) {
    const uint8_t *const cur = in + pos;
    const uint32_t bytes4 = load_le32(cur);
    const uint32_t h = hc_hash_bits(bytes4, f->hash_shift);
    const uint32_t h3 = hc_hash3(bytes4);
    const uint32_t here = static_cast<uint32_t>(pos) + HC_POSITION_BIAS;
    uint32_t node = f->head[h];
    const uint32_t candidate3 = f->head3[h3];
    f->head[h] = here;
    f->head3[h3] = here;
    if (nice_length > max_length) nice_length = max_length;

    struct hc_match best = {0, 0};
    const uint32_t distance3 = here - candidate3;
    if (distance3 - 1 < HC_MAX_DISTANCE &&
        (load_le32(cur - distance3) & 0xFFFFFF) == (bytes4 & 0xFFFFFF)) {
        const uint32_t length = HC_MIN_MATCH + static_cast<uint32_t>(match_length(
                                                   cur + HC_MIN_MATCH, cur - distance3 + HC_MIN_MATCH,
                                                   nice_length - HC_MIN_MATCH));
        best = {length, distance3};
        found(length, distance3);
    }

    uint32_t *pending_smaller = &f->children[2 * (pos & HC_WINDOW_MASK)];
    uint32_t *pending_greater = pending_smaller + 1;
    /* Tree nodes must be longer than 3, and than the 3-byte table's match, to count. */
    uint32_t longest = best.length > HC_MIN_MATCH ? best.length : HC_MIN_MATCH;
    for (;;) {
        const uint32_t distance = here - node;
        if (distance - 1 >= HC_MAX_DISTANCE || depth-- == 0) break;
        const uint8_t *const m = cur - distance;
        uint32_t *const links = &f->children[2 * (node & HC_WINDOW_MASK)];
        /*
         * Measured up to nice_length: a walk through a long run would
         * otherwise measure the whole run at every node. A node that gets
         * there ends the walk, and only it is measured on (when EXTEND),
         * once per position.
         */
        uint32_t length = static_cast<uint32_t>(match_length(cur, m, nice_length));
        if (length >= nice_length) {
            if (EXTEND)
                length += static_cast<uint32_t>(
                    match_length(cur + length, m + length, max_length - length));
            if (length > longest) {
                best = {length, distance};
                found(length, distance);
            }
            *pending_smaller = links[0];
            *pending_greater = links[1];
            return best;
        }
        if (length > longest) {
            longest = length;
            best = {length, distance};
            found(length, distance);
        }
        /* length < nice_length <= max_length: both bytes are readable. */
        if (m[length] < cur[length]) {
            *pending_smaller = node;
            pending_smaller = &links[1];
            node = links[1];
        } else {
            *pending_greater = node;
            pending_greater = &links[0];
            node = links[0];
        }
    }
    *pending_smaller = 0;
    *pending_greater = 0;
    return best;
}

#endif
