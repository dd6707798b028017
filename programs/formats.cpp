/*
 * Coding whole buffers in the tool's formats.
 *
 * Sizes: the only bounds on a size a stream states (the MAM header, --size)
 * are the format's own (0x7FFFFFFF for LZ77+Huffman) and --max-size. A
 * stream's length says nothing about its decoded size: a match may run on
 * past the end of a block, so a valid LZ77+Huffman stream of 267 bytes can
 * stand for 0x7FFFFFFF of them.
 *
 * A raw plain stream records no size. Without --size it is decoded once into
 * a buffer of --max-size bytes and one more; the buffer's pages are
 * committed only as far as the stream fills them, and the extra byte tells a
 * stream that goes on past the limit.
 */
#include "formats.h"

#include <stdarg.h>
#include <stdio.h>

#include "lzxpress.h"
#include "lzxpress_huffman.h"
#include "lzxpress_lznt1.h"
#include "mam_container.h"

const format_info formats[format_count] = {
    {"mam", ".mam"}, {"huffman", ".lzxh"}, {"plain", ".lzxp"}, {"lznt1", ".lznt1"}};

uint64_t format_size_limit(stream_format f) {
    return f == stream_format::mam || f == stream_format::huffman ? MAM_MAX_SIZE : UINT64_MAX;
}

uint64_t compressed_size_limit(uint64_t max_size) {
    // Above the worst cases LZXPRESS_COMPRESS_BOUND (n + n/8 + 4),
    // MAM_HEADER_SIZE + LZXPRESS_HUFFMAN_COMPRESS_BOUND (n + n/8 + 278) and
    // LZXPRESS_LZNT1_COMPRESS_BOUND (n + n/2048 + 4).
    return max_size + max_size / 8 + 4096;
}

namespace {

// Prints the reason a stream is refused and gives the result that says so.
__attribute__((format(printf, 2, 3))) decode_result refuse(const char *name, const char *format,
                                                           ...) {
    va_list args;
    va_start(args, format);
    report(name, format, args);
    va_end(args);
    return decode_result::failed;
}

// The codec of a raw stream or a MAM payload.
enum class codec { huffman, plain, lznt1 };

// The codec of a stream format; the MAM container holds LZ77+Huffman when it
// writes.
codec codec_of(stream_format f) {
    return f == stream_format::plain   ? codec::plain
           : f == stream_format::lznt1 ? codec::lznt1
                                       : codec::huffman;
}

// Each codec's entry points in the library, so that every step below is
// written once for all three.
struct codec_functions {
    const char *name;
    size_t (*bound)(size_t n); // the compressors' worst case
    size_t workmem_default;    // bytes of working memory for compress
    // Level 0: the original compressor, whose bytes are the tool's default.
    ssize_t (*compress)(const uint8_t *in, size_t n, uint8_t *out, size_t capacity, void *workmem);
    size_t (*workmem_size)(int level);
    ssize_t (*compress_level)(const uint8_t *in, size_t n, uint8_t *out, size_t capacity, int level,
                              void *workmem, size_t workmem_size);
    ssize_t (*decompress)(const uint8_t *in, size_t n, uint8_t *out, size_t capacity);
    ssize_t (*salvage)(const uint8_t *in, size_t n, uint8_t *out, size_t capacity,
                       size_t *good_size, size_t *input_used);
};

// Indexed by codec.
const codec_functions codecs[] = {
    {"LZ77+Huffman", [](size_t n) -> size_t { return LZXPRESS_HUFFMAN_COMPRESS_BOUND(n); },
     sizeof(lzxhuff_compressor_mem),
     [](const uint8_t *in, size_t n, uint8_t *out, size_t capacity, void *workmem) {
         // Empty data, which the compressor refuses, is the empty stream.
         return n == 0 ? ssize_t(0)
                       : lzxpress_huffman_compress(static_cast<lzxhuff_compressor_mem *>(workmem),
                                                   in, n, out, capacity);
     },
     lzxpress_huffman_compress_level_workmem_size,
     [](const uint8_t *in, size_t n, uint8_t *out, size_t capacity, int level, void *workmem,
        size_t workmem_size) {
         return n == 0 ? ssize_t(0)
                       : lzxpress_huffman_compress_level(in, n, out, capacity, level, workmem,
                                                         workmem_size);
     },
     lzxpress_huffman_decompress, lzxpress_huffman_decompress_salvage},
    {"plain LZ77", [](size_t n) -> size_t { return LZXPRESS_COMPRESS_BOUND(n); }, 0,
     [](const uint8_t *in, size_t n, uint8_t *out, size_t capacity, void *) {
         return lzxpress_compress(in, n, out, capacity);
     },
     lzxpress_compress_level_workmem_size, lzxpress_compress_level, lzxpress_decompress,
     lzxpress_decompress_salvage},
    {"LZNT1", [](size_t n) -> size_t { return LZXPRESS_LZNT1_COMPRESS_BOUND(n); }, 0,
     [](const uint8_t *in, size_t n, uint8_t *out, size_t capacity, void *) {
         return lzxpress_lznt1_compress(in, n, out, capacity);
     },
     lzxpress_lznt1_compress_level_workmem_size, lzxpress_lznt1_compress_level,
     lzxpress_lznt1_decompress, lzxpress_lznt1_decompress_salvage},
};

const codec_functions &functions_of(codec c) {
    return codecs[int(c)];
}

} // namespace

bool compress_data(stream_format f, int level, const char *name, const uint8_t *data, size_t n,
                   byte_buffer *out) {
    if (uint64_t(n) > format_size_limit(f))
        return fail(name, "%zu bytes are more than the %s format holds (%u)", n, info_of(f).name,
                    MAM_MAX_SIZE);
    const codec_functions &c = functions_of(codec_of(f));
    size_t header = f == stream_format::mam ? MAM_HEADER_SIZE : 0;
    size_t capacity = header + c.bound(n);
    // Text shrinks to a third or less; pages past that fault in as needed.
    if (!buffer_allocate(out, capacity, capacity / 3))
        return fail(name, "cannot allocate %zu bytes for the output", capacity);
    byte_buffer workmem;
    size_t workmem_size = level == 0 ? c.workmem_default : c.workmem_size(level);
    if (workmem_size && !buffer_allocate(&workmem, workmem_size, workmem_size))
        return fail(name, "cannot allocate the compressor's working memory");
    uint8_t *stream = out->data + header;
    ssize_t written = level == 0 ? c.compress(data, n, stream, capacity - header, workmem.data)
                                 : c.compress_level(data, n, stream, capacity - header, level,
                                                    workmem.data, workmem.capacity);
    if (written < 0) return fail(name, "compression failed");
    if (f == stream_format::mam) mam_write_header(out->data, MAM_HUFFMAN, uint32_t(n));
    out->size = header + size_t(written);
    return true;
}

namespace {

// How much of a decode buffer to commit before decoding: all of it up to 32
// times the stream (prefetch files and text shrink 3-10 times), so that a
// hostile size of 2 GiB stated by a few bytes commits little; pages past it
// fault in as the stream reaches them.
size_t likely_output(size_t stream_size, uint64_t size) {
    uint64_t likely = uint64_t(stream_size) * 32 + (uint64_t(2) << 20);
    return size_t(likely < size ? likely : size);
}

// Where a stream sits: in a MAM file its offsets count from the file's start.
struct stream_view {
    codec c;
    const uint8_t *data;
    size_t size;
    size_t offset; // of data in the input
    size_t input_size;
};

// Decodes a damaged stream as far as it goes, leaving the good bytes in out.
decode_result salvage(const stream_view &v, const char *name, uint64_t stated, byte_buffer *out) {
    const codec_functions &c = functions_of(v.c);
    size_t good = 0, used = 0;
    c.salvage(v.data, v.size, out->data, out->capacity, &good, &used);
    out->size = good;
    char of[48] = "";
    if (stated != UINT64_MAX) snprintf(of, sizeof of, " of %llu", (unsigned long long)stated);
    warn(name, "damaged or truncated %s stream: recovered %zu%s bytes; it fails at byte %zu of %zu",
         functions_of(v.c).name, good, of, v.offset + used, v.input_size);
    return decode_result::salvaged;
}

// A stream that decodes without error to fewer bytes than stated: with
// --salvage those bytes are what was recovered.
decode_result short_stream(const decode_settings &s, const stream_view &v, const char *name,
                           ssize_t written, uint64_t size, byte_buffer *out) {
    if (!s.salvage) {
        buffer_release(out);
        if (v.c == codec::huffman)
            return refuse(name, "the stream ends after %zd of %llu bytes", written,
                          (unsigned long long)size);
        return refuse(name, "the stream decodes to %zd bytes, not %llu", written,
                      (unsigned long long)size);
    }
    out->size = size_t(written);
    warn(name, "truncated %s stream: recovered %zd of %llu bytes; it ends at byte %zu of %zu",
         functions_of(v.c).name, written, (unsigned long long)size, v.offset + v.size,
         v.input_size);
    return decode_result::salvaged;
}

// Decodes a stream of a known size. A raw plain stream given --size is
// decoded one byte further, to tell a stream that goes on; a MAM payload and
// an LZNT1 stream end where their size is reached (NTFS leaves slack after
// the last LZNT1 chunk).
decode_result decode_sized(const decode_settings &s, const stream_view &v, const char *name,
                           uint64_t size, bool detect_longer, byte_buffer *out) {
    if (v.c == codec::huffman && size > MAM_MAX_SIZE) {
        return refuse(name, "a size of %llu bytes is above the LZ77+Huffman limit of %u",
                      (unsigned long long)size, MAM_MAX_SIZE);
    }
    if (size > s.max_size)
        return refuse(name,
                      "a size of %llu bytes is above --max-size (%llu); give a larger "
                      "--max-size",
                      (unsigned long long)size, (unsigned long long)s.max_size);
    if (size == 0 && v.c == codec::huffman) {
        // Empty data is written as the empty stream; nothing else stands for it.
        if (v.size != 0) {
            return refuse(name, "a stream of %zu bytes for a size of 0", v.size);
        }
        if (!buffer_allocate(out, 0)) return refuse(name, "out of memory");
        return decode_result::ok;
    }
    uint64_t capacity = size + (detect_longer ? 1 : 0);
    if (capacity > SIZE_MAX ||
        !buffer_allocate(out, size_t(capacity), likely_output(v.size, size))) {
        return refuse(name, "cannot allocate %llu bytes for the output",
                      (unsigned long long)capacity);
    }
    ssize_t written = functions_of(v.c).decompress(v.data, v.size, out->data, out->capacity);
    if (written >= 0 && uint64_t(written) == size) {
        out->size = size_t(size);
        return decode_result::ok;
    }
    if (written >= 0 && uint64_t(written) > size) {
        buffer_release(out);
        return refuse(name, "the stream decodes to more than %llu bytes", (unsigned long long)size);
    }
    if (written >= 0) return short_stream(s, v, name, written, size, out);
    if (s.salvage) return salvage(v, name, size, out);
    buffer_release(out);
    return refuse(name, "damaged or truncated stream (it does not decode to %llu bytes)",
                  (unsigned long long)size);
}

// Decodes a raw plain or LZNT1 stream of unknown size into a buffer of
// --max-size bytes and one more, which only a stream that goes on reaches.
decode_result decode_unsized(const decode_settings &s, const stream_view &v, const char *name,
                             byte_buffer *out) {
    uint64_t limit = s.max_size;
    if (limit >= SIZE_MAX ||
        !buffer_allocate(out, size_t(limit) + 1, likely_output(v.size, limit))) {
        return refuse(name, "cannot allocate %llu bytes for the output",
                      (unsigned long long)limit + 1);
    }
    ssize_t written = functions_of(v.c).decompress(v.data, v.size, out->data, out->capacity);
    if (written >= 0 && uint64_t(written) <= limit) {
        out->size = size_t(written);
        return decode_result::ok;
    }
    if (written < 0 && s.salvage) return salvage(v, name, UINT64_MAX, out);
    buffer_release(out);
    if (written >= 0)
        return refuse(name,
                      "the stream decodes to more than %llu bytes (--max-size); give --size or a "
                      "larger --max-size",
                      (unsigned long long)limit);
    return refuse(name, "damaged or truncated stream, or one of more than %llu bytes (--max-size)",
                  (unsigned long long)limit);
}

} // namespace

decode_result decompress_data(const decode_settings &s, stream_format raw, const char *name,
                              const uint8_t *data, size_t n, byte_buffer *out) {
    if (mam_has_magic(data, n)) {
        mam_header header;
        mam_status status = mam_parse(data, n, &header);
        if (status == MAM_UNSUPPORTED_ALGORITHM)
            return refuse(name,
                          "MAM payload in an unknown algorithm (%u); 2 (LZNT1), 3 (plain "
                          "LZ77) and 4 (LZ77+Huffman) are known",
                          header.algorithm);
        if (status == MAM_SIZE_TOO_LARGE)
            return refuse(name, "MAM header gives a size of %u bytes, above 0x7FFFFFFF",
                          header.size);
        if (status != MAM_OK) return refuse(name, "%s", mam_status_text(status));
        if (s.size_given && s.size != header.size)
            return refuse(name, "MAM header gives a size of %u bytes, --size %llu", header.size,
                          (unsigned long long)s.size);
        if (header.size > s.max_size)
            return refuse(name,
                          "MAM header gives a size of %u bytes, above --max-size (%llu); "
                          "give a larger --max-size",
                          header.size, (unsigned long long)s.max_size);
        codec c = header.algorithm == MAM_PLAIN   ? codec::plain
                  : header.algorithm == MAM_LZNT1 ? codec::lznt1
                                                  : codec::huffman;
        stream_view v = {c, header.payload, header.payload_size, MAM_HEADER_SIZE, n};
        return decode_sized(s, v, name, header.size, false, out);
    }
    stream_view v = {codec::huffman, data, n, 0, n};
    switch (raw) {
    case stream_format::mam:
        return refuse(name, "%s; for a raw stream give --format huffman, plain or lznt1",
                      mam_status_text(MAM_NOT_MAM));
    case stream_format::huffman:
        if (!s.size_given)
            return refuse(name, "a raw LZ77+Huffman stream does not record its size; give it "
                                "with --size N");
        return decode_sized(s, v, name, s.size, false, out);
    case stream_format::plain:
    case stream_format::lznt1:
        v.c = codec_of(raw);
        if (s.size_given) return decode_sized(s, v, name, s.size, v.c == codec::plain, out);
        return decode_unsized(s, v, name, out);
    }
    return decode_result::failed;
}
