// Round trip of LZNT1 at every level.
//
// Input: a level (0 to 9), then what expand_input takes. Compressing into
// the promised bound must succeed within it (level 0 exactly as
// lzxpress_lznt1_compress), and decoding into exactly the data's size, or
// with spare room, must give the data back.
#include "fuzz_support.h"
#include "lzxpress_lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    fuzz::lznt1_level level(&in);
    fuzz::buffer input = fuzz::expand_input(&in);

    auto compress = [&](fuzz::buffer *out) { return level.compress(input, out); };
    fuzz::buffer stream = fuzz::compress_within(compress, fuzz::lznt1_bound(input.size));
    FUZZ_CHECK((stream.size == 0) == (input.size == 0));
    if (level.level == LZXPRESS_LEVEL_DEFAULT) {
        auto plain = [&](fuzz::buffer *out) {
            return lzxpress_lznt1_compress(input.data(), input.size, out->data(), out->size);
        };
        fuzz::buffer again = fuzz::compress_within(plain, fuzz::lznt1_bound(input.size));
        FUZZ_CHECK(again.size == stream.size && fuzz::same_bytes(again.data(), stream.data(), stream.size));
    }

    fuzz::buffer out = fuzz::make_buffer(input.size);
    const ssize_t written = lzxpress_lznt1_decompress(stream.data(), stream.size, out.data(), out.size);
    FUZZ_CHECK(written == static_cast<ssize_t>(input.size));
    FUZZ_CHECK(fuzz::same_bytes(out.data(), input.data(), input.size));

    fuzz::buffer roomy = fuzz::make_buffer(input.size + 64);
    FUZZ_CHECK(lzxpress_lznt1_decompress(stream.data(), stream.size, roomy.data(), roomy.size) ==
               written);
    return 0;
}
