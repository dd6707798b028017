/*
 * The "MAM" container in which Windows (since Windows 8) stores compressed
 * prefetch files, and the lzxpress tool's default output:
 *
 *   offset 0  'M' 'A' 'M'
 *   offset 3  the payload's algorithm, in Windows' numbering (2 LZNT1,
 *             3 plain LZ77, 4 LZ77+Huffman)
 *   offset 4  the decompressed size, 32-bit little-endian
 *   offset 8  one compressed stream, running to the end of the file
 *
 * Payloads in any of the three algorithms are accepted. Windows writes
 * LZ77+Huffman; its sizes go up to 0x7FFFFFFF, the most that codec decodes,
 * while the other two may use the whole 32-bit field.
 */
#ifndef MAM_CONTAINER_H
#define MAM_CONTAINER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lzxpress_huffman.h"

#define MAM_HEADER_SIZE 8
/* The container holds what the LZ77+Huffman codec decodes. */
#define MAM_MAX_SIZE LZXPRESS_HUFFMAN_MAX_SIZE

enum mam_algorithm {
    MAM_LZNT1 = 2,
    MAM_PLAIN = 3,
    MAM_HUFFMAN = 4,
};

enum mam_status {
    MAM_OK,
    MAM_NOT_MAM,               /* does not start with "MAM" */
    MAM_TRUNCATED_HEADER,      /* "MAM" but fewer than 8 bytes */
    MAM_UNSUPPORTED_ALGORITHM, /* an algorithm byte other than 2, 3 and 4 */
    MAM_SIZE_TOO_LARGE,        /* an LZ77+Huffman size above 0x7FFFFFFF */
};

struct mam_header {
    uint8_t algorithm;
    uint32_t size; /* decompressed */
    const uint8_t *payload;
    size_t payload_size;
};

/* Whether data (size bytes) starts with "MAM". */
bool mam_has_magic(const uint8_t *data, size_t size);

/*
 * Reads the header of a container of size bytes at data. Whenever the eight
 * header bytes are present (MAM_OK, MAM_UNSUPPORTED_ALGORITHM,
 * MAM_SIZE_TOO_LARGE) fills *header, the payload pointing into data;
 * otherwise leaves it untouched.
 */
enum mam_status mam_parse(const uint8_t *data, size_t size, struct mam_header *header);

/* A one-line reason for a status other than MAM_OK, without a final period. */
const char *mam_status_text(enum mam_status status);

/* The name of an algorithm byte: "LZNT1", "plain LZ77", "LZ77+Huffman" or "unknown". */
const char *mam_algorithm_name(uint8_t algorithm);

/* Writes the eight header bytes for a payload of algorithm decoding to size bytes. */
void mam_write_header(uint8_t out[MAM_HEADER_SIZE], uint8_t algorithm, uint32_t size);

#endif
