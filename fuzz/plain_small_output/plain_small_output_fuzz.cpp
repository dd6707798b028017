// Outputs too small for the plain format.
//
// Input: a compressor (lzxpress_compress, or a level of
// lzxpress_compress_level from 0 to 9), a 24-bit cut c, then what
// expand_input takes. With r the
// stream length for the data: compressing into exactly r bytes must give the
// same stream, and into r - 1 bytes must fail. Decompressing the stream into
// m = n - 1 - (c mod n) bytes, short of the n the data holds, must return m
// with a prefix of the data or fail (a match crossing the end). The exact-size
// buffers make any write past the capacity an AddressSanitizer report.
#include "fuzz_support.h"
#include "lzxpress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    /* -1: lzxpress_compress; 0 to 9: lzxpress_compress_level. */
    int level = in.ConsumeIntegralInRange<int>(-1, LZXPRESS_LEVEL_MAX);
    size_t cut = in.ConsumeIntegralInRange<size_t>(0, 0xFFFFFF);
    fuzz::buffer input = fuzz::expand_input(&in);
    if (input.size == 0) return 0;

    std::vector<uint8_t> mem(lzxpress_compress_level_workmem_size(level));
    auto compress = [&](fuzz::buffer *out) {
        if (level < 0) return lzxpress_compress(input.data(), input.size, out->data(), out->size);
        return lzxpress_compress_level(input.data(), input.size, out->data(), out->size, level,
                                       mem.data(), mem.size());
    };
    fuzz::buffer stream = fuzz::compress_within(compress, fuzz::plain_bound(input.size));
    fuzz::check_exact_capacity(compress, stream);

    size_t out_size = input.size - 1 - cut % input.size;
    fuzz::buffer out = fuzz::make_buffer(out_size);
    ssize_t written = lzxpress_decompress(stream.data(), stream.size, out.data(), out.size);
    FUZZ_CHECK(written == -1 || written == static_cast<ssize_t>(out_size));
    FUZZ_CHECK(written == -1 || fuzz::same_bytes(out.data(), input.data(), out_size));
    return 0;
}
