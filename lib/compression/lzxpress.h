/*
 * Plain LZ77 ("lzxpress plain") compression and decompression of whole
 * in-memory buffers.
 *
 * The format carries no header and no stored length: the decoder stops when
 * its output buffer is full or its input ends. Both functions allocate
 * nothing, keep no state and may run concurrently on different buffers.
 * Input and output must not overlap.
 */
#ifndef LZXPRESS_H
#define LZXPRESS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h> /* ssize_t */

#include "lzxpress_export.h"
#include "lzxpress_levels.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The longest stream lzxpress_compress writes for n input bytes: no item is
 * longer than the input it covers, and a 4-byte flag word leads each 32 items.
 */
#define LZXPRESS_COMPRESS_BOUND(n) (4 + (n) + 4 * ((n) / 32))

/*
 * Compresses input_size bytes at input into output.
 *
 * Returns the length of the stream written, 0 for an empty input, or -1 when
 * the stream does not fit in output_capacity bytes or a buffer of non-zero
 * size is NULL. A capacity of LZXPRESS_COMPRESS_BOUND(input_size) always
 * suffices.
 * Requires: input readable for input_size bytes, output writable for
 * output_capacity bytes.
 */
LZXPRESS_EXPORT ssize_t lzxpress_compress(const uint8_t *input, size_t input_size, uint8_t *output,
                                          size_t output_capacity);

/*
 * The working memory lzxpress_compress_level needs at level: a size in bytes
 * (alignment slack included), or 0 for a level out of range: about 16 KiB at
 * level 0, 32 KiB at level 1, 160 KiB at levels 2 to 6 and 416 KiB at
 * levels 7 to 9.
 */
LZXPRESS_EXPORT size_t lzxpress_compress_level_workmem_size(int level);

/*
 * Compresses input_size bytes at input into output at a level of
 * lzxpress_levels.h: LZXPRESS_LEVEL_DEFAULT (0) writes exactly what
 * lzxpress_compress writes; LZXPRESS_LEVEL_MIN (1, fastest) to
 * LZXPRESS_LEVEL_MAX (9, smallest) write other valid streams of the same
 * format, the same bytes on every run and host. Levels 1 to 9 write no match
 * longer than 32771 bytes.
 *
 * workmem: workmem_size bytes of working memory, at any alignment and in any
 * state, used by one call at a time; lzxpress_compress_level_workmem_size
 * (level) bytes suffice. Nothing else is allocated.
 *
 * Returns what lzxpress_compress returns (the stream's length, 0 for an empty
 * input, -1 when it does not fit in output_capacity bytes or a buffer of
 * non-zero size is NULL), or -1 for a level out of range or working memory
 * that is NULL or too small. LZXPRESS_COMPRESS_BOUND(input_size) bytes of
 * output always suffice, and a capacity equal to the stream's length
 * succeeds, at every level.
 */
LZXPRESS_EXPORT ssize_t lzxpress_compress_level(const uint8_t *input, size_t input_size,
                                                uint8_t *output, size_t output_capacity, int level,
                                                void *workmem, size_t workmem_size);

/*
 * Decompresses the stream of input_size bytes at input into output.
 *
 * Returns the number of bytes written (decoding stops when output_capacity
 * bytes have been produced or the input ends), or -1 for a malformed stream,
 * a match that would run past output_capacity or a buffer of non-zero size
 * that is NULL. After -1 the output holds partial data.
 */
LZXPRESS_EXPORT ssize_t lzxpress_decompress(const uint8_t *input, size_t input_size,
                                            uint8_t *output, size_t output_capacity);

/*
 * Decompresses as lzxpress_decompress does, with the same result, and says
 * how much of a damaged or truncated stream could be recovered.
 *
 * *good_size: how many leading bytes of output are correct: on success the
 * result; after -1 the bytes of every item decoded before the one that
 * failed. *input_used: how far the input was read: on success up to where
 * decoding stopped; after -1 the offset of the item or flag word that could
 * not be decoded. Both are always set (0 when a buffer is refused); either
 * pointer may be NULL.
 *
 * A stream cut short anywhere salvages a prefix of what the whole stream
 * decodes to, and decoding input_used bytes of it into good_size bytes of
 * output gives exactly those bytes. Nothing is read or written outside the
 * buffers. Slower than lzxpress_decompress (one item at a time), which it
 * leaves as it is.
 */
LZXPRESS_EXPORT ssize_t lzxpress_decompress_salvage(const uint8_t *input, size_t input_size,
                                                    uint8_t *output, size_t output_capacity,
                                                    size_t *good_size, size_t *input_used);

#ifdef __cplusplus
}
#endif

#endif
