// Round trip of every LZ77+Huffman compression level.
//
// Input: a level (0 to 9, from one byte), then what expand_input takes. The
// stream written into the capacity every level promises must decode back
// to the data; level 0 must be exactly lzxpress_huffman_compress's stream;
// given exactly the stream's length the level must write the same stream,
// and given one byte less it must fail without writing past the buffer.
//
// The working memory is one block for the whole run, of the largest size any
// level asks, at an odd address, left as the previous input made it: no
// level may depend on its contents or alignment.
#include "fuzz_support.h"
#include "lzxpress_huffman.h"

static uint8_t *const workmem_block =
    new uint8_t[lzxpress_huffman_compress_level_workmem_size(LZXPRESS_LEVEL_MAX) + 1];
static lzxhuff_compressor_mem *const cmp_mem = new lzxhuff_compressor_mem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int level = in.ConsumeIntegralInRange<int>(LZXPRESS_LEVEL_DEFAULT, LZXPRESS_LEVEL_MAX);
    fuzz::buffer input = fuzz::expand_input(&in);
    const size_t workmem_size = lzxpress_huffman_compress_level_workmem_size(level);
    FUZZ_CHECK(workmem_size != 0);

    auto compress = [&](fuzz::buffer *out) {
        return lzxpress_huffman_compress_level(input.data(), input.size, out->data(), out->size,
                                               level, workmem_block + 1, workmem_size);
    };
    fuzz::buffer stream = fuzz::huffman_round_trip(compress, input);
    if (input.size == 0) return 0;

    if (level == LZXPRESS_LEVEL_DEFAULT) {
        fuzz::buffer reference = fuzz::make_buffer(stream.size);
        FUZZ_CHECK(lzxpress_huffman_compress(cmp_mem, input.data(), input.size, reference.data(),
                                             reference.size) == static_cast<ssize_t>(stream.size));
        FUZZ_CHECK(fuzz::same_bytes(reference.data(), stream.data(), stream.size));
    }
    fuzz::check_exact_capacity(compress, stream);
    return 0;
}
