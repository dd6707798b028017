// The LZNT1 decoder against the bit-by-bit reference decoder of the tests.
//
// Input: an output capacity (0 to max_output), then the stream. Both must
// give the same result and, on success, the same bytes; salvage must report
// as good exactly the bytes the reference produced before it stopped. The
// fast loop's margins, the split kept as state and the word copies are each
// a shortcut that any disagreement here would expose.
#include "fuzz_support.h"
#include "lznt1_stream.h"
#include "lzxpress_lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const size_t capacity = in.ConsumeIntegralInRange<size_t>(0, fuzz::max_output);
    std::vector<uint8_t> rest = in.ConsumeRemainingBytes<uint8_t>();
    fuzz::buffer stream = fuzz::copy_buffer(rest.data(), rest.size());

    const lznt1_stream::Decoded want = lznt1_stream::reference_decode(rest, capacity);
    fuzz::buffer out = fuzz::make_buffer(capacity);
    size_t good = 0, used = 0;
    const ssize_t written = lzxpress_lznt1_decompress_salvage(stream.data(), stream.size, out.data(),
                                                              out.size, &good, &used);
    FUZZ_CHECK(written == want.result);
    FUZZ_CHECK(good == want.out.size());
    FUZZ_CHECK(fuzz::same_bytes(out.data(), want.out.data(), good));
    return 0;
}
