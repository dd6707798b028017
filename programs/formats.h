/*
 * The lzxpress tool's formats: each one's name, suffix and limits, and the
 * coding of one whole buffer through the library. lzxpress.cpp picks the
 * format; fileio.cpp moves the bytes.
 */
#ifndef LZXPRESS_FORMATS_H
#define LZXPRESS_FORMATS_H

#include <stddef.h>
#include <stdint.h>

#include "fileio.h"

enum class stream_format { mam, huffman, plain, lznt1 };

struct format_info {
    const char *name;   // for --format
    const char *suffix; // of its files
};

constexpr int format_count = 4;
// Indexed by stream_format.
extern const format_info formats[format_count];

inline const format_info &info_of(stream_format f) {
    return formats[int(f)];
}

// The most data the format can hold (UINT64_MAX when it sets no limit).
uint64_t format_size_limit(stream_format f);

// The largest stream any of the tool's compressors writes for max_size bytes,
// the bound on a compressed input that may decode within max_size.
uint64_t compressed_size_limit(uint64_t max_size);

// Compresses n bytes at data in format f into out, at level (0, the
// default compressor's exact bytes, or 1..9 of lzxpress_levels.h).
bool compress_data(stream_format f, int level, const char *name, const uint8_t *data, size_t n,
                   byte_buffer *out);

struct decode_settings {
    bool size_given = false; // --size
    uint64_t size = 0;
    uint64_t max_size = 0; // --max-size: no stated or found size above it is decoded
    bool salvage = false;  // --salvage: keep what a damaged stream gives
};

enum class decode_result {
    ok,
    salvaged, // out holds the good prefix of a damaged stream; the reason is printed
    failed,   // the reason is printed
};

// Decodes n bytes at data into out: as a MAM file whenever it starts with
// "MAM", otherwise as a raw stream of format raw.
decode_result decompress_data(const decode_settings &s, stream_format raw, const char *name,
                              const uint8_t *data, size_t n, byte_buffer *out);

#endif
