/*
 * The library's debug level: how much the codecs report on standard error.
 *
 * At 0, the level at start, nothing is written. Above 9 the LZ77+Huffman
 * compressor draws each block's Huffman tree and its decoder lists each
 * block's codes; lower levels write nothing today. The level is the
 * library's one piece of process-wide mutable state; it changes what is
 * written to standard error, never the codecs' results. Setting it while
 * another thread runs a codec is the caller's concern: a block may be
 * reported under the old level or the new one.
 */
#ifndef LZXPRESS_DEBUG_H
#define LZXPRESS_DEBUG_H

#include "lzxpress_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the debug level; 0 (or less) turns the reports off. */
LZXPRESS_EXPORT void lzxpress_set_debug_level(int level);

/* The debug level last set, 0 if it never was. */
LZXPRESS_EXPORT int lzxpress_get_debug_level(void);

#ifdef __cplusplus
}
#endif

#endif
