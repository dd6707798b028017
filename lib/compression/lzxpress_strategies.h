/*
 * The plain compressor's levels: the record of parameters each level takes
 * from the table in lzxpress_compress_level.cpp, the position index the
 * strategies share, the price of each item, and the three strategies, each
 * in a file of its own:
 *
 *   greedy   (lzxpress_compress_greedy.cpp)  takes the match it finds;
 *   lazy     (lzxpress_compress_lazy.cpp)    looks one or two positions on
 *                                            for a better one first;
 *   optimal  (lzxpress_compress_optimal.cpp) finds the cheapest parse of
 *                                            each block by its exact cost.
 *
 * The window is small (8192 bytes), so every strategy finds matches through
 * the same two tables: head, the latest position of each hash of the next
 * three or four bytes, and prev, for each position of the window the
 * position before it with the same hash (a chain, newest first). Positions
 * are stored biased by WINDOW_BIAS, so that a zero-filled table holds no
 * candidate (every distance to a zero entry lies beyond the window) and
 * only head needs filling per call. A candidate is a hint: its bytes are
 * compared before a match is taken, and the distance written is the one
 * compared. Past 4 GiB the stored positions wrap, which at worst makes a
 * hint wrong, never a match.
 *
 * Everything lives in the caller's working memory: the size a level needs is
 * plain_level_workmem(level), plus alignment slack. Nothing is allocated,
 * nothing outlives the call, and the output depends only on the input and
 * the level.
 */
#ifndef LZXPRESS_STRATEGIES_H
#define LZXPRESS_STRATEGIES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include "codec_common.h"
#include "lzxpress_internal.h"
#include "lzxpress_writer.h"

/* The default compressor (lzxpress_compress) with its position table of
 * LZXPRESS_HASH_SIZE entries at table: level 0. */
ssize_t lzxpress_compress_default(uint32_t *table, const uint8_t *input, size_t input_size,
                                  uint8_t *output, size_t output_capacity);

enum plain_strategy { PLAIN_GREEDY, PLAIN_LAZY, PLAIN_OPTIMAL };

struct plain_level {
    plain_strategy strategy;
    unsigned hash_bits;   /* head holds 2^hash_bits positions */
    unsigned hash_bytes;  /* bytes hashed: 3 to 8 */
    unsigned max_chain;   /* candidates compared per search; 1 keeps no chains */
    unsigned nice_length; /* a match this long ends the search and is taken */
    unsigned skip_shift;  /* greedy: after 2^skip_shift misses in a row the step grows
                           * by one byte; 0 never */
    unsigned lazy_steps;  /* lazy: positions looked ahead, 1 or 2 */
};

/*
 * The longest match the levels write: 32771 bytes, a stored 16-bit length of
 * at most 0x8000. Some decoders refuse longer plain matches (libfwnt among
 * them); a long run costs one 6-byte match per 32 KiB instead of per 64 KiB.
 */
constexpr size_t PLAIN_LEVEL_MAX_MATCH = 0x8000 + LZXPRESS_MIN_MATCH;
static_assert(PLAIN_LEVEL_MAX_MATCH <= LZXPRESS_MAX_MATCH, "the writer takes every length");

/* ---- Prices -------------------------------------------------------------
 * The format has no entropy coding, so an item's cost in bits is exact: a
 * flag bit, and a literal's byte or a match's 16-bit field, half a shared
 * nibble byte for lengths of 10 or more, an extra byte from 25 and a 16-bit
 * length from 280. Distances cost nothing, so only the length of a match
 * decides its price. */
constexpr uint32_t LITERAL_PRICE = 1 + 8;
static inline uint32_t match_price(size_t length) {
    return length < LZXPRESS_NIBBLE_BASE  ? 1 + 16
           : length < LZXPRESS_EXTRA_BASE ? 1 + 16 + 4
           : length < LZXPRESS_WIDE_BASE  ? 1 + 16 + 4 + 8
                                          : 1 + 16 + 4 + 8 + 16;
}

/* ---- Position index ------------------------------------------------------ */

constexpr uint32_t WINDOW_BIAS = LZXPRESS_MAX_DISTANCE + 1;
constexpr size_t CHAIN_SIZE = LZXPRESS_MAX_DISTANCE; /* prev entries, one per window position */
static_assert((CHAIN_SIZE & (CHAIN_SIZE - 1)) == 0, "prev is indexed by a mask");

/* The hash of the hash_bytes (3 to 8) bytes at p, as hash_bits bits: a
 * multiplication whose top bits mix every input bit. The same value on every
 * byte order and word size. Requires: level_hash_reach(hash_bytes) bytes
 * readable at p. */
static inline uint32_t level_hash(const uint8_t *p, unsigned hash_bytes, unsigned hash_bits) {
    if (hash_bytes > 4) {
        const uint64_t v = load_le64(p) << (64 - 8 * hash_bytes);
        return uint32_t((v * 0x9E3779B185EBCA87u) >> (64 - hash_bits));
    }
    const uint32_t v = hash_bytes == 3 ? load_le24(p) << 8 : load_le32(p);
    return uint32_t(v * 0x9E3779B1u) >> (32 - hash_bits);
}

/* The bytes level_hash reads. */
constexpr size_t level_hash_reach(unsigned hash_bytes) {
    return hash_bytes > 4 ? sizeof(uint64_t) : hash_bytes;
}

struct plain_match {
    size_t length; /* 0 when none */
    size_t distance;
};

struct position_index {
    uint32_t *head;
    uint32_t *prev; /* null when the level keeps no chains */
    unsigned hash_bits, hash_bytes;
};

/* The index of a level in working memory for an input of input_size bytes:
 * head emptied (filled with zeros), then prev, which needs no filling (an
 * entry is read only after its position was entered, see index_search),
 * when the level keeps chains. An input shorter than head uses as many heads
 * as it has bytes, rounded up to a power of two (256 at least), so that a
 * small input does not pay for filling a large table. Returns where the
 * working memory beyond the index begins. */
static inline void *index_start(position_index *ix, const plain_level *level, void *workmem,
                                size_t input_size) {
    unsigned bits = 8;
    while (bits < level->hash_bits && (size_t(1) << bits) < input_size)
        bits++;
    uint32_t *const head = static_cast<uint32_t *>(workmem);
    const size_t head_size = size_t(1) << level->hash_bits;
    memset(head, 0, (size_t(1) << bits) * sizeof(uint32_t));
    const bool chains = level->max_chain > 1;
    *ix = {head, chains ? head + head_size : nullptr, bits, level->hash_bytes};
    return head + head_size + (chains ? CHAIN_SIZE : 0);
}

/* Enters the position pos and returns the one entered before it under the
 * same hash (biased; 0 or beyond the window when none). */
static inline uint32_t index_insert(const position_index *ix, const uint8_t *input, size_t pos) {
    const uint32_t h = level_hash(input + pos, ix->hash_bytes, ix->hash_bits);
    const uint32_t biased = uint32_t(pos) + WINDOW_BIAS;
    const uint32_t before = ix->head[h];
    ix->head[h] = biased;
    if (ix->prev) ix->prev[biased & (CHAIN_SIZE - 1)] = before;
    return before;
}

/*
 * The longest match at input + pos of at most max_length bytes among
 * max_chain candidates, newest first (the first of equal lengths wins, so
 * the nearest), entering pos. A match of nice_length or more ends the search.
 * Requires: hash_bytes bytes readable at input + pos; max_length bytes
 * readable there; prev kept.
 */
static inline plain_match index_search(const position_index *ix, const uint8_t *input, size_t pos,
                                       size_t max_length, unsigned max_chain, size_t nice_length) {
    const uint8_t *const cur = input + pos;
    const uint32_t biased = uint32_t(pos) + WINDOW_BIAS;
    uint32_t cand = index_insert(ix, input, pos);
    plain_match best = {LZXPRESS_MIN_MATCH - 1, 0};
    if (nice_length > max_length) nice_length = max_length;
    for (unsigned n = 0; n < max_chain; n++) {
        const uint32_t distance = biased - cand;
        if (distance - 1 >= LZXPRESS_MAX_DISTANCE) break; /* empty, or beyond the window */
        const uint8_t *const src = cur - distance;
        /* To be longer, a candidate must agree on the byte past the best. */
        if (src[best.length] == cur[best.length]) {
            const size_t length = match_length(src, cur, max_length);
            if (length > best.length) {
                best = {length, distance};
                if (length >= nice_length) break;
            }
        }
        cand = ix->prev[cand & (CHAIN_SIZE - 1)];
    }
    if (best.distance == 0) best.length = 0;
    return best;
}

/* ---- The strategies ------------------------------------------------------
 * Each writes the items of its parse of the whole input (not empty) through
 * the writer, which the caller has started and finishes, using aligned
 * working memory of at least plain_level_workmem(level) bytes; false when
 * the output is full. Each works on a local copy of the writer, copied back
 * at the end: through the pointer, every store of an output byte could
 * alias the writer's fields, which would then be reloaded after each. */

size_t plain_level_workmem(const plain_level *level);

/* The hash widths each strategy is built for: the greedy loop is compiled
 * for 3 or 4 bytes with chains and 4 without (its table of tagged entries
 * takes up to 2^16 of them); the others take 3 or 4. */
constexpr bool plain_level_buildable(const plain_level &level) {
    if (level.strategy == PLAIN_GREEDY)
        return level.max_chain > 1 ? level.hash_bytes == 3 || level.hash_bytes == 4
                                   : level.hash_bytes == 4 && level.hash_bits <= 16;
    return level.max_chain > 1 && (level.hash_bytes == 3 || level.hash_bytes == 4);
}

bool plain_compress_greedy(const plain_level *level, void *workmem, const uint8_t *input,
                           size_t input_size, plain_writer *w);
bool plain_compress_lazy(const plain_level *level, void *workmem, const uint8_t *input,
                         size_t input_size, plain_writer *w);
bool plain_compress_optimal(const plain_level *level, void *workmem, const uint8_t *input,
                            size_t input_size, plain_writer *w);

/* The optimal parse's block: positions whose cheapest parse is found at once. */
constexpr size_t OPTIMAL_BLOCK = 32768;

#endif
