/*
 * Sizes the Python module works out before it calls a codec: output
 * capacities, and the stack the Huffman methods need beside the room the
 * calling thread has left. Internal to the module; the tests reach it here.
 *
 * The Huffman codecs keep their large tables on the stack: the compressor's
 * working record lies in the method's frame (see huffman_compress), the
 * decoder's 128 KiB table in its own. A thread started with a small stack
 * (threading.stack_size, musl's 128 KiB default) cannot hold them. Built with
 * stack-clash protection, a frame that does not fit faults at the guard page;
 * the methods check first and raise MemoryError instead.
 */
#ifndef PYCOMPRESSION_LIMITS_H
#define PYCOMPRESSION_LIMITS_H

#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include "host/debug.h"
#include "lzxpress_huffman.h"
#include "lzxpress_huffman_internal.h"
#include "lzxpress_lznt1_internal.h"

/* --- output capacities ---------------------------------------------------- */

/*
 * A capacity that always holds the compressed form of n bytes, in either
 * format: the plain compressor needs at most 4 + n + 4 * (n / 32), the
 * Huffman one n + n / 8 + 270.
 */
static inline ssize_t compress_capacity(ssize_t n) {
    return n + n / 8 + 500;
}

/*
 * The Huffman compressor refuses a capacity above LZXHUFF_MAX_SIZE, which
 * n + n / 8 + 500 passes from about 1.9 GB of input on. Clamped there, it
 * succeeds whenever the stream fits. The comparison is rearranged so that
 * nothing overflows where ssize_t has 32 bits.
 */
static inline ssize_t huffman_compress_capacity(ssize_t n) {
    const ssize_t limit = (ssize_t)LZXHUFF_MAX_SIZE;
    return n > limit - 500 - n / 8 ? limit : compress_capacity(n);
}

/*
 * Without a length the plain decoder gets plain_default_output bytes for an
 * input of up to plain_default_threshold bytes, three times the input above
 * (3 * 3333333 is the last product under 10000000).
 */
static const ssize_t plain_default_output = 10000000;
static const ssize_t plain_default_threshold = 3333333;
static_assert(3 * plain_default_threshold <= plain_default_output &&
                  3 * (plain_default_threshold + 1) > plain_default_output,
              "the default capacity must grow without a step down");

/*
 * The capacity of plain_decompress without a known length. -1 when three
 * times the input does not fit in a ssize_t; creating the result then fails
 * with CPython's error for a negative size. One byte more than this always
 * fits: 3 * (SSIZE_MAX / 3) is SSIZE_MAX - 1.
 */
static inline ssize_t plain_default_capacity(ssize_t n) {
    if (n <= plain_default_threshold) return plain_default_output;
    if (n > SSIZE_MAX / 3) return -1;
    return 3 * n;
}

/*
 * The capacity of decompress(data, 'lznt1') without a size: 4096 bytes for
 * each chunk the stream's headers lay out, up to a 0x0000 header or the end
 * of the data. No chunk stands for more, so no stream is refused for want of
 * room; a header's other fields are the decoder's to check. The chunks of an
 * n-byte stream number at most n / 3 (a header and one byte of body), so
 * the capacity is at most about 1365 times n; it is clamped where it would
 * not fit a ssize_t (creating the result then fails with MemoryError).
 */
static inline ssize_t lznt1_default_capacity(const uint8_t *data, ssize_t n) {
    size_t size = (size_t)n, pos = 0, chunks = 0;
    while (size - pos >= LZNT1_HEADER_BYTES) {
        uint32_t header = load_le16(data + pos);
        if (header == 0) break;
        chunks++;
        size_t body = (header & LZNT1_BODY_SIZE_MASK) + 1;
        if (body >= size - pos - LZNT1_HEADER_BYTES) break; /* the last chunk, whole or cut */
        pos += LZNT1_HEADER_BYTES + body;
    }
    const size_t limit = (size_t)SSIZE_MAX - 1; /* the caller adds one byte */
    return chunks > limit / LZNT1_CHUNK_SIZE ? (ssize_t)limit : (ssize_t)(chunks * LZNT1_CHUNK_SIZE);
}

/* --- stack ---------------------------------------------------------------- */

/*
 * What the codecs take below the working record or the decoding table: their
 * own frames (about 10 KiB for the decoder, 5 KiB for the compressor) and the
 * C library calls they make, with room to spare.
 */
static const size_t codec_frames_stack = 16 * 1024;
/*
 * Above debug level 9 the decoder lists each block's codes through a 64 KiB
 * queue on the stack and both codecs format text.
 */
static const size_t diagnostics_stack = 96 * 1024;

static const size_t huffman_compress_stack =
    sizeof(struct lzxhuff_compressor_mem) + codec_frames_stack;
static const size_t huffman_decompress_stack =
    LZXHUFF_DECODE_TABLE_SIZE * sizeof(uint16_t) + codec_frames_stack;

/* What a Huffman method asks for, given its codec's stack above. */
static inline size_t huffman_stack_need(size_t codec_stack) {
    return codec_stack + (debuglevel_get_class(0) > 9 ? diagnostics_stack : 0);
}

/*
 * The lowest address the process's initial thread may grow its stack to, if
 * `here` lies on that stack. Its top is the page end just past the program's
 * path, which the kernel places last (AT_EXECFN); it grows down to
 * RLIMIT_STACK below that, and mappings are placed beyond that limit. The C
 * library answers the same question by reading /proc/self/maps, some 50 us a
 * call. False when `here` is elsewhere or the limit is unbounded.
 */
static inline bool initial_stack_low(uintptr_t here, uintptr_t *low) {
    const char *path = (const char *)getauxval(AT_EXECFN);
    long page = sysconf(_SC_PAGESIZE);
    if (path == NULL || page <= 0) return false;
    uintptr_t path_end = (uintptr_t)path + strlen(path) + 1;
    uintptr_t top = (path_end + (uintptr_t)page - 1) & ~((uintptr_t)page - 1);
    struct rlimit limit;
    if (here >= top || getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= top || here <= top - limit.rlim_cur)
        return false;
    *low = top - limit.rlim_cur;
    return true;
}

/* The lowest usable address of the calling thread's stack, above its guard. */
static inline bool thread_stack_low(uintptr_t *low) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void *addr;
    size_t size;
    bool known = pthread_attr_getstack(&attr, &addr, &size) == 0;
    pthread_attr_destroy(&attr);
    if (known) *low = (uintptr_t)addr;
    return known;
}

/* Bytes of stack left below the caller's frame; SIZE_MAX when unknown. */
static inline size_t stack_room(void) {
    uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    uintptr_t low;
    if (!initial_stack_low(here, &low) && !thread_stack_low(&low)) return SIZE_MAX;
    return here > low ? here - low : 0;
}

#endif
