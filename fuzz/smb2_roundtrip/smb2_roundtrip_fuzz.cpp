// Round trip of the SMB2 transform: builder, then reader.
//
// Input: what expand_input takes (the middle of the message), then in the
// order taken: a flags byte (bit 0 chained, bit 1 Pattern_V1 negotiated),
// the preferred algorithm (0 to 5) and a second one (0 to 6, 6 for none), a
// run byte, the lengths of its runs at the front and the back (0 to 2^17
// each) and the offset (0 to 128, at most the message's size). The message
// is front run, middle, back run. The builder must either decline or write a
// transform shorter than the message that the reader, given the same
// algorithms, turns back into the message; given exactly the transform's
// length it writes the same bytes, and one byte less it declines.
#include <vector>

#include "fuzz_support.h"
#include "lzxpress_smb2.h"

namespace {

constexpr size_t max_run = size_t{1} << 17;

lzxpress_smb2_status build(const std::vector<uint8_t> &message, const uint16_t *algorithms,
                           size_t count, bool chained, size_t offset, fuzz::buffer *out,
                           size_t *written, fuzz::buffer *workmem) {
    return lzxpress_smb2_compress(message.data(), message.size(), algorithms, count, chained,
                                  offset, out->data(), out->size, written, workmem->data(),
                                  workmem->size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    size_t offset = in.ConsumeIntegralInRange<size_t>(0, 128);
    size_t back = in.ConsumeIntegralInRange<size_t>(0, max_run);
    size_t front = in.ConsumeIntegralInRange<size_t>(0, max_run);
    uint8_t run = in.ConsumeIntegral<uint8_t>();
    uint16_t second = in.ConsumeIntegralInRange<uint16_t>(0, 6);
    uint16_t first = in.ConsumeIntegralInRange<uint16_t>(0, 5);
    uint8_t flags = in.ConsumeIntegral<uint8_t>();
    fuzz::buffer middle = fuzz::expand_input(&in);

    std::vector<uint8_t> message(front, run);
    message.insert(message.end(), middle.data(), middle.data() + middle.size);
    message.insert(message.end(), back, run);
    if (offset > message.size()) offset = message.size();
    const bool chained = flags & 1;
    uint16_t algorithms[3];
    size_t count = 0;
    algorithms[count++] = first;
    if (second < 6) algorithms[count++] = second;
    if (flags & 2) algorithms[count++] = LZXPRESS_SMB2_ALGORITHM_PATTERN_V1;

    fuzz::buffer workmem = fuzz::make_buffer(lzxpress_smb2_compress_workmem_size());
    fuzz::buffer out = fuzz::make_buffer(lzxpress_smb2_compress_bound(message.size()));
    size_t written = 1;
    lzxpress_smb2_status s =
        build(message, algorithms, count, chained, offset, &out, &written, &workmem);
    FUZZ_CHECK(s == LZXPRESS_SMB2_OK || s == LZXPRESS_SMB2_NOT_COMPRESSED);
    if (s != LZXPRESS_SMB2_OK) {
        FUZZ_CHECK(written == 0);
        return 0;
    }
    FUZZ_CHECK(written > 0 && written < message.size());
    fuzz::buffer transform = fuzz::copy_buffer(out.data(), written);

    size_t stated = 0;
    FUZZ_CHECK(lzxpress_smb2_decompressed_size(transform.data(), transform.size, message.size(),
                                               &stated) == LZXPRESS_SMB2_OK);
    FUZZ_CHECK(stated == message.size());
    fuzz::buffer back_out = fuzz::make_buffer(stated);
    size_t read = 0;
    FUZZ_CHECK(lzxpress_smb2_decompress(transform.data(), transform.size, algorithms, count,
                                        message.size(), back_out.data(), back_out.size,
                                        &read) == LZXPRESS_SMB2_OK);
    FUZZ_CHECK(read == message.size());
    FUZZ_CHECK(fuzz::same_bytes(back_out.data(), message.data(), message.size()));

    fuzz::buffer exact = fuzz::make_buffer(transform.size);
    size_t exact_written = 0;
    FUZZ_CHECK(build(message, algorithms, count, chained, offset, &exact, &exact_written,
                     &workmem) == LZXPRESS_SMB2_OK);
    FUZZ_CHECK(exact_written == transform.size);
    FUZZ_CHECK(fuzz::same_bytes(exact.data(), transform.data(), transform.size));
    fuzz::buffer short_by_one = fuzz::make_buffer(transform.size - 1);
    FUZZ_CHECK(build(message, algorithms, count, chained, offset, &short_by_one, &exact_written,
                     &workmem) == LZXPRESS_SMB2_NOT_COMPRESSED);
    return 0;
}
