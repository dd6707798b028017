// Outputs too small for the LZ77+Huffman format.
//
// Input: a 24-bit cut c, then what expand_input takes. With r the
// stream length for the data: compressing into exactly r bytes must give the
// same stream, and into r - 1 bytes must fail. Decompressing the stream with
// a size m = n - 1 - (c mod n), short of the n the data holds, must fail or
// return at most m bytes that begin the data; m = 0 is refused. The exact-size
// buffers make any write past the capacity an AddressSanitizer report.
//
// The working memory is one record for the whole run, reused by every call:
// the same stream must come out of it each time.
#include "fuzz_support.h"
#include "lzxpress_huffman.h"

static lzxhuff_compressor_mem *const cmp_mem = new lzxhuff_compressor_mem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    size_t cut = in.ConsumeIntegralInRange<size_t>(0, 0xFFFFFF);
    fuzz::buffer input = fuzz::expand_input(&in);
    if (input.size == 0) return 0;

    auto compress = [&](fuzz::buffer *out) {
        return lzxpress_huffman_compress(cmp_mem, input.data(), input.size, out->data(), out->size);
    };
    fuzz::buffer stream = fuzz::compress_within(compress, fuzz::huffman_bound(input.size));
    FUZZ_CHECK(stream.size >= 260);
    fuzz::check_exact_capacity(compress, stream);

    size_t out_size = input.size - 1 - cut % input.size;
    fuzz::buffer out = fuzz::make_buffer(out_size);
    ssize_t written = lzxpress_huffman_decompress(stream.data(), stream.size, out.data(), out.size);
    FUZZ_CHECK(written >= -1 && written <= static_cast<ssize_t>(out_size));
    FUZZ_CHECK(out_size > 0 || written == -1);
    FUZZ_CHECK(written <= 0 ||
               fuzz::same_bytes(out.data(), input.data(), static_cast<size_t>(written)));
    return 0;
}
