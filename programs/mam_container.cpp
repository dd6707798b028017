/*
 * Reads and writes the eight bytes in front of a compressed stream and names the algorithm and
 * parse result. Parsing checks the magic, then the length, then the fields. The payload stays in
 * the caller's buffer, which must outlive the parsed header.
 */
#include "mam_container.h"

#include <string.h>

bool mam_has_magic(const uint8_t *data, size_t size) {
    return size >= 3 && memcmp(data, "MAM", 3) == 0;
}

enum mam_status mam_parse(const uint8_t *data, size_t size, struct mam_header *header) {
    // The magic is tested before the length, so "MAM" alone is a truncated header, while "MA" is
    // not a MAM file.
    if (!mam_has_magic(data, size)) return MAM_NOT_MAM;
    if (size < MAM_HEADER_SIZE) return MAM_TRUNCATED_HEADER;
    header->algorithm = data[3];
    // Each byte is widened before its shift, so a top byte of 0x80 or more cannot overflow a
    // signed int.
    header->size = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                   uint32_t(data[7]) << 24;
    header->payload = data + MAM_HEADER_SIZE;
    header->payload_size = size - MAM_HEADER_SIZE;
    if (header->algorithm != MAM_HUFFMAN && header->algorithm != MAM_PLAIN &&
        header->algorithm != MAM_LZNT1)
        return MAM_UNSUPPORTED_ALGORITHM;
    if (header->algorithm == MAM_HUFFMAN && header->size > MAM_MAX_SIZE) return MAM_SIZE_TOO_LARGE;
    return MAM_OK;
}

const char *mam_status_text(enum mam_status status) {
    switch (status) {
    case MAM_OK:
        return "valid MAM header";
    case MAM_NOT_MAM:
        return "not a MAM file (it does not start with \"MAM\")";
    case MAM_TRUNCATED_HEADER:
        return "truncated MAM header (shorter than 8 bytes)";
    case MAM_UNSUPPORTED_ALGORITHM:
        return "MAM payload in an unknown algorithm (not 2, 3 or 4)";
    case MAM_SIZE_TOO_LARGE:
        return "MAM header gives an LZ77+Huffman size above 0x7FFFFFFF";
    }
    return "unknown MAM status";
}

const char *mam_algorithm_name(uint8_t algorithm) {
    switch (algorithm) {
    case MAM_LZNT1:
        return "LZNT1";
    case MAM_PLAIN:
        return "plain LZ77";
    case MAM_HUFFMAN:
        return "LZ77+Huffman";
    }
    return "unknown";
}

void mam_write_header(uint8_t out[MAM_HEADER_SIZE], uint8_t algorithm, uint32_t size) {
    memcpy(out, "MAM", 3);
    out[3] = algorithm;
    // Shifting makes the order independent of the host: 0x1234 is written as 34 12 00 00.
    for (int i = 0; i < 4; i++)
        out[4 + i] = uint8_t(size >> (8 * i));
}
