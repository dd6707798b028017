/*
 * The LZ77+Huffman format's facts, written once for the compressor, the
 * decoder, the diagnostics and the tests' references, and the codec's
 * internal steps, shared by its source files and reachable from the tests.
 * None of these names is exported.
 *
 * The format:
 *
 * - A stream is a run of blocks with nothing between them. A block is a
 *   256-byte table of 4-bit code lengths (symbol 2k in the low nibble of
 *   byte k, 2k + 1 in the high one; 0 = unused, else 1..15 bits) and a
 *   bitstream of 16-bit little-endian words read most significant bit
 *   first. The lengths define a canonical Huffman code (by length, then by
 *   symbol) that must be complete.
 * - Symbols 0..255 are literals. Symbol 256 + m is a match: m & 15 is the
 *   length code (length - 3), m >> 4 the number n of distance bits that
 *   follow it; the distance is 2^n plus those bits (1..65535). Length code 15
 *   announces an extra-length field in the byte stream (see
 *   lzxhuff_read_extra_length). Symbol 256 after the last block ends the
 *   stream.
 * - The reader holds a 32-bit buffer and loads the next word (at the very
 *   end, the one last byte) when a bit is wanted and exactly 16 bits are
 *   left. An extra-length field lies at the byte position the moment its
 *   symbol's last bit is taken; the next block begins at the byte position
 *   the moment the block ends. A writer gets the same places by keeping two
 *   word places reserved ahead of the bytes it appends.
 * - A block ends once it has produced 65536 bytes or the rest of the
 *   requested size, right after the literal or match that reached it. When
 *   no more than 256 input bytes follow, the stream ends: the next symbol
 *   must be 256 and every bit after it 0, up to the point where the input is
 *   spent with 16 bits in the buffer.
 */
#ifndef LZXPRESS_HUFFMAN_INTERNAL_H
#define LZXPRESS_HUFFMAN_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "codec_common.h"
#include "lzxpress_huffman.h"

/*
 * The codec's short name for the tree node of the public working record,
 * whose installed header carries the library's prefix only.
 */
#define huffman_node lzxpress_huffman_node

/* --- the format ----------------------------------------------------------- */

/* Codes are 1..LZXHUFF_MAX_CODE_LENGTH bits long: the length table's nibbles. */
constexpr unsigned LZXHUFF_MAX_CODE_LENGTH = 15;
/* A block: 256 bytes of code lengths, two per byte, then at least two words. */
constexpr size_t LZXHUFF_LENGTH_TABLE_BYTES = 256;
constexpr size_t LZXHUFF_MIN_BLOCK_BYTES = LZXHUFF_LENGTH_TABLE_BYTES + 4;
static_assert(2 * LZXHUFF_LENGTH_TABLE_BYTES == LZXHUFF_SYMBOLS, "two lengths per byte");
/* Output bytes one block decodes, unless the data ends first. */
constexpr size_t LZXHUFF_BLOCK_SIZE = 65536;
/* With no more than this many input bytes after a block, the stream ends. */
constexpr size_t LZXHUFF_END_OF_STREAM_TAIL = 256;
/* Largest input or output size either direction accepts. */
constexpr size_t LZXHUFF_MAX_SIZE = LZXPRESS_HUFFMAN_MAX_SIZE;

/* Symbols below this are literals; match symbols are this | n << 4 | length code. */
constexpr unsigned LZXHUFF_MATCH_SYMBOL = 0x100;
/* After the last block: the end of the stream (inside a block, length 3 at distance 1). */
constexpr unsigned LZXHUFF_END_OF_STREAM_SYMBOL = 0x100;
constexpr unsigned LZXHUFF_DISTANCE_BITS_SHIFT = 4;
constexpr unsigned LZXHUFF_LENGTH_CODE_MASK = 15;
/* A length code stands for length - LZXHUFF_MIN_MATCH ... */
constexpr size_t LZXHUFF_MIN_MATCH = 3;
/* ... except the largest, which announces an extra-length field. */
constexpr unsigned LZXHUFF_EXTRA_LENGTH_CODE = 15;
/* The longest match without an extra-length field: 17. */
constexpr size_t LZXHUFF_SHORT_MATCH_MAX = LZXHUFF_EXTRA_LENGTH_CODE - 1 + LZXHUFF_MIN_MATCH;
/* Distances take 0..15 bits under their top bit: 1 .. 65535. */
constexpr unsigned LZXHUFF_MAX_DISTANCE_BITS = 15;
constexpr size_t LZXHUFF_MAX_DISTANCE = (size_t(2) << LZXHUFF_MAX_DISTANCE_BITS) - 1;
static_assert(LZXHUFF_MATCH_SYMBOL + (LZXHUFF_MAX_DISTANCE_BITS << LZXHUFF_DISTANCE_BITS_SHIFT) +
                      LZXHUFF_LENGTH_CODE_MASK <
                  LZXHUFF_SYMBOLS,
              "every match symbol is one of the 512");

/*
 * The extra-length field, in the byte stream after a match symbol of length
 * code 15, in one of three forms:
 *
 *   one byte x below 255                       length x + 18   (18..272)
 *   255, then a 16-bit y other than 0          length y + 3    (4..65538)
 *   255, a 16-bit 0, then a 32-bit z           length z + 3
 *
 * The reader takes any form whose value gives the length.
 */
constexpr size_t LZXHUFF_EXTRA_BYTE_BASE = LZXHUFF_MIN_MATCH + LZXHUFF_EXTRA_LENGTH_CODE; /* 18 */
constexpr uint8_t LZXHUFF_EXTRA_WIDE = 255;
constexpr size_t LZXHUFF_EXTRA_FIELD_MAX_BYTES = 7;

/* The length code of a match symbol for a match of `length` (3 or more). */
static inline unsigned lzxhuff_length_code(uint64_t length) {
    const uint64_t l = length - LZXHUFF_MIN_MATCH;
    return l < LZXHUFF_EXTRA_LENGTH_CODE ? unsigned(l) : LZXHUFF_EXTRA_LENGTH_CODE;
}

/* The symbol of a match of `length` (3 or more) at `distance` (1..65535). */
static inline unsigned lzxhuff_match_symbol(uint64_t length, uint32_t distance) {
    const unsigned n = 31 - unsigned(__builtin_clz(distance));
    return LZXHUFF_MATCH_SYMBOL | n << LZXHUFF_DISTANCE_BITS_SHIFT | lzxhuff_length_code(length);
}

/* A match symbol's length code and its number of distance bits. */
static inline unsigned lzxhuff_symbol_length_code(unsigned symbol) {
    return symbol & LZXHUFF_LENGTH_CODE_MASK;
}
static inline unsigned lzxhuff_symbol_distance_bits(unsigned symbol) {
    return symbol >> LZXHUFF_DISTANCE_BITS_SHIFT & LZXHUFF_MAX_DISTANCE_BITS;
}

/*
 * Reads an extra-length field at p, before end; returns the byte after it
 * and the match length in *length. Null when the input ends inside the
 * field, or for a 32-bit value whose length would wrap (z + 3 below 3 in
 * 32 bits, a match of length 0..2, which no encoder writes).
 */
static inline const uint8_t *lzxhuff_read_extra_length(const uint8_t *p, const uint8_t *end,
                                                       uint64_t *length) {
    const size_t left = size_t(end - p);
    if (left < 1) return nullptr;
    if (p[0] != LZXHUFF_EXTRA_WIDE) {
        *length = uint64_t(p[0]) + LZXHUFF_EXTRA_BYTE_BASE;
        return p + 1;
    }
    if (left < 3) return nullptr;
    const uint32_t y = load_le16(p + 1);
    if (y != 0) {
        *length = uint64_t(y) + LZXHUFF_MIN_MATCH;
        return p + 3;
    }
    if (left < 7) return nullptr;
    const uint32_t z = load_le32(p + 3);
    if (z > UINT32_MAX - LZXHUFF_MIN_MATCH) return nullptr;
    *length = uint64_t(z) + LZXHUFF_MIN_MATCH;
    return p + 7;
}

/*
 * Writes the extra-length field the compressor uses for a match of `length`
 * (18 .. 2^32 + 2) at field, which has LZXHUFF_EXTRA_FIELD_MAX_BYTES of
 * room; returns its size. The byte form up to 272, the 16-bit form while
 * length - 3 stays below 0xFFFF, the 32-bit form beyond: these choices are
 * part of the compressor's pinned output.
 */
static inline size_t lzxhuff_write_extra_length(uint8_t *field, uint64_t length) {
    const uint64_t l = length - LZXHUFF_MIN_MATCH;
    if (length - LZXHUFF_EXTRA_BYTE_BASE < LZXHUFF_EXTRA_WIDE) {
        field[0] = uint8_t(length - LZXHUFF_EXTRA_BYTE_BASE);
        return 1;
    }
    field[0] = LZXHUFF_EXTRA_WIDE;
    if (l < 0xFFFF) {
        store_le16(field + 1, uint32_t(l));
        return 3;
    }
    store_le16(field + 1, 0);
    store_le32(field + 3, uint32_t(l));
    return 7;
}

/* --- the compressor's match finder ---------------------------------------- */

/*
 * Each block's hash table: LZXHUFF_HASH_SLOTS u16 slots indexed by a 14-bit
 * hash; a hash selects a bucket of five consecutive slots (wrapping), which
 * hold positions relative to the block's start plus one, 0 for empty.
 */
constexpr uint32_t LZXHUFF_HASH_MASK = LZXHUFF_HASH_SLOTS - 1;
constexpr unsigned LZXHUFF_BUCKET_SLOTS = 5;
constexpr uint16_t LZXHUFF_EMPTY_SLOT = 0;
static_assert(LZXHUFF_HASH_SLOTS == 16384, "14-bit hash");

/*
 * The slots of a bucket that a search reads (those before the first empty
 * one) and the slot the position goes to: the first empty slot, else the
 * oldest entry, which is the first of the bucket's least values.
 */
struct lzxhuff_bucket_scan {
    unsigned filled;
    uint32_t insert_slot;
};

/* --- the decoder's tables ------------------------------------------------- */

/* Entries of the decoder's table: an implicit binary tree over code bits. */
constexpr size_t LZXHUFF_DECODE_TABLE_SIZE = 65536;
static_assert(LZXHUFF_DECODE_TABLE_SIZE == size_t(2) << LZXHUFF_MAX_CODE_LENGTH,
              "the implicit tree holds every code of up to 15 bits");
/* Marks an inner node of the decoding table. */
constexpr uint16_t LZXHUFF_INNER_NODE = 0xFFFF;

/*
 * The decoder's one reader state over the compressed input (the decoder's
 * "Input bitstream" section has the functions that load through it): the
 * block loop, the end-of-stream check and the table builder all read
 * through it.
 */
struct bitstream {
    const uint8_t *bytes; /* the input's first byte */
    const uint8_t *next;  /* the first input byte not loaded */
    const uint8_t *end;   /* one past the input's last byte */
    uint64_t bits;        /* the count unconsumed bits on top, the next in bit 63 */
    uint32_t count;       /* 16..32 under the load rule while a block is decoded */
    uint32_t tail_bits;   /* 8 once the one last byte is loaded: its bits lie lowest */
    uint16_t *table;      /* LZXHUFF_DECODE_TABLE_SIZE entries */
};

/* --- decompression -------------------------------------------------------- */

/* Compares two uint16_t by address: -1, 0 or 1. */
int compare_uint16(const void *a, const void *b);

/*
 * Reads the 256-byte length table at input->next and fills input->table.
 * True when the lengths form a complete code. next moves past the length
 * table, except when fewer than 260 bytes remain. The bit fields are left.
 */
bool fill_decomp_table(struct bitstream *input);

/* Entries of the block decoder's first-level table. */
constexpr size_t LZXHUFF_FAST_TABLE_ENTRIES = 2048;

/*
 * What the block decoder builds for a block of block_limit output bytes:
 * reads the length table at input->next into `fast`
 * (LZXHUFF_FAST_TABLE_ENTRIES) and the deep nodes of input->table that codes
 * longer than the first level use, with the checks of fill_decomp_table.
 */
bool fill_decode_tables(struct bitstream *input, uint32_t *fast, size_t block_limit);

/*
 * Decodes the whole stream; the number of bytes written, or -1. On failure
 * *good_size is the number of leading output bytes made by the complete
 * symbols before it (for a stream cut short, a prefix of the whole stream's
 * output) and input->next where the reader stood.
 */
ssize_t lzxpress_huffman_decompress_internal(struct bitstream *input, uint8_t *output,
                                             size_t output_size, size_t *good_size);

/* --- compression ---------------------------------------------------------- */

/* 14-bit hash-table index of three consecutive bytes. */
uint16_t three_byte_hash(uint8_t b0, uint8_t b1, uint8_t b2);

/*
 * Turns the block starting at block_start into token words in
 * cmp_mem->token_stream and counts symbols in cmp_mem->leaf_nodes.
 * prev_table is null for the first block; cmp_mem's other hash table is then
 * working room. Returns the number of token words; *consumed receives the
 * number of input bytes the tokens cover.
 */
size_t tokenise_block(struct lzxhuff_compressor_mem *cmp_mem, const uint8_t *input,
                      size_t input_size, size_t block_start, uint16_t *hash_table,
                      const uint16_t *prev_table, size_t prev_block_start, size_t *consumed);

/* Gives every leaf under node its depth; false if one would exceed 15. */
bool depth_walk(struct huffman_node *node, uint32_t depth);

/*
 * Sorts items[0..n) by ascending key(item), items of equal keys kept in their
 * order: a counting sort on 9 bits of the key at a time, from the lowest,
 * for as many digits as the largest key has (two for a block's symbol
 * counts, which stay below 2^17). n is at most LZXHUFF_SYMBOLS; scratch has
 * room for n items.
 */
constexpr unsigned LZXHUFF_SORT_DIGIT_BITS = 9;

template <typename Item, typename Key>
static inline void lzxhuff_sort_by_count(Item *items, Item *scratch, size_t n, Key key) {
    uint32_t all = 0;
    for (size_t j = 0; j < n; j++)
        all |= key(items[j]);
    constexpr uint32_t digit_mask = (1u << LZXHUFF_SORT_DIGIT_BITS) - 1;
    Item *from = items, *to = scratch;
    for (unsigned shift = 0; shift < 32 && (all >> shift) != 0;
         shift += LZXHUFF_SORT_DIGIT_BITS) {
        uint16_t start[digit_mask + 1] = {};
        for (size_t j = 0; j < n; j++)
            start[key(from[j]) >> shift & digit_mask]++;
        unsigned sum = 0;
        for (uint16_t &first : start) {
            const unsigned k = first;
            first = static_cast<uint16_t>(sum);
            sum += k;
        }
        for (size_t j = 0; j < n; j++)
            to[start[key(from[j]) >> shift & digit_mask]++] = from[j];
        Item *const sorted = to;
        to = from;
        from = sorted;
    }
    if (from != items)
        for (size_t j = 0; j < n; j++)
            items[j] = from[j];
}

/*
 * The canonical code (by length, then symbol) of the code lengths of the 512
 * symbols (0 for an unused one), which must form a prefix code:
 * code_table[s] = 2^length + code, or 0 for an unused symbol.
 */
void canonical_code_table(const uint8_t *lengths, uint16_t *code_table);

/*
 * Builds the block's length-limited canonical code from the leaf counts:
 * code_table[s] = 2^length + code, or 0 for an unused symbol.
 */
bool make_huffman_codes(struct huffman_node *leaf_nodes, struct huffman_node *internal_nodes,
                        uint16_t *code_table);

/* The encoder's state over one block's bitstream. Three places are reserved:
 * word_slot, next_word_slot = word_slot + 2 + gap_next, and byte_pos =
 * next_word_slot + 2 + gap_end, where extra length bytes go. */
struct bit_writer {
    uint8_t *data;      /* output + pos + 256 */
    size_t capacity;    /* bytes available from data on */
    uint64_t bits;      /* pending bits are the low bit_count, oldest highest */
    uint32_t bit_count; /* 1..16 between tokens */
    size_t word_slot;   /* place of the next word to complete */
    size_t gap_next;    /* extra length bytes between its place and the next */
    size_t gap_end;     /* extra length bytes between that place and byte_pos */
};

/*
 * The token words emit_block reads: a literal is its byte; a match is its
 * symbol (256..511), then, when the symbol's length code is
 * LZXHUFF_EXTRA_LENGTH_CODE, the low and high halves of length - 3, then the
 * distance. The symbol carries a short match's length and every match's
 * number of distance bits, so the encoder looks up a token's code at once:
 * the writers have the symbol anyway, to count it.
 */
constexpr size_t LZXHUFF_SHORT_MATCH_TOKEN_WORDS = 2;
constexpr size_t LZXHUFF_LONG_MATCH_TOKEN_WORDS = 4;

/* Writes the token of a match of `length` (3 .. 2^32 + 2) at `distance`,
 * whose symbol is `symbol`, at out; returns the word after it. */
static inline uint16_t *lzxhuff_put_match_token(uint16_t *out, uint64_t length, uint32_t distance,
                                                unsigned symbol) {
    *out++ = static_cast<uint16_t>(symbol);
    if (lzxhuff_symbol_length_code(symbol) == LZXHUFF_EXTRA_LENGTH_CODE) {
        const uint64_t l = length - LZXHUFF_MIN_MATCH;
        *out++ = static_cast<uint16_t>(l & 0xFFFF);
        *out++ = static_cast<uint16_t>(l >> 16);
    }
    *out++ = static_cast<uint16_t>(distance);
    return out;
}

/* Reads the match token at token (whose first word is a match symbol):
 * its length and distance; returns its number of words. Requires: that many
 * words from token on. */
static inline size_t lzxhuff_read_match_token(const uint16_t *token, uint64_t *length,
                                              uint32_t *distance) {
    const unsigned code = lzxhuff_symbol_length_code(token[0]);
    if (code != LZXHUFF_EXTRA_LENGTH_CODE) {
        *length = code + LZXHUFF_MIN_MATCH;
        *distance = token[1];
        return LZXHUFF_SHORT_MATCH_TOKEN_WORDS;
    }
    *length = (token[1] | uint64_t(token[2]) << 16) + LZXHUFF_MIN_MATCH;
    *distance = token[3];
    return LZXHUFF_LONG_MATCH_TOKEN_WORDS;
}

/*
 * Writes one block (length table and bitstream) at output + pos. Returns the
 * bytes the block takes (256 + bitstream), or -1 when it does not fit or the
 * tokens are malformed.
 */
ssize_t emit_block(const uint16_t *token_stream, size_t token_count, const uint16_t *code_table,
                   uint8_t *output, size_t output_capacity, size_t pos);

/* --- diagnostics (above debug level 9) ------------------------------------ */

/* Draws the tree under node on standard error; trail has 16 entries or more. */
void debug_huffman_tree_print(struct huffman_node *node, int32_t *trail, int depth);

/* Lists every code of a freshly filled decoding table in the debug log. */
void debug_tree_codes(const uint16_t *table);

/* Rebuilds a tree from a complete decoding table and draws it. */
void debug_huffman_tree_from_table(const uint16_t *table);

#endif
