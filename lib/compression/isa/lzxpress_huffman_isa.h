/*
 * The instruction-set-specific steps of the LZ77+Huffman codec, chosen at
 * compile time: SSE2 (every x86-64) in lzxpress_huffman_sse2.h, or the
 * portable versions in lzxpress_huffman_portable.h, which give the same
 * results. The portable-only build (COMPRESSION_FORCE_PORTABLE) takes the
 * portable versions on every host, so the tests of that build run them
 * where SSE2 exists as well; the i686 and s390x cross builds have no SSE2.
 *
 * Each header defines, in the namespace lzxhuff_isa:
 *
 *   LZXHUFF_ISA_NAME               the version's name, for the benchmark
 *   scan_whole_bucket(table, h)    the search's slots and the insert slot of
 *                                  the bucket at h, for h <= 16384 - 8
 *   tagged_slots(tags, h, tag, n)  the first n slots whose tag is tag
 *   hash_positions_wide(...)       the hashes of a block's first positions,
 *                                  as many as the version takes at once
 *   load_words_msb_first(p)        eight input bytes as four 16-bit words,
 *                                  the first one on top
 */
#ifndef LZXPRESS_HUFFMAN_ISA_H
#define LZXPRESS_HUFFMAN_ISA_H

#include <stddef.h>
#include <stdint.h>

#include "codec_common.h"
#include "lzxpress_huffman_internal.h"

#if defined(__SSE2__) && defined(__x86_64__) && !defined(COMPRESSION_FORCE_PORTABLE)
#define LZXHUFF_ISA_SSE2 1
#include "isa/lzxpress_huffman_sse2.h"
#else
#define LZXHUFF_ISA_SSE2 0
#include "isa/lzxpress_huffman_portable.h"
#endif

#endif
