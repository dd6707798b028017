// Round trip of the plain format.
//
// Input: a compressor (lzxpress_compress, or a level of
// lzxpress_compress_level from 0 to 9), then what expand_input takes (a
// chunk, a repeat exponent and a trim); the data is the chunk repeated, up
// to max_input bytes. Compressing into the
// capacity the compressor promises must succeed within it, and decompressing
// the exact-size stream into exactly the original size must give the data
// back. Spare capacity must not change the decoded size.
#include "fuzz_support.h"
#include "lzxpress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    /* -1: lzxpress_compress; 0 to 9: lzxpress_compress_level. */
    int level = in.ConsumeIntegralInRange<int>(-1, LZXPRESS_LEVEL_MAX);
    fuzz::buffer input = fuzz::expand_input(&in);

    std::vector<uint8_t> mem(lzxpress_compress_level_workmem_size(level));
    auto compress = [&](fuzz::buffer *out) {
        if (level < 0) return lzxpress_compress(input.data(), input.size, out->data(), out->size);
        return lzxpress_compress_level(input.data(), input.size, out->data(), out->size, level,
                                       mem.data(), mem.size());
    };
    fuzz::buffer stream = fuzz::compress_within(compress, fuzz::plain_bound(input.size));
    FUZZ_CHECK((stream.size == 0) == (input.size == 0));

    fuzz::buffer out = fuzz::make_buffer(input.size);
    ssize_t written = lzxpress_decompress(stream.data(), stream.size, out.data(), out.size);
    FUZZ_CHECK(written == static_cast<ssize_t>(input.size));
    FUZZ_CHECK(fuzz::same_bytes(out.data(), input.data(), input.size));

    fuzz::buffer roomy = fuzz::make_buffer(input.size + 64);
    FUZZ_CHECK(lzxpress_decompress(stream.data(), stream.size, roomy.data(), roomy.size) ==
               written);
    return 0;
}
