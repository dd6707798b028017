/*
 * Small helpers that both decoders (and the compressors) share.
 */
#ifndef CODEC_COMMON_H
#define CODEC_COMMON_H

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

/* Every validity test of a decoder: a failure gives -1 from one place. */
#define DECODE_CHECK(cond)                                                                         \
    do {                                                                                           \
        if (UNLIKELY(!(cond))) return -1;                                                          \
    } while (0)

#endif
