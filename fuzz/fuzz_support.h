// Helpers shared by the fuzz targets.
//
// Every target takes its parameters (sizes, repeat counts, flags) through
// FuzzedDataProvider, which reads them from the end of the fuzz input, and
// the rest as data, so libFuzzer mutates both and a saved crash input replays
// the exact call. Buffers handed to the codecs are heap blocks of exactly the
// size passed with them: the first byte read or written past the end is an
// AddressSanitizer report, where slack in a larger buffer would hide it. A
// broken property aborts with the condition, which libFuzzer records as a
// crash.
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "lzxpress.h"
#include "lzxpress_huffman.h"
#include "lzxpress_lznt1.h"

namespace fuzz {

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// Largest output the decoder targets ask for: room for many 65536-byte blocks
// and the longest matches a short input can describe, while one iteration
// still takes well under a millisecond.
constexpr size_t max_output = size_t{1} << 20;

// Largest input the round-trip targets build: four full LZ77+Huffman blocks,
// so that matches reach back across blocks and the compressor's two hash
// tables each get reset and reused.
constexpr size_t max_input = size_t{1} << 18;

// Largest repeat exponent of expand_input: 2^17 copies of one byte pass the
// 65536-byte block size twice over, and the plain format's longest match.
constexpr unsigned max_repeat_shift = 17;

// Exactly size bytes on the heap (a valid, unreadable block when size is 0).
struct buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;

    uint8_t *data() { return bytes.get(); }
    const uint8_t *data() const { return bytes.get(); }
};

inline buffer make_buffer(size_t size) {
    return {std::unique_ptr<uint8_t[]>(new uint8_t[size]), size};
}

inline buffer copy_buffer(const uint8_t *data, size_t size) {
    buffer b = make_buffer(size);
    if (size) std::memcpy(b.data(), data, size);
    return b;
}

inline bool same_bytes(const uint8_t *a, const uint8_t *b, size_t size) {
    return size == 0 || std::memcmp(a, b, size) == 0;
}

// The rest of the fuzz input, copied to an exact-size block.
inline buffer remaining_buffer(FuzzedDataProvider *in) {
    std::vector<uint8_t> rest = in->ConsumeRemainingBytes<uint8_t>();
    return copy_buffer(rest.data(), rest.size());
}

// A Huffman decoder case: an output size of 1 to max_output (the decoder
// refuses 0), then the stream.
struct huffman_case {
    size_t out_size;
    buffer stream;
};

inline huffman_case take_huffman_case(FuzzedDataProvider *in) {
    size_t out_size = in->ConsumeIntegralInRange<size_t>(1, max_output);
    return {out_size, remaining_buffer(in)};
}

// Turns the rest of the fuzz input into the data to compress: a repeat
// exponent k (0 to max_repeat_shift) and a 16-bit trim t, then a chunk. The
// data is the chunk repeated 2^k times, less t bytes when that leaves at
// least one, and capped at max_input. Runs and repeats far longer than a fuzz
// input can hold reach the long-length forms, and the trim lands sizes on and
// around block boundaries (one byte repeated 2^17 times less 65535 is 65537).
inline buffer expand_input(FuzzedDataProvider *in) {
    unsigned shift = in->ConsumeIntegralInRange<unsigned>(0, max_repeat_shift);
    size_t trim = in->ConsumeIntegral<uint16_t>();
    std::vector<uint8_t> chunk = in->ConsumeRemainingBytes<uint8_t>();

    size_t size = chunk.size() << shift;
    if (trim < size) size -= trim;
    if (size > max_input) size = max_input;

    buffer b = make_buffer(size);
    for (size_t done = 0; done < size;) {
        size_t n = size - done < chunk.size() ? size - done : chunk.size();
        std::memcpy(b.data() + done, chunk.data(), n);
        done += n;
    }
    return b;
}

// Runs compress(&out) into an exact-size buffer of capacity bytes, which must
// succeed, and returns the stream as an exact-size buffer of its own.
template <typename Compress> buffer compress_within(Compress compress, size_t capacity) {
    buffer out = make_buffer(capacity);
    ssize_t size = compress(&out);
    FUZZ_CHECK(size >= 0 && static_cast<size_t>(size) <= capacity);
    return copy_buffer(out.data(), static_cast<size_t>(size));
}

// A compressor given exactly the length of its stream must write the same
// stream, and given one byte less must fail without writing past it.
template <typename Compress> void check_exact_capacity(Compress compress, const buffer &stream) {
    buffer exact = make_buffer(stream.size);
    FUZZ_CHECK(compress(&exact) == static_cast<ssize_t>(stream.size));
    FUZZ_CHECK(same_bytes(exact.data(), stream.data(), stream.size));
    buffer short_by_one = make_buffer(stream.size - 1);
    FUZZ_CHECK(compress(&short_by_one) == -1);
}

// Capacities that the compressors promise always suffice for n input bytes.
inline size_t plain_bound(size_t n) {
    return LZXPRESS_COMPRESS_BOUND(n);
}
inline size_t huffman_bound(size_t n) {
    return LZXPRESS_HUFFMAN_COMPRESS_BOUND(n);
}

inline size_t lznt1_bound(size_t n) {
    return LZXPRESS_LZNT1_COMPRESS_BOUND(n);
}

// The LZ77+Huffman round trip every Huffman compressor passes: empty input is
// refused; otherwise the stream, written within the promised bound, decodes
// back to the input. Returns the stream (empty for empty input).
template <typename Compress> buffer huffman_round_trip(Compress compress, const buffer &input) {
    if (input.size == 0) {
        buffer out = make_buffer(huffman_bound(0));
        FUZZ_CHECK(compress(&out) == -1);
        return make_buffer(0);
    }
    buffer stream = compress_within(compress, huffman_bound(input.size));
    FUZZ_CHECK(stream.size >= 260);
    buffer out = make_buffer(input.size);
    ssize_t written = lzxpress_huffman_decompress(stream.data(), stream.size, out.data(), out.size);
    FUZZ_CHECK(written == static_cast<ssize_t>(input.size));
    FUZZ_CHECK(same_bytes(out.data(), input.data(), input.size));
    return stream;
}

// An LZNT1 level, 0 (the default) to 9, and a compressor at it into an
// exact-size buffer, with working memory of exactly the size asked for.
struct lznt1_level {
    int level;
    buffer workmem;

    explicit lznt1_level(FuzzedDataProvider *in)
        : level(in->ConsumeIntegralInRange<int>(LZXPRESS_LEVEL_DEFAULT, LZXPRESS_LEVEL_MAX)),
          workmem(make_buffer(lzxpress_lznt1_compress_level_workmem_size(level))) {}

    ssize_t compress(const buffer &input, buffer *out) {
        return lzxpress_lznt1_compress_level(input.data(), input.size, out->data(), out->size,
                                             level, workmem.data(), workmem.size);
    }
};

} // namespace fuzz

#endif
