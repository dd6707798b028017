/*
 * LZ77+Huffman decompression.
 *
 * Format facts the decoder relies on:
 *
 * - A stream is a run of blocks. A block is a 256-byte table of 4-bit code
 *   lengths (symbol 2k in the low nibble of byte k, 2k + 1 in the high one)
 *   followed by a bitstream of 16-bit little-endian words. The lengths define
 *   a canonical Huffman code (ordered by length, then symbol) that must be
 *   complete; codes are at most 15 bits and are sent most significant bit
 *   first.
 * - Symbols 0..255 are literals. A symbol 256 + m is a match: m & 15 is the
 *   length code (length - 3; 15 means an extra-length field follows in the
 *   byte stream: one byte x < 255 for x + 18, or 255 and a 16-bit y != 0 for
 *   y + 3, or 255, 0, 0 and a 32-bit z for z + 3) and m >> 4 is the number n
 *   of distance bits; the distance is 2^n plus those bits. 256 also ends the
 *   stream.
 * - The bit reader holds a 32-bit buffer and loads the next word (or, at the
 *   very end, the one last byte) only when a bit is wanted and exactly 16 bits
 *   are left. Byte positions follow from that rule alone: an extra-length
 *   field lies at the reader's byte position the moment its symbol's last bit
 *   is taken, and the next block begins at the byte position the moment the
 *   block ends. Any reader that loads earlier reads those bytes as code bits.
 * - A block ends once it has produced 65536 bytes or the rest of the
 *   requested size, right after the literal or match that reached it; a match
 *   may run past 65536 but never past the requested size. When no more than
 *   256 input bytes follow, the stream ends: the next symbol must be 256 and
 *   every bit after it 0, up to the point where the input is spent with 16
 *   bits in the buffer.
 * - Only what a complete code's symbols reach is read from the tables, so
 *   they are never cleared between blocks.
 *
 * Shape of the hot loop (decode_block). The bit buffer is kept left-aligned
 * in a 64-bit register, so the next 16 bits are a fixed shift away, and a
 * whole code or distance field is taken at once. Exact load points matter
 * only where the byte stream is read (an extra-length field, the next block)
 * or where the input may run out; between those points the words loaded are
 * simply the next words of the input. So while eight input bytes follow, the
 * loop loads as many whole words as fit, branch-free, and at an extra-length
 * field or the block end it settles back to what the exact reader would
 * hold: between reads that reader holds 16..31 bits, so every further 16
 * bits are a word loaded ahead, and the byte position moves back by two per
 * such word. Near the end of the input the loop takes k bits under the exact
 * rule instead: a load is due exactly when fewer than k + 16 bits are
 * buffered (the bit-at-a-time reader would meet 16 on the way), and since
 * nothing reads input in between, loading before taking the k bits lands on
 * the same byte position.
 *
 * Codes of up to FAST_BITS bits resolve in one lookup of a small table built
 * per block, which also gives two literals at once when both codes fit in
 * those bits, and for a match without an extra-length field its length and
 * its code and distance bits as one take; a longer code takes one more
 * lookup with its next bits, in the deep nodes of the 65536-entry decoding
 * table. A load only adds bits below those
 * buffered, so the lookup is issued before the load and the two reads
 * overlap.
 *
 * The hot loop is two loops. The fast one runs while a whole pass fits
 * before the block's end and the input's end (FAST_OUT_MARGIN,
 * FAST_IN_MARGIN): each pass loads ahead once and then takes up to three
 * literal entries, one and a match, or two and a short match, checking
 * nothing but the match's distance, and a short match is one fixed copy of
 * three words. The careful
 * loop finishes the block symbol by symbol with every check. Both give the
 * same bytes and the same byte positions. The literal-or-match branch stays:
 * taking every entry the same branch-free way (storing a literal's bytes, a
 * match copying over them) cost more instructions than the mispredictions
 * it saved, and decoded the corpus slower.
 */
#include <string.h>

#include <talloc.h>

#include "codec_common.h"
#include "host/debug.h"
#include "isa/lzxpress_huffman_isa.h"
#include "lzxpress_huffman_internal.h"

namespace {

/* Location label for talloc_free, "lib/compression/lzxpress_huffman:<line>". */
#define LZXHUFF_STR2(x) #x
#define LZXHUFF_STR(x) LZXHUFF_STR2(x)
#define LZXHUFF_FREE(ptr)                                                                          \
    _talloc_free((ptr), "lib/compression/lzxpress_huffman:" LZXHUFF_STR(__LINE__))

/* Sort entries are (length << 9) | symbol; sorting them gives canonical order. */
constexpr unsigned ENTRY_LENGTH_SHIFT = 9;
constexpr uint16_t SYMBOL_MASK = 0x1FF;
static_assert((LZXHUFF_MAX_CODE_LENGTH << ENTRY_LENGTH_SHIFT | SYMBOL_MASK) < 0x2000,
              "a sort entry holds a length and a symbol");

/*
 * Literal pairs pay for themselves only over enough output: pairing costs up
 * to one more pass over the first-level table per block, which on 4 KiB
 * streams took about a sixth of the decode time and saved less.
 */
constexpr size_t PAIR_MIN_OUTPUT = 16384;

/* Table entries 0..31 (depths 0 to 4 and the first node of depth 5) are reset
 * per block; the ancestor walk of each leaf marks the inner nodes above them. */
constexpr size_t RESET_NODES = 32;

/* Nodes of codes of 1..15 bits: 1 .. 2^16 - 2. */
constexpr size_t LAST_NODE = LZXHUFF_DECODE_TABLE_SIZE - 2;

/*
 * The first-level table: 2^FAST_BITS entries indexed by the next FAST_BITS
 * bits, which resolve nearly every code of the Windows prefetch streams in
 * 8 KiB of stack; filling the table costs 2048 stores per block of up to
 * 65536 output bytes, and pairing at most as many again. An entry holds what
 * the fast loop needs to take a literal, two literals or a short match (a
 * code of up to FAST_BITS bits and a length code below 15) at once:
 *
 *   bits 0..5    FAST_TAKE: the bits the entry covers: the code, both codes
 *                of a literal pair, or a short match's code and distance
 *                bits; a longer match's code; 0 for a code longer than
 *                FAST_BITS
 *   bits 6..10   FAST_ADVANCE: the output bytes: 1, 2 for a pair, a short
 *                match's length; 0 for the other entries
 *   bits 11..14  FAST_SUB: a literal entry's first code length; a match's
 *                number of distance bits
 *   bit 15       FAST_NOT_LITERAL: a match, or a code longer than FAST_BITS
 *   bits 16..31  a literal entry's two output bytes in order (the second is
 *                junk for a single literal); for a short match 2^n, n its
 *                distance bits, which the distance bits are or'ed into (its
 *                symbol follows from n and its length); a longer match's
 *                symbol's low 8 bits; for a longer code, the first of the
 *                deep nodes below the FAST_BITS bits (see DEEP_BITS)
 *
 * The take sits at bit 0 so that the shift by it follows the table read
 * with no extraction on the chain from one lookup to the next, which bounds
 * the literal rate; a pair halves the lookups on that chain.
 */
constexpr unsigned FAST_BITS = 11;
constexpr size_t FAST_TABLE_SIZE = size_t(1) << FAST_BITS;
static_assert(FAST_TABLE_SIZE == LZXHUFF_FAST_TABLE_ENTRIES, "the table the header names");
constexpr uint32_t FAST_TAKE = 63;
constexpr unsigned FAST_ADVANCE_SHIFT = 6;
constexpr unsigned FAST_SUB_SHIFT = 11;
constexpr uint32_t FAST_NOT_LITERAL = 1u << 15;
constexpr unsigned FAST_SYMBOL_SHIFT = 16;
constexpr unsigned FAST_SECOND_SHIFT = 24;
static_assert(FAST_BITS < LZXHUFF_MAX_CODE_LENGTH, "longer codes walk the tree");
static_assert(FAST_TAKE >= FAST_BITS + LZXHUFF_MAX_CODE_LENGTH && FAST_TAKE == 63,
              "a take is a 64-bit shift count as is");
/* The longest match without an extra-length field. */
constexpr uint32_t SHORT_MATCH_MAX = LZXHUFF_SHORT_MATCH_MAX;
static_assert(SHORT_MATCH_MAX <= 31, "a short match's length fits FAST_ADVANCE");
/*
 * A code longer than FAST_BITS is found from its first FAST_BITS bits and the
 * next DEEP_BITS, in the decoding table's nodes of depth 15 under the node
 * those first bits reach: 2^DEEP_BITS consecutive nodes, which the block's
 * long codes fill with their sort entries (length << 9 | symbol) while a
 * complete tree holds only leaves there, so one lookup replaces the walk.
 */
constexpr unsigned DEEP_BITS = LZXHUFF_MAX_CODE_LENGTH - FAST_BITS;
constexpr uint32_t DEEP_MASK = (1u << DEEP_BITS) - 1;
static_assert(((size_t(2) << FAST_BITS) << DEEP_BITS) - 1 <= (size_t(1) << 16),
              "the first deep node of a prefix fits in bits 16..31");

inline uint32_t fast_advance(uint32_t entry) {
    return (entry >> FAST_ADVANCE_SHIFT) & 31;
}

inline uint32_t fast_sub(uint32_t entry) {
    return (entry >> FAST_SUB_SHIFT) & 15;
}

/*
 * The bit buffer holds at least PEEK_BITS unconsumed bits between reads (the
 * load rule keeps 16..32), which covers any code: a code is looked up from
 * the next 16 bits before deciding whether a load is due.
 */
constexpr uint32_t PEEK_BITS = 16;
static_assert(PEEK_BITS > LZXHUFF_MAX_CODE_LENGTH, "one peek holds a whole code");

/*
 * A wide match copy stores whole 8-byte words, four at a time (the matches
 * that come here are mostly the long ones, of 18 bytes and more, so a turn
 * seldom runs more than a few times), and may write up to 31 bytes past the
 * match; it runs only when that many bytes of the output buffer follow, so
 * every store stays inside the buffer. Later output overwrites them.
 */
constexpr size_t COPY_SLACK = 4 * COPY_WORD;

/*
 * Margins of the fast loop. One pass writes at most three literal entries of
 * two bytes, or two and a match of up to 17 bytes copied as three words; a
 * longer match may end past the block's end, which ends the block anyway.
 * One pass reads at most 21 bytes from where it starts: a refill's eight, of
 * which it counts up to six, then after settling back an extra-length field
 * of up to seven and a refill of eight after it.
 */
constexpr size_t FAST_COPY_BYTES = 3 * COPY_WORD;
constexpr size_t FAST_OUT_MARGIN = 4 + FAST_COPY_BYTES;
constexpr size_t FAST_IN_MARGIN = 6 + 7 + 8;
static_assert(FAST_COPY_BYTES >= SHORT_MATCH_MAX, "a short match is one fixed copy");

/*
 * Input bitstream. The reader's one state is `struct bitstream` (the internal
 * header): `count` unconsumed bits at the top of `bits`, the next one in bit
 * 63, and `next`, the first input byte not loaded. Under the format's rule
 * (a load is due when a bit is wanted and exactly 16 are left) the bits below
 * the counted ones are zero and 16..32 are counted between reads; the hot
 * loop also loads words ahead of the rule and settles back where the byte
 * position matters. Every load of the bitstream goes through these
 * functions: load_word (one word, by the rule), refill_for (the rule itself:
 * whether k bits need a load first), load_tail_byte (the one last byte),
 * load_ahead and settle. The table builder reads the length table at `next`,
 * the extra-length reader the fields there.
 */

inline uint32_t peek16(const bitstream &r) {
    return uint32_t(r.bits >> (64 - PEEK_BITS));
}

/* Drops n (0..63) taken bits. */
inline void take(bitstream &r, uint32_t n) {
    r.bits <<= n;
    r.count -= n;
}

/* Loads the word at r.next right under the counted bits when `load`, without
 * a branch on it. Requires two readable bytes and at most 48 bits counted. */
inline void load_word(bitstream &r, bool load) {
    const uint64_t word = load_le16(r.next);
    r.bits |= (word & (0 - uint64_t(load))) << (64 - 16 - r.count);
    r.next += 2 * size_t(load);
    r.count += 16 * uint32_t(load);
}

/* The block's first two words, after its length table: the 260 bytes the
 * table builder saw hold them. */
inline void start_block(bitstream &r) {
    r.bits = 0;
    r.count = 0;
    load_word(r, true);
    load_word(r, true);
}

/* Fewer than two bytes left: the one last byte, loaded as 8 bits (it lies
 * lowest from now on: tail_bits), then nothing. */
inline bool load_tail_byte(bitstream &r, uint32_t k) {
    if (r.next == r.end) return false;
    r.bits |= uint64_t(*r.next++) << (64 - 8 - r.count);
    r.count += 8;
    r.tail_bits = 8;
    return r.count >= k + PEEK_BITS;
}

/*
 * The load rule: makes k (1..16) bits takeable. They are, without a load,
 * when at least k + 16 are buffered; otherwise the bit-at-a-time reader would
 * load one word on the way, at the byte position it has now. False when the
 * input runs out first. Requires the rule's state (16..32 counted).
 */
inline bool refill_for(bitstream &r, uint32_t k) {
    if (LIKELY(r.end - r.next >= 2)) {
        load_word(r, r.count < k + PEEK_BITS);
        return true;
    }
    return r.count >= k + PEEK_BITS || UNLIKELY(load_tail_byte(r, k));
}

/* Loads as many whole words as fit, ahead of the load rule. Requires eight
 * readable input bytes and fewer than 64 bits buffered. Bits below the
 * counted ones then hold the start of the next word; the next load writes
 * the same bits there again. */
inline void load_ahead(bitstream &r) {
    uint32_t words = (64 - r.count) >> 4;
    r.bits |= lzxhuff_isa::load_words_msb_first(r.next) >> r.count;
    r.next += 2 * words;
    r.count += 16 * words;
}

/* Back to the state of a reader that loads only by the rule: it holds 16..31
 * bits between reads, so every further 16 are words loaded ahead. Does
 * nothing to a state that is already the rule's. */
inline void settle(bitstream &r) {
    uint32_t ahead = (r.count - PEEK_BITS) >> 4;
    r.next -= 2 * ahead;
    r.count -= 16 * ahead;
    r.bits &= ~uint64_t(0) << (64 - r.count);
}

/* Writes an entry's one or two literals, dropping their bits; needs two
 * bytes of room in the block. A single literal's second byte is junk that
 * the block's later output overwrites, so the store and the advance take no
 * branch on the pair flag. */
inline uint8_t *put_literals(bitstream &r, uint32_t entry, uint8_t *out) {
    static_assert(FAST_SECOND_SHIFT == FAST_SYMBOL_SHIFT + 8, "the two bytes in output order");
    store_le16(out, entry >> FAST_SYMBOL_SHIFT);
    /* Shifted by the masked entry on its own, which the shift instruction
     * masks anyway, so that the mask for the count stays off the chain of
     * lookups. */
    take(r, entry & FAST_TAKE);
    return out + fast_advance(entry);
}

/*
 * The symbol of the code an entry begins, and in *length_bits that code's
 * length: a literal entry's first literal, a match, or for a longer code the
 * deep node its bits after the first FAST_BITS select, within the peek.
 */
inline uint32_t entry_symbol(const bitstream &r, const uint16_t *table, uint32_t entry,
                             uint32_t *length_bits) {
    if (!(entry & FAST_NOT_LITERAL)) {
        *length_bits = fast_sub(entry);
        return entry >> FAST_SYMBOL_SHIFT & 255;
    }
    const uint32_t take = entry & FAST_TAKE;
    if (take != 0) {
        const uint32_t advance = fast_advance(entry);
        if (advance == 0) {
            *length_bits = take;
            return LZXHUFF_MATCH_SYMBOL | (entry >> FAST_SYMBOL_SHIFT & 255);
        }
        *length_bits = take - fast_sub(entry);
        return LZXHUFF_MATCH_SYMBOL | fast_sub(entry) << LZXHUFF_DISTANCE_BITS_SHIFT |
               (advance - LZXHUFF_MIN_MATCH);
    }
    const uint32_t deep_bits = peek16(r) >> (PEEK_BITS - LZXHUFF_MAX_CODE_LENGTH) & DEEP_MASK;
    const uint32_t slot = table[(entry >> FAST_SYMBOL_SHIFT) + deep_bits];
    *length_bits = slot >> ENTRY_LENGTH_SHIFT;
    return slot & SYMBOL_MASK;
}

/* Reads a match's extra-length field at r.next into *length; false when the
 * input ends inside it or its length would wrap (lzxhuff_read_extra_length). */
inline bool read_extra_length(bitstream &r, uint64_t *length) {
    const uint8_t *after = lzxhuff_read_extra_length(r.next, r.end, length);
    if (after == nullptr) return false;
    r.next = after;
    return true;
}

/* Copies length bytes from distance bytes back, with the result of a forward
 * byte-by-byte copy. Requires dst + length <= out_end, distance >= 1. */
inline void copy_match(uint8_t *dst, size_t distance, size_t length, const uint8_t *out_end) {
    const uint8_t *src = dst - distance;
    if (distance == 1) {
        memset(dst, *src, length);
        return;
    }
    if (LIKELY(size_t(out_end - dst) >= length + COPY_SLACK)) {
        uint8_t *end = dst + length;
        /* Below a word's distance a word copy would read bytes not yet
         * written; copying the pattern once doubles the usable distance,
         * since any multiple of the distance repeats the same bytes. */
        while (size_t(dst - src) < COPY_WORD) {
            copy_word(dst, src);
            dst += dst - src;
            if (dst >= end) return;
        }
        do {
            copy_word(dst, src);
            copy_word(dst + COPY_WORD, src + COPY_WORD);
            copy_word(dst + 2 * COPY_WORD, src + 2 * COPY_WORD);
            copy_word(dst + 3 * COPY_WORD, src + 3 * COPY_WORD);
            dst += 4 * COPY_WORD;
            src += 4 * COPY_WORD;
        } while (dst < end);
        return;
    }
    for (size_t i = 0; i < length; i++)
        dst[i] = src[i];
}

/* The tree node of the canonical code after the one at `node`, for a code of
 * `length` bits; `depth` is the previous code's length. Starts at SIZE_MAX. */
inline size_t next_code_node(size_t node, unsigned &depth, unsigned length) {
    /* node + 1 is the code under a leading 1: the next code, then one 0 bit
     * per added length. */
    node = ((node + 2) << (length - depth)) - 1;
    depth = length;
    return node;
}

/* Fills the whole tree from the sorted entries; false when the code is
 * over-full or incomplete. */
bool fill_tree(const uint16_t *entries, size_t count, uint16_t *table) {
    for (size_t i = 0; i < RESET_NODES; i++)
        table[i] = LZXHUFF_INNER_NODE;
    /* Every ancestor of a leaf is marked once: in canonical order a leaf's
     * ancestors above the first one it shares with the previous leaf are
     * marked already. With node + 1 as the path bits under a leading 1, two
     * nodes at one depth share an ancestor where their shifted values meet. */
    size_t node = SIZE_MAX, previous = 0; /* previous + 1 never meets a path */
    unsigned depth = 0, previous_depth = 0;
    for (size_t i = 0; i < count; i++) {
        node = next_code_node(node, depth, entries[i] >> ENTRY_LENGTH_SHIFT);
        if (node > LAST_NODE) return false; /* over-full */
        table[node] = entries[i] & SYMBOL_MASK;
        size_t u = (node + 1) >> 1, w = previous << (depth - previous_depth) >> 1;
        for (; u != w && u > RESET_NODES; u >>= 1, w >>= 1)
            table[u - 1] = LZXHUFF_INNER_NODE;
        previous = node + 1;
        previous_depth = depth;
    }
    if (debuglevel_get_class(0) > 9) debug_tree_codes(table);
    /* Complete exactly when the last code is all ones: node 2^(depth+1) - 2. */
    return node == (size_t(2) << depth) - 2;
}

/*
 * Fills the first-level table from the sorted entries, and the deep nodes of
 * codes longer than FAST_BITS, which is all the block's symbols read of the
 * decoding table; false when the code is over-full or incomplete. First each
 * code alone, then, in place, every literal whose next bits hold a whole
 * second literal's code becomes a pair. The entry is chosen without
 * branches, since literals and matches alternate in canonical order as the
 * data has them.
 */
bool fill_fast_table(const uint16_t *entries, size_t count, uint32_t *fast, uint16_t *table,
                     bool pair) {
    size_t node = SIZE_MAX;
    unsigned depth = 0;
    for (size_t i = 0; i < count; i++) {
        unsigned length = entries[i] >> ENTRY_LENGTH_SHIFT;
        uint32_t symbol = entries[i] & SYMBOL_MASK;
        node = next_code_node(node, depth, length);
        size_t code = node + 1 - (size_t(1) << length);
        if (code >> length) return false; /* over-full */
        if (length <= FAST_BITS) {
            uint32_t m = symbol & 255, distance_bits = lzxhuff_symbol_distance_bits(symbol),
                     length_code = lzxhuff_symbol_length_code(symbol);
            uint32_t literal = length | 1u << FAST_ADVANCE_SHIFT | length << FAST_SUB_SHIFT |
                               symbol << FAST_SYMBOL_SHIFT;
            uint32_t match = FAST_NOT_LITERAL | distance_bits << FAST_SUB_SHIFT;
            uint32_t short_match = match | (length + distance_bits) |
                                   (length_code + LZXHUFF_MIN_MATCH) << FAST_ADVANCE_SHIFT |
                                   1u << distance_bits << FAST_SYMBOL_SHIFT;
            uint32_t long_match = match | length | m << FAST_SYMBOL_SHIFT;
            uint32_t entry = symbol < LZXHUFF_MATCH_SYMBOL                   ? literal
                             : length_code < LZXHUFF_EXTRA_LENGTH_CODE ? short_match
                                                                       : long_match;
            size_t span = size_t(1) << (FAST_BITS - length);
            uint32_t *run = fast + (code << (FAST_BITS - length));
            if (span >= 4) {
                for (size_t j = 0; j < span; j += 4)
                    run[j] = run[j + 1] = run[j + 2] = run[j + 3] = entry;
            } else {
                run[0] = run[span - 1] = entry;
            }
        } else {
            size_t prefix = code >> (length - FAST_BITS);
            size_t deep = ((size_t(1) << FAST_BITS | prefix) << DEEP_BITS) - 1;
            fast[prefix] = uint32_t(FAST_NOT_LITERAL | deep << FAST_SYMBOL_SHIFT);
            size_t span = size_t(1) << (LZXHUFF_MAX_CODE_LENGTH - length);
            uint16_t *slots =
                table + deep + ((code << (LZXHUFF_MAX_CODE_LENGTH - length)) & DEEP_MASK);
            for (size_t j = 0; j < span; j++)
                slots[j] = entries[i];
        }
    }
    /* Complete exactly when the last code is all ones: node 2^(depth+1) - 2. */
    if (node != (size_t(2) << depth) - 2) return false;
    if (!pair) return true;

    /* Pairs, in place: a literal's entries read the entries its remaining
     * bits index, using only the fields the first pass wrote, which a pair
     * keeps. Only codes that leave room for the shortest literal are visited,
     * in canonical order, so the pass stops at the first longer one; the
     * choice per entry is branch-free, since whether it pairs is data a
     * branch would mispredict. */
    unsigned shortest_literal = LZXHUFF_MAX_CODE_LENGTH + 1;
    for (size_t i = 0; i < count; i++) {
        if ((entries[i] & SYMBOL_MASK) < LZXHUFF_MATCH_SYMBOL) {
            shortest_literal = entries[i] >> ENTRY_LENGTH_SHIFT;
            break;
        }
    }
    node = SIZE_MAX;
    depth = 0;
    for (size_t i = 0; i < count; i++) {
        unsigned length = entries[i] >> ENTRY_LENGTH_SHIFT;
        if (length + shortest_literal > FAST_BITS) break;
        node = next_code_node(node, depth, length);
        if ((entries[i] & SYMBOL_MASK) >= LZXHUFF_MATCH_SYMBOL) continue;
        size_t span = size_t(1) << (FAST_BITS - length);
        uint32_t *run = fast + (node + 1 - (size_t(1) << length)) * span;
        for (size_t j = 0; j < span; j++) {
            uint32_t next = fast[j << length];
            uint32_t both = length + fast_sub(next);
            bool pair = !(next & FAST_NOT_LITERAL) && both <= FAST_BITS;
            uint32_t paired = (run[j] & ~(FAST_TAKE | 31u << FAST_ADVANCE_SHIFT)) | both |
                              2u << FAST_ADVANCE_SHIFT |
                              (next >> FAST_SYMBOL_SHIFT & 255) << FAST_SECOND_SHIFT;
            run[j] = pair ? paired : run[j];
        }
    }
    return true;
}

/* Reads a block's length table: without `fast`, into the whole tree at
 * input->table; with it, into `fast` and the deep nodes of input->table. */
bool fill_tables(struct bitstream *input, uint32_t *fast, bool pair) {
    if (input->next > input->end || size_t(input->end - input->next) < LZXHUFF_MIN_BLOCK_BYTES)
        return false;

    /* The entries (length << 9 | symbol) in canonical order, by length and
     * then symbol: a counting sort by length, placing each length's symbols
     * in symbol order, gives that order at once, so no comparison sort
     * follows (the host's stable_sort, which found them in order and moved
     * nothing, took about a seventh of the table building on 4 KiB streams).
     * The counts are kept one set per quarter of the symbols, nibble and
     * byte parity, so that counts of one length close together do not wait
     * on each other. */
    constexpr size_t LENGTHS = LZXHUFF_MAX_CODE_LENGTH + 1;
    constexpr size_t QUARTERS = 4, QUARTER_BYTES = LZXHUFF_LENGTH_TABLE_BYTES / QUARTERS;
    constexpr size_t QUARTER_SYMBOLS = 2 * QUARTER_BYTES, SETS_PER_QUARTER = 4, TABLE_WORD = 8;
    uint16_t entries[LZXHUFF_SYMBOLS];
    uint16_t counts[QUARTERS * SETS_PER_QUARTER * LENGTHS], next_slot[QUARTERS * LENGTHS];
    static_assert(2 * LZXHUFF_LENGTH_TABLE_BYTES == LZXHUFF_SYMBOLS, "two lengths per byte");
    static_assert(LZXHUFF_SYMBOLS <= UINT16_MAX, "counts and places fit");
    static_assert(QUARTER_BYTES % TABLE_WORD == 0, "whole words");
    const uint8_t *lengths = input->next;
    /* The length table is read eight bytes at a time: a word of sixteen
     * unused symbols (most of the match symbols' half in small blocks) is
     * passed over with one branch, which runs of such words make
     * predictable; within other words every byte is counted and placed
     * without a branch, an unused symbol under length 0, which nothing
     * reads. A branch per byte on unused symbols mispredicted often enough
     * to take about a third of the table building on 4 KiB streams. Each
     * quarter of the symbols has counts and places of its own, and the
     * quarters are placed side by side: symbols of one length close together
     * wait on each other's place through memory, and four such chains then
     * run at once. A length's symbols of quarter 0 come first, then those of
     * quarter 1, and so on, which keeps them in symbol order. */
    for (size_t i = 0; i < QUARTERS * SETS_PER_QUARTER * LENGTHS; i++)
        counts[i] = 0;
    for (size_t k = 0; k < LZXHUFF_LENGTH_TABLE_BYTES; k += TABLE_WORD) {
        if (load_le64(lengths + k) == 0) continue;
        uint16_t *set = counts + k / QUARTER_BYTES * SETS_PER_QUARTER * LENGTHS;
        for (size_t j = 0; j < TABLE_WORD; j += 2) {
            set[0 * LENGTHS + (lengths[k + j] & 15)]++;
            set[1 * LENGTHS + (lengths[k + j] >> 4)]++;
            set[2 * LENGTHS + (lengths[k + j + 1] & 15)]++;
            set[3 * LENGTHS + (lengths[k + j + 1] >> 4)]++;
        }
    }
    size_t count = 0;
    size_t used[QUARTERS] = {};
    for (size_t length = 1; length < LENGTHS; length++) {
        for (size_t q = 0; q < QUARTERS; q++) {
            next_slot[q * LENGTHS + length] = uint16_t(count);
            const uint16_t *set = counts + q * SETS_PER_QUARTER * LENGTHS;
            size_t n = 0;
            for (size_t s = 0; s < SETS_PER_QUARTER; s++)
                n += set[s * LENGTHS + length];
            count += n;
            used[q] += n;
        }
    }
    /* Unused symbols of the words counted land after the used ones, outside
     * the count, each quarter's within room for its own unused symbols: 512
     * entries hold them all. */
    for (size_t q = 0, unused = count; q < QUARTERS; q++) {
        next_slot[q * LENGTHS] = uint16_t(unused);
        unused += QUARTER_SYMBOLS - used[q];
    }
    for (size_t w = 0; w < QUARTER_BYTES; w += TABLE_WORD) {
        for (size_t q = 0; q < QUARTERS; q++) {
            const size_t k = q * QUARTER_BYTES + w;
            if (load_le64(lengths + k) == 0) continue;
            uint16_t *slot = next_slot + q * LENGTHS;
            for (size_t j = k; j < k + TABLE_WORD; j++) {
                unsigned low = lengths[j] & 15, high = lengths[j] >> 4;
                entries[slot[low]++] = uint16_t(low << ENTRY_LENGTH_SHIFT | 2 * j);
                entries[slot[high]++] = uint16_t(high << ENTRY_LENGTH_SHIFT | (2 * j + 1));
            }
        }
    }
    input->next += LZXHUFF_LENGTH_TABLE_BYTES;
    if (count == 0) return false;

    /* The decoder reads only the deep nodes of the decoding table; the whole
     * tree is built for the table's own users and the debug dump, which is
     * written before the deep nodes change. */
    if (!fast || debuglevel_get_class(0) > 9) {
        if (!fill_tree(entries, count, input->table)) return false;
        if (fast) debug_huffman_tree_from_table(input->table);
    }
    return !fast || fill_fast_table(entries, count, fast, input->table, pair);
}

/*
 * A failed check in a block: the reader's place, where the rule's reader
 * would stand, and the end of the good output; -1. A fast pass may have
 * taken the reader below 16 bits (it loads again at the start of the next):
 * it has then read no word ahead of the rule, and stays as it is.
 */
inline ssize_t block_failed(struct bitstream *input, bitstream &r, uint8_t *good,
                            uint8_t **good_end) {
    if (r.count >= PEEK_BITS) settle(r);
    *input = r;
    *good_end = good;
    return -1;
}

/*
 * Decodes the symbols of one block into out_next .. until at least `limit`
 * bytes are out. Returns the block's output count, or -1. The output buffer
 * runs from out_start to out_end; the reader stands after the block's first
 * two words. *good_end receives the end of the output of complete symbols
 * that a stream cut short would share with the whole one; on failure the
 * reader stands where the check failed, under the load rule.
 */
ssize_t decode_block(struct bitstream *input, const uint32_t *fast, uint8_t *out_start,
                     uint8_t *out_next, size_t limit, uint8_t *out_end, uint8_t **good_end) {
    const uint16_t *table = input->table;
    /* A copy the compiler keeps in registers, written back at the end. */
    bitstream r = *input;
    uint8_t *const out_block = out_next;
    uint8_t *const out_block_end = out_next + limit;

/* Every check of the block: a failure keeps the good output's end and the
 * reader's place and gives -1. */
#define BLOCK_CHECK(cond, good)                                                                    \
    do {                                                                                           \
        if (UNLIKELY(!(cond))) return block_failed(input, r, (good), good_end);                    \
    } while (0)

    bool ahead = false;
    /* The fast loop, far from the block's end and the input's end. A match
     * may end past the block's end: the output room is signed. */
    if (out_block_end - out_next >= ptrdiff_t(FAST_OUT_MARGIN) &&
        size_t(r.end - r.next) >= FAST_IN_MARGIN) {
        ahead = true;
        /* The next entry, looked up before the load that follows it. */
        uint32_t entry = fast[r.bits >> (64 - FAST_BITS)];
        do {
            load_ahead(r);
            /* The entry after this one, looked up before the branch on this
             * one's kind: a literal entry and a short match both drop their
             * take, so the lookup waits on neither the branch nor, when that
             * is mispredicted, the refetch after it. Other entries look up
             * their own. */
            uint64_t after = r.bits << (entry & FAST_TAKE);
            uint32_t next = fast[after >> (64 - FAST_BITS)];
            if (!(entry & FAST_NOT_LITERAL)) {
                /* 49 bits or more: three entries of up to FAST_BITS each,
                 * one and then a match's code and distance bits, or two and
                 * then a short match's (26 bits at most). */
                out_next = put_literals(r, entry, out_next);
                entry = next;
                after = r.bits << (entry & FAST_TAKE);
                next = fast[after >> (64 - FAST_BITS)];
                if (!(entry & FAST_NOT_LITERAL)) {
                    out_next = put_literals(r, entry, out_next);
                    entry = next;
                    after = r.bits << (entry & FAST_TAKE);
                    next = fast[after >> (64 - FAST_BITS)];
                    if (!(entry & FAST_NOT_LITERAL)) {
                        out_next = put_literals(r, entry, out_next);
                        entry = next;
                        continue;
                    }
                    /* A short match still fits the bits loaded; a longer
                     * one waits for the next load. */
                    if (fast_advance(entry) == 0) continue;
                }
            }
            const uint32_t take = entry & FAST_TAKE;
            size_t length = fast_advance(entry);
            size_t distance;
            if (LIKELY(length != 0)) {
                /* A short match: its distance bits end the taken bits, under
                 * the distance's top bit from the entry. */
                const size_t base = entry >> FAST_SYMBOL_SHIFT;
                distance = (size_t(r.bits >> (64 - take)) & (base - 1)) | base;
                r.count -= take;
                r.bits = after;
            } else {
                uint32_t length_bits;
                const uint32_t symbol = entry_symbol(r, table, entry, &length_bits);
                ::take(r, length_bits);
                if (symbol < LZXHUFF_MATCH_SYMBOL) {
                    *out_next++ = uint8_t(symbol);
                    entry = fast[r.bits >> (64 - FAST_BITS)];
                    continue;
                }
                length = lzxhuff_symbol_length_code(symbol) + LZXHUFF_MIN_MATCH;
                if (lzxhuff_symbol_length_code(symbol) == LZXHUFF_EXTRA_LENGTH_CODE) {
                    /* The field lies where the exact reader stands; the
                     * margin covers it and the refill after it. */
                    settle(r);
                    uint64_t field_length;
                    BLOCK_CHECK(read_extra_length(r, &field_length), out_next);
                    BLOCK_CHECK(field_length <= uint64_t(out_end - out_next), out_next);
                    length = size_t(field_length);
                    /* Loaded for the distance bits; with none, the next pass
                     * loads (a load needs a bit taken since the last one). */
                    if (lzxhuff_symbol_distance_bits(symbol)) load_ahead(r);
                }
                /* n distance bits, none for n = 0: the first shift keeps the
                 * second below 64. */
                uint32_t distance_bits = lzxhuff_symbol_distance_bits(symbol);
                distance =
                    size_t(1) << distance_bits | size_t((r.bits >> 1) >> (63 - distance_bits));
                ::take(r, distance_bits);
                next = fast[r.bits >> (64 - FAST_BITS)];
            }
            BLOCK_CHECK(distance <= size_t(out_next - out_start), out_next);
            if (LIKELY(distance >= COPY_WORD) && length <= FAST_COPY_BYTES) {
                const uint8_t *src = out_next - distance;
                copy_word(out_next, src);
                copy_word(out_next + COPY_WORD, src + COPY_WORD);
                copy_word(out_next + 2 * COPY_WORD, src + 2 * COPY_WORD);
            } else {
                copy_match(out_next, distance, length, out_end);
            }
            out_next += length;
            entry = next;
        } while (out_block_end - out_next >= ptrdiff_t(FAST_OUT_MARGIN) &&
                 size_t(r.end - r.next) >= FAST_IN_MARGIN);
    }

    /* Near the ends: symbol by symbol, every output byte so far from complete
     * symbols; good_next stops short of a symbol that took bits of the one
     * last byte (tail_bits), which a stream cut there would not give. While eight input bytes follow, words are loaded ahead,
     * 49 bits or more after each load, for a code and its distance bits. At
     * an extra-length field, at the block end and near the input end the
     * reader settles. */
    uint8_t *good_next = out_next;
    while (out_next < out_block_end) {
        /* A load only adds bits below the 16 or more buffered, so the code is
         * looked up first and the table read overlaps the input read. */
        uint32_t entry = fast[r.bits >> (64 - FAST_BITS)];
        if (LIKELY(r.end - r.next >= 8)) {
            load_ahead(r);
            ahead = true;
        } else if (ahead) {
            settle(r);
            ahead = false;
        }
        /* Loaded ahead, 49 bits or more are buffered: room for two entries of
         * up to FAST_BITS each without a load. */
        if (LIKELY(ahead) && !(entry & FAST_NOT_LITERAL) && LIKELY(out_block_end - out_next >= 2)) {
            out_next = put_literals(r, entry, out_next);
            if (LIKELY(out_block_end - out_next >= 2)) {
                entry = fast[r.bits >> (64 - FAST_BITS)];
                if (!(entry & FAST_NOT_LITERAL)) out_next = put_literals(r, entry, out_next);
            }
            good_next = out_next;
            continue;
        }

        /* One symbol alone, under the exact rule when not loaded ahead. */
        uint32_t length_bits;
        const uint32_t symbol = entry_symbol(r, table, entry, &length_bits);
        if (!ahead) BLOCK_CHECK(refill_for(r, length_bits), good_next);
        ::take(r, length_bits);

        if (symbol < LZXHUFF_MATCH_SYMBOL) {
            *out_next++ = uint8_t(symbol);
            if (r.count >= r.tail_bits) good_next = out_next;
            continue;
        }

        /* The extra-length field lies at the byte position reached now, before
         * any load the distance bits may need. */
        uint64_t length = lzxhuff_symbol_length_code(symbol) + LZXHUFF_MIN_MATCH;
        if (lzxhuff_symbol_length_code(symbol) == LZXHUFF_EXTRA_LENGTH_CODE) {
            if (ahead) {
                settle(r);
                ahead = false;
            }
            BLOCK_CHECK(read_extra_length(r, &length), good_next);
        }

        uint32_t distance_bits = lzxhuff_symbol_distance_bits(symbol);
        size_t distance = size_t(1) << distance_bits;
        if (distance_bits) {
            if (!ahead) BLOCK_CHECK(refill_for(r, distance_bits), good_next);
            distance |= size_t(r.bits >> (64 - distance_bits));
            ::take(r, distance_bits);
        }
        BLOCK_CHECK(length <= uint64_t(out_end - out_next), good_next);
        BLOCK_CHECK(distance <= size_t(out_next - out_start), good_next);
        copy_match(out_next, distance, size_t(length), out_end);
        out_next += length;
        if (r.count >= r.tail_bits) good_next = out_next;
    }
    if (ahead) settle(r);
#undef BLOCK_CHECK

    *input = r;
    *good_end = good_next;
    return out_next - out_block;
}

/*
 * After the last block: symbol 256, then only 0 bits until the input is spent
 * with 16 bits buffered. The reader holds 16 or more bits, so the symbol's
 * code is looked up at once and taken under the load rule; then, each time,
 * the bits above the 16 the rule keeps are taken together (they must be 0)
 * and the rule loads again, at most 256 bytes.
 */
bool end_of_stream_ok(struct bitstream &r, const uint32_t *fast) {
    uint32_t code_bits;
    if (entry_symbol(r, r.table, fast[r.bits >> (64 - FAST_BITS)], &code_bits) !=
        LZXHUFF_END_OF_STREAM_SYMBOL)
        return false;
    if (!refill_for(r, code_bits)) return false;
    take(r, code_bits);
    for (;;) {
        const uint32_t rest = r.count - PEEK_BITS;
        if (rest != 0 && (r.bits >> (64 - rest)) != 0) return false;
        take(r, rest);
        if (!refill_for(r, 1)) return true;
    }
}

} // namespace

int compare_uint16(const void *a, const void *b) {
    uint16_t x = *static_cast<const uint16_t *>(a), y = *static_cast<const uint16_t *>(b);
    return x < y ? -1 : x > y;
}

bool fill_decomp_table(struct bitstream *input) {
    return fill_tables(input, nullptr, false);
}

bool fill_decode_tables(struct bitstream *input, uint32_t *fast, size_t block_limit) {
    return fill_tables(input, fast, block_limit >= PAIR_MIN_OUTPUT);
}

ssize_t lzxpress_huffman_decompress_internal(struct bitstream *input, uint8_t *output,
                                             size_t output_size, size_t *good_size) {
    uint32_t fast[FAST_TABLE_SIZE]; /* 8 KiB */
    size_t total = 0;
    uint8_t *good_end = output;
    for (;;) {
        size_t remaining = output_size - total;
        size_t limit = remaining < LZXHUFF_BLOCK_SIZE ? remaining : LZXHUFF_BLOCK_SIZE;
        if (!fill_decode_tables(input, fast, limit)) break;
        start_block(*input);
        ssize_t produced = decode_block(input, fast, output, output + total, limit,
                                        output + output_size, &good_end);
        if (produced < 0) break;
        total += size_t(produced);
        if (size_t(input->end - input->next) > LZXHUFF_END_OF_STREAM_TAIL) continue;
        if (!end_of_stream_ok(*input, fast)) break;
        *good_size = total;
        return ssize_t(total);
    }
    *good_size = size_t(good_end - output);
    return -1;
}

namespace {

/* The checks and the reader of both exported decoders; the table on the
 * stack (128 KiB), filled per block. */
ssize_t decompress_checked(const uint8_t *input, size_t input_size, uint8_t *output,
                           size_t output_size, size_t *good_size, size_t *input_used) {
    *good_size = 0;
    *input_used = 0;
    if (output_size == 0 || output_size > LZXHUFF_MAX_SIZE ||
        input_size < LZXHUFF_MIN_BLOCK_BYTES || input_size > LZXHUFF_MAX_SIZE || input == nullptr ||
        output == nullptr)
        return -1;
    uint16_t table[LZXHUFF_DECODE_TABLE_SIZE];
    struct bitstream stream = {input, input, input + input_size, 0, 0, 0, table};
    ssize_t result = lzxpress_huffman_decompress_internal(&stream, output, output_size, good_size);
    *input_used = size_t(stream.next - input);
    return result;
}

} // namespace

extern "C" LZXPRESS_EXPORT ssize_t lzxpress_huffman_decompress(const uint8_t *input,
                                                               size_t input_size, uint8_t *output,
                                                               size_t output_size) {
    size_t good_size, input_used;
    return decompress_checked(input, input_size, output, output_size, &good_size, &input_used);
}

extern "C" LZXPRESS_EXPORT ssize_t lzxpress_huffman_decompress_salvage(
    const uint8_t *input, size_t input_size, uint8_t *output, size_t output_size,
    size_t *good_size, size_t *input_used) {
    size_t good = 0, used = 0;
    ssize_t result = decompress_checked(input, input_size, output, output_size, &good, &used);
    if (good_size != nullptr) *good_size = good;
    if (input_used != nullptr) *input_used = used;
    return result;
}

extern "C" LZXPRESS_EXPORT uint8_t *lzxpress_huffman_decompress_talloc(void *mem_ctx,
                                                                       const uint8_t *input,
                                                                       size_t input_size,
                                                                       size_t output_size) {
    uint8_t *output = talloc_array(mem_ctx, uint8_t, output_size);
    if (output == nullptr) return nullptr;
    uint16_t *table = talloc_array(mem_ctx, uint16_t, LZXHUFF_DECODE_TABLE_SIZE);
    if (table == nullptr) {
        LZXHUFF_FREE(output);
        return nullptr;
    }
    ssize_t result = -1;
    /* A null input cannot be read; refusing it is the one check beyond size. */
    if (input != nullptr && input_size >= LZXHUFF_MIN_BLOCK_BYTES) {
        struct bitstream stream = {input, input, input + input_size, 0, 0, 0, table};
        size_t good_size;
        result = lzxpress_huffman_decompress_internal(&stream, output, output_size, &good_size);
    }
    LZXHUFF_FREE(table);
    if (result < 0 || size_t(result) != output_size) {
        LZXHUFF_FREE(output);
        return nullptr;
    }
    return output;
}
