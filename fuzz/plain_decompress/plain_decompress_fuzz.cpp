// Arbitrary input to the plain decoder.
//
// Input: the stream, then (from the end) an output capacity of 0 to
// max_output. The decoder must stay inside both
// exact-size buffers and return -1 or a count within the capacity.
//
// A successful result r is then checked against a second decode into exactly
// r bytes: decoding stops at an item boundary both when the output fills and
// when the input ends, so the same r bytes must come out. A decoder that
// wrote past its count, or whose result depended on spare capacity, fails it.
//
// Salvage of the same stream into the same capacity must return the same
// result, with a sound point: decoding its input_used bytes into good_size
// bytes gives its good bytes.
#include "fuzz_support.h"
#include "lzxpress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    size_t capacity = in.ConsumeIntegralInRange<size_t>(0, fuzz::max_output);
    fuzz::buffer stream = fuzz::remaining_buffer(&in);

    fuzz::buffer out = fuzz::make_buffer(capacity);
    ssize_t written = lzxpress_decompress(stream.data(), stream.size, out.data(), out.size);
    FUZZ_CHECK(written >= -1 && written <= static_cast<ssize_t>(capacity));

    fuzz::buffer salvaged = fuzz::make_buffer(capacity);
    size_t good_size = ~size_t(0), input_used = ~size_t(0);
    FUZZ_CHECK(lzxpress_decompress_salvage(stream.data(), stream.size, salvaged.data(),
                                           salvaged.size, &good_size, &input_used) == written);
    FUZZ_CHECK(good_size <= capacity && input_used <= stream.size);
    FUZZ_CHECK(written < 0 || static_cast<size_t>(written) == good_size);
    fuzz::buffer sound = fuzz::make_buffer(good_size);
    FUZZ_CHECK(lzxpress_decompress(stream.data(), input_used, sound.data(), sound.size) ==
               static_cast<ssize_t>(good_size));
    FUZZ_CHECK(fuzz::same_bytes(sound.data(), salvaged.data(), good_size));
    if (written < 0) return 0;
    FUZZ_CHECK(fuzz::same_bytes(salvaged.data(), out.data(), good_size));

    fuzz::buffer again = fuzz::make_buffer(static_cast<size_t>(written));
    ssize_t rewritten = lzxpress_decompress(stream.data(), stream.size, again.data(), again.size);
    FUZZ_CHECK(rewritten == written);
    FUZZ_CHECK(fuzz::same_bytes(again.data(), out.data(), again.size));
    return 0;
}
