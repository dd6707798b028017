// Arbitrary messages into the SMB2 transform reader.
//
// Input: the message, then a byte whose six low bits say which algorithm ids
// (0 to 5) the connection negotiated, then the largest original size the
// caller accepts (0 to max_output). The message lies in an exact-size heap
// block, so any read outside it is an AddressSanitizer report. The reader
// writes into an output of exactly the size the header states, and again
// into one with slack whose bytes past the stated size must stay untouched;
// both calls must agree, a refusal must report no bytes, and a success
// exactly the stated size. An output one byte short must be refused before
// anything is decoded.
#include "fuzz_support.h"
#include "lzxpress_smb2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    size_t max_size = in.ConsumeIntegralInRange<size_t>(0, fuzz::max_output);
    uint8_t mask = in.ConsumeIntegral<uint8_t>();
    fuzz::buffer message = fuzz::remaining_buffer(&in);

    uint16_t algorithms[6];
    size_t count = 0;
    for (uint16_t id = 0; id < 6; id++)
        if (mask & (1u << id)) algorithms[count++] = id;

    size_t stated = 0;
    lzxpress_smb2_status header =
        lzxpress_smb2_decompressed_size(message.data(), message.size, max_size, &stated);
    FUZZ_CHECK(header == LZXPRESS_SMB2_OK || stated == 0);
    FUZZ_CHECK(stated <= max_size);

    fuzz::buffer exact = fuzz::make_buffer(stated);
    size_t written = 1;
    lzxpress_smb2_status s = lzxpress_smb2_decompress(message.data(), message.size, algorithms,
                                                      count, max_size, exact.data(), exact.size,
                                                      &written);
    // A header the size function refuses is refused for the same reason.
    if (header != LZXPRESS_SMB2_OK) FUZZ_CHECK(s == header);
    FUZZ_CHECK(s == LZXPRESS_SMB2_OK ? written == stated : written == 0);
    FUZZ_CHECK(s != LZXPRESS_SMB2_NOT_COMPRESSED && s != LZXPRESS_SMB2_OUTPUT_TOO_SMALL);

    constexpr size_t slack = 64;
    constexpr uint8_t canary = 0xA5;
    fuzz::buffer roomy = fuzz::make_buffer(stated + slack);
    std::memset(roomy.data(), canary, roomy.size);
    size_t roomy_written = 1;
    FUZZ_CHECK(lzxpress_smb2_decompress(message.data(), message.size, algorithms, count, max_size,
                                        roomy.data(), roomy.size, &roomy_written) == s);
    FUZZ_CHECK(roomy_written == written);
    for (size_t i = stated; i < roomy.size; i++) FUZZ_CHECK(roomy.data()[i] == canary);
    if (s == LZXPRESS_SMB2_OK) FUZZ_CHECK(fuzz::same_bytes(roomy.data(), exact.data(), stated));

    if (header == LZXPRESS_SMB2_OK && stated > 0) {
        fuzz::buffer short_by_one = fuzz::make_buffer(stated - 1);
        FUZZ_CHECK(lzxpress_smb2_decompress(message.data(), message.size, algorithms, count,
                                            max_size, short_by_one.data(), short_by_one.size,
                                            &written) == LZXPRESS_SMB2_OUTPUT_TOO_SMALL);
    }
    return 0;
}
