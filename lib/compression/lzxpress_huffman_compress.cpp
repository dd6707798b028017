/*
 * LZ77+Huffman compressor.
 *
 * A stream is a run of blocks. Each block is a 256-byte table of code lengths
 * (4 bits per symbol, 512 symbols) followed by a bitstream of 16-bit
 * little-endian words whose bits are read most significant first. Symbols
 * 0..255 are literal bytes; 256..511 are matches, whose low nibble is the
 * length code (length - 3, 15 meaning "extra length bytes follow") and whose
 * next nibble is the number k of distance bits: the distance is 2^k plus the
 * k bits that follow the symbol.
 * Extra length bytes sit in the byte stream, right after the last word the
 * decoder has loaded when it finishes the match symbol; the decoder always
 * holds one look-ahead word, so the writer keeps two word places reserved
 * ahead of the bytes it appends. Symbol 256 after the last block ends the
 * stream. Every block but the last decodes to at least 65536 bytes, so the
 * decoder finds block ends from the decompressed size alone.
 *
 * The output is fixed byte for byte, so every choice below is deliberate:
 *
 * - Match finder. Each block has its own hash table of 16384 u16 slots;
 *   a three-byte hash selects a bucket of five consecutive slots (wrapping),
 *   holding positions relative to the block's start plus one, 0 for empty. The
 *   previous block's table is searched only when the current one gives no
 *   match, which lets matches reach back across the block boundary. Distances
 *   run 1..65534; among equal lengths the nearer candidate wins. Matches may
 *   run past the block's 65536 bytes (to 64 MiB from the current table, to
 *   the end of the input from the previous one); the next block starts where
 *   the match ends. A block that starts with 40 bytes or fewer left is all
 *   literals, and costs neither a table reset nor a hash.
 *
 * - Code builder. A two-queue Huffman merge over leaves sorted by count (a
 *   stable sort, so equal counts stay in symbol order); the front leaf wins a
 *   tie against the front branch. A tree deeper than 15 is retried after
 *   flattening every count to count / 2 + 1, without sorting again, at most
 *   ten builds in all. Codes are canonical: by length, then by symbol.
 *
 * - Block encoder. One pass over the token words into a 64-bit accumulator.
 *   Word places are reserved ahead, so extra length bytes are written in
 *   place and the output needs no staging buffer. One writer: once per
 *   token the words completed by then go out, up to two, with no branch on
 *   how many. A match token carries its symbol, so a token's code is one
 *   look-up; literals and matches without an extra length field, nearly all
 *   tokens, take one loop without a branch on which they are.
 *
 * Nothing here allocates: the caller's lzxhuff_compressor_mem holds the
 * leaves, branches, code table, token words and both hash tables.
 */
#include <string.h>
#include <talloc.h>

#include "codec_common.h"
#include "host/debug.h"
#include "isa/lzxpress_huffman_isa.h"
#include "lzxpress_huffman_internal.h"

/* Input bytes a block covers unless its last match runs on. */
static constexpr size_t BLOCK_SIZE = LZXHUFF_BLOCK_SIZE;
/* With this many input bytes or fewer left, a block is all literals. */
static constexpr size_t TAIL_LITERALS = 40;
/* Farthest match source: one short of what the distance bits can express. */
static constexpr size_t MAX_DISTANCE = LZXHUFF_MAX_DISTANCE - 1;
/* Longest match taken from the current block's table. */
static constexpr size_t CURRENT_MATCH_CAP = 67108864;
/* Bucket geometry of the hash tables. */
static constexpr uint32_t HASH_MASK = LZXHUFF_HASH_MASK;
static constexpr unsigned BUCKET_SLOTS = LZXHUFF_BUCKET_SLOTS;
static constexpr uint16_t EMPTY_SLOT = LZXHUFF_EMPTY_SLOT;


/* Tree builds per block before giving up. */
static constexpr int MAX_TREE_BUILDS = 10;

/* Stored positions (at most BLOCK_SIZE - 3) never look like an empty slot. */
static_assert(BLOCK_SIZE - 3 + 1 <= 0xFFFF, "positions + 1 fit a slot");
/* Worst block: literals to position 65532, a 4-word match, the end token. */
static_assert(BLOCK_SIZE - 3 + LZXHUFF_LONG_MATCH_TOKEN_WORDS + LZXHUFF_SHORT_MATCH_TOKEN_WORDS <=
                  LZXHUFF_TOKEN_WORDS,
              "token stream room");
/* The hashes of a block's searched positions, 8 at a time, fit the token words. */
static_assert(BLOCK_SIZE - 2 + 7 <= LZXHUFF_TOKEN_WORDS, "hash room");
static_assert(LZXHUFF_SYMBOLS == 512, "9-bit symbols");

static inline unsigned highest_bit(uint32_t v) {
    return 31 - __builtin_clz(v);
}

/* ------------------------------------------------------------------------ */
/* Match finder                                                             */
/* ------------------------------------------------------------------------ */

uint16_t three_byte_hash(uint8_t b0, uint8_t b1, uint8_t b2) {
    return static_cast<uint16_t>(hash3(b0, b1, b2) & HASH_MASK);
}

struct match {
    size_t length; /* 0: none yet */
    size_t distance;
};

/*
 * Searches one bucket for the longest match of at least 3 bytes at cur, pos
 * being cur's offset from the start of the table's block; the search ends at
 * the first empty slot. Updates *best (longer wins, then nearer: the result
 * does not depend on the order of the slots). bound is at least 3 and keeps
 * the match inside the input; cur8 holds the 8 bytes at cur when bound >= 8.
 */
static inline void search_bucket(const uint16_t *table, uint32_t h, size_t pos,
                                 const uint8_t *cur, uint64_t cur8, size_t bound,
                                 struct match *best) {
    for (unsigned k = 0; k < BUCKET_SLOTS; k++) {
        uint16_t v = table[(h + k) & HASH_MASK];
        if (v == EMPTY_SLOT) break;
        size_t distance = pos + 1 - v; /* wraps to a huge value if v lies ahead */
        if (distance - 1 >= MAX_DISTANCE) continue;
        const uint8_t *cand = cur - distance;
        size_t len;
        if (bound >= 8) {
            /*
             * One 8-byte compare settles most candidates: fewer than 3
             * equal bytes never count, and fewer than 8 is the length.
             * The candidate's 8 bytes end before cur + 8, inside the input;
             * a result is still exact for any candidate that could win.
             */
            uint64_t x = load_le64(cand) ^ cur8;
            if ((x & 0xFFFFFF) != 0) continue;
            if (x != 0) {
                len = first_difference(x);
            } else {
                /*
                 * A farther candidate must be longer to win, a nearer one at
                 * least as long: one byte decides whether to measure it.
                 */
                size_t probe = distance < best->distance ? best->length - 1 : best->length;
                if (best->length > 8 && (probe >= bound || cand[probe] != cur[probe])) continue;
                len = 8 + match_length(cur + 8, cand + 8, bound - 8);
            }
        } else {
            /* cand[3] lies at most at cur[2]; the bound is checked below. */
            if ((load_le32(cand) & 0xFFFFFF) != (cur8 & 0xFFFFFF)) continue;
            len = 3 + match_length(cur + 3, cand + 3, bound - 3);
        }
        if (len > best->length || (len == best->length && distance < best->distance)) {
            best->length = len;
            best->distance = distance;
        }
    }
}

/* The bucket at h, which may wrap (lzxhuff_bucket_scan). */
static inline struct lzxhuff_bucket_scan scan_bucket(const uint16_t *table, uint32_t h) {
    if (h <= LZXHUFF_HASH_SLOTS - 8) return lzxhuff_isa::scan_whole_bucket(table, h);
    unsigned filled = BUCKET_SLOTS;
    uint32_t slot = h;
    uint16_t least = table[h];
    if (least == EMPTY_SLOT) filled = 0;
    for (unsigned k = 1; k < BUCKET_SLOTS; k++) {
        uint32_t s = (h + k) & HASH_MASK;
        uint16_t v = table[s];
        if (v == EMPTY_SLOT && filled == BUCKET_SLOTS) filled = k;
        bool older = v < least;
        least = older ? v : least;
        slot = older ? s : slot;
    }
    return {filled, slot};
}

static inline void count_symbol(struct huffman_node *leaves, unsigned symbol) {
    leaves[symbol].count++;
}

static inline uint16_t *put_literal(uint16_t *out, struct huffman_node *leaves, uint8_t byte) {
    *out++ = byte;
    count_symbol(leaves, byte);
    return out;
}

static inline uint16_t *put_match(uint16_t *out, struct huffman_node *leaves, size_t length,
                                  size_t distance) {
    const unsigned symbol = lzxhuff_match_symbol(length, static_cast<uint32_t>(distance));
    count_symbol(leaves, symbol);
    return lzxhuff_put_match_token(out, length, static_cast<uint32_t>(distance), symbol);
}

/* The token of position *i, the match if there is one; moves *i past it. */
static inline uint16_t *put_token(uint16_t *out, struct huffman_node *leaves,
                                  const struct match &best, uint8_t byte, size_t *i) {
    if (best.length != 0) {
        *i += best.length;
        return put_match(out, leaves, best.length, best.distance);
    }
    *i += 1;
    return put_literal(out, leaves, byte);
}

/*
 * Length of a candidate of the own table whose first 8 bytes agree with cur,
 * 0 when it cannot beat the best key so far. A farther candidate must be
 * longer to win, a nearer one at least as long: one byte decides whether to
 * measure it. Rare, so kept out of the search's registers.
 */
__attribute__((noinline)) static size_t long_candidate(const uint8_t *cur, const uint8_t *cand,
                                                       size_t bound, uint64_t key, size_t v) {
    if (bound > CURRENT_MATCH_CAP) bound = CURRENT_MATCH_CAP;
    const size_t best_length = static_cast<size_t>(key >> 16);
    const size_t probe = v > (key & 0xFFFF) ? best_length - 1 : best_length;
    if (best_length > 8 && (probe >= bound || cand[probe] != cur[probe])) return 0;
    return 8 + match_length(cur + 8, cand + 8, bound - 8);
}

/*
 * The search of this block's own table while 8 bytes are left from cur:
 * every entry lies behind cur and within reach, so the distance needs no
 * test. The best candidate is kept as one key, length above the slot value,
 * so that longer, then nearer wins by a plain maximum; 0 for no match.
 * probe_candidate gives the larger of key and the key of slot value v.
 */
static inline uint64_t probe_candidate(uint64_t key, size_t v, const uint8_t *block, size_t i,
                                       uint64_t cur8, size_t bound) {
    const uint8_t *cand = block + (v - 1);
    const uint64_t x = load_le64(cand) ^ cur8;
    if ((x & 0xFFFFFF) != 0) return key;
    const size_t len =
        x != 0 ? first_difference(x) : long_candidate(block + i, cand, bound, key, v);
    const uint64_t candidate_key = static_cast<uint64_t>(len) << 16 | v;
    return candidate_key > key ? candidate_key : key;
}

static inline uint64_t search_own_bucket(const uint16_t *table, uint32_t h, unsigned filled,
                                         const uint8_t *block, size_t i, uint64_t cur8,
                                         size_t bound) {
    uint64_t key = 0;
#pragma GCC unroll 5
    for (unsigned k = 0; k < BUCKET_SLOTS; k++) {
        if (k == filled) break;
        key = probe_candidate(key, table[(h + k) & HASH_MASK], block, i, cur8, bound);
    }
    return key;
}

/*
 * Tags beside the slots: the two bytes after a stored position's first, kept
 * for every entry in a table of their own. A candidate can agree on three
 * bytes only if its tag equals cur's, so one look at the bucket's tags
 * (lzxhuff_isa::tagged_slots) leaves the candidates to probe; most buckets of
 * data with few matches need no candidate load at all.
 */
static inline uint32_t position_tag(uint8_t b1, uint8_t b2) {
    return b1 | static_cast<uint32_t>(b2) << 8;
}

static inline uint64_t search_tagged_slots(const uint16_t *table, uint32_t h, unsigned probe,
                                           const uint8_t *block, size_t i, uint64_t cur8,
                                           size_t bound) {
    uint64_t key = 0;
#pragma GCC unroll 5
    for (unsigned k = 0; k < BUCKET_SLOTS; k++)
        if (probe >> k & 1) key = probe_candidate(key, table[h + k], block, i, cur8, bound);
    return key;
}

/*
 * The hashes of positions 0..n-1 of a block with readable bytes from its
 * start: as many at once as the instruction set takes, the rest one by one.
 * Up to 7 hashes past n may be written: the room holds a whole block's.
 */
static void hash_positions(const uint8_t *block, size_t n, size_t readable, uint16_t *hashes) {
    size_t j = lzxhuff_isa::hash_positions_wide(block, n, readable, hashes);
    for (; j < n; j++)
        hashes[j] = three_byte_hash(block[j], block[j + 1], block[j + 2]);
}

/*
 * The hot loop's speed depends on where it lands, even after unrelated
 * changes elsewhere: aligning it keeps measurements of other changes honest.
 */
template <bool HAS_PREVIOUS, bool TAGGED>
__attribute__((aligned(64))) static size_t
tokenise(struct lzxhuff_compressor_mem *cmp_mem, const uint8_t *input, size_t input_size,
         size_t block_start, uint16_t *hash_table, const uint16_t *prev_table,
         size_t prev_block_start, uint16_t *tags, size_t *consumed) {
    struct huffman_node *leaves = cmp_mem->leaf_nodes;
    uint16_t *const out_begin = cmp_mem->token_stream;
    uint16_t *out = out_begin;
    const uint8_t *block = input + block_start;
    const size_t remaining = input_size - block_start;
    const size_t block_len = remaining < BLOCK_SIZE ? remaining : BLOCK_SIZE;
    /* Offset of this block's start in the previous table's frame. */
    const size_t prev_gap = block_start - prev_block_start;
    size_t i = 0;

    if (remaining > TAIL_LITERALS) {
        memset(hash_table, EMPTY_SLOT, LZXHUFF_HASH_SLOTS * sizeof(hash_table[0]));
        /* While 8 bytes are left from cur and 3 of them in the block. */
        const size_t fast_end = block_len - 2 < remaining - 7 ? block_len - 2 : remaining - 7;
        /*
         * The hashes wait in the token words' room: a token never takes
         * more words than the bytes it covers, so the tokens before position
         * i end at word i or before, and a position's token overwrites only
         * hashes of positions it covers.
         */
        uint16_t *const hashes = out_begin;
        hash_positions(block, fast_end, remaining, hashes);
        while (i < fast_end) {
            const uint8_t *cur = block + i;
            const uint64_t cur8 = load_le64(cur);
            const uint32_t h = hashes[i];
            uint64_t key;
            uint32_t insert_slot;
            const uint32_t tag = static_cast<uint16_t>(cur8 >> 8); /* position_tag(cur[1], cur[2]) */
            if (TAGGED && LIKELY(h <= LZXHUFF_HASH_SLOTS - 8)) {
                const struct lzxhuff_bucket_scan bucket = lzxhuff_isa::scan_whole_bucket(hash_table, h);
                const unsigned probe = lzxhuff_isa::tagged_slots(tags, h, tag, bucket.filled);
                tags[bucket.insert_slot] = static_cast<uint16_t>(tag);
                /*
                 * Most positions of data with few matches end here, before
                 * the search's result is formed, so that the literal path
                 * keeps nothing of the search live.
                 */
                if (probe == 0) {
                    hash_table[bucket.insert_slot] = static_cast<uint16_t>(i + 1);
                    out = put_literal(out, leaves, cur[0]);
                    i++;
                    continue;
                }
                key = search_tagged_slots(hash_table, h, probe, block, i, cur8, remaining - i);
                /* The oldest entry may be a candidate: replaced after the search. */
                hash_table[bucket.insert_slot] = static_cast<uint16_t>(i + 1);
                const struct match best = {static_cast<size_t>(key >> 16),
                                           i + 1 - static_cast<size_t>(key & 0xFFFF)};
                out = put_token(out, leaves, best, cur[0], &i);
                continue;
            }
            const struct lzxhuff_bucket_scan bucket = scan_bucket(hash_table, h);
            key = search_own_bucket(hash_table, h, bucket.filled, block, i, cur8, remaining - i);
            insert_slot = bucket.insert_slot;
            struct match best = {static_cast<size_t>(key >> 16),
                                 i + 1 - static_cast<size_t>(key & 0xFFFF)};
            if (HAS_PREVIOUS && key == 0) {
                best = {0, 0};
                search_bucket(prev_table, h, prev_gap + i, cur, cur8, remaining - i, &best);
            }
            hash_table[insert_slot] = static_cast<uint16_t>(i + 1);
            if (TAGGED) tags[insert_slot] = static_cast<uint16_t>(tag);
            out = put_token(out, leaves, best, cur[0], &i);
        }
        while (i + 3 <= block_len) {
            const uint8_t *cur = block + i;
            const size_t bound = remaining - i;
            const uint64_t cur8 = bound >= 8 ? load_le64(cur) : load_le24(cur);
            const uint32_t h = three_byte_hash(cur[0], cur[1], cur[2]);
            const struct lzxhuff_bucket_scan bucket = scan_bucket(hash_table, h);
            struct match best = {0, 0};
            search_bucket(hash_table, h, i, cur, cur8,
                          bound < CURRENT_MATCH_CAP ? bound : CURRENT_MATCH_CAP, &best);
            if (HAS_PREVIOUS && best.length == 0)
                search_bucket(prev_table, h, prev_gap + i, cur, cur8, bound, &best);
            hash_table[bucket.insert_slot] = static_cast<uint16_t>(i + 1);
            if (TAGGED)
                tags[bucket.insert_slot] = static_cast<uint16_t>(position_tag(cur[1], cur[2]));
            out = put_token(out, leaves, best, cur[0], &i);
        }
    }
    for (; i < block_len; i++)
        out = put_literal(out, leaves, block[i]);
    /* The end token: a match of length 3 at distance 1 is symbol 256. */
    static_assert(LZXHUFF_END_OF_STREAM_SYMBOL == LZXHUFF_MATCH_SYMBOL, "length code 0, no distance bits");
    if (i == remaining) out = put_match(out, leaves, LZXHUFF_MIN_MATCH, 1);
    *consumed = i;
    return static_cast<size_t>(out - out_begin);
}

size_t tokenise_block(struct lzxhuff_compressor_mem *cmp_mem, const uint8_t *input,
                      size_t input_size, size_t block_start, uint16_t *hash_table,
                      const uint16_t *prev_table, size_t prev_block_start, size_t *consumed) {
    if (prev_table != nullptr)
        return tokenise<true, false>(cmp_mem, input, input_size, block_start, hash_table,
                                     prev_table, prev_block_start, nullptr, consumed);
    /* Without a previous table, the other table's room holds the tags. */
    uint16_t *tags = hash_table == cmp_mem->hash_table[0] ? cmp_mem->hash_table[1]
                                                          : cmp_mem->hash_table[0];
    return tokenise<false, true>(cmp_mem, input, input_size, block_start, hash_table, nullptr, 0,
                                 tags, consumed);
}

/* ------------------------------------------------------------------------ */
/* Code builder                                                             */
/* ------------------------------------------------------------------------ */

void canonical_code_table(const uint8_t *lengths, uint16_t *code_table) {
    uint32_t per_length[LZXHUFF_MAX_CODE_LENGTH + 1] = {};
    for (unsigned s = 0; s < LZXHUFF_SYMBOLS; s++)
        per_length[lengths[s]]++;
    /* The first code of each length follows the last of the length before, doubled. */
    uint32_t next[LZXHUFF_MAX_CODE_LENGTH + 1];
    next[0] = 0;
    per_length[0] = 0;
    for (unsigned len = 1; len <= LZXHUFF_MAX_CODE_LENGTH; len++)
        next[len] = (next[len - 1] + per_length[len - 1]) << 1;
    for (unsigned s = 0; s < LZXHUFF_SYMBOLS; s++) {
        const unsigned len = lengths[s];
        code_table[s] = len == 0 ? 0 : static_cast<uint16_t>((1u << len) | next[len]++);
    }
}

bool depth_walk(struct huffman_node *node, uint32_t depth) {
    if (node->left == nullptr) {
        node->depth = static_cast<int8_t>(depth);
        return true;
    }
    if (depth == LZXHUFF_MAX_CODE_LENGTH) return false; /* its leaves would lie at depth 16 */
    if (!depth_walk(node->left, depth + 1)) return false;
    return depth_walk(node->right, depth + 1);
}

/*
 * The two queues of the merge: leaves in array order, branches in order of
 * creation (their counts never decrease).
 */
struct merge_queues {
    struct huffman_node *leaves;
    size_t leaf_count, next_leaf;
    struct huffman_node *branches;
    size_t branch_count, next_branch;
};

/* The lighter front node; a tie goes to the leaf. */
static inline struct huffman_node *take_lighter(struct merge_queues *q) {
    if (q->next_leaf == q->leaf_count) return &q->branches[q->next_branch++];
    if (q->next_branch == q->branch_count ||
        q->leaves[q->next_leaf].count <= q->branches[q->next_branch].count)
        return &q->leaves[q->next_leaf++];
    return &q->branches[q->next_branch++];
}

/* Merges n >= 2 sorted leaves into a tree; returns its root. */
static struct huffman_node *build_tree(struct huffman_node *leaves, size_t n,
                                       struct huffman_node *branches) {
    struct merge_queues q = {leaves, n, 0, branches, 0, 0};
    for (;;) {
        size_t leaves_left = q.leaf_count - q.next_leaf;
        size_t branches_left = q.branch_count - q.next_branch;
        if (leaves_left + branches_left == 1) return &branches[q.branch_count - 1];
        struct huffman_node *left, *right;
        if (leaves_left == 1 && branches_left == 1) {
            left = &leaves[q.next_leaf++];
            right = &branches[q.next_branch++];
        } else {
            left = take_lighter(&q);
            right = take_lighter(&q);
        }
        /* A branch gets children and count only; its other fields are left. */
        struct huffman_node *branch = &branches[q.branch_count++];
        branch->left = left;
        branch->right = right;
        branch->count = left->count + right->count;
    }
}

bool make_huffman_codes(struct huffman_node *leaf_nodes, struct huffman_node *internal_nodes,
                        uint16_t *code_table) {
    size_t n = 0;
    for (size_t s = 0; s < LZXHUFF_SYMBOLS; s++) {
        if (leaf_nodes[s].count == 0) continue;
        if (n != s) leaf_nodes[n] = leaf_nodes[s];
        n++;
    }
    if (n == 0) return false;
    if (n == 1) {
        /*
         * A code needs two symbols: pair the one with a partner never sent,
         * literal b with match symbol 256 + b and the other way round.
         */
        leaf_nodes[1] = leaf_nodes[0];
        leaf_nodes[1].symbol ^= LZXHUFF_MATCH_SYMBOL;
        n = 2;
    }
    /* By ascending count, equal counts in symbol order. */
    lzxhuff_sort_by_count(leaf_nodes, internal_nodes, n,
                          [](const struct huffman_node &leaf) { return leaf.count; });

    for (int builds = MAX_TREE_BUILDS;;) {
        struct huffman_node *root = build_tree(leaf_nodes, n, internal_nodes);
        if (debuglevel_get_class(0) > 9) {
            int32_t trail[LZXHUFF_MAX_CODE_LENGTH + 1];
            debug_huffman_tree_print(root, trail, 0);
        }
        if (depth_walk(root, 0)) break;
        /* Halving keeps the counts in order, so the leaves are not re-sorted. */
        for (size_t j = 0; j < n; j++)
            leaf_nodes[j].count = leaf_nodes[j].count / 2 + 1;
        if (--builds == 0) return false;
    }

    uint8_t lengths[LZXHUFF_SYMBOLS] = {};
    for (size_t j = 0; j < n; j++)
        lengths[leaf_nodes[j].symbol] = static_cast<uint8_t>(leaf_nodes[j].depth);
    canonical_code_table(lengths, code_table);
    return true;
}

/* ------------------------------------------------------------------------ */
/* Block encoder                                                            */
/* ------------------------------------------------------------------------ */

/*
 * The writer. Pending bits wait in a 64-bit accumulator, the oldest highest.
 * Three places are reserved: word_slot (the word being filled),
 * next_word_slot (the decoder's look-ahead word) and byte_pos (the current
 * end, where an extra length field or the next word place goes); the writer
 * keeps word_slot and the gaps an extra length field leaves between them,
 * which are 0 but for the two words after such a field. A word
 * completes when its seventeenth pending bit is produced: it is stored at
 * word_slot, word_slot takes next_word_slot, next_word_slot takes byte_pos,
 * and byte_pos advances by 2. That rule fixes where each word and each extra
 * length field lands; completing words later, but before the next extra
 * length field and the block's end, reserves the same places. So the writer
 * completes words once per token (and before an extra length field): up to
 * two at a time, with no branch on how many, by storing the two oldest
 * pending words at word_slot and next_word_slot and rotating the places by
 * the number completed. A word stored unfinished lies in a reserved place and
 * is stored again when it completes. Between tokens at most 16 bits are
 * pending; a token adds at most a 15-bit code and 15 distance bits.
 */
static_assert(16 + 2 * LZXHUFF_MAX_CODE_LENGTH < 48, "at most two words complete at once");

/*
 * Room checks. Every place the encoder writes lies below byte_pos, which
 * never decreases, and the block's final byte_pos is the end of the last
 * word place reserved or of the last extra length field. So the block fits
 * exactly when its final byte_pos is within capacity, and it cannot fit once
 * byte_pos has passed capacity at any moment. The encoder therefore checks
 * byte_pos once per run of tokens (words are stored only at places below the
 * byte_pos the token started with, and a token without an extra length field
 * moves it by 4 at most), each extra length field where it is written, and
 * the final byte_pos.
 */

/* Appends the n low bits of v (n at most 30, v below 2^n). */
static inline void put_bits(struct bit_writer *w, uint64_t v, unsigned n) {
    w->bits = w->bits << n | v;
    w->bit_count += n;
}

/* The places the writer has reserved, from its word place and the gaps. */
static inline size_t next_word_slot(const struct bit_writer *w) {
    return w->word_slot + 2 + w->gap_next;
}
static inline size_t byte_pos(const struct bit_writer *w) {
    return w->word_slot + 4 + w->gap_next + w->gap_end;
}

/* complete_words for places apart: two stores, and each completed word's
 * place is left behind with the gap after it. */
static inline void complete_words_apart(struct bit_writer *w, uint32_t done,
                                        uint32_t oldest) {
    store_le16(w->data + w->word_slot, oldest >> 16);
    store_le16(w->data + next_word_slot(w), oldest);
    if (done >= 1) {
        w->word_slot += 2 + w->gap_next;
        w->gap_next = w->gap_end;
        w->gap_end = 0;
    }
    if (done == 2) {
        w->word_slot += 2 + w->gap_next;
        w->gap_next = 0;
    }
}

/* Completes the words the one-word rule has completed by now, leaving 1 to
 * 16 bits pending. Requires: 1 to 47 bits pending; byte_pos <= capacity. */
static inline void complete_words(struct bit_writer *w) {
    const uint32_t done = (w->bit_count - 1) >> 4; /* 0, 1 or 2 */
    const uint32_t oldest = static_cast<uint32_t>(w->bits << (64 - w->bit_count) >> 32);
    w->bit_count = ((w->bit_count - 1) & 15) + 1;
    if (UNLIKELY((w->gap_next | w->gap_end) != 0)) return complete_words_apart(w, done, oldest);
    /* The places follow each other, as they do but for the two words after
     * an extra length field: one store, and they move together. */
    store_le32(w->data + w->word_slot, oldest << 16 | oldest >> 16);
    w->word_slot += 2 * done;
}

/*
 * A symbol's code as the encoder uses it: the code's bits above its length
 * (0 for a symbol without a code).
 */
static inline uint32_t symbol_code(uint16_t entry) {
    if (entry == 0) return 0;
    unsigned n = highest_bit(entry);
    return (static_cast<uint32_t>(entry - (1u << n)) << 4) | n;
}

/* Appends bytes at byte_pos, outside the bitstream's words. */
static inline bool put_bytes(struct bit_writer *w, const uint8_t *bytes, size_t n) {
    if (byte_pos(w) + n > w->capacity) return false;
    memcpy(w->data + byte_pos(w), bytes, n);
    w->gap_end += n;
    return true;
}

/* The extra length field of a match with L = length - 3 >= 15. */
static inline bool put_extra_length(struct bit_writer *w, uint32_t l) {
    uint8_t field[LZXHUFF_EXTRA_FIELD_MAX_BYTES];
    return put_bytes(w, field, lzxhuff_write_extra_length(field, uint64_t(l) + LZXHUFF_MIN_MATCH));
}

/* A token's bits: the code (with the distance bits when nothing lies between). */
struct token_bits {
    uint64_t head; /* appended first */
    unsigned head_bits;
    uint32_t extra_length; /* L of a match with an extra length field, else 0 */
    uint32_t tail;         /* distance bits after the field */
    unsigned tail_bits;
};

/* Reads the token at token_stream[*t]; false when it is malformed or has no code. */
static inline bool read_token(const uint16_t *token_stream, size_t token_count, size_t *t,
                              const uint16_t *code_table, struct token_bits *tb) {
    const unsigned symbol = token_stream[*t];
    tb->extra_length = 0;
    if (symbol >= LZXHUFF_SYMBOLS) return false;
    const uint32_t code = symbol_code(code_table[symbol]);
    if ((code & 15) == 0) return false;
    if (symbol < LZXHUFF_MATCH_SYMBOL) {
        tb->head = code >> 4;
        tb->head_bits = code & 15;
        *t += 1;
        return true;
    }
    const bool long_form = lzxhuff_symbol_length_code(symbol) == LZXHUFF_EXTRA_LENGTH_CODE;
    if (token_count - *t <
        (long_form ? LZXHUFF_LONG_MATCH_TOKEN_WORDS : LZXHUFF_SHORT_MATCH_TOKEN_WORDS))
        return false;
    uint64_t length;
    uint32_t d;
    *t += lzxhuff_read_match_token(token_stream + *t, &length, &d);
    const uint64_t l = length - LZXHUFF_MIN_MATCH;
    const unsigned k = lzxhuff_symbol_distance_bits(symbol);
    if (d == 0 || highest_bit(d) != k) return false;
    if (!long_form) {
        /* The code above d's k low bits: d's top bit, 2^k, pays back the 1 taken. */
        tb->head = ((static_cast<uint64_t>(code >> 4) - 1) << k) + d;
        tb->head_bits = (code & 15) + k;
        return true;
    }
    if (l < LZXHUFF_EXTRA_LENGTH_CODE) return false;
    tb->head = code >> 4;
    tb->head_bits = code & 15;
    tb->extra_length = static_cast<uint32_t>(l);
    tb->tail = d - (1u << k);
    tb->tail_bits = k;
    return true;
}

/*
 * A symbol's code as the common path takes it: the bits a token appends are
 * (base << k) + d for a match (d its second word), base for a literal, where
 * base is the code, less 1 for a match to take back d's top bit, 2^k (so -1
 * for a match's code 0, which the sum brings back to d - 2^k). bits 0 for a
 * symbol without a code and for the symbols with an extra length field,
 * which take the general path. Fields apart, so that each is one load.
 */
struct common_code {
    int32_t base;
    uint8_t bits; /* code length + k */
    uint8_t k;    /* distance bits of a match, 0 for a literal */
    uint16_t unused;
};

static inline struct common_code common_code_of(unsigned symbol, uint32_t code) {
    const uint32_t length = code & 15;
    if (length == 0) return {0, 0, 0, 0};
    const int32_t c = static_cast<int32_t>(code >> 4);
    if (symbol < LZXHUFF_MATCH_SYMBOL) return {c, static_cast<uint8_t>(length), 0, 0};
    if (lzxhuff_symbol_length_code(symbol) == LZXHUFF_EXTRA_LENGTH_CODE) return {0, 0, 0, 0};
    const uint32_t k = lzxhuff_symbol_distance_bits(symbol);
    return {c - 1, static_cast<uint8_t>(length + k), static_cast<uint8_t>(k), 0};
}

/*
 * The common case of the token loop, in registers: the places follow each
 * other (no extra length field waits for its two words) and the token is a
 * literal or a match of 3 to 17 bytes with a code. Literal or match is not a
 * branch: about half the tokens are matches, in no order a predictor could
 * follow; a literal's next word is read and left, and the next token's place
 * waits on the token word's load only. Runs over tokens t..t_end - 1
 * (t_end leaves the word after t readable and every store below capacity,
 * see the room checks) and stops early at a token it does not take, for the
 * general path. A malformed token (a word beyond the symbols, a distance
 * whose top bit is not 2^k) sets *bad and the block fails: the stores in
 * between stay inside the room, each token moving word_slot by 4 at most.
 * Returns where it stopped.
 */
static inline size_t emit_common_tokens(struct bit_writer *w, const uint16_t *token_stream,
                                        size_t t, size_t t_end, const struct common_code *codes,
                                        uint32_t *bad) {
    uint64_t bits = w->bits;
    /* count - 1: the words complete, and the count left, with fewer steps
     * (it wraps to all ones for the block's first token, with no bits yet). */
    uint32_t c = w->bit_count - 1;
    size_t slot = w->word_slot;
    uint8_t *const data = w->data;
    uint32_t malformed = 0;
    while (t < t_end) {
        const uint32_t symbol = token_stream[t], second = token_stream[t + 1];
        const struct common_code &code = codes[symbol & (LZXHUFF_SYMBOLS - 1)];
        if (UNLIKELY(code.bits == 0)) break;
        const uint32_t is_match = symbol >> 8 & 1;
        const uint32_t d = second & (0 - is_match);
        malformed |= symbol >> 9 | ((d >> code.k) ^ is_match);
        const uint64_t base = static_cast<uint64_t>(static_cast<int64_t>(code.base));
        bits = bits << code.bits | ((base << code.k) + d);
        c += code.bits;
        /* One step less than 1 + is_match after the load the next token waits
         * on; a word beyond the symbols, already malformed, steps further. */
        t += 1 + (symbol >> 8);
        /* complete_words with the places next to each other. */
        const uint32_t oldest = static_cast<uint32_t>(bits << (63 - c) >> 32);
        store_le32(data + slot, oldest << 16 | oldest >> 16);
        slot += c >> 4 << 1;
        c &= 15;
    }
    w->bits = bits;
    w->bit_count = c + 1;
    w->word_slot = slot;
    *bad |= malformed;
    return t;
}

ssize_t emit_block(const uint16_t *token_stream, size_t token_count, const uint16_t *code_table,
                   uint8_t *output, size_t output_capacity, size_t pos) {
    if (pos > output_capacity || output_capacity - pos < LZXHUFF_LENGTH_TABLE_BYTES) return -1;
    /* The codes in the form the common path takes, made once per block (4 KiB). */
    struct common_code codes[LZXHUFF_SYMBOLS];
    uint8_t *table = output + pos;
    for (unsigned k = 0; k < LZXHUFF_LENGTH_TABLE_BYTES; k++) {
        const uint32_t even = symbol_code(code_table[2 * k]);
        const uint32_t odd = symbol_code(code_table[2 * k + 1]);
        codes[2 * k] = common_code_of(2 * k, even);
        codes[2 * k + 1] = common_code_of(2 * k + 1, odd);
        table[k] = static_cast<uint8_t>((even & 15) | (odd & 15) << 4);
    }
    uint32_t bad = 0;

    uint8_t *const data = table + LZXHUFF_LENGTH_TABLE_BYTES;
    const size_t capacity = output_capacity - pos - LZXHUFF_LENGTH_TABLE_BYTES;
    struct bit_writer w = {data, capacity, 0, 0, 0, 0, 0};
    size_t t = 0;
    while (t < token_count) {
        if (byte_pos(&w) > capacity) return -1;
        /* The tokens before t_end store below capacity, whatever they are. */
        const size_t room = (capacity - byte_pos(&w)) / 4 + 1;
        const size_t t_end = token_count - t < room ? token_count : t + room;
        if ((w.gap_next | w.gap_end) == 0) {
            const size_t common_end = t_end < token_count - 1 ? t_end : token_count - 1;
            t = emit_common_tokens(&w, token_stream, t, common_end, codes, &bad);
            if (t >= t_end) continue; /* a match may step past t_end */
        }
        /* The general path: the token the common one stopped at, the tokens
         * up to the two words after an extra length field, the last token. */
        do {
            struct token_bits tb;
            if (!read_token(token_stream, token_count, &t, code_table, &tb)) return -1;
            put_bits(&w, tb.head, tb.head_bits);
            if (tb.extra_length != 0) {
                /* The field lies after the places reserved by now. */
                complete_words(&w);
                if (!put_extra_length(&w, tb.extra_length)) return -1;
                put_bits(&w, tb.tail, tb.tail_bits);
                complete_words(&w);
                break; /* the field moved byte_pos: the room is counted again */
            }
            complete_words(&w);
        } while (t < t_end && (w.gap_next | w.gap_end) != 0);
    }
    /* The unfinished word, zero-padded, then the decoder's look-ahead word. */
    if (bad != 0 || byte_pos(&w) > capacity) return -1;
    store_le16(data + w.word_slot, static_cast<uint32_t>(w.bits << (16 - w.bit_count)));
    store_le16(data + next_word_slot(&w), 0);
    return static_cast<ssize_t>(LZXHUFF_LENGTH_TABLE_BYTES + byte_pos(&w));
}

/* ------------------------------------------------------------------------ */
/* Driver and entry points                                                  */
/* ------------------------------------------------------------------------ */

static void reset_leaves(struct huffman_node *leaves) {
    for (unsigned s = 0; s < LZXHUFF_SYMBOLS; s++) {
        leaves[s].left = nullptr;
        leaves[s].right = nullptr;
        leaves[s].count = 0;
        leaves[s].symbol = static_cast<uint16_t>(s);
        leaves[s].depth = 0;
    }
}

extern "C" ssize_t lzxpress_huffman_compress(struct lzxhuff_compressor_mem *cmp_mem,
                                             const uint8_t *input, size_t input_size,
                                             uint8_t *output, size_t output_capacity) {
    if (input_size == 0 || input_size > LZXHUFF_MAX_SIZE) return -1;
    if (output_capacity < LZXHUFF_MIN_BLOCK_BYTES || output_capacity > LZXHUFF_MAX_SIZE) return -1;
    if (cmp_mem == nullptr || input == nullptr || output == nullptr) return -1;

    size_t block_start = 0, prev_block_start = 0, written = 0;
    for (size_t n = 0;; n++) {
        uint16_t *table = cmp_mem->hash_table[n % 2];
        const uint16_t *prev_table = n == 0 ? nullptr : cmp_mem->hash_table[(n - 1) % 2];
        reset_leaves(cmp_mem->leaf_nodes);
        size_t consumed;
        size_t token_count = tokenise_block(cmp_mem, input, input_size, block_start, table,
                                            prev_table, prev_block_start, &consumed);
        if (!make_huffman_codes(cmp_mem->leaf_nodes, cmp_mem->internal_nodes, cmp_mem->code_table))
            return -1;
        ssize_t block_bytes = emit_block(cmp_mem->token_stream, token_count, cmp_mem->code_table,
                                         output, output_capacity, written);
        if (block_bytes < 0) return -1;
        written += static_cast<size_t>(block_bytes);
        prev_block_start = block_start;
        block_start += consumed;
        if (block_start == input_size) return static_cast<ssize_t>(written);
        if (output_capacity - written < LZXHUFF_MIN_BLOCK_BYTES) return -1;
    }
}

extern "C" ssize_t lzxpress_huffman_compress_talloc(void *mem_ctx, const uint8_t *input,
                                                    size_t input_size, uint8_t **output) {
    if (output == nullptr) return -1;
    /* Room for the worst case: every block a little larger than its input. */
    size_t capacity = LZXPRESS_HUFFMAN_COMPRESS_BOUND(input_size);
    uint8_t *out = talloc_array(mem_ctx, uint8_t, capacity);
    *output = out;
    if (out == nullptr) return -1;
    auto *cmp_mem = static_cast<struct lzxhuff_compressor_mem *>(talloc_named_const(
        mem_ctx, sizeof(struct lzxhuff_compressor_mem), "struct lzxhuff_compressor_mem"));
    if (cmp_mem == nullptr) {
        _talloc_free(out, "lib/compression/lzxpress_huffman:1254");
        *output = nullptr;
        return -1;
    }
    ssize_t result = lzxpress_huffman_compress(cmp_mem, input, input_size, out, capacity);
    _talloc_free(cmp_mem, "lib/compression/lzxpress_huffman:1264");
    if (result < 0) {
        _talloc_free(out, "lib/compression/lzxpress_huffman:1267");
        *output = nullptr;
        return -1;
    }
    uint8_t *shrunk = talloc_realloc(mem_ctx, out, uint8_t, static_cast<size_t>(result));
    if (shrunk == nullptr) {
        /* Nothing stays allocated on failure. */
        _talloc_free(out, "lib/compression/lzxpress_huffman:1272");
        *output = nullptr;
        return -1;
    }
    *output = shrunk;
    return result;
}
