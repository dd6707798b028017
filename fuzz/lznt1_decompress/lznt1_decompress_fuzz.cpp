// Arbitrary streams into the LZNT1 decoder and its salvage twin.
//
// Input: an output capacity (0 to max_output), then the stream. The decoder
// must stay inside both exact-size buffers, return -1 or at most the
// capacity, and salvage must return the same and report a good prefix and
// an input position within the buffers (all of the output on success).
#include "fuzz_support.h"
#include "lzxpress_lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const size_t capacity = in.ConsumeIntegralInRange<size_t>(0, fuzz::max_output);
    fuzz::buffer stream = fuzz::remaining_buffer(&in);

    fuzz::buffer out = fuzz::make_buffer(capacity);
    const ssize_t written = lzxpress_lznt1_decompress(stream.data(), stream.size, out.data(), out.size);
    FUZZ_CHECK(written >= -1 && written <= static_cast<ssize_t>(capacity));

    size_t good = ~size_t(0), used = ~size_t(0);
    const ssize_t salvaged = lzxpress_lznt1_decompress_salvage(stream.data(), stream.size, out.data(),
                                                               out.size, &good, &used);
    FUZZ_CHECK(salvaged == written);
    FUZZ_CHECK(good <= capacity && used <= stream.size);
    FUZZ_CHECK(written < 0 || good == static_cast<size_t>(written));
    return 0;
}
