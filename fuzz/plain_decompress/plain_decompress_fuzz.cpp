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
#include "fuzz_support.h"
#include "lzxpress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    size_t capacity = in.ConsumeIntegralInRange<size_t>(0, fuzz::max_output);
    fuzz::buffer stream = fuzz::remaining_buffer(&in);

    fuzz::buffer out = fuzz::make_buffer(capacity);
    ssize_t written = lzxpress_decompress(stream.data(), stream.size, out.data(), out.size);
    FUZZ_CHECK(written >= -1 && written <= static_cast<ssize_t>(capacity));
    if (written < 0) return 0;

    fuzz::buffer again = fuzz::make_buffer(static_cast<size_t>(written));
    ssize_t rewritten = lzxpress_decompress(stream.data(), stream.size, again.data(), again.size);
    FUZZ_CHECK(rewritten == written);
    FUZZ_CHECK(fuzz::same_bytes(again.data(), out.data(), again.size));
    return 0;
}
