/*
 * Internal steps of the LZ77+Huffman codec, shared by its source files and
 * reachable from the tests. None of these names is exported.
 */
#ifndef LZXPRESS_HUFFMAN_INTERNAL_H
#define LZXPRESS_HUFFMAN_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "lzxpress_huffman.h"

/*
 * The codec's short name for the tree node of the public working record,
 * whose installed header carries the library's prefix only.
 */
#define huffman_node lzxpress_huffman_node

/* Entries of the decoder's table: an implicit binary tree over code bits. */
#define LZXHUFF_DECODE_TABLE_SIZE 65536
/* Marks an inner node of the decoding table. */
#define LZXHUFF_INNER_NODE 0xFFFF
/* Codes are at most this many bits long. */
#define LZXHUFF_MAX_CODE_LENGTH 15
/* A block: 256 bytes of code lengths, then at least two 16-bit words. */
#define LZXHUFF_LENGTH_TABLE_BYTES 256
#define LZXHUFF_MIN_BLOCK_BYTES 260
/* Output bytes one block decodes, unless the data ends first. */
#define LZXHUFF_BLOCK_SIZE 65536
/* Largest input or output size either direction accepts. */
#define LZXHUFF_MAX_SIZE 0x7FFFFFFFu

/* The decoder's reader over the compressed input. */
struct bitstream {
    const uint8_t *bytes;
    size_t byte_pos;        /* next input byte not yet read */
    size_t byte_size;
    uint32_t bits;           /* the unconsumed bits are the low remaining_bits */
    uint32_t remaining_bits; /* 16..32 while a block is decoded */
    uint16_t *table;         /* LZXHUFF_DECODE_TABLE_SIZE entries */
};

/* --- decompression -------------------------------------------------------- */

/* Compares two uint16_t by address: -1, 0 or 1. */
int compare_uint16(const void *a, const void *b);

/*
 * Reads the 256-byte length table at input->byte_pos and fills input->table.
 * True when the lengths form a complete code. byte_pos moves past the length
 * table, except when fewer than 260 bytes remain.
 */
bool fill_decomp_table(struct bitstream *input);

/* Decodes the whole stream; the number of bytes written, or -1. */
ssize_t lzxpress_huffman_decompress_internal(struct bitstream *input, uint8_t *output,
                                             size_t output_size);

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

/* Ascending count. */
int compare_huffman_node_count(const void *a, const void *b);
/* Ascending depth, then ascending symbol. */
int compare_huffman_node_depth(const void *a, const void *b);
/* Gives every leaf under node its depth; false if one would exceed 15. */
bool depth_walk(struct huffman_node *node, uint32_t depth);

/*
 * Builds the block's length-limited canonical code from the leaf counts:
 * code_table[s] = 2^length + code, or 0 for an unused symbol.
 */
bool make_huffman_codes(struct huffman_node *leaf_nodes, struct huffman_node *internal_nodes,
                        uint16_t *code_table);

/* The encoder's state over one block's bitstream. */
struct bit_writer {
    uint8_t *data;         /* output + pos + 256 */
    size_t capacity;       /* bytes available from data on */
    uint64_t bits;         /* pending bits are the low bit_count, oldest highest */
    uint32_t bit_count;    /* at most 32 between tokens */
    size_t word_slot;      /* place of the next word to complete */
    size_t next_word_slot; /* place of the word after it */
    size_t byte_pos;       /* place of the word after those; extra length bytes go here */
};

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
