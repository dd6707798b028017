// Salvage of damaged and truncated plain streams.
//
// Input: a level (0 to 9), a 24-bit cut c, a flip position and whether to
// flip, then what expand_input takes. The stream is the data compressed at
// the level, cut at c mod (length + 1), with bits of one byte before the cut
// flipped when asked. Two properties:
//
// - Any such stream: lzxpress_decompress_salvage returns what
//   lzxpress_decompress returns into the same capacity, keeps within both
//   exact-size buffers, and its point is sound: decoding input_used bytes
//   into good_size bytes gives the good bytes. (Arbitrary streams go through
//   salvage in plain_decompress.)
// - A stream only cut short: the good bytes are a prefix of the data.
#include "fuzz_support.h"
#include "lzxpress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    int level = in.ConsumeIntegralInRange<int>(LZXPRESS_LEVEL_DEFAULT, LZXPRESS_LEVEL_MAX);
    size_t cut = in.ConsumeIntegralInRange<size_t>(0, 0xFFFFFF);
    size_t flip = in.ConsumeIntegral<uint32_t>();
    bool damage = in.ConsumeBool();
    fuzz::buffer input = fuzz::expand_input(&in);

    std::vector<uint8_t> mem(lzxpress_compress_level_workmem_size(level));
    auto compress = [&](fuzz::buffer *out) {
        return lzxpress_compress_level(input.data(), input.size, out->data(), out->size, level,
                                       mem.data(), mem.size());
    };
    fuzz::buffer whole = fuzz::compress_within(compress, fuzz::plain_bound(input.size));
    size_t kept = cut % (whole.size + 1);
    fuzz::buffer stream = fuzz::copy_buffer(whole.data(), kept);
    damage = damage && kept != 0;
    if (damage) stream.data()[flip % kept] ^= uint8_t(flip >> 24 | 1);

    const size_t capacity = input.size;
    fuzz::buffer out = fuzz::make_buffer(capacity);
    size_t good_size = ~size_t(0), input_used = ~size_t(0);
    ssize_t result = lzxpress_decompress_salvage(stream.data(), stream.size, out.data(), out.size,
                                                 &good_size, &input_used);
    fuzz::buffer plain_out = fuzz::make_buffer(capacity);
    FUZZ_CHECK(result == lzxpress_decompress(stream.data(), stream.size, plain_out.data(),
                                             plain_out.size));
    FUZZ_CHECK(good_size <= capacity && input_used <= stream.size);
    FUZZ_CHECK(result < 0 || (static_cast<size_t>(result) == good_size &&
                              fuzz::same_bytes(out.data(), plain_out.data(), good_size)));

    fuzz::buffer again = fuzz::make_buffer(good_size);
    FUZZ_CHECK(lzxpress_decompress(stream.data(), input_used, again.data(), again.size) ==
               static_cast<ssize_t>(good_size));
    FUZZ_CHECK(fuzz::same_bytes(again.data(), out.data(), good_size));

    if (!damage) FUZZ_CHECK(fuzz::same_bytes(out.data(), input.data(), good_size));
    return 0;
}
