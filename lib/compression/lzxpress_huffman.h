/*
 * LZ77+Huffman compression and decompression of whole in-memory buffers.
 *
 * A stream is a sequence of blocks, each a 256-byte table of code lengths
 * followed by a bitstream; it stores no decompressed size, so the decoder must
 * be told it. Sizes above 0x7FFFFFFF are refused. The codecs allocate nothing
 * (the _talloc twins allocate under the caller's talloc context), keep no state
 * and may run concurrently on different buffers and working memories.
 */
#ifndef LZXPRESS_HUFFMAN_H
#define LZXPRESS_HUFFMAN_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h> /* ssize_t */

#include "lzxpress_export.h"
#include "lzxpress_levels.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * One node of a Huffman tree, part of the compressor's working memory below.
 * A leaf has no children. Callers never look inside it.
 */
struct lzxpress_huffman_node {
    struct lzxpress_huffman_node *left;
    struct lzxpress_huffman_node *right;
    uint32_t count;
    uint16_t symbol; /* leaves only: 0..511 */
    int8_t depth;    /* leaves only: code length */
};

#define LZXHUFF_SYMBOLS 512
#define LZXHUFF_TOKEN_WORDS 65542
#define LZXHUFF_HASH_SLOTS 16384

/*
 * The compressor's working memory. The caller owns it and need not initialise
 * it; one record serves one call at a time and may be reused for any number
 * of calls. It is large (over 200 KB): mind the stack it is placed on.
 */
struct lzxhuff_compressor_mem {
    struct lzxpress_huffman_node leaf_nodes[LZXHUFF_SYMBOLS];
    struct lzxpress_huffman_node internal_nodes[LZXHUFF_SYMBOLS];
    uint16_t code_table[LZXHUFF_SYMBOLS];
    uint16_t token_stream[LZXHUFF_TOKEN_WORDS];
    uint16_t hash_table[2][LZXHUFF_HASH_SLOTS];
};

/*
 * An output capacity with which lzxpress_huffman_compress never runs out of
 * room for n input bytes.
 */
#define LZXPRESS_HUFFMAN_COMPRESS_BOUND(n) ((n) + (n) / 8 + 270)

/* The largest input and output size either direction accepts. */
#define LZXPRESS_HUFFMAN_MAX_SIZE 0x7FFFFFFFu

/*
 * Compresses input_size bytes (1..0x7FFFFFFF) into output.
 *
 * Returns the stream length (at least 260) or -1: bad arguments (null
 * pointer, empty input, capacity below 260, a size above 0x7FFFFFFF) or an
 * output too small. A capacity of LZXPRESS_HUFFMAN_COMPRESS_BOUND(input_size)
 * always suffices.
 * Requires: cmp_mem points to a working record no other call is using.
 */
LZXPRESS_EXPORT ssize_t lzxpress_huffman_compress(struct lzxhuff_compressor_mem *cmp_mem,
                                                  const uint8_t *input, size_t input_size,
                                                  uint8_t *output, size_t output_capacity);

/*
 * Compresses like lzxpress_huffman_compress, allocating the working memory
 * and the output under the talloc context mem_ctx (a TALLOC_CTX *).
 *
 * On success returns the stream length and stores in *output a talloc array
 * of exactly that many bytes, a child of mem_ctx. On failure returns -1 and
 * stores NULL; nothing stays allocated. The output is first allocated at
 * input_size + input_size / 8 + 270 bytes, and talloc refuses 256 MiB and
 * more: inputs of 238609055 bytes and more fail.
 */
LZXPRESS_EXPORT ssize_t lzxpress_huffman_compress_talloc(void *mem_ctx, const uint8_t *input,
                                                         size_t input_size, uint8_t **output);

/*
 * Bytes of working memory lzxpress_huffman_compress_level needs at this
 * level (any alignment: the size includes the slack to align it), or 0 for a
 * level outside LZXPRESS_LEVEL_DEFAULT and LZXPRESS_LEVEL_MIN..MAX. Level 0
 * takes a little over sizeof(struct lzxhuff_compressor_mem), level 1
 * 0.16 MiB, levels 2 to 6 0.6 to 0.8 MiB, levels 7 to 9 (which cache every
 * position's matches of a block) 3.3 MiB.
 */
LZXPRESS_EXPORT size_t lzxpress_huffman_compress_level_workmem_size(int level);

/*
 * Compresses input_size bytes (1..0x7FFFFFFF) into output at a level of the
 * shared scale (lzxpress_levels.h): LZXPRESS_LEVEL_DEFAULT (0) writes exactly
 * what lzxpress_huffman_compress writes, using workmem as its
 * lzxhuff_compressor_mem; levels 1 (fastest) to 9 (smallest) write other
 * valid streams, each level the same bytes on every host. Every level's
 * stream fits LZXPRESS_HUFFMAN_COMPRESS_BOUND(input_size) bytes; the streams
 * of levels 1..9 hold no match longer than 65535 bytes.
 *
 * Returns the stream length (at least 260) or -1: an invalid level, working
 * memory null or smaller than lzxpress_huffman_compress_level_workmem_size
 * (level), or what makes lzxpress_huffman_compress fail (bad arguments, an
 * output too small).
 * Requires: workmem (any alignment, need not be initialised) used by no
 * other call at the same time.
 */
LZXPRESS_EXPORT ssize_t lzxpress_huffman_compress_level(const uint8_t *input, size_t input_size,
                                                        uint8_t *output, size_t output_capacity,
                                                        int level, void *workmem,
                                                        size_t workmem_size);

/*
 * Decompresses the stream of input_size bytes into output, whose size
 * output_size must be the decompressed size (1..0x7FFFFFFF).
 *
 * Returns the number of bytes written or -1 for a malformed stream, bad
 * arguments, or a size that does not fit the stream. A stream that ends early
 * after a full 65536-byte block gives a count below output_size.
 */
LZXPRESS_EXPORT ssize_t lzxpress_huffman_decompress(const uint8_t *input, size_t input_size,
                                                    uint8_t *output, size_t output_size);

/*
 * Decompresses like lzxpress_huffman_decompress, and says how much of a
 * damaged or truncated stream could be recovered.
 *
 * Returns what lzxpress_huffman_decompress returns (the number of bytes
 * written, or -1). Always sets *good_size, the number of leading output
 * bytes that are correct: on success the result; on failure the output of
 * the complete symbols before the failure, which for a stream cut short is
 * always a prefix of the whole stream's output (a symbol that took bits of a
 * last odd byte is not counted: a longer stream holds other bits there); 0
 * for bad arguments. Always sets *input_used, how far the input was read: on
 * success input_size, on failure the offset at which the decoder stood when
 * the check failed. Reads and writes nothing outside the two buffers.
 * Requires: good_size and input_used point to writable size_t (null is
 * allowed and skipped).
 */
LZXPRESS_EXPORT ssize_t lzxpress_huffman_decompress_salvage(const uint8_t *input,
                                                            size_t input_size, uint8_t *output,
                                                            size_t output_size, size_t *good_size,
                                                            size_t *input_used);

/*
 * Decompresses into a new talloc array of exactly output_size bytes under
 * mem_ctx (a TALLOC_CTX *). Returns it, or NULL on any failure, including a
 * stream that decodes to fewer than output_size bytes and an output_size of
 * 256 MiB or more, which talloc refuses.
 */
LZXPRESS_EXPORT uint8_t *lzxpress_huffman_decompress_talloc(void *mem_ctx, const uint8_t *input,
                                                            size_t input_size, size_t output_size);

#ifdef __cplusplus
}
#endif

#endif
