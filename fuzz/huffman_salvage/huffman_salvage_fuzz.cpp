// Salvage of damaged and truncated LZ77+Huffman streams.
//
// Input: a flag, then either
// - (flag set) a cut point c (a 32-bit fraction of the stream's length) and
//   what expand_input takes: the data is compressed and its stream cut to c
//   bytes; salvaging the cut stream into the data's size must give a prefix
//   of the data (*good_size bytes of it), and the whole stream all of it;
// - (flag clear) a Huffman decoder case: arbitrary streams, whose result and
//   bytes must be what lzxpress_huffman_decompress gives, with *good_size
//   within the output and the result, and *input_used within the input.
// Every buffer has exactly its size, so that AddressSanitizer catches any
// read or write outside it.
#include "fuzz_support.h"
#include "lzxpress_huffman.h"

static lzxhuff_compressor_mem *const cmp_mem = new lzxhuff_compressor_mem;

namespace {

void truncated(FuzzedDataProvider *in) {
    uint32_t fraction = in->ConsumeIntegral<uint32_t>();
    fuzz::buffer data = fuzz::expand_input(in);
    if (data.size == 0) return;
    fuzz::buffer stream = fuzz::compress_within(
        [&](fuzz::buffer *out) {
            return lzxpress_huffman_compress(cmp_mem, data.data(), data.size, out->data(),
                                             out->size);
        },
        fuzz::huffman_bound(data.size));
    const size_t cut = size_t((uint64_t(stream.size) * fraction) >> 32) + 1; /* 1..size */
    fuzz::buffer part = fuzz::copy_buffer(stream.data(), cut);
    fuzz::buffer out = fuzz::make_buffer(data.size);
    size_t good_size = SIZE_MAX, input_used = SIZE_MAX;
    ssize_t written = lzxpress_huffman_decompress_salvage(part.data(), part.size, out.data(),
                                                          out.size, &good_size, &input_used);
    FUZZ_CHECK(good_size <= data.size && input_used <= cut);
    FUZZ_CHECK(fuzz::same_bytes(out.data(), data.data(), good_size));
    if (cut == stream.size) {
        FUZZ_CHECK(written == static_cast<ssize_t>(data.size) && good_size == data.size &&
                   input_used == cut);
    } else {
        FUZZ_CHECK(written == -1 || written == static_cast<ssize_t>(good_size));
    }
}

void arbitrary(FuzzedDataProvider *in) {
    auto [out_size, stream] = fuzz::take_huffman_case(in);
    fuzz::buffer out = fuzz::make_buffer(out_size);
    size_t good_size = SIZE_MAX, input_used = SIZE_MAX;
    ssize_t written = lzxpress_huffman_decompress_salvage(stream.data(), stream.size, out.data(),
                                                          out.size, &good_size, &input_used);
    FUZZ_CHECK(good_size <= out_size && input_used <= stream.size);
    FUZZ_CHECK(written < 0 || (good_size == size_t(written) && input_used == stream.size));

    fuzz::buffer plain = fuzz::make_buffer(out_size);
    FUZZ_CHECK(lzxpress_huffman_decompress(stream.data(), stream.size, plain.data(), plain.size) ==
               written);
    FUZZ_CHECK(fuzz::same_bytes(out.data(), plain.data(), good_size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool())
        truncated(&in);
    else
        arbitrary(&in);
    return 0;
}
