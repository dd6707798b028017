/*
 * SMB 3.1.1 compression transform: building and reading compressed SMB2
 * messages, unchained and chained, with every algorithm the protocol names.
 *
 * A compressed message starts with the transform header (FC 'S' 'M' 'B',
 * then the original size) and carries the original message as payloads of
 * the negotiated algorithms: LZNT1, plain LZ77, LZ77+Huffman and LZ4 streams,
 * and in the chained form also NONE (bytes as they stand) and Pattern_V1 (one
 * byte repeated). The framing calls the codecs through their public
 * functions; LZ4 payloads are LZ4 blocks (no frame).
 *
 * Every function works on whole buffers owned by the caller, allocates
 * nothing, keeps no state and may run concurrently on different buffers.
 * Input and output must not overlap. Refusals come as a status code with a
 * string for logs (lzxpress_smb2_status_string); the reader never reports a
 * partial result as success.
 *
 * docs/smb2.md describes the choices (which algorithm, where the chained
 * builder cuts, the thresholds and how they were measured).
 */
#ifndef LZXPRESS_SMB2_H
#define LZXPRESS_SMB2_H

#include <stddef.h>
#include <stdint.h>

#include "lzxpress_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The protocol's CompressionAlgorithm identifiers. */
#define LZXPRESS_SMB2_ALGORITHM_NONE 0x0000
#define LZXPRESS_SMB2_ALGORITHM_LZNT1 0x0001
#define LZXPRESS_SMB2_ALGORITHM_LZ77 0x0002
#define LZXPRESS_SMB2_ALGORITHM_LZ77_HUFFMAN 0x0003
#define LZXPRESS_SMB2_ALGORITHM_PATTERN_V1 0x0004
#define LZXPRESS_SMB2_ALGORITHM_LZ4 0x0005

/* Header sizes: the unchained transform header, the chained one (before its
 * first payload header). */
#define LZXPRESS_SMB2_UNCHAINED_HEADER_SIZE 16
#define LZXPRESS_SMB2_CHAINED_HEADER_SIZE 8

/*
 * What a call did. LZXPRESS_SMB2_OK is 0; every other value is a refusal (or,
 * from the builder, LZXPRESS_SMB2_NOT_COMPRESSED: send the message as it is).
 * New values may be added at the end.
 */
enum lzxpress_smb2_status {
    LZXPRESS_SMB2_OK = 0,
    /* Builder: the transform would not be smaller than the message. */
    LZXPRESS_SMB2_NOT_COMPRESSED,
    /* A null buffer with a non-zero size, an offset beyond the message, a
     * message above 4 GiB - 1, or an unknown id in the algorithm list. */
    LZXPRESS_SMB2_BAD_ARGUMENT,
    /* Builder: workmem smaller than lzxpress_smb2_compress_workmem_size(). */
    LZXPRESS_SMB2_WORKMEM_TOO_SMALL,
    /* The output buffer is smaller than what the call must write. */
    LZXPRESS_SMB2_OUTPUT_TOO_SMALL,
    /* The message ends inside the transform header or a payload header, or a
     * chained message holds no payload. */
    LZXPRESS_SMB2_TRUNCATED,
    /* The first four bytes are not FC 53 4D 42. */
    LZXPRESS_SMB2_BAD_PROTOCOL_ID,
    /* Flags other than 0 (unchained) or 1 (chained); a chain's first payload
     * without the CHAINED flag, or a later payload with it. */
    LZXPRESS_SMB2_BAD_FLAGS,
    /* An algorithm id the protocol does not define. */
    LZXPRESS_SMB2_UNKNOWN_ALGORITHM,
    /* An algorithm the connection did not negotiate. */
    LZXPRESS_SMB2_ALGORITHM_NOT_NEGOTIATED,
    /* NONE or Pattern_V1 in an unchained header. */
    LZXPRESS_SMB2_ALGORITHM_NOT_UNCHAINED,
    /* The original size the header states is above the caller's maximum. */
    LZXPRESS_SMB2_SIZE_ABOVE_MAXIMUM,
    /* Unchained: Offset runs past the end of the message. */
    LZXPRESS_SMB2_BAD_OFFSET,
    /* A payload's Length runs past the end of the message or is too short for
     * the fields it must hold. */
    LZXPRESS_SMB2_BAD_PAYLOAD_LENGTH,
    /* A Pattern_V1 payload whose Length is not 8 or whose reserved fields are
     * not zero. */
    LZXPRESS_SMB2_BAD_PATTERN,
    /* A payload (or the unchained compressed part) that stands for no bytes. */
    LZXPRESS_SMB2_EMPTY_PAYLOAD,
    /* The payloads stand for more bytes than the header states. */
    LZXPRESS_SMB2_SIZE_OVERFLOW,
    /* The payloads stand for fewer bytes than the header states. */
    LZXPRESS_SMB2_SIZE_SHORT,
    /* A compressed stream that its decoder refuses, or that decodes to other
     * than its stated size. */
    LZXPRESS_SMB2_CORRUPT_PAYLOAD
};

/* A fixed English string naming the status, for logs; never NULL. */
LZXPRESS_EXPORT const char *lzxpress_smb2_status_string(enum lzxpress_smb2_status status);

/*
 * The output capacity lzxpress_smb2_compress needs for a message of
 * message_size bytes: the builder writes a transform only when it is smaller
 * than the message, so message_size itself.
 */
LZXPRESS_EXPORT size_t lzxpress_smb2_compress_bound(size_t message_size);

/* The working memory lzxpress_smb2_compress needs, any alignment. */
LZXPRESS_EXPORT size_t lzxpress_smb2_compress_workmem_size(void);

/*
 * Builds the compressed form of an SMB2 message.
 *
 * algorithms: the algorithm_count ids the connection negotiated, in order of
 * preference. The first of LZNT1, LZ77, LZ77+Huffman and LZ4 in the list
 * compresses; Pattern_V1 is used (chained only) when it is in the list; NONE
 * may appear and is ignored.
 * chained: non-zero when the connection negotiated chaining. The message is
 * then cut into a NONE payload for the first offset bytes (when offset is not
 * 0), a Pattern_V1 payload for a long run of one byte value at the front of
 * the rest (it may start up to 64 bytes in, e.g. after a READ response's
 * fields; the bytes before it join the NONE payload) and one for a run at
 * the back, and one compressed payload for the middle, or NONE when it does
 * not compress. "Long" depends on the codec (docs/smb2.md): 1024 bytes for
 * LZNT1, 2048 for LZ4, 4096 for LZ77 and LZ77+Huffman, 32 without a codec.
 * offset: how many leading bytes stay uncompressed (typically the 64-byte
 * SMB2 header of a READ response); at most message_size.
 *
 * Returns LZXPRESS_SMB2_OK with *output_size set to the transform's length
 * (always less than message_size), LZXPRESS_SMB2_NOT_COMPRESSED when no
 * transform would be smaller (the caller sends the message as it is), or a
 * refusal. *output_size is 0 unless the result is OK.
 * Requires: message readable for message_size bytes; output writable for
 * output_capacity bytes (lzxpress_smb2_compress_bound(message_size) always
 * suffices; a smaller capacity gives NOT_COMPRESSED when the transform would
 * not fit); workmem writable for workmem_size bytes, at least
 * lzxpress_smb2_compress_workmem_size(), need not be initialised.
 */
LZXPRESS_EXPORT enum lzxpress_smb2_status
lzxpress_smb2_compress(const uint8_t *message, size_t message_size, const uint16_t *algorithms,
                       size_t algorithm_count, int chained, size_t offset, uint8_t *output,
                       size_t output_capacity, size_t *output_size, void *workmem,
                       size_t workmem_size);

/*
 * The size of the original message a transform states, checked against
 * max_size: Offset + OriginalCompressedSegmentSize (unchained) or
 * OriginalCompressedSegmentSize (chained). Reads only the transform header
 * and, for a chain, its first payload header's flags.
 *
 * Returns LZXPRESS_SMB2_OK with *original_size set, or a refusal (truncated
 * header, bad protocol id, bad flags, bad offset, size above max_size) with
 * *original_size 0.
 */
LZXPRESS_EXPORT enum lzxpress_smb2_status
lzxpress_smb2_decompressed_size(const uint8_t *message, size_t message_size, size_t max_size,
                                size_t *original_size);

/*
 * Reads a received transform and writes the original message.
 *
 * algorithms: the algorithm_count ids the connection negotiated; a payload
 * of any other algorithm is refused (NONE payloads of a chain are always
 * accepted). max_size: the largest original message the caller accepts; an
 * SMB peer uses 256 + the transform header's size + the largest of the
 * connection's maximum read, write and transact sizes.
 *
 * Every field is checked against the bytes present before it is used; each
 * payload must decode to exactly its stated size and the whole to exactly
 * the stated original size; no byte may follow the last payload.
 *
 * Returns LZXPRESS_SMB2_OK with *output_size set to the original message's
 * length, or a refusal with *output_size 0 (the output then holds partial
 * data, never beyond output_capacity).
 * Requires: message readable for message_size bytes; output writable for
 * output_capacity bytes (the size lzxpress_smb2_decompressed_size gives
 * suffices); when LZ77+Huffman is negotiated, room on the thread's stack for
 * that decoder's 128 KiB table.
 */
LZXPRESS_EXPORT enum lzxpress_smb2_status
lzxpress_smb2_decompress(const uint8_t *message, size_t message_size, const uint16_t *algorithms,
                         size_t algorithm_count, size_t max_size, uint8_t *output,
                         size_t output_capacity, size_t *output_size);

#ifdef __cplusplus
}
#endif

#endif
