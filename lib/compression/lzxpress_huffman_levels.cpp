/*
 * LZ77+Huffman compression levels 1 to 9.
 *
 * Level 0 is lzxpress_huffman_compress, whose bytes are fixed. Levels 1..9
 * write any valid stream, and trade speed for size: a table below gives each
 * level a parsing strategy and its match finder's parameters.
 *
 * The format's facts these compressors rely on:
 *
 * - Every block but the last decodes to at least 65536 bytes and ends right
 *   after the symbol that reaches that; these compressors parse every block
 *   as exactly 65536 input bytes (matches are cut at the block's end), so a
 *   block covers the same bytes whatever its parse, and a match finder's
 *   state never runs ahead of the block being written. Only a long repeat
 *   runs on: the block's last match is then lengthened to the repeat's end,
 *   where the next block starts (run_on below).
 * - A match copies 3..65535 bytes within a block (the format takes more, but
 *   libfwnt refuses longer ones) from 1..65535 bytes back, across block
 *   boundaries. Only a match lengthened past its block's end is longer, as
 *   the default compressor's are on long repeats; on inputs of at most 65536
 *   bytes (wimlib's chunks) there is none.
 * - A block's code is any complete prefix code of at most 15 bits per symbol:
 *   the codes here are optimal under that limit (package-merge), which the
 *   default compressor's halving heuristic is not.
 * - The cost of a match in bits is its symbol's code, the distance's bits
 *   below its top bit, and 8 or 24 bits of extra length for lengths of 18 and
 *   more: the near-optimal parser prices every choice that way.
 *
 * Strategies, each in a section of its own below:
 *
 * - fast greedy (level 1): the match at the newest position with the same
 *   hash of five bytes, taken at once; no chains, and faster steps through
 *   stretches without matches.
 * - greedy (levels 2-3): the longest match the hash chains give, taken at
 *   once.
 * - lazy (levels 4-5): a match is kept only if the next position has no
 *   longer one, otherwise a literal goes out and the next position's match is
 *   weighed in turn.
 * - priced lazy (level 6): the same steps, but matches are weighed by the
 *   bits they save, priced by the block's literal code: the best saving of a
 *   position's candidates, and the next position's only if it saves more.
 * - near-optimal (levels 7-9): every position's matches, from binary trees
 *   of the positions (lzxpress_huffman_bt_matchfinder.h), are cached for the
 *   block, then a shortest-path parse over the block's bytes prices
 *   literals and matches by the code lengths of a greedy parse of the cache;
 *   a second one, priced by the first one's code, runs where that code
 *   prices the first parse well below what the greedy code did.
 *   On the corpus's 64 KiB chunks, 48 nodes walked in the trees give 0.3383
 *   of the input where 48 entries of hash chains gave 0.3397, at 1.3 times
 *   their speed.
 *
 * Every level keeps within LZXPRESS_HUFFMAN_COMPRESS_BOUND (n + n / 8 +
 * 270): a block whose parse would take more than 8 bits per input byte (plus
 * 16) is written as literals instead. An optimal code of at most 257 symbols
 * costs no more than a balanced one (8 bits for all literals but one, which
 * takes 9, and the end symbol), so a block of b bytes takes at most
 * b + b / 2048 + 262 bytes either way, well within its share of the bound.
 *
 * Nothing here allocates or keeps state: the caller's working memory holds
 * the token words, the code, the hash tables and chains or trees and, for
 * near-optimal levels, the match cache and the parse's keys.
 */
#include <string.h>

#include <algorithm>

#include "codec_common.h"
#include "lzxpress_huffman_bt_matchfinder.h"
#include "lzxpress_huffman_hc_matchfinder.h"
#include "lzxpress_huffman_internal.h"

namespace {

/* ------------------------------------------------------------------------ */
/* Format constants and the level table                                     */
/* ------------------------------------------------------------------------ */

/* Input bytes of every block but the last. */
constexpr size_t BLOCK_SIZE = LZXHUFF_BLOCK_SIZE;
/* Longest match within a block: libfwnt's limit; wimlib's 64 KiB chunks never need more. */
constexpr uint32_t MAX_MATCH = 65535;
/* A block's last match runs on past the block's end by this much at least (or to the input's end). */
constexpr size_t RUN_ON_MIN = 4096;
/* Lengths from here on take an extra length field (L = length - 3 >= 15). */
constexpr uint32_t FIRST_EXTRA_LENGTH = LZXHUFF_EXTRA_BYTE_BASE;
/* ... of one byte up to this length, three bytes up to the next, seven beyond (run on only). */
constexpr uint32_t LAST_ONE_BYTE_EXTRA = 272;
constexpr uint32_t LAST_THREE_BYTE_EXTRA = 0xFFFE + 3;
constexpr unsigned FIRST_MATCH_SYMBOL = LZXHUFF_MATCH_SYMBOL;

static_assert(MAX_MATCH - 3 < 65535, "a match within a block has the 3-byte extra length form at most");
static_assert(BLOCK_SIZE + 1 + 3 <= LZXHUFF_TOKEN_WORDS,
              "a block's tokens (one of them a 4-word match) and the end token fit");

enum strategy { FAST, GREEDY, LAZY, PRICED_LAZY, NEAR_OPTIMAL }; /* FAST: level 1's own finder */

struct level_params {
    enum strategy strategy;
    unsigned hash_bits;    /* head table of 2^hash_bits entries */
    unsigned depth;        /* chain entries or tree nodes searched per position */
    uint32_t nice_length;  /* a match this long ends the search (and, near-optimal, is taken) */
    uint32_t far_length3;  /* greedy, lazy: farthest 3-byte match taken; priced lazy:
                              farthest 3-byte match the finder reports */
    bool insert_in_match;  /* greedy: positions inside a match go into the tables (lazy
                              and near-optimal always insert them) */
};

/*
 * The level table. The figures behind each row (speed and size over the
 * benchmark corpus on 64 KiB chunks) are in docs/levels.md.
 */
constexpr level_params LEVELS[LZXPRESS_LEVEL_MAX + 1] = {
    {GREEDY, 0, 0, 0, 0, false}, /* level 0: the default compressor, not used here */
    {FAST, 14, 1, 0, 0, true}, /* hash_bits: FAST_HASH_BITS; no 3-byte matches */
    {GREEDY, 15, 2, 16, 1024, true},
    {GREEDY, 15, 4, 32, 2048, true},
    {LAZY, 15, 4, 32, 4096, true},
    {LAZY, 15, 8, 48, 4096, true},
    {PRICED_LAZY, 16, 12, 64, 512, true},
    {NEAR_OPTIMAL, 16, 8, 48, 0, true},
    {NEAR_OPTIMAL, 16, 16, 48, 0, true},
    {NEAR_OPTIMAL, 16, 24, 64, 0, true},
};

/* Matches cached per position by the near-optimal parser: the longest kept. */
constexpr unsigned MAX_CACHED_MATCHES = 8;
/* Near-optimal: a second parse where the first one's own code saves 1 / REPARSE_GAIN of its price. */
constexpr uint64_t REPARSE_GAIN = 32;
/* Price of a symbol the previous parse did not use. */
constexpr uint32_t UNUSED_SYMBOL_BITS = 12;

/* ------------------------------------------------------------------------ */
/* Working memory                                                           */
/* ------------------------------------------------------------------------ */

/* The fixed part, at the start of the aligned working memory. */
struct level_state {
    uint16_t tokens[LZXHUFF_TOKEN_WORDS];
    uint16_t code_table[LZXHUFF_SYMBOLS];
    uint32_t counts[LZXHUFF_SYMBOLS];
    uint8_t lengths[LZXHUFF_SYMBOLS];
};

constexpr size_t MEM_ALIGN = 64;

static size_t round_up(size_t n) {
    return (n + MEM_ALIGN - 1) & ~(MEM_ALIGN - 1);
}

/* Offsets of the variable parts after level_state, and the whole size. */
struct mem_layout {
    size_t head;         /* uint32_t[1 << hash_bits] (level 1: uint16_t) */
    size_t head3;        /* uint32_t[1 << HC_HASH3_BITS], not level 1 */
    size_t chain;        /* hash chains: uint32_t[HC_WINDOW] */
    size_t children;     /* uint32_t[2 * HC_WINDOW] */
    size_t keys;         /* uint32_t[BLOCK_SIZE + 1]: the parse's keys */
    size_t match_counts; /* uint8_t[BLOCK_SIZE] */
    size_t cache;        /* uint32_t[BLOCK_SIZE * MAX_CACHED_MATCHES] */
    size_t literal_prefix; /* priced lazy: uint16_t[BLOCK_SIZE + 1] */
    size_t total;
};

static mem_layout layout_of(const level_params &p) {
    mem_layout l{};
    l.head = round_up(sizeof(level_state));
    if (p.strategy == FAST) {
        /* One table of 16-bit entries (see "Fast greedy" below). */
        l.total = l.head + round_up(sizeof(uint16_t) << p.hash_bits);
        return l;
    }
    l.head3 = l.head + round_up(sizeof(uint32_t) << p.hash_bits);
    size_t end = l.head3 + round_up(sizeof(uint32_t) << HC_HASH3_BITS);
    if (p.strategy != NEAR_OPTIMAL) {
        l.chain = end;
        end += round_up(sizeof(uint32_t) * HC_WINDOW);
    } else {
        l.children = end;
        end += round_up(sizeof(uint32_t) * 2 * HC_WINDOW);
        l.keys = end;
        end += round_up(sizeof(uint32_t) * (BLOCK_SIZE + 1));
        l.match_counts = end;
        end += round_up(BLOCK_SIZE);
        l.cache = end;
        end += round_up(sizeof(uint32_t) * BLOCK_SIZE * MAX_CACHED_MATCHES);
    }
    if (p.strategy == PRICED_LAZY) {
        l.literal_prefix = end;
        end += round_up(sizeof(uint16_t) * (BLOCK_SIZE + 1));
    }
    l.total = end;
    return l;
}

static inline unsigned highest_bit(uint32_t v) {
    return 31 - __builtin_clz(v);
}

/* ------------------------------------------------------------------------ */
/* Token words                                                              */
/* ------------------------------------------------------------------------ */

/* Token words in the block encoder's form, with the block's symbol counts. */
struct token_writer {
    uint16_t *out;
    uint32_t *counts;
    uint32_t extra_bytes; /* extra length bytes of the matches so far */
    uint16_t *last_match; /* the latest match's token, null before the first */
};

/* Of a match within a block (at most MAX_MATCH bytes). */
static inline uint32_t extra_length_bytes(uint32_t length) {
    return length < FIRST_EXTRA_LENGTH ? 0 : length <= LAST_ONE_BYTE_EXTRA ? 1 : 3;
}

static inline void put_literal(struct token_writer *w, uint8_t byte) {
    *w->out++ = byte;
    w->counts[byte]++;
}

/* A match; its extra length bytes as counted for at most LAST_THREE_BYTE_EXTRA bytes
 * (all within a block: only run_on writes longer ones). */
static inline void put_match(struct token_writer *w, uint32_t length, uint32_t distance) {
    const unsigned symbol = lzxhuff_match_symbol(length, distance);
    w->last_match = w->out;
    w->out = lzxhuff_put_match_token(w->out, length, distance, symbol);
    w->counts[symbol]++;
    w->extra_bytes += extra_length_bytes(length);
}

/* ------------------------------------------------------------------------ */
/* Code builder: optimal length-limited codes by package-merge              */
/* ------------------------------------------------------------------------ */

/*
 * Package-merge over the used symbols sorted by count: list 0 holds the
 * leaves; list j merges the leaves with the pairs ("packages") of list j - 1,
 * a leaf first among equal weights, and keeps its first 2n - 2 items. Taking
 * the first 2n - 2 items of list 14 and, below each list, the items its
 * packages are made of, a symbol's code length is the number of lists in
 * which its leaf is taken; the leaves taken from a list are always its first
 * ones in count order.
 *
 * What makes it cheap (n <= 512, 15 lists):
 * - Each list is its packages' weights alone: how many leaves lie among a
 *   list's first m items follows from them by a binary search
 *   (leaves_in_front), so the merge keeps no flag per item.
 * - List j agrees with list j - 1 on a prefix: up to the first package
 *   whose weight differs, and the leaves no heavier than both lists' weight
 *   of that package. So one array holds the lists in turn and each merge
 *   starts where the lists part; the packages of list j + 1 before half that
 *   place are list j's. Once a list equals the one before, so do all after
 *   it. On the corpus's 64 KiB blocks the merges write a third of the items
 *   of whole merges.
 * - The merge takes a leaf or a package without a branch (the order of the
 *   two is no pattern), with a heaviest weight after the last leaf.
 */
constexpr size_t PM_ITEMS = 2 * LZXHUFF_SYMBOLS;
constexpr unsigned PM_LISTS = LZXHUFF_MAX_CODE_LENGTH;
/* Heavier than any item: the sums stay below 2^31. */
constexpr uint32_t PM_NO_ITEM = UINT32_MAX;

/* Leaves among the first m items of the merge of leaves[0..n) and
 * packages[0..p) (a leaf first among equal weights): the first i leaves
 * with leaf i heavier than package m - i - 1. */
static inline size_t leaves_in_front(const uint32_t *leaves, size_t n, const uint32_t *packages,
                                     size_t p, size_t m) {
    size_t lo = m > p ? m - p : 0, hi = m < n ? m : n;
    while (lo < hi) {
        const size_t i = (lo + hi) / 2;
        if (leaves[i] > packages[m - i - 1])
            hi = i;
        else
            lo = i + 1;
    }
    return lo;
}

/* weights: n >= 2 counts in ascending order, and one more entry of room. */
static void package_merge(uint32_t *weights, size_t n, uint8_t *lengths_sorted) {
    uint32_t list[PM_ITEMS];
    uint32_t packages[PM_LISTS][LZXHUFF_SYMBOLS + 1]; /* each list's, then PM_NO_ITEM */
    size_t package_count[PM_LISTS];
    const size_t cap = 2 * n - 2;
    weights[n] = PM_NO_ITEM;
    memcpy(list, weights, n * sizeof(list[0]));
    size_t size = n;
    package_count[0] = 0;
    packages[0][0] = PM_NO_ITEM;
    unsigned lists = PM_LISTS;
    size_t same = 0; /* list j - 1 agrees with list j - 2 on its first `same` items */
    for (unsigned j = 1; j < PM_LISTS; j++) {
        uint32_t *const pk = packages[j];
        const uint32_t *const prev = packages[j - 1];
        const size_t count = size / 2, prev_count = package_count[j - 1];
        const size_t common = count < prev_count ? count : prev_count;
        size_t q = same / 2 < common ? same / 2 : common;
        memcpy(pk, prev, q * sizeof(pk[0]));
        for (size_t p = q; p < count; p++)
            pk[p] = list[2 * p] + list[2 * p + 1];
        pk[count] = PM_NO_ITEM;
        package_count[j] = count;
        while (q < common && pk[q] == prev[q])
            q++;
        if (q == count && count == prev_count) {
            lists = j;
            break;
        }
        const uint32_t bound = pk[q] < prev[q] ? pk[q] : prev[q];
        size_t leaf = static_cast<size_t>(std::upper_bound(weights, weights + n, bound) - weights);
        size_t package = q;
        size_t t = leaf + package;
        same = t;
        const size_t end = cap < n + count ? cap : n + count;
        for (; t < end; t++) {
            const uint32_t lw = weights[leaf], pw = pk[package];
            const bool take_leaf = lw <= pw;
            list[t] = take_leaf ? lw : pw;
            leaf += take_leaf;
            package += !take_leaf;
        }
        size = end;
    }
    /* Lists from `lists` on equal the last one made. */
    uint8_t per_leaves[LZXHUFF_SYMBOLS + 1] = {};
    size_t take = cap;
    for (unsigned j = PM_LISTS; j-- > 0;) {
        const unsigned made = j < lists ? j : lists - 1;
        const size_t leaves =
            leaves_in_front(weights, n, packages[made], package_count[made], take);
        per_leaves[leaves]++;
        take = 2 * (take - leaves);
    }
    /* Leaf i is taken from every list that takes more than i leaves. */
    unsigned lists_taking = 0;
    for (size_t i = n; i-- > 0;) {
        lists_taking += per_leaves[i + 1];
        lengths_sorted[i] = static_cast<uint8_t>(lists_taking);
    }
}

/*
 * The block's code from its symbol counts: lengths[s] (0 for an unused
 * symbol) and code_table[s] = 2^length + code, canonical (by length, then
 * symbol). A lone symbol gets a partner that is never sent, as the default
 * compressor does. Requires: some count not 0, their sum below 2^31.
 */
static void make_codes(const uint32_t *counts, uint8_t *lengths, uint16_t *code_table) {
    uint16_t symbols[LZXHUFF_SYMBOLS], scratch[LZXHUFF_SYMBOLS];
    size_t n = 0;
    for (unsigned s = 0; s < LZXHUFF_SYMBOLS; s++)
        if (counts[s] != 0) symbols[n++] = static_cast<uint16_t>(s);
    /* By ascending count, then symbol. */
    lzxhuff_sort_by_count(symbols, scratch, n, [counts](uint16_t s) { return counts[s]; });
    uint32_t weights[LZXHUFF_SYMBOLS + 1];
    for (size_t j = 0; j < n; j++)
        weights[j] = counts[symbols[j]];
    memset(lengths, 0, LZXHUFF_SYMBOLS);
    if (n == 1) {
        lengths[symbols[0]] = 1;
        lengths[symbols[0] ^ 0x100] = 1;
    } else {
        /* The order, and so the code, is the same everywhere. */
        uint8_t sorted_lengths[LZXHUFF_SYMBOLS];
        package_merge(weights, n, sorted_lengths);
        for (size_t j = 0; j < n; j++)
            lengths[symbols[j]] = sorted_lengths[j];
    }
    canonical_code_table(lengths, code_table);
}

/* Bits of a block's bitstream under its code, before padding. */
static uint64_t block_bits(const uint32_t *counts, const uint8_t *lengths, uint32_t extra_bytes) {
    uint64_t bits = 8 * static_cast<uint64_t>(extra_bytes);
    for (unsigned s = 0; s < LZXHUFF_SYMBOLS; s++) {
        const unsigned distance_bits = s < FIRST_MATCH_SYMBOL ? 0 : lzxhuff_symbol_distance_bits(s);
        bits += static_cast<uint64_t>(counts[s]) * (lengths[s] + distance_bits);
    }
    return bits;
}

/* ------------------------------------------------------------------------ */
/* Shared by the parsers                                                    */
/* ------------------------------------------------------------------------ */

/* The block being parsed: input positions block_start..block_end - 1. */
struct block_input {
    const uint8_t *in;
    size_t in_size;
    size_t block_start, block_end;
};

/* Whether pos can be hashed and can start a match within the block. */
static inline bool searchable(const struct block_input &b, size_t pos) {
    return b.in_size - pos >= HC_HASH_BYTES && b.block_end - pos >= HC_MIN_MATCH;
}

static inline uint32_t max_length_at(const struct block_input &b, size_t pos) {
    const size_t left = b.block_end - pos;
    return left < MAX_MATCH ? static_cast<uint32_t>(left) : MAX_MATCH;
}

/* Inserts from..to-1 into the tables, those that can be hashed. */
static inline void insert_range(struct hc_matchfinder *f, const struct block_input &b, size_t from,
                                size_t to) {
    const size_t hashable_end = b.in_size - (HC_HASH_BYTES - 1);
    if (to > hashable_end) to = hashable_end;
    for (size_t p = from; p < to; p++)
        hc_insert(f, b.in, p);
}

/* A match found by a greedy or lazy search, if worth taking. */
static inline bool worth_taking(const struct hc_match &m, const level_params &p) {
    return m.length > HC_MIN_MATCH || (m.length == HC_MIN_MATCH && m.distance <= p.far_length3);
}

/* ------------------------------------------------------------------------ */
/* Greedy                                                                   */
/* ------------------------------------------------------------------------ */

static void parse_greedy(const level_params &p, struct hc_matchfinder *f,
                         const struct block_input &b, struct token_writer *w) {
    size_t i = b.block_start;
    while (i < b.block_end) {
        if (!searchable(b, i)) {
            put_literal(w, b.in[i++]);
            continue;
        }
        const uint32_t max_length = max_length_at(b, i);
        const struct hc_match m =
            hc_search(f, b.in, i, max_length, p.nice_length, p.depth, hc_no_report);
        if (!worth_taking(m, p)) {
            put_literal(w, b.in[i++]);
            continue;
        }
        put_match(w, m.length, m.distance);
        if (p.insert_in_match) insert_range(f, b, i + 1, i + m.length);
        i += m.length;
    }
}

/* ------------------------------------------------------------------------ */
/* Fast greedy (level 1)                                                    */
/* ------------------------------------------------------------------------ */

/*
 * Level 1's match finder: one table of the newest position per hash of the
 * five bytes there, no chains and no table of three-byte hashes. With one
 * candidate per position, five bytes find longer matches than four (on the
 * corpus's 64 KiB chunks, with 2^16 entries, 0.3728 of the input against
 * 0.3815 for four bytes) at a lower cost per position. 2^14 entries of 16
 * bits (32 KiB, within the first-level cache) give 0.3773, about 5% faster
 * than 2^16: figures in docs/levels.md.
 *
 * An entry keeps its position's low 16 bits only: a match reaches back at
 * most 65535 bytes, so the distance is the 16-bit difference to the current
 * position. An entry older than the window still names a position within
 * it, which the byte compare checks like any other candidate; a fresh table
 * names position 0, within reach of every position below 65536. Difference
 * 0 (an entry exactly 65536 back, or position 0 itself) is no candidate.
 *
 * Positions are entered while eight bytes can be read there.
 */
constexpr unsigned FAST_HASH_BITS = 14;
constexpr size_t FAST_LOAD_BYTES = 8;
/* Positions without a match before the search steps faster. */
constexpr size_t MISS_RUN = 32;
/*
 * Shortest match taken: a candidate of the same hash of five bytes that
 * agrees on only three is a collision (24 such matches over the corpus), not
 * worth a compare of its distance.
 */
constexpr uint32_t FAST_MIN_MATCH = 4;
/* Matches longer than this enter only their first and last four positions. */
constexpr uint32_t LONG_MATCH_INSERTS = 16;

static_assert(LEVELS[1].strategy == FAST && LEVELS[1].hash_bits == FAST_HASH_BITS,
              "the working memory holds level 1's table");

struct fast_matchfinder {
    uint16_t *head; /* 1 << FAST_HASH_BITS entries */
};

/* The table's index of the five low bytes of bytes8 (the bytes at a position). */
static inline uint32_t fast_hash(uint64_t bytes8) {
    return static_cast<uint32_t>(((bytes8 << 24) * 0x9E3779B97F4A7C15ull) >> (64 - FAST_HASH_BITS));
}

/* Requires: FAST_LOAD_BYTES readable at in + pos. */
static inline void fast_insert(struct fast_matchfinder *f, const uint8_t *in, size_t pos) {
    f->head[fast_hash(load_le64(in + pos))] = static_cast<uint16_t>(pos);
}

/* Enters from..to-1, those where FAST_LOAD_BYTES can be read. */
static inline void fast_insert_range(struct fast_matchfinder *f, const struct block_input &b,
                                     size_t from, size_t to) {
    const size_t loadable_end = b.in_size - (FAST_LOAD_BYTES - 1);
    if (to > loadable_end) to = loadable_end;
    for (size_t pos = from; pos < to; pos++)
        fast_insert(f, b.in, pos);
}

/*
 * Greedy over the one candidate per position. The main loop runs while 8
 * bytes of the block can be read at the position: one 8-byte compare gives
 * the length of most matches (a first difference at byte 4..7) without a
 * loop, and a literal costs one lookup. The block's last 7 bytes go through
 * the same steps with bounded compares.
 */
static void parse_fast(struct fast_matchfinder *f, const struct block_input &b,
                       struct token_writer *w) {
    const uint8_t *const in = b.in;
    const size_t loadable_end =
        b.in_size >= FAST_LOAD_BYTES ? b.in_size - (FAST_LOAD_BYTES - 1) : 0;
    const size_t fast_end =
        b.block_end - b.block_start >= FAST_LOAD_BYTES
            ? std::min(b.block_end - (FAST_LOAD_BYTES - 1), loadable_end)
            : b.block_start;
    size_t i = b.block_start;
    size_t misses = 0;
    while (i < b.block_end) {
        const uint8_t *const cur = in + i;
        uint32_t length = 0, distance = 0;
        if (i < fast_end) {
            const uint64_t bytes8 = load_le64(cur);
            const uint32_t h = fast_hash(bytes8);
            distance = static_cast<uint16_t>(i - f->head[h]);
            f->head[h] = static_cast<uint16_t>(i);
            /* Distance 0 differs at the first byte. */
            const uint64_t diff = (load_le64(cur - distance) ^ bytes8) | (distance == 0);
            length = diff == 0 ? 8 : static_cast<uint32_t>(first_difference(diff));
            if (length == 8)
                length += static_cast<uint32_t>(
                    match_length(cur + 8, cur - distance + 8, max_length_at(b, i) - 8));
        } else if (i < loadable_end) {
            /* The block's last bytes: matches up to its end. */
            const uint32_t h = fast_hash(load_le64(cur));
            distance = static_cast<uint16_t>(i - f->head[h]);
            f->head[h] = static_cast<uint16_t>(i);
            if (distance != 0)
                length = static_cast<uint32_t>(
                    match_length(cur, cur - distance, b.block_end - i));
        }
        if (length < FAST_MIN_MATCH) {
            put_literal(w, in[i++]);
            /*
             * After MISS_RUN positions in a row without a match the search
             * steps over one more position for every MISS_RUN more:
             * incompressible stretches go out as literals at a fraction of
             * the search's cost.
             */
            misses++;
            for (size_t skip = misses / MISS_RUN; skip != 0 && i < b.block_end; skip--)
                put_literal(w, in[i++]);
            continue;
        }
        misses = 0;
        put_match(w, length, distance);
        /*
         * Positions inside the match go into the table, not all of them:
         * for a match of at most 8 bytes the first two and the last two,
         * by a fixed count of steps that spares a loop exit the branch
         * predictor cannot guess (a position repeated when the match is
         * shorter; the table ends as if each went in once, in order); for
         * one of more than LONG_MATCH_INSERTS bytes the first four and the
         * last four. On the corpus's chunks 0.37865 of the input against
         * 0.37728 with every position, about 5% faster.
         */
        const size_t last = i + length - 1;
        if (length <= FAST_LOAD_BYTES && last < loadable_end) {
            fast_insert(f, in, i + 1);
            fast_insert(f, in, std::min(i + 2, last));
            fast_insert(f, in, std::max(last - 1, i + 1));
            fast_insert(f, in, last);
        } else if (length > LONG_MATCH_INSERTS) {
            fast_insert_range(f, b, i + 1, i + 5);
            fast_insert_range(f, b, last - 3, i + length);
        } else {
            fast_insert_range(f, b, i + 1, i + length);
        }
        i += length;
    }
}

/* ------------------------------------------------------------------------ */
/* Lazy                                                                     */
/* ------------------------------------------------------------------------ */

static void parse_lazy(const level_params &p, struct hc_matchfinder *f,
                       const struct block_input &b, struct token_writer *w) {
    size_t i = b.block_start;
    while (i < b.block_end) {
        if (!searchable(b, i)) {
            put_literal(w, b.in[i++]);
            continue;
        }
        uint32_t max_length = max_length_at(b, i);
        struct hc_match cur = hc_search(f, b.in, i, max_length,
                                        p.nice_length, p.depth, hc_no_report);
        if (!worth_taking(cur, p)) {
            put_literal(w, b.in[i++]);
            continue;
        }
        /* Positions below next_insert are in the chains. */
        size_t next_insert = i + 1;
        while (cur.length < p.nice_length && searchable(b, i + 1)) {
            max_length = max_length_at(b, i + 1);
            const struct hc_match next =
                hc_search(f, b.in, i + 1, max_length, p.nice_length,
                          p.depth, hc_no_report);
            next_insert = i + 2;
            if (next.length <= cur.length || !worth_taking(next, p)) break;
            put_literal(w, b.in[i++]);
            cur = next;
        }
        put_match(w, cur.length, cur.distance);
        insert_range(f, b, next_insert, i + cur.length);
        i += cur.length;
    }
}

/*
 * The code of the block's byte counts alone (counts[s] 0 for the match
 * symbols), which the priced lazy and near-optimal parses price literals by
 * before a parse exists. code_room: LZXHUFF_SYMBOLS words the code builder
 * may use.
 */
static void byte_code(const struct block_input &b, uint32_t *counts, uint8_t *lengths,
                      uint16_t *code_room) {
    /* Four tables of counts: a run of one byte does not wait on its own increments. */
    uint32_t more[3][256] = {};
    memset(counts, 0, LZXHUFF_SYMBOLS * sizeof(counts[0]));
    const uint8_t *const block = b.in + b.block_start;
    const size_t n = b.block_end - b.block_start;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        counts[block[i]]++;
        more[0][block[i + 1]]++;
        more[1][block[i + 2]]++;
        more[2][block[i + 3]]++;
    }
    for (; i < n; i++)
        counts[block[i]]++;
    for (unsigned s = 0; s < 256; s++)
        counts[s] += more[0][s] + more[1][s] + more[2][s];
    make_codes(counts, lengths, code_room);
}

/* ------------------------------------------------------------------------ */
/* Priced lazy                                                              */
/* ------------------------------------------------------------------------ */

/*
 * The priced lazy parse weighs a match by the bits it saves: its bytes' literal
 * codes (the code of the block's byte counts, summed through a prefix of the
 * block's literal bits) against an estimate of the match's own bits, a
 * symbol of MATCH_SYMBOL_BITS plus its distance and extra-length bits. Of a
 * position's candidates the one that saves most is taken (a nearer, shorter
 * match often beats a far, longer one), a match that saves nothing is left
 * for literals, and the next position's match replaces this one only if it
 * saves LAZY_BONUS bits more (it adds a literal before it). On the corpus's
 * 64 KiB chunks, chains 8 deep, nice 48, 3-byte matches within 512 bytes:
 * 0.3527 of the input, where the longest match, replaced by the next
 * position's when longer (level 5), gives 0.3561; symbol bits 5 or 7, bonus
 * 1 or 3 moved it by 0.0002 at most. On data of very few byte values the
 * estimate undervalues matches: random bytes of 2 values come out 2.6%
 * smaller than level 5's but 4% larger than the longest-match parse on
 * chains 48 deep.
 */
constexpr int32_t MATCH_SYMBOL_BITS = 6;
constexpr int32_t LAZY_BONUS = 2;
/* From this length a match saves more than any choice a lazy step weighs. */
constexpr uint32_t SURE_GAIN_LENGTH = 256;

static_assert(SURE_GAIN_LENGTH * LZXHUFF_MAX_CODE_LENGTH < 65536,
              "the literal bits of a match below SURE_GAIN_LENGTH fit the 16-bit prefix");

/* Bits saved by a match at rel (from the block's start) over its bytes as literals. */
static inline int32_t match_gain(const uint16_t *literal_prefix, size_t rel, uint32_t length,
                                 uint32_t distance) {
    if (length >= SURE_GAIN_LENGTH) return INT32_MAX / 2;
    /* The prefix wraps at 2^16; the difference over fewer bytes is exact. */
    const uint16_t literal_bits =
        static_cast<uint16_t>(literal_prefix[rel + length] - literal_prefix[rel]);
    return static_cast<int32_t>(literal_bits) -
           static_cast<int32_t>(MATCH_SYMBOL_BITS + highest_bit(distance) +
                                8 * extra_length_bytes(length));
}

/*
 * literal_prefix[k]: the bits of the block's first k bytes, each by the code
 * of the block's byte counts (mod 2^16). code_room: LZXHUFF_SYMBOLS words the
 * code builder may use.
 */
static void sum_literal_bits(const struct block_input &b, uint16_t *literal_prefix,
                             uint16_t *code_room) {
    uint32_t counts[LZXHUFF_SYMBOLS];
    uint8_t lengths[LZXHUFF_SYMBOLS];
    byte_code(b, counts, lengths, code_room);
    const uint8_t *const block = b.in + b.block_start;
    const size_t n = b.block_end - b.block_start;
    uint16_t sum = 0;
    literal_prefix[0] = 0;
    for (size_t i = 0; i < n; i++) {
        sum = static_cast<uint16_t>(sum + lengths[block[i]]);
        literal_prefix[i + 1] = sum;
    }
}

/* The match at pos that saves most bits, and how many (0 for none). */
__attribute__((always_inline)) static inline struct hc_match
best_saving(const level_params &p, struct hc_matchfinder *f, const struct block_input &b,
            const uint16_t *literal_prefix, size_t pos, int32_t *gain) {
    struct hc_match best = {0, 0};
    int32_t best_gain = 0;
    const size_t rel = pos - b.block_start;
    hc_search(f, b.in, pos, max_length_at(b, pos), p.nice_length, p.depth,
              [&](uint32_t length, uint32_t distance) {
                  const int32_t g = match_gain(literal_prefix, rel, length, distance);
                  if (g > best_gain) {
                      best_gain = g;
                      best = {length, distance};
                  }
              });
    *gain = best_gain;
    return best;
}

static void parse_priced_lazy(const level_params &p, struct hc_matchfinder *f,
                              const struct block_input &b, uint16_t *literal_prefix,
                              struct token_writer *w) {
    sum_literal_bits(b, literal_prefix, w->out); /* the token room is free until the parse */
    size_t i = b.block_start;
    while (i < b.block_end) {
        if (!searchable(b, i)) {
            put_literal(w, b.in[i++]);
            continue;
        }
        int32_t gain;
        struct hc_match cur = best_saving(p, f, b, literal_prefix, i, &gain);
        if (gain <= 0) {
            put_literal(w, b.in[i++]);
            continue;
        }
        /* Positions below next_insert are in the chains. */
        size_t next_insert = i + 1;
        while (cur.length < p.nice_length && searchable(b, i + 1)) {
            int32_t next_gain;
            const struct hc_match next = best_saving(p, f, b, literal_prefix, i + 1, &next_gain);
            next_insert = i + 2;
            if (next_gain <= gain + LAZY_BONUS) break;
            put_literal(w, b.in[i++]);
            cur = next;
            gain = next_gain;
        }
        put_match(w, cur.length, cur.distance);
        insert_range(f, b, next_insert, i + cur.length);
        i += cur.length;
    }
}

/* ------------------------------------------------------------------------ */
/* Near-optimal                                                             */
/* ------------------------------------------------------------------------ */

/*
 * The parse keeps one 32-bit key per position: the cost in bits of the
 * cheapest way from there to the block's end, shifted up by STEP_BITS, over a
 * code for its first step. Codes grow with the step's length (0 a literal,
 * 1..15 the lengths 3..17, then 16 + j for the own length of cached match j,
 * which are the longer ones in increasing order), so the cheapest choice wins
 * by a plain minimum of keys, among equal costs the shortest step. A block's
 * cost stays below 65536 * 15 bits plus a step's price: well within the
 * 32 - STEP_BITS bits above the code.
 */
constexpr unsigned STEP_BITS = 5;
constexpr uint32_t STEP_MASK = (1u << STEP_BITS) - 1;
constexpr uint32_t STEP_LONG = 16; /* + the cached match's index */
static_assert(STEP_LONG + MAX_CACHED_MATCHES <= STEP_MASK + 1, "step codes fit");
static_assert((static_cast<uint64_t>(BLOCK_SIZE) * 16 + 64) << STEP_BITS < (1ull << 32),
              "a block's costs fit a key");

/* Prices of every symbol choice in bits, from a code's lengths, as keys. */
struct price_table {
    uint32_t literal[256];
    /* [distance bits][length - 3, up to 14]: code, distance bits, and the step's code */
    uint32_t match[16][15];
    /* [distance bits]: code and distance bits of lengths from 18 on, before the extra length */
    uint32_t long_match[16];
};

static void set_prices(struct price_table *t, const uint8_t *lengths) {
    for (unsigned s = 0; s < 256; s++)
        t->literal[s] = (lengths[s] != 0 ? lengths[s] : UNUSED_SYMBOL_BITS) << STEP_BITS;
    for (unsigned k = 0; k < 16; k++) {
        for (unsigned l = 0; l <= 15; l++) {
            const unsigned len = lengths[FIRST_MATCH_SYMBOL + 16 * k + l];
            const uint32_t bits = (len != 0 ? len : UNUSED_SYMBOL_BITS) + k;
            if (l < 15)
                t->match[k][l] = bits << STEP_BITS | (l + 1);
            else
                t->long_match[k] = bits << STEP_BITS;
        }
    }
}

/*
 * One shortest-path parse of the block over the cached matches, from the
 * block's end back to its start: keys[i] gets the cheapest way from
 * position i to the end and its first step, so the parse is read forward
 * from keys[0] (next_step). Going backward, each position's choices only
 * read keys already final and store once, which keeps the loop free of
 * store-to-load waits.
 */
static void cheapest_parse(const struct block_input &b, const struct price_table &prices,
                           const uint8_t *match_counts, const uint32_t *cache_end,
                           uint32_t *keys) {
    const size_t n = b.block_end - b.block_start;
    const uint8_t *block = b.in + b.block_start;
    keys[n] = 0;
    const uint32_t *m = cache_end;
    for (size_t i = n; i-- > 0;) {
        uint32_t best = (keys[i + 1] & ~STEP_MASK) + prices.literal[block[i]];
        const unsigned count = match_counts[i];
        m -= count;
        /*
         * Every length up to the longest of each match: the shorter ones at
         * the match's distance. From 18 bytes on a length costs the same up
         * to 272, and a parse rarely gains by stopping inside such a run:
         * only each match's own length is weighed there.
         */
        if (count != 0) {
            /*
             * One loop over the short lengths, each at the first match that
             * reaches it (lengths grow by one and the matches' strictly, so
             * that match moves on by one at most), then the long matches.
             */
            const uint32_t top = m[count - 1] >> 16;
            const uint32_t short_end = top < FIRST_EXTRA_LENGTH ? top : FIRST_EXTRA_LENGTH - 1;
            const uint32_t *at = m;
            for (uint32_t length = HC_MIN_MATCH; length <= short_end; length++) {
                at += (*at >> 16) < length;
                const uint32_t key = (keys[i + length] & ~STEP_MASK) +
                                     prices.match[highest_bit(*at & 0xFFFF)][length - 3];
                best = key < best ? key : best;
            }
            for (unsigned j = count; j-- > 0 && (m[j] >> 16) >= FIRST_EXTRA_LENGTH;) {
                const uint32_t longest = m[j] >> 16;
                const uint32_t key = (keys[i + longest] & ~STEP_MASK) +
                                     prices.long_match[highest_bit(m[j] & 0xFFFF)] +
                                     ((8 * extra_length_bytes(longest)) << STEP_BITS) +
                                     (STEP_LONG + j);
                best = key < best ? key : best;
            }
        }
        keys[i] = best;
    }
}

/*
 * The first step of the parse from a position, from its key and its cached
 * matches: length 1 and distance 0 for a literal.
 */
static inline void next_step(uint32_t key, const uint32_t *matches, uint32_t *length,
                             uint32_t *distance) {
    const uint32_t code = key & STEP_MASK;
    if (code == 0) {
        *length = 1;
        *distance = 0;
    } else if (code < STEP_LONG) {
        /* The first (nearest) match that reaches the length. */
        *length = code + 2;
        while ((*matches >> 16) < *length)
            matches++;
        *distance = *matches & 0xFFFF;
    } else {
        *length = matches[code - STEP_LONG] >> 16;
        *distance = matches[code - STEP_LONG] & 0xFFFF;
    }
}

/*
 * Reads the parse in keys forward from keys[0]: step(i, length, distance)
 * for every literal (distance 0) and match.
 */
template <typename Step>
static inline void walk_parse(size_t n, const uint32_t *keys, const uint8_t *match_counts,
                              const uint32_t *cache, Step step) {
    const uint32_t *here = cache;
    for (size_t i = 0, next = 0; i < n; i++) {
        const uint32_t *const matches = here;
        here += match_counts[i];
        if (i < next) continue;
        uint32_t length, distance;
        next_step(keys[i], matches, &length, &distance);
        step(i, length, distance);
        next = i + length;
    }
}

struct near_optimal_room {
    uint32_t *keys;
    uint8_t *match_counts;
    uint32_t *cache;
    uint8_t *lengths;
    uint32_t *counts;
};

static void parse_near_optimal(const level_params &p, struct bt_matchfinder *f,
                               const struct block_input &b, const struct near_optimal_room &r,
                               bool final_block, struct token_writer *w) {
    const size_t n = b.block_end - b.block_start;
    /* Every position's matches, longest MAX_CACHED_MATCHES kept. */
    uint32_t *m = r.cache;
    size_t skip = 0;
    for (size_t i = 0; i < n; i++) {
        const size_t pos = b.block_start + i;
        r.match_counts[i] = 0;
        if (!searchable(b, pos)) continue;
        const uint32_t max_length = max_length_at(b, pos);
        if (skip != 0) {
            /* Inside a match of nice length, which is taken: only into the tree. */
            skip--;
            bt_search<false>(f, b.in, pos, max_length, p.nice_length, p.depth, hc_no_report);
            continue;
        }
        unsigned found = 0;
        const struct hc_match best = bt_search<true>(
            f, b.in, pos, max_length, p.nice_length, p.depth,
            [&](uint32_t length, uint32_t distance) {
                if (found == MAX_CACHED_MATCHES) found--;
                m[found++] = length << 16 | distance;
            });
        r.match_counts[i] = static_cast<uint8_t>(found);
        m += found;
        if (best.length >= p.nice_length) {
            /* Only the longest is worth weighing. */
            m[-static_cast<ptrdiff_t>(found)] = m[-1];
            m -= found - 1;
            r.match_counts[i] = 1;
            skip = best.length - 1;
        }
    }

    /*
     * Prices: the code of a greedy parse over the cache, which costs a
     * fraction of a parse and starts it closer to its own code than flat
     * prices would (on the corpus nearly as close as a first parse does, so
     * a second parse is kept for the blocks below). It takes the longest
     * match wherever that costs less than its bytes as literals,
     * priced by the block's byte counts and each match symbol at 8 bits
     * (taking every match would teach the parse to prefer matches on data
     * with many short, far ones and few gains).
     */
    struct price_table prices;
    const uint8_t *const block = b.in + b.block_start;
    byte_code(b, r.counts, r.lengths, w->out); /* the token room is free until the end */
    uint8_t literal_bits[256];
    memcpy(literal_bits, r.lengths, sizeof literal_bits);
    memset(r.counts, 0, LZXHUFF_SYMBOLS * sizeof(r.counts[0]));
    const uint32_t *entry = r.cache;
    for (size_t i = 0, next = 0; i < n; i++) {
        const unsigned count = r.match_counts[i];
        entry += count;
        if (i < next) continue;
        next = i + 1;
        if (count != 0) {
            const uint32_t longest = entry[-1] >> 16, distance = entry[-1] & 0xFFFF;
            uint32_t as_literals = 0;
            for (uint32_t j = 0; j < longest; j++)
                as_literals += literal_bits[block[i + j]];
            if (8 + highest_bit(distance) + 8 * extra_length_bytes(longest) < as_literals) {
                r.counts[lzxhuff_match_symbol(longest, distance)]++;
                next = i + longest;
                continue;
            }
        }
        r.counts[block[i]]++;
    }
    if (final_block) r.counts[FIRST_MATCH_SYMBOL]++;
    make_codes(r.counts, r.lengths, w->out); /* the token room is free until the end */
    set_prices(&prices, r.lengths);
    cheapest_parse(b, prices, r.match_counts, m, r.keys);
    /*
     * Where the greedy code was far from the parse's own (data that the
     * greedy parse reads otherwise, such as random bytes over a few values),
     * a second parse priced by the first one's code pays: the parse's cost
     * under its own code tells.
     */
    memset(r.counts, 0, LZXHUFF_SYMBOLS * sizeof(r.counts[0]));
    uint32_t extra_bytes = 0;
    walk_parse(n, r.keys, r.match_counts, r.cache,
               [&](size_t i, uint32_t length, uint32_t distance) {
                   if (distance == 0) {
                       r.counts[block[i]]++;
                   } else {
                       r.counts[lzxhuff_match_symbol(length, distance)]++;
                       extra_bytes += extra_length_bytes(length);
                   }
               });
    if (final_block) r.counts[FIRST_MATCH_SYMBOL]++;
    make_codes(r.counts, r.lengths, w->out);
    const uint64_t own_bits = block_bits(r.counts, r.lengths, extra_bytes);
    const uint64_t priced_bits = r.keys[0] >> STEP_BITS;
    if (priced_bits > own_bits + own_bits / REPARSE_GAIN) {
        set_prices(&prices, r.lengths);
        cheapest_parse(b, prices, r.match_counts, m, r.keys);
    }
    memset(w->counts, 0, LZXHUFF_SYMBOLS * sizeof(w->counts[0]));
    walk_parse(n, r.keys, r.match_counts, r.cache,
               [&](size_t i, uint32_t length, uint32_t distance) {
                   if (distance == 0)
                       put_literal(w, block[i]);
                   else
                       put_match(w, length, distance);
               });
}

/* ------------------------------------------------------------------------ */
/* Long repeats past the block's end                                        */
/* ------------------------------------------------------------------------ */

/*
 * The parsers cut matches at the block's end, so on a long repeat every
 * 65536 bytes would cost a block and its 256-byte code table. The format
 * lets a block's last match run on: the block ends after it and the next
 * one starts where it ends, as the default compressor does. When the block's
 * last match, followed by nothing but literals (a match cut at MAX_MATCH
 * leaves one), continues at its distance through those literals and at
 * least RUN_ON_MIN bytes past the block's end, or to the input's end, it is
 * lengthened to where the repeat ends and replaces those literals. A run-on
 * of k bytes saves about k / 65536 of a block (16 bytes at 4096) and moves
 * every later block: the threshold keeps ordinary data's blocks as parsed
 * (no corpus file changes with any threshold from 128 up). Returns the
 * block's end: b.block_end, or the lengthened match's end.
 */
static size_t run_on(const struct block_input &b, struct token_writer *w) {
    uint16_t *const match = w->last_match;
    if (match == nullptr) return b.block_end;
    uint64_t match_length64;
    uint32_t distance;
    const size_t words = lzxhuff_read_match_token(match, &match_length64, &distance);
    const uint32_t length = static_cast<uint32_t>(match_length64); /* within the block */
    const size_t end = b.block_end - static_cast<size_t>(w->out - (match + words));
    const size_t repeat_end =
        end + match_length(b.in + end, b.in + end - distance, b.in_size - end);
    if (repeat_end <= b.block_end ||
        (repeat_end - b.block_end < RUN_ON_MIN && repeat_end != b.in_size))
        return b.block_end;
    for (size_t i = end; i < b.block_end; i++)
        w->counts[b.in[i]]--;
    w->counts[lzxhuff_match_symbol(length, distance)]--;
    w->extra_bytes -= extra_length_bytes(length);
    /* Below 2^31 bytes in all: the input's limit. */
    const uint32_t longer = length + static_cast<uint32_t>(repeat_end - end);
    w->out = match;
    put_match(w, longer, distance);
    /* Beyond LAST_THREE_BYTE_EXTRA, the length field takes 7 bytes, not 3. */
    if (longer > LAST_THREE_BYTE_EXTRA) w->extra_bytes += 4;
    return repeat_end;
}

/*
 * After a match run on from b.block_start to b.block_end: its last HC_WINDOW
 * positions, the only ones a later match can reach, go into the match
 * finder (for the hash chains, the same state as entering them all).
 */
static void enter_run_on(const level_params &p, struct fast_matchfinder *fast,
                         struct hc_matchfinder *chains, struct bt_matchfinder *tree,
                         const struct block_input &b) {
    const size_t from =
        b.block_end - b.block_start > HC_WINDOW ? b.block_end - HC_WINDOW : b.block_start;
    if (p.strategy == NEAR_OPTIMAL) {
        for (size_t pos = from; pos < b.block_end && searchable(b, pos); pos++)
            bt_search<false>(tree, b.in, pos, max_length_at(b, pos), p.nice_length, p.depth,
                             hc_no_report);
    } else if (p.strategy == FAST) {
        fast_insert_range(fast, b, from, b.block_end);
    } else {
        insert_range(chains, b, from, b.block_end);
    }
}

/* ------------------------------------------------------------------------ */
/* Block driver                                                             */
/* ------------------------------------------------------------------------ */

static ssize_t compress_with(const level_params &p, uint8_t *mem, const uint8_t *input,
                             size_t input_size, uint8_t *output, size_t output_capacity) {
    const mem_layout layout = layout_of(p);
    auto *state = reinterpret_cast<struct level_state *>(mem);
    uint32_t *const head = reinterpret_cast<uint32_t *>(mem + layout.head);
    uint32_t *const head3 = reinterpret_cast<uint32_t *>(mem + layout.head3);
    struct hc_matchfinder finder = {};
    struct bt_matchfinder tree = {};
    struct fast_matchfinder fast = {reinterpret_cast<uint16_t *>(head)};
    if (p.strategy == FAST)
        memset(head, 0, sizeof(uint16_t) << FAST_HASH_BITS);
    else if (p.strategy == NEAR_OPTIMAL)
        bt_init(&tree, head, head3, reinterpret_cast<uint32_t *>(mem + layout.children),
                p.hash_bits);
    else
        hc_init(&finder, head, head3, reinterpret_cast<uint32_t *>(mem + layout.chain), p.hash_bits,
                p.far_length3);
    const struct near_optimal_room room = {
        reinterpret_cast<uint32_t *>(mem + layout.keys), mem + layout.match_counts,
        reinterpret_cast<uint32_t *>(mem + layout.cache), state->lengths, state->counts};

    size_t written = 0;
    for (size_t block_start = 0;;) {
        const size_t left = input_size - block_start;
        const struct block_input b = {input, input_size, block_start,
                                      block_start + (left < BLOCK_SIZE ? left : BLOCK_SIZE)};
        struct token_writer w = {state->tokens, state->counts, 0, nullptr};
        memset(state->counts, 0, sizeof(state->counts));
        switch (p.strategy) {
        case FAST: parse_fast(&fast, b, &w); break;
        case GREEDY: parse_greedy(p, &finder, b, &w); break;
        case LAZY: parse_lazy(p, &finder, b, &w); break;
        case PRICED_LAZY:
            parse_priced_lazy(p, &finder, b,
                              reinterpret_cast<uint16_t *>(mem + layout.literal_prefix), &w);
            break;
        case NEAR_OPTIMAL:
            parse_near_optimal(p, &tree, b, room, b.block_end == input_size, &w);
            break;
        }
        size_t block_end = run_on(b, &w);
        bool final_block = block_end == input_size;
        if (final_block) put_match(&w, 3, 1); /* the end-of-stream symbol, 256 */
        make_codes(state->counts, state->lengths, state->code_table);

        if (block_bits(state->counts, state->lengths, w.extra_bytes) >
            8 * (block_end - b.block_start + 2)) {
            /* Keeps the block within the bound: see the file's note. */
            block_end = b.block_end;
            final_block = block_end == input_size;
            w = {state->tokens, state->counts, 0, nullptr};
            memset(state->counts, 0, sizeof(state->counts));
            for (size_t i = b.block_start; i < b.block_end; i++)
                put_literal(&w, input[i]);
            if (final_block) put_match(&w, 3, 1);
            make_codes(state->counts, state->lengths, state->code_table);
        }
        if (block_end != b.block_end)
            enter_run_on(p, &fast, &finder, &tree, {input, input_size, b.block_end, block_end});
        const ssize_t block_bytes =
            emit_block(state->tokens, static_cast<size_t>(w.out - state->tokens),
                       state->code_table, output, output_capacity, written);
        if (block_bytes < 0) return -1;
        written += static_cast<size_t>(block_bytes);
        if (final_block) return static_cast<ssize_t>(written);
        if (output_capacity - written < LZXHUFF_MIN_BLOCK_BYTES) return -1;
        block_start = block_end;
    }
}

/* The working memory aligned for its records, or null when it is too small. */
static uint8_t *aligned_mem(void *workmem, size_t workmem_size, size_t needed, size_t align) {
    if (workmem == nullptr) return nullptr;
    const uintptr_t address = reinterpret_cast<uintptr_t>(workmem);
    const size_t pad = (align - address % align) % align;
    if (workmem_size < pad || workmem_size - pad < needed) return nullptr;
    return static_cast<uint8_t *>(workmem) + pad;
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Entry points                                                             */
/* ------------------------------------------------------------------------ */

extern "C" size_t lzxpress_huffman_compress_level_workmem_size(int level) {
    if (level == LZXPRESS_LEVEL_DEFAULT)
        return sizeof(struct lzxhuff_compressor_mem) + alignof(struct lzxhuff_compressor_mem) - 1;
    if (level < LZXPRESS_LEVEL_MIN || level > LZXPRESS_LEVEL_MAX) return 0;
    return layout_of(LEVELS[level]).total + MEM_ALIGN - 1;
}

extern "C" ssize_t lzxpress_huffman_compress_level(const uint8_t *input, size_t input_size,
                                                   uint8_t *output, size_t output_capacity,
                                                   int level, void *workmem, size_t workmem_size) {
    if (level == LZXPRESS_LEVEL_DEFAULT) {
        uint8_t *mem = aligned_mem(workmem, workmem_size, sizeof(struct lzxhuff_compressor_mem),
                                   alignof(struct lzxhuff_compressor_mem));
        if (mem == nullptr) return -1;
        return lzxpress_huffman_compress(reinterpret_cast<struct lzxhuff_compressor_mem *>(mem),
                                         input, input_size, output, output_capacity);
    }
    if (level < LZXPRESS_LEVEL_MIN || level > LZXPRESS_LEVEL_MAX) return -1;
    if (input_size == 0 || input_size > LZXHUFF_MAX_SIZE) return -1;
    if (output_capacity < LZXHUFF_MIN_BLOCK_BYTES || output_capacity > LZXHUFF_MAX_SIZE) return -1;
    if (input == nullptr || output == nullptr) return -1;
    const level_params &p = LEVELS[level];
    uint8_t *mem = aligned_mem(workmem, workmem_size, layout_of(p).total, MEM_ALIGN);
    if (mem == nullptr) return -1;
    return compress_with(p, mem, input, input_size, output, output_capacity);
}
