// Round trip of the LZ77+Huffman format.
//
// Input: a flag (also run the talloc twins), then what expand_input takes;
// the data is the chunk repeated, up to max_input bytes (four blocks).
// Compressing into the capacity the compressor promises must succeed within
// it (and fail for empty data, which the format cannot hold); decompressing
// the exact-size stream into exactly the original size must give the data
// back. The talloc twins must give the same stream and data and keep nothing
// allocated but their results.
//
// The working memory is one record for the whole run, left as the previous
// input made it: the compressor must not depend on its contents.
#include <talloc.h>

#include "fuzz_support.h"
#include "lzxpress_huffman.h"

static lzxhuff_compressor_mem *const cmp_mem = new lzxhuff_compressor_mem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    bool with_talloc = in.ConsumeBool();
    fuzz::buffer input = fuzz::expand_input(&in);

    auto compress = [&](fuzz::buffer *out) {
        return lzxpress_huffman_compress(cmp_mem, input.data(), input.size, out->data(), out->size);
    };
    fuzz::buffer stream = fuzz::huffman_round_trip(compress, input);
    if (input.size == 0) return 0;

    if (!with_talloc) return 0;
    void *ctx = talloc_new(nullptr);
    uint8_t *talloc_stream = nullptr;
    ssize_t talloc_size =
        lzxpress_huffman_compress_talloc(ctx, input.data(), input.size, &talloc_stream);
    FUZZ_CHECK(talloc_size == static_cast<ssize_t>(stream.size) && talloc_stream != nullptr);
    FUZZ_CHECK(talloc_total_blocks(ctx) == 2); // the context and the stream, nothing else
    FUZZ_CHECK(talloc_get_size(talloc_stream) == stream.size);
    FUZZ_CHECK(fuzz::same_bytes(talloc_stream, stream.data(), stream.size));
    uint8_t *talloc_out =
        lzxpress_huffman_decompress_talloc(ctx, stream.data(), stream.size, input.size);
    FUZZ_CHECK(talloc_out != nullptr && talloc_total_blocks(ctx) == 3);
    FUZZ_CHECK(fuzz::same_bytes(talloc_out, input.data(), input.size));
    talloc_free(ctx);
    return 0;
}
