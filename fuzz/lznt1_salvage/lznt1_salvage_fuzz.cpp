// Salvage of cut and damaged LZNT1 streams.
//
// Input: a 24-bit cut c, a 24-bit damage position and a byte to xor there,
// a level, then what expand_input takes. The stream of the data, cut to
// c mod (r + 1) bytes: the good bytes salvage reports are always a prefix of
// the data, and the input it reports read lies within the cut. The same
// stream with one byte damaged: salvage stays inside its buffers and its
// result matches the plain decoder's.
#include "fuzz_support.h"
#include "lzxpress_lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const size_t cut = in.ConsumeIntegralInRange<size_t>(0, 0xFFFFFF);
    const size_t damage_at = in.ConsumeIntegralInRange<size_t>(0, 0xFFFFFF);
    const uint8_t damage = in.ConsumeIntegral<uint8_t>();
    fuzz::lznt1_level level(&in);
    fuzz::buffer input = fuzz::expand_input(&in);

    auto compress = [&](fuzz::buffer *out) { return level.compress(input, out); };
    fuzz::buffer stream = fuzz::compress_within(compress, fuzz::lznt1_bound(input.size));

    fuzz::buffer part = fuzz::copy_buffer(stream.data(), cut % (stream.size + 1));
    fuzz::buffer out = fuzz::make_buffer(input.size);
    size_t good = ~size_t(0), used = ~size_t(0);
    const ssize_t r =
        lzxpress_lznt1_decompress_salvage(part.data(), part.size, out.data(), out.size, &good, &used);
    FUZZ_CHECK(good <= input.size && used <= part.size);
    FUZZ_CHECK(fuzz::same_bytes(out.data(), input.data(), good));
    FUZZ_CHECK(r == -1 || static_cast<size_t>(r) == good);
    FUZZ_CHECK(part.size < stream.size || r == static_cast<ssize_t>(input.size));

    if (stream.size == 0) return 0;
    stream.data()[damage_at % stream.size] ^= damage;
    const ssize_t plain = lzxpress_lznt1_decompress(stream.data(), stream.size, out.data(), out.size);
    const ssize_t salvaged = lzxpress_lznt1_decompress_salvage(stream.data(), stream.size, out.data(),
                                                               out.size, &good, &used);
    FUZZ_CHECK(salvaged == plain && good <= input.size && used <= stream.size);
    return 0;
}
