/*
 * Compression levels, one scale shared by the three formats (plain LZ77,
 * LZ77+Huffman, LZNT1).
 *
 * Level 0 is the default compressor of each format: exactly the bytes that
 * lzxpress_compress, lzxpress_huffman_compress and lzxpress_lznt1_compress
 * write. Levels 1 to 9 trade speed for size: 1 is the fastest, 9 writes the
 * smallest streams. Every level's output is a valid stream of its format,
 * read by every decoder of that format, and is the same on every run, thread,
 * byte order and word size. The formats record no level.
 */
#ifndef LZXPRESS_LEVELS_H
#define LZXPRESS_LEVELS_H

#define LZXPRESS_LEVEL_DEFAULT 0
#define LZXPRESS_LEVEL_MIN 1
#define LZXPRESS_LEVEL_MAX 9

#endif
