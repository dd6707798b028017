// Arbitrary input to the LZ77+Huffman decoder.
//
// Input: the stream, then (from the end) an output size of 1 to max_output
// (the decoder refuses 0). The decoder must stay inside both
// exact-size buffers and return -1 or a count within the size. It keeps its
// 128 KiB decoding table on the stack, which libFuzzer's main thread holds
// with room to spare.
//
// A successful result r is then checked against a second decode with size r:
// every block limit is the same (a block that ended early had the full 65536
// limit both times), so the same r bytes must come out. The talloc twin, which
// demands the whole size, must agree with both.
#include <talloc.h>

#include "fuzz_support.h"
#include "lzxpress_huffman.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    auto [out_size, stream] = fuzz::take_huffman_case(&in);

    fuzz::buffer out = fuzz::make_buffer(out_size);
    ssize_t written = lzxpress_huffman_decompress(stream.data(), stream.size, out.data(), out.size);
    FUZZ_CHECK(written >= -1 && written <= static_cast<ssize_t>(out_size));

    void *ctx = talloc_new(nullptr);
    uint8_t *whole = lzxpress_huffman_decompress_talloc(ctx, stream.data(), stream.size, out_size);
    FUZZ_CHECK((whole != nullptr) == (written == static_cast<ssize_t>(out_size)));
    FUZZ_CHECK(whole == nullptr || fuzz::same_bytes(whole, out.data(), out_size));
    talloc_free(ctx);

    if (written <= 0) return 0;
    fuzz::buffer again = fuzz::make_buffer(static_cast<size_t>(written));
    ssize_t rewritten =
        lzxpress_huffman_decompress(stream.data(), stream.size, again.data(), again.size);
    FUZZ_CHECK(rewritten == written);
    FUZZ_CHECK(fuzz::same_bytes(again.data(), out.data(), again.size));
    return 0;
}
