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
 * Decompresses the stream of input_size bytes at input into output.
 *
 * Returns the number of bytes written (decoding stops when output_capacity
 * bytes have been produced or the input ends), or -1 for a malformed stream,
 * a match that would run past output_capacity or a buffer of non-zero size
 * that is NULL. After -1 the output holds partial data.
 */
LZXPRESS_EXPORT ssize_t lzxpress_decompress(const uint8_t *input, size_t input_size,
                                            uint8_t *output, size_t output_capacity);

#ifdef __cplusplus
}
#endif

#endif
