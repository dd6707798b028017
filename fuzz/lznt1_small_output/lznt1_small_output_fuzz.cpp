// Outputs too small for LZNT1, at every level.
//
// Input: a 24-bit cut c, a level, then what expand_input takes. With r the
// stream length: compressing into exactly r bytes must give the same stream,
// into r - 1 bytes must fail. Decoding into m = n - 1 - (c mod n) bytes,
// short of the n the data holds, must stop there and give the data's first
// m bytes: the decoder stops when its output is full.
#include "fuzz_support.h"
#include "lzxpress_lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const size_t cut = in.ConsumeIntegralInRange<size_t>(0, 0xFFFFFF);
    fuzz::lznt1_level level(&in);
    fuzz::buffer input = fuzz::expand_input(&in);
    if (input.size == 0) return 0;

    auto compress = [&](fuzz::buffer *out) { return level.compress(input, out); };
    fuzz::buffer stream = fuzz::compress_within(compress, fuzz::lznt1_bound(input.size));
    fuzz::check_exact_capacity(compress, stream);

    const size_t out_size = input.size - 1 - cut % input.size;
    fuzz::buffer out = fuzz::make_buffer(out_size);
    const ssize_t written = lzxpress_lznt1_decompress(stream.data(), stream.size, out.data(), out.size);
    FUZZ_CHECK(written == static_cast<ssize_t>(out_size));
    FUZZ_CHECK(fuzz::same_bytes(out.data(), input.data(), out_size));
    return 0;
}
