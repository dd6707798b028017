/*
 * LZNT1 compression and decompression of whole in-memory buffers: the
 * chunked LZ77 variant of NTFS file compression and SMB 3.1.1 compression
 * (algorithm 1).
 *
 * A stream is a run of chunks, each standing for at most 4096 bytes of
 * output and decodable on its own. The stream stores no decompressed size:
 * the decoder stops when its output buffer is full, when its input ends, or
 * at a 0x0000 chunk header. The functions allocate nothing, keep no state
 * and may run concurrently on different buffers (and working memories).
 * Input and output must not overlap.
 */
#ifndef LZXPRESS_LZNT1_H
#define LZXPRESS_LZNT1_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h> /* ssize_t */

#include "lzxpress_export.h"
#include "lzxpress_levels.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The longest stream any LZNT1 compressor of this library writes for n input
 * bytes: every 4096-byte piece at worst stored as it is behind a 2-byte
 * header, and room for a 0x0000 end mark.
 */
#define LZXPRESS_LZNT1_COMPRESS_BOUND(n) ((n) + 2 * (((n) + 4095) / 4096) + 2)

/*
 * Compresses input_size bytes at input into output: one chunk per 4096-byte
 * piece of the input, compressed, or stored as it is where compressing does
 * not make it smaller. No end mark is written.
 *
 * Returns the length of the stream written, 0 for an empty input (input and
 * output may then be NULL), or -1 when the stream does not fit in
 * output_capacity bytes or input or output is NULL. A capacity of
 * LZXPRESS_LZNT1_COMPRESS_BOUND(input_size) always suffices.
 * Requires: input readable for input_size bytes, output writable for
 * output_capacity bytes.
 */
LZXPRESS_EXPORT ssize_t lzxpress_lznt1_compress(const uint8_t *input, size_t input_size,
                                                uint8_t *output, size_t output_capacity);

/*
 * The working memory lzxpress_lznt1_compress_level needs for level (0..9),
 * in bytes, alignment slack included; 0 for a level out of range.
 */
LZXPRESS_EXPORT size_t lzxpress_lznt1_compress_level_workmem_size(int level);

/*
 * Compresses like lzxpress_lznt1_compress at a level of the shared scale:
 * LZXPRESS_LEVEL_DEFAULT (0) writes exactly lzxpress_lznt1_compress's bytes;
 * LZXPRESS_LEVEL_MIN (1, fastest) to LZXPRESS_LEVEL_MAX (9, smallest) trade
 * speed for size. Every level writes a valid stream, the same bytes on every
 * host.
 *
 * Returns the stream length, 0 for an empty input (input and output may then
 * be NULL), or -1 when the level is out of range, workmem is NULL or
 * workmem_size is below lzxpress_lznt1_compress_level_workmem_size(level),
 * input or output of a non-empty input is NULL, or the stream does not fit
 * in output_capacity bytes (LZXPRESS_LZNT1_COMPRESS_BOUND always does).
 * Requires: workmem writable for workmem_size bytes (any alignment, need not
 * be initialised) and used by no other call at the same time.
 */
LZXPRESS_EXPORT ssize_t lzxpress_lznt1_compress_level(const uint8_t *input, size_t input_size,
                                                      uint8_t *output, size_t output_capacity,
                                                      int level, void *workmem,
                                                      size_t workmem_size);

/*
 * Decompresses the stream of input_size bytes at input into output.
 *
 * Decoding stops, successfully, when output_capacity bytes have been
 * produced (nothing after that point is read, so slack bytes that form no
 * chunk may follow), when the input ends at a chunk boundary, or at a
 * 0x0000 chunk header. A compressed chunk that stands for fewer than 4096
 * bytes and is followed by another chunk is accepted: the next chunk's
 * output follows at once, as in libfwnt.
 *
 * Returns the number of bytes written, or -1 for a malformed stream: a
 * chunk header with a signature other than 3, a chunk cut short by the end
 * of the input, a copy reaching before its chunk's start or past 4096 bytes
 * of chunk output, or a chunk that does not fit in output_capacity (a chunk
 * is never cut short, except by reaching output_capacity itself); also -1,
 * before anything is read, for a NULL input or output whose size is not 0
 * (a NULL buffer of size 0 is an empty one). After -1 the output holds
 * partial data.
 * Requires: input readable for input_size bytes, output writable for
 * output_capacity bytes.
 */
LZXPRESS_EXPORT ssize_t lzxpress_lznt1_decompress(const uint8_t *input, size_t input_size,
                                                  uint8_t *output, size_t output_capacity);

/*
 * Decompresses like lzxpress_lznt1_decompress and, whatever the result,
 * reports what was recovered: *good_size is the number of leading output
 * bytes that are correct (on success, the result; on failure, every byte of
 * the chunks decoded whole and the bytes of the failing chunk before the
 * item that failed) and *input_used how many input bytes were read up to
 * there. For a truncated stream the good bytes are always a prefix of the
 * whole stream's decode.
 *
 * Returns what lzxpress_lznt1_decompress returns. good_size and input_used
 * may each be NULL: that count is not wanted. For a refused buffer (NULL of
 * a non-zero size) both counts are 0.
 * Requires: as lzxpress_lznt1_decompress.
 */
LZXPRESS_EXPORT ssize_t lzxpress_lznt1_decompress_salvage(const uint8_t *input, size_t input_size,
                                                          uint8_t *output, size_t output_capacity,
                                                          size_t *good_size, size_t *input_used);

#ifdef __cplusplus
}
#endif

#endif
