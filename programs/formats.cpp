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

#include <memory>
#include <new>

#include "lzxpress.h"
#include "lzxpress_huffman.h"
#include "mam_container.h"

const format_info formats[format_count] = {
    {"mam", ".mam"}, {"huffman", ".lzxh"}, {"plain", ".lzxp"}};

uint64_t format_size_limit(stream_format f) {
    return f == stream_format::plain ? UINT64_MAX : MAM_MAX_SIZE;
}

uint64_t compressed_size_limit(uint64_t max_size) {
    // Above the worst cases LZXPRESS_COMPRESS_BOUND (n + n/8 + 4) and
    // MAM_HEADER_SIZE + LZXPRESS_HUFFMAN_COMPRESS_BOUND (n + n/8 + 278).
    return max_size + max_size / 8 + 4096;
}

bool compress_data(stream_format f, const char *name, const uint8_t *data, size_t n,
                   byte_buffer *out) {
    if (uint64_t(n) > format_size_limit(f))
        return fail(name, "%zu bytes are more than the %s format holds (%u)", n, info_of(f).name,
                    MAM_MAX_SIZE);
    size_t header = f == stream_format::mam ? MAM_HEADER_SIZE : 0;
    // The worst cases of the two compressors, as their headers give them.
    size_t capacity = f == stream_format::plain ? LZXPRESS_COMPRESS_BOUND(n)
                                                : header + LZXPRESS_HUFFMAN_COMPRESS_BOUND(n);
    // Text shrinks to a third or less; pages past that fault in as needed.
    if (!buffer_allocate(out, capacity, capacity / 3))
        return fail(name, "cannot allocate %zu bytes for the output", capacity);
    ssize_t written = 0;
    if (f == stream_format::plain) {
        written = lzxpress_compress(data, n, out->data, capacity);
    } else if (n > 0) { // empty data, which the compressor refuses, is the empty stream
        std::unique_ptr<lzxhuff_compressor_mem> mem(new (std::nothrow) lzxhuff_compressor_mem);
        if (!mem) return fail(name, "cannot allocate the compressor's working memory");
        written =
            lzxpress_huffman_compress(mem.get(), data, n, out->data + header, capacity - header);
    }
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

bool decode_huffman(const decode_settings &s, const char *name, const uint8_t *stream,
                    size_t stream_size, uint64_t size, byte_buffer *out) {
    if (size > MAM_MAX_SIZE)
        return fail(name, "a size of %llu bytes is above the LZ77+Huffman limit of %u",
                    (unsigned long long)size, MAM_MAX_SIZE);
    if (size > s.max_size)
        return fail(name,
                    "a size of %llu bytes is above --max-size (%llu); give a larger --max-size",
                    (unsigned long long)size, (unsigned long long)s.max_size);
    if (size == 0) {
        // Empty data is written as the empty stream; nothing else stands for it.
        if (stream_size != 0)
            return fail(name, "a stream of %zu bytes for a size of 0", stream_size);
        return buffer_allocate(out, 0) || fail(name, "out of memory");
    }
    if (!buffer_allocate(out, size_t(size), likely_output(stream_size, size)))
        return fail(name, "cannot allocate %llu bytes for the output", (unsigned long long)size);
    ssize_t written = lzxpress_huffman_decompress(stream, stream_size, out->data, size_t(size));
    if (written >= 0 && uint64_t(written) == size) {
        out->size = size_t(size);
        return true;
    }
    buffer_release(out);
    if (written >= 0)
        return fail(name, "the stream ends after %zd of %llu bytes", written,
                    (unsigned long long)size);
    return fail(name, "damaged or truncated stream (it does not decode to %llu bytes)",
                (unsigned long long)size);
}

bool decode_plain(const decode_settings &s, const char *name, const uint8_t *stream,
                  size_t stream_size, byte_buffer *out) {
    uint64_t expected = s.size_given ? s.size : s.max_size;
    if (s.size_given && s.size > s.max_size)
        return fail(name, "--size %llu is above --max-size (%llu); give a larger --max-size",
                    (unsigned long long)s.size, (unsigned long long)s.max_size);
    // One byte more than expected shows a stream that goes on.
    if (expected >= SIZE_MAX ||
        !buffer_allocate(out, size_t(expected) + 1, likely_output(stream_size, expected)))
        return fail(name, "cannot allocate %llu bytes for the output",
                    (unsigned long long)expected + 1);
    ssize_t written = lzxpress_decompress(stream, stream_size, out->data, out->capacity);
    if (written >= 0 &&
        (s.size_given ? uint64_t(written) == s.size : uint64_t(written) <= expected)) {
        out->size = size_t(written);
        return true;
    }
    buffer_release(out);
    if (s.size_given) {
        if (written >= 0 && uint64_t(written) > s.size)
            return fail(name, "the stream decodes to more than %llu bytes",
                        (unsigned long long)s.size);
        if (written >= 0)
            return fail(name, "the stream decodes to %zd bytes, not %llu", written,
                        (unsigned long long)s.size);
        return fail(name, "damaged or truncated stream (it does not decode to %llu bytes)",
                    (unsigned long long)s.size);
    }
    if (written >= 0)
        return fail(name,
                    "the stream decodes to more than %llu bytes (--max-size); give --size or a "
                    "larger --max-size",
                    (unsigned long long)s.max_size);
    return fail(name, "damaged or truncated stream, or one of more than %llu bytes (--max-size)",
                (unsigned long long)s.max_size);
}

} // namespace

bool decompress_data(const decode_settings &s, stream_format raw, const char *name,
                     const uint8_t *data, size_t n, byte_buffer *out) {
    if (mam_has_magic(data, n)) {
        mam_header header;
        mam_status status = mam_parse(data, n, &header);
        if (status == MAM_UNSUPPORTED_ALGORITHM)
            return fail(name, "MAM payload in %s (algorithm %u), not LZ77+Huffman (4)",
                        mam_algorithm_name(header.algorithm), header.algorithm);
        if (status == MAM_SIZE_TOO_LARGE)
            return fail(name, "MAM header gives a size of %u bytes, above 0x7FFFFFFF", header.size);
        if (status != MAM_OK) return fail(name, "%s", mam_status_text(status));
        if (s.size_given && s.size != header.size)
            return fail(name, "MAM header gives a size of %u bytes, --size %llu", header.size,
                        (unsigned long long)s.size);
        if (header.size > s.max_size)
            return fail(name,
                        "MAM header gives a size of %u bytes, above --max-size (%llu); give "
                        "a larger --max-size",
                        header.size, (unsigned long long)s.max_size);
        return decode_huffman(s, name, header.payload, header.payload_size, header.size, out);
    }
    switch (raw) {
    case stream_format::mam:
        return fail(name, "%s; for a raw stream give --format huffman or plain",
                    mam_status_text(MAM_NOT_MAM));
    case stream_format::huffman:
        if (!s.size_given)
            return fail(name, "a raw LZ77+Huffman stream does not record its size; give it with "
                              "--size N");
        return decode_huffman(s, name, data, n, s.size, out);
    case stream_format::plain:
        return decode_plain(s, name, data, n, out);
    }
    return false;
}
