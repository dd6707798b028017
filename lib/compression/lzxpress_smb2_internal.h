/*
 * Facts of the SMB 3.1.1 compression transform shared by its source file,
 * its tests, fuzzers and benchmark: where each field sits, the payload header
 * sizes, and the chained builder's thresholds.
 *
 * Every integer is little-endian. The transform header is the protocol id
 * (FC 'S' 'M' 'B') and OriginalCompressedSegmentSize (u32), then either the
 * unchained fields (algorithm u16, flags u16 = 0, offset u32) or the chained
 * form's payloads, each with algorithm u16, flags u16 (1 on the first, 0 on
 * every later one) and length u32 (the bytes after the length field), then
 * for the four codecs the payload's decoded size u32 and its stream, for
 * NONE the bytes, for Pattern_V1 pattern u8, two reserved fields (u8, u16)
 * and the repetition count u32.
 */
#ifndef LZXPRESS_SMB2_INTERNAL_H
#define LZXPRESS_SMB2_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "lzxpress_smb2.h"

constexpr uint32_t SMB2_PROTOCOL_ID = 0x424D53FCu; /* FC 53 4D 42 read as a u32 */

/* The transform header's fields. */
constexpr size_t SMB2_PROTOCOL_ID_AT = 0;
constexpr size_t SMB2_SEGMENT_SIZE_AT = 4;
/* Unchained: the algorithm, flags and offset; the chained form's first
 * payload header starts at the same place, so the flags field at byte 10
 * tells the two forms apart. */
constexpr size_t SMB2_ALGORITHM_AT = 8;
constexpr size_t SMB2_FLAGS_AT = 10;
constexpr size_t SMB2_OFFSET_AT = 12;
/* The bytes a reader needs to tell the forms apart. */
constexpr size_t SMB2_FORM_PROBE_SIZE = SMB2_FLAGS_AT + 2;

constexpr size_t SMB2_UNCHAINED_HEADER = LZXPRESS_SMB2_UNCHAINED_HEADER_SIZE;
constexpr size_t SMB2_CHAINED_HEADER = LZXPRESS_SMB2_CHAINED_HEADER_SIZE;
static_assert(SMB2_OFFSET_AT + 4 == SMB2_UNCHAINED_HEADER, "the offset ends the unchained header");
static_assert(SMB2_ALGORITHM_AT == SMB2_CHAINED_HEADER, "the first payload follows the chained header");

constexpr uint16_t SMB2_FLAG_NONE = 0x0000;
constexpr uint16_t SMB2_FLAG_CHAINED = 0x0001;

/* A payload header: algorithm, flags, length; the codecs' payloads then hold
 * OriginalPayloadSize, counted in the length. */
constexpr size_t SMB2_PAYLOAD_HEADER = 8;
constexpr size_t SMB2_ORIGINAL_PAYLOAD_SIZE = 4;
constexpr size_t SMB2_CODEC_PAYLOAD_HEADER = SMB2_PAYLOAD_HEADER + SMB2_ORIGINAL_PAYLOAD_SIZE;
/* Pattern_V1 data: pattern u8, reserved1 u8, reserved2 u16, repetitions u32. */
constexpr size_t SMB2_PATTERN_DATA = 8;
constexpr size_t SMB2_PATTERN_PAYLOAD = SMB2_PAYLOAD_HEADER + SMB2_PATTERN_DATA;

/* The largest algorithm id the protocol defines. */
constexpr uint16_t SMB2_LAST_ALGORITHM = LZXPRESS_SMB2_ALGORITHM_LZ4;

/*
 * The chained builder's cuts: a run of one byte value at the front or the
 * back of the body becomes a Pattern_V1 payload (16 bytes) when it is at
 * least this long, by the codec that takes the middle. Measured with the
 * benchmark's smb2_threshold rows (docs/smb2.md has the table) on READ
 * responses of a run, 1 KiB of text and a run, both runs cut or both left
 * to the codec:
 * - LZNT1 spends 2 bytes and more on each 4096-byte chunk of a run: the cuts
 *   make the message 94 bytes smaller from 1 KiB runs on (10 larger at 256);
 * - LZ4 spends about a byte per 255 bytes of a run: the cuts cost 4 bytes at
 *   2 KiB and save a quarter of the time, and pay in size from 4 KiB on;
 * - plain LZ77 and LZ77+Huffman spend a few bytes on a run of any length: the
 *   cuts cost them 11 to 24 bytes at every length and pay in time, LZ77 from
 *   8 KiB on (20 us and more a message: its match search on a long run of
 *   one byte), LZ77+Huffman by a few us from 1 KiB; from 4096 bytes the cost
 *   no longer matters, and a sparse file's holes come in clusters of 4096;
 * - without a codec the middle is a NONE payload: a cut pays from 17 bytes.
 */
constexpr size_t SMB2_MIN_RUN_LZNT1 = 1024;
constexpr size_t SMB2_MIN_RUN_LZ4 = 2048;
constexpr size_t SMB2_MIN_RUN_LZ77 = 4096;
constexpr size_t SMB2_MIN_RUN_LZ77_HUFFMAN = 4096;
constexpr size_t SMB2_MIN_RUN_NONE = 32;

/* How far into the body (after the offset bytes) the front run may start,
 * the bytes before it going as they stand with the offset's: room for a
 * READ response's 16 bytes of fields before its data and a WRITE request's
 * 48. */
constexpr size_t SMB2_MAX_LEAD_IN = 64;

/* The shortest run cut before a middle of this algorithm (0: none). */
constexpr size_t smb2_min_pattern_run(uint16_t algorithm) {
    return algorithm == LZXPRESS_SMB2_ALGORITHM_LZNT1          ? SMB2_MIN_RUN_LZNT1
           : algorithm == LZXPRESS_SMB2_ALGORITHM_LZ4          ? SMB2_MIN_RUN_LZ4
           : algorithm == LZXPRESS_SMB2_ALGORITHM_LZ77         ? SMB2_MIN_RUN_LZ77
           : algorithm == LZXPRESS_SMB2_ALGORITHM_LZ77_HUFFMAN ? SMB2_MIN_RUN_LZ77_HUFFMAN
                                                               : SMB2_MIN_RUN_NONE;
}

/*
 * lzxpress_smb2_compress with another shortest run for a Pattern_V1 payload
 * (0: smb2_min_pattern_run of the codec; SIZE_MAX cuts none): the benchmark
 * measures the thresholds through it. Not exported.
 */
lzxpress_smb2_status smb2_compress_min_run(const uint8_t *message, size_t message_size,
                                           const uint16_t *algorithms, size_t algorithm_count,
                                           int chained, size_t offset, uint8_t *output,
                                           size_t output_capacity, size_t *output_size,
                                           void *workmem, size_t workmem_size, size_t min_run);

#endif
