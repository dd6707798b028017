// The LZ77+Huffman decoder against the slow bit-by-bit decoder of the tests.
//
// Input: as for huffman_decompress (the stream, then an output size).
// Both decoders must return the same count, and on success the same bytes.
// The fast decoder reads codes and distance fields several bits at a time and
// loads words ahead of the exact load rule, settling back where the byte
// stream is read; any input on which a shortcut changes a decision (where an
// extra-length field or the next block begins, when the input runs out, what
// the end-of-stream check sees) makes the two disagree.
#include "fuzz_support.h"
#include "huffman_reference.h"
#include "lzxpress_huffman.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    auto [out_size, stream] = fuzz::take_huffman_case(&in);

    fuzz::buffer out = fuzz::make_buffer(out_size);
    fuzz::buffer expected = fuzz::make_buffer(out_size);
    ssize_t written = lzxpress_huffman_decompress(stream.data(), stream.size, out.data(), out.size);
    long long want = reference::decompress(stream.data(), stream.size, expected.data(), out_size);
    FUZZ_CHECK(written == want);
    FUZZ_CHECK(written <= 0 ||
               fuzz::same_bytes(out.data(), expected.data(), static_cast<size_t>(written)));
    return 0;
}
