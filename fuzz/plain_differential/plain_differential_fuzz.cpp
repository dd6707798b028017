// The plain decoder against the byte-at-a-time reference decoder of the tests.
//
// Input: as for plain_decompress (the stream, then an output capacity).
// lzxpress_decompress (the build this processor is given), each build of the
// decoder loop called directly (portable, and BMI2 where the processor has
// it) and the reference must return the same count, and on success the same
// bytes. The fast loop's margins, its chunk moves past an item's end and its
// distance checks that stop once a window exists are all shortcuts the
// reference does not take; an input where one changes a decision makes them
// disagree.
#include "fuzz_support.h"
#include "lzxpress.h"
#include "lzxpress_internal.h"
#include "plain_stream.h"

namespace {

using decoder = ssize_t (*)(const uint8_t *, size_t, uint8_t *, size_t);

void check_build(decoder decode, const fuzz::buffer &stream, size_t capacity, ssize_t want,
                 const std::vector<uint8_t> &expected) {
    fuzz::buffer out = fuzz::make_buffer(capacity);
    ssize_t written = decode(stream.data(), stream.size, out.data(), out.size);
    FUZZ_CHECK(written == want);
    FUZZ_CHECK(written <= 0 ||
               fuzz::same_bytes(out.data(), expected.data(), static_cast<size_t>(written)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    size_t capacity = in.ConsumeIntegralInRange<size_t>(0, fuzz::max_output);
    fuzz::buffer stream = fuzz::remaining_buffer(&in);

    std::vector<uint8_t> expected;
    const ssize_t want = plain_stream::reference_decode(
        std::vector<uint8_t>(stream.data(), stream.data() + stream.size), capacity, &expected);
    check_build(lzxpress_decompress, stream, capacity, want, expected);
    check_build(lzxpress_decompress_portable, stream, capacity, want, expected);
#if LZXPRESS_DECOMPRESS_BMI2
    if (lzxpress_decompress_bmi2_usable())
        check_build(lzxpress_decompress_bmi2, stream, capacity, want, expected);
#endif
    return 0;
}
