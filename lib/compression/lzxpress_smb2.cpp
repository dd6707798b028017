/*
 * SMB 3.1.1 compression transform: the builder and the reader.
 *
 * The transform is a framing above the codecs: it reaches them only through
 * their public entry points (lzxpress_compress, lzxpress_huffman_compress,
 * lzxpress_lznt1_compress and their decoders; LZ4_compress_fast_extState and
 * LZ4_decompress_safe for LZ4 blocks), so a codec changes without this file.
 *
 * Reader. Every field is checked against the bytes present before it is
 * used, and every size against what is left of the output the header
 * states, before any byte is written: a payload can never write past the
 * stated original size, whatever its header claims. Each codec payload
 * decodes into the rest of the stated output, so a stream that decodes to
 * more than its own stated size is caught as well as one that decodes to
 * less. The first refusal ends the call with its reason.
 *
 * Builder. Unchained: the first `offset` bytes as they stand, then the rest
 * as one stream of the preferred codec. Chained: a NONE payload for the first
 * `offset` bytes, Pattern_V1 payloads for a long run of one byte value at the
 * front and at the back of what follows, and between them one codec payload,
 * or NONE when the codec does not make the middle smaller. The codec always
 * writes straight into the output with a capacity that only a paying stream
 * fits, so a stream that does not pay stops the codec early instead of being
 * written and thrown away.
 */
#include "lzxpress_smb2.h"

#include <limits.h>
#include <string.h>

#include <lz4.h>

#include "codec_common.h"
#include "lzxpress.h"
#include "lzxpress_huffman.h"
#include "lzxpress_lznt1.h"
#include "lzxpress_smb2_internal.h"

namespace {

using status = lzxpress_smb2_status;

/* Every refusal of the reader goes through here: the reason leaves at once. */
#define SMB2_CHECK(cond, reason)                                                                   \
    do {                                                                                           \
        if (UNLIKELY(!(cond))) return (reason);                                                    \
    } while (0)

bool is_codec(uint16_t algorithm) {
    return algorithm == LZXPRESS_SMB2_ALGORITHM_LZNT1 || algorithm == LZXPRESS_SMB2_ALGORITHM_LZ77 ||
           algorithm == LZXPRESS_SMB2_ALGORITHM_LZ77_HUFFMAN ||
           algorithm == LZXPRESS_SMB2_ALGORITHM_LZ4;
}

bool listed(const uint16_t *algorithms, size_t count, uint16_t algorithm) {
    for (size_t i = 0; i < count; i++)
        if (algorithms[i] == algorithm) return true;
    return false;
}

/* The workmem record: aligned for both the Huffman compressor and LZ4. */
constexpr size_t WORKMEM_ALIGN = 16;

size_t lz4_state_size() { return size_t(LZ4_sizeofState()); }

void *align_workmem(void *workmem) {
    uintptr_t p = reinterpret_cast<uintptr_t>(workmem);
    return reinterpret_cast<void *>((p + WORKMEM_ALIGN - 1) & ~uintptr_t(WORKMEM_ALIGN - 1));
}

/*
 * Compresses n bytes with the codec into at most capacity bytes. Returns the
 * stream's length, or 0 when it does not fit (or the codec cannot take n
 * bytes), which the builder reads as "does not pay".
 */
size_t encode(uint16_t algorithm, const uint8_t *in, size_t n, uint8_t *out, size_t capacity,
              void *mem) {
    ssize_t r = -1;
    switch (algorithm) {
    case LZXPRESS_SMB2_ALGORITHM_LZ77:
        r = lzxpress_compress(in, n, out, capacity);
        break;
    case LZXPRESS_SMB2_ALGORITHM_LZ77_HUFFMAN:
        r = lzxpress_huffman_compress(static_cast<lzxhuff_compressor_mem *>(mem), in, n, out,
                                      capacity);
        break;
    case LZXPRESS_SMB2_ALGORITHM_LZ4:
        if (n > LZ4_MAX_INPUT_SIZE) return 0;
        r = LZ4_compress_fast_extState(mem, reinterpret_cast<const char *>(in),
                                       reinterpret_cast<char *>(out), int(n),
                                       int(capacity > INT_MAX ? INT_MAX : capacity), 1);
        break;
    case LZXPRESS_SMB2_ALGORITHM_LZNT1:
        r = lzxpress_lznt1_compress(in, n, out, capacity);
        break;
    default:
        break;
    }
    return r > 0 ? size_t(r) : 0;
}

/*
 * Decodes the stream of n bytes into out, which has room for capacity bytes
 * and must receive exactly expected of them. Returns whether it did.
 * Requires: 0 < expected <= capacity.
 */
bool decode(uint16_t algorithm, const uint8_t *in, size_t n, uint8_t *out, size_t expected,
            size_t capacity) {
    ssize_t r = -1;
    switch (algorithm) {
    case LZXPRESS_SMB2_ALGORITHM_LZ77:
        r = lzxpress_decompress(in, n, out, capacity);
        break;
    case LZXPRESS_SMB2_ALGORITHM_LZ77_HUFFMAN:
        /* The format records no end: the decoder is told the exact size. */
        r = lzxpress_huffman_decompress(in, n, out, expected);
        break;
    case LZXPRESS_SMB2_ALGORITHM_LZ4:
        if (n > INT_MAX || expected > INT_MAX) return false;
        r = LZ4_decompress_safe(reinterpret_cast<const char *>(in), reinterpret_cast<char *>(out),
                                int(n), int(capacity > INT_MAX ? INT_MAX : capacity));
        break;
    case LZXPRESS_SMB2_ALGORITHM_LZNT1:
        r = lzxpress_lznt1_decompress(in, n, out, capacity);
        break;
    default:
        break;
    }
    return r >= 0 && size_t(r) == expected;
}

/* What the transform header says. */
struct header {
    bool chained;
    uint16_t algorithm;  /* unchained only */
    size_t offset;       /* unchained only: bytes after the header sent as they stand */
    size_t segment_size; /* OriginalCompressedSegmentSize */
    size_t original_size;
};

status read_header(const uint8_t *in, size_t in_size, size_t max_size, header *h) {
    SMB2_CHECK(in != nullptr || in_size == 0, LZXPRESS_SMB2_BAD_ARGUMENT);
    SMB2_CHECK(in_size >= SMB2_FORM_PROBE_SIZE, LZXPRESS_SMB2_TRUNCATED);
    SMB2_CHECK(load_le32(in + SMB2_PROTOCOL_ID_AT) == SMB2_PROTOCOL_ID,
               LZXPRESS_SMB2_BAD_PROTOCOL_ID);
    uint32_t flags = load_le16(in + SMB2_FLAGS_AT);
    SMB2_CHECK(flags == SMB2_FLAG_NONE || flags == SMB2_FLAG_CHAINED, LZXPRESS_SMB2_BAD_FLAGS);
    h->chained = flags == SMB2_FLAG_CHAINED;
    h->segment_size = load_le32(in + SMB2_SEGMENT_SIZE_AT);
    h->algorithm = uint16_t(load_le16(in + SMB2_ALGORITHM_AT));
    h->offset = 0;
    if (!h->chained) {
        SMB2_CHECK(in_size >= SMB2_UNCHAINED_HEADER, LZXPRESS_SMB2_TRUNCATED);
        h->offset = load_le32(in + SMB2_OFFSET_AT);
        SMB2_CHECK(h->offset <= in_size - SMB2_UNCHAINED_HEADER, LZXPRESS_SMB2_BAD_OFFSET);
    }
    /* Both terms are below 2^32: the sum is exact in 64 bits, and on a 32-bit
     * host an offset within the message keeps it below 2^33 before the test. */
    uint64_t original = uint64_t(h->offset) + h->segment_size;
    SMB2_CHECK(original <= max_size, LZXPRESS_SMB2_SIZE_ABOVE_MAXIMUM);
    h->original_size = size_t(original);
    return LZXPRESS_SMB2_OK;
}

/* Whether the connection may carry this payload algorithm. */
status check_algorithm(uint16_t algorithm, const uint16_t *algorithms, size_t count) {
    SMB2_CHECK(algorithm <= SMB2_LAST_ALGORITHM, LZXPRESS_SMB2_UNKNOWN_ALGORITHM);
    SMB2_CHECK(algorithm == LZXPRESS_SMB2_ALGORITHM_NONE || listed(algorithms, count, algorithm),
               LZXPRESS_SMB2_ALGORITHM_NOT_NEGOTIATED);
    return LZXPRESS_SMB2_OK;
}

status read_unchained(const uint8_t *in, size_t in_size, const header &h,
                      const uint16_t *algorithms, size_t count, uint8_t *out) {
    SMB2_CHECK(h.algorithm <= SMB2_LAST_ALGORITHM, LZXPRESS_SMB2_UNKNOWN_ALGORITHM);
    SMB2_CHECK(is_codec(h.algorithm), LZXPRESS_SMB2_ALGORITHM_NOT_UNCHAINED);
    SMB2_CHECK(listed(algorithms, count, h.algorithm), LZXPRESS_SMB2_ALGORITHM_NOT_NEGOTIATED);
    SMB2_CHECK(h.segment_size > 0, LZXPRESS_SMB2_EMPTY_PAYLOAD);
    const uint8_t *stream = in + SMB2_UNCHAINED_HEADER + h.offset;
    memcpy(out, in + SMB2_UNCHAINED_HEADER, h.offset);
    SMB2_CHECK(decode(h.algorithm, stream, size_t(in + in_size - stream), out + h.offset,
                      h.segment_size, h.segment_size),
               LZXPRESS_SMB2_CORRUPT_PAYLOAD);
    return LZXPRESS_SMB2_OK;
}

status read_chained(const uint8_t *in, size_t in_size, const header &h, const uint16_t *algorithms,
                    size_t count, uint8_t *out) {
    const uint8_t *in_next = in + SMB2_CHAINED_HEADER;
    const uint8_t *const in_end = in + in_size;
    uint8_t *out_next = out;
    uint8_t *const out_end = out + h.original_size;
    bool first = true;
    /* At least one payload: read_header saw the first one's flags. */
    do {
        SMB2_CHECK(size_t(in_end - in_next) >= SMB2_PAYLOAD_HEADER, LZXPRESS_SMB2_TRUNCATED);
        uint16_t algorithm = uint16_t(load_le16(in_next));
        uint32_t flags = load_le16(in_next + 2);
        size_t length = load_le32(in_next + 4);
        in_next += SMB2_PAYLOAD_HEADER;
        SMB2_CHECK(flags == (first ? SMB2_FLAG_CHAINED : SMB2_FLAG_NONE), LZXPRESS_SMB2_BAD_FLAGS);
        SMB2_CHECK(length <= size_t(in_end - in_next), LZXPRESS_SMB2_BAD_PAYLOAD_LENGTH);
        status s = check_algorithm(algorithm, algorithms, count);
        if (s != LZXPRESS_SMB2_OK) return s;
        const size_t out_left = size_t(out_end - out_next);
        size_t produced;
        if (algorithm == LZXPRESS_SMB2_ALGORITHM_NONE) {
            produced = length;
            SMB2_CHECK(produced > 0, LZXPRESS_SMB2_EMPTY_PAYLOAD);
            SMB2_CHECK(produced <= out_left, LZXPRESS_SMB2_SIZE_OVERFLOW);
            memcpy(out_next, in_next, produced);
        } else if (algorithm == LZXPRESS_SMB2_ALGORITHM_PATTERN_V1) {
            SMB2_CHECK(length == SMB2_PATTERN_DATA, LZXPRESS_SMB2_BAD_PATTERN);
            /* Reserved fields must be zero: a sender that sets them means
             * something this reader does not know. */
            SMB2_CHECK(in_next[1] == 0 && load_le16(in_next + 2) == 0, LZXPRESS_SMB2_BAD_PATTERN);
            produced = load_le32(in_next + 4);
            SMB2_CHECK(produced > 0, LZXPRESS_SMB2_EMPTY_PAYLOAD);
            SMB2_CHECK(produced <= out_left, LZXPRESS_SMB2_SIZE_OVERFLOW);
            memset(out_next, in_next[0], produced);
        } else {
            SMB2_CHECK(length >= SMB2_ORIGINAL_PAYLOAD_SIZE, LZXPRESS_SMB2_BAD_PAYLOAD_LENGTH);
            produced = load_le32(in_next);
            SMB2_CHECK(produced > 0, LZXPRESS_SMB2_EMPTY_PAYLOAD);
            SMB2_CHECK(produced <= out_left, LZXPRESS_SMB2_SIZE_OVERFLOW);
            /* The rest of the stated output as capacity: a stream longer than
             * its stated size decodes past it and is caught, and still never
             * writes beyond the stated original size. */
            SMB2_CHECK(decode(algorithm, in_next + SMB2_ORIGINAL_PAYLOAD_SIZE,
                              length - SMB2_ORIGINAL_PAYLOAD_SIZE, out_next, produced, out_left),
                       LZXPRESS_SMB2_CORRUPT_PAYLOAD);
        }
        in_next += length;
        out_next += produced;
        first = false;
    } while (in_next != in_end);
    SMB2_CHECK(out_next == out_end, LZXPRESS_SMB2_SIZE_SHORT);
    return LZXPRESS_SMB2_OK;
}

/* --- builder ------------------------------------------------------------ */

/* The output cursor of the builder. Every write is within capacity: the
 * callers test room() first. */
struct writer {
    uint8_t *next;
    uint8_t *end;
    size_t room() const { return size_t(end - next); }
};

void put_payload_header(writer &w, uint16_t algorithm, uint16_t flags, size_t length) {
    store_le16(w.next, algorithm);
    store_le16(w.next + 2, flags);
    store_le32(w.next + 4, uint32_t(length));
    w.next += SMB2_PAYLOAD_HEADER;
}

/*
 * Run scans. A sparse file's zeros make them a large part of the chained
 * builder's work (48 KiB a message in the benchmark's sparse 64 KiB READ
 * responses), so past its first bytes a run grows by blocks compared with
 * memcmp against the part already known to be the run, the C library's
 * widest compare: a block doubles while it fits the known part and halves
 * after a block that holds another byte (or runs past the end). Fewer than
 * RUN_BLOCK bytes of the run are left when the halving ends, and those are
 * compared one by one. A word-at-a-time scan cost 3 to 9 % of the chained
 * build of those messages; this one about 1 %.
 */
constexpr size_t RUN_BLOCK = 16;

/* The length of the run of in[0] at the front of n bytes. */
size_t front_run(const uint8_t *in, size_t n) {
    if (n == 0) return 0;
    size_t run = 1;
    while (run < n && run < RUN_BLOCK && in[run] == in[0]) run++;
    if (run == RUN_BLOCK) {
        for (size_t block = RUN_BLOCK; block >= RUN_BLOCK; block /= 2) {
            /* block <= run: the block is compared with the run's first bytes. */
            while (block <= n - run && memcmp(in + run, in, block) == 0) {
                run += block;
                if (2 * block <= run) block *= 2;
            }
        }
        while (run < n && in[run] == in[0]) run++;
    }
    return run;
}

/* The length of the run of in[n - 1] at the back of n bytes, the same way
 * from the end. */
size_t back_run(const uint8_t *in, size_t n) {
    if (n == 0) return 0;
    const uint8_t value = in[n - 1];
    size_t run = 1;
    while (run < n && run < RUN_BLOCK && in[n - 1 - run] == value) run++;
    if (run == RUN_BLOCK) {
        for (size_t block = RUN_BLOCK; block >= RUN_BLOCK; block /= 2) {
            while (block <= n - run && memcmp(in + n - run - block, in + n - run, block) == 0) {
                run += block;
                if (2 * block <= run) block *= 2;
            }
        }
        while (run < n && in[n - 1 - run] == value) run++;
    }
    return run;
}

/* The parts of a chained body: a lead-in that goes as it stands, the front
 * run, the middle, the back run. */
struct cuts {
    size_t lead;
    size_t front;
    size_t back;
};

/*
 * Where the runs are. The front run may start up to SMB2_MAX_LEAD_IN bytes
 * into the body: a READ response's data, where a sparse file's zeros are,
 * follows 16 bytes of READ fields after the 64-byte header, a WRITE
 * request's 48. Candidates are the starts of the runs in that lead-in, so
 * each byte is scanned once.
 */
cuts find_runs(const uint8_t *body, size_t n, bool pattern, size_t min_run) {
    cuts c{0, 0, 0};
    if (!pattern) return c;
    for (size_t at = 0; at < n && at <= SMB2_MAX_LEAD_IN;) {
        const size_t run = front_run(body + at, n - at);
        if (run >= min_run) {
            c.lead = at;
            c.front = run;
            break;
        }
        at += run;
    }
    const size_t rest = c.lead + c.front;
    if (rest == n) return c;
    c.back = back_run(body + rest, n - rest);
    if (c.back < min_run) c.back = 0;
    return c;
}

bool put_pattern(writer &w, uint16_t flags, uint8_t value, size_t repetitions) {
    if (w.room() < SMB2_PATTERN_PAYLOAD) return false;
    put_payload_header(w, LZXPRESS_SMB2_ALGORITHM_PATTERN_V1, flags, SMB2_PATTERN_DATA);
    w.next[0] = value;
    w.next[1] = 0;
    store_le16(w.next + 2, 0);
    store_le32(w.next + 4, uint32_t(repetitions));
    w.next += SMB2_PATTERN_DATA;
    return true;
}

bool put_none(writer &w, uint16_t flags, const uint8_t *in, size_t n) {
    if (w.room() < SMB2_PAYLOAD_HEADER || w.room() - SMB2_PAYLOAD_HEADER < n) return false;
    put_payload_header(w, LZXPRESS_SMB2_ALGORITHM_NONE, flags, n);
    memcpy(w.next, in, n);
    w.next += n;
    return true;
}

/*
 * The middle as one codec payload, when its stream is shorter than the NONE
 * payload it replaces (a codec payload's header is 4 bytes longer). Returns
 * false, having written nothing, otherwise.
 */
bool put_codec(writer &w, uint16_t flags, uint16_t algorithm, const uint8_t *in, size_t n,
               void *mem) {
    if (w.room() <= SMB2_CODEC_PAYLOAD_HEADER || n <= SMB2_ORIGINAL_PAYLOAD_SIZE + 1) return false;
    size_t capacity = w.room() - SMB2_CODEC_PAYLOAD_HEADER;
    if (capacity > n - SMB2_ORIGINAL_PAYLOAD_SIZE - 1) capacity = n - SMB2_ORIGINAL_PAYLOAD_SIZE - 1;
    size_t stream = encode(algorithm, in, n, w.next + SMB2_CODEC_PAYLOAD_HEADER, capacity, mem);
    if (stream == 0) return false;
    put_payload_header(w, algorithm, flags, SMB2_ORIGINAL_PAYLOAD_SIZE + stream);
    store_le32(w.next, uint32_t(n));
    w.next += SMB2_ORIGINAL_PAYLOAD_SIZE + stream;
    return true;
}

/* The chained transform. Returns false when it does not fit in w. */
bool build_chained(writer &w, const uint8_t *message, size_t message_size, size_t offset,
                   uint16_t algorithm, bool pattern, size_t min_run, void *mem) {
    if (w.room() < SMB2_CHAINED_HEADER) return false;
    store_le32(w.next, SMB2_PROTOCOL_ID);
    store_le32(w.next + 4, uint32_t(message_size));
    w.next += SMB2_CHAINED_HEADER;

    const uint8_t *body = message + offset;
    const size_t body_size = message_size - offset;
    const cuts c = find_runs(body, body_size, pattern, min_run);
    /* What goes first as it stands: the offset bytes and the lead-in. */
    const size_t head = offset + c.lead;
    const uint8_t *middle = body + c.lead + c.front;
    const size_t middle_size = body_size - c.lead - c.front - c.back;
    uint16_t flags = SMB2_FLAG_CHAINED;

    /* The head and an incompressible middle right behind it share one NONE
     * payload; so the middle is tried first, after room for the head's
     * payload. (A lead-in comes only with a front run.) */
    if (head > 0 && c.front == 0 && middle_size > 0) {
        writer probe = w;
        if (probe.room() < SMB2_PAYLOAD_HEADER + head) return false;
        probe.next += SMB2_PAYLOAD_HEADER + head;
        if (algorithm != 0 && put_codec(probe, SMB2_FLAG_NONE, algorithm, middle, middle_size, mem)) {
            /* The stream is in place: put the NONE payload before it. */
            put_payload_header(w, LZXPRESS_SMB2_ALGORITHM_NONE, flags, head);
            memcpy(w.next, message, head);
            w = probe;
        } else if (!put_none(w, flags, message, head + middle_size)) {
            return false;
        }
        flags = SMB2_FLAG_NONE;
    } else {
        if (head > 0) {
            if (!put_none(w, flags, message, head)) return false;
            flags = SMB2_FLAG_NONE;
        }
        if (c.front > 0) {
            if (!put_pattern(w, flags, body[c.lead], c.front)) return false;
            flags = SMB2_FLAG_NONE;
        }
        if (middle_size > 0) {
            if (algorithm == 0 || !put_codec(w, flags, algorithm, middle, middle_size, mem))
                if (!put_none(w, flags, middle, middle_size)) return false;
            flags = SMB2_FLAG_NONE;
        }
    }
    if (c.back > 0 && !put_pattern(w, flags, body[body_size - 1], c.back)) return false;
    return true;
}

/* The unchained transform. Returns false when it does not fit in w. */
bool build_unchained(writer &w, const uint8_t *message, size_t message_size, size_t offset,
                     uint16_t algorithm, void *mem) {
    const size_t body_size = message_size - offset;
    if (algorithm == 0 || body_size == 0) return false;
    if (w.room() < SMB2_UNCHAINED_HEADER + offset) return false;
    uint8_t *stream_at = w.next + SMB2_UNCHAINED_HEADER + offset;
    size_t stream = encode(algorithm, message + offset, body_size, stream_at,
                           size_t(w.end - stream_at), mem);
    if (stream == 0) return false;
    store_le32(w.next, SMB2_PROTOCOL_ID);
    store_le32(w.next + SMB2_SEGMENT_SIZE_AT, uint32_t(body_size));
    store_le16(w.next + SMB2_ALGORITHM_AT, algorithm);
    store_le16(w.next + SMB2_FLAGS_AT, SMB2_FLAG_NONE);
    store_le32(w.next + SMB2_OFFSET_AT, uint32_t(offset));
    memcpy(w.next + SMB2_UNCHAINED_HEADER, message, offset);
    w.next = stream_at + stream;
    return true;
}

} // namespace

extern "C" {

const char *lzxpress_smb2_status_string(lzxpress_smb2_status s) {
    switch (s) {
    case LZXPRESS_SMB2_OK: return "success";
    case LZXPRESS_SMB2_NOT_COMPRESSED: return "compression does not make the message smaller";
    case LZXPRESS_SMB2_BAD_ARGUMENT: return "invalid argument";
    case LZXPRESS_SMB2_WORKMEM_TOO_SMALL: return "working memory too small";
    case LZXPRESS_SMB2_OUTPUT_TOO_SMALL: return "output buffer too small";
    case LZXPRESS_SMB2_TRUNCATED: return "message ends inside a header";
    case LZXPRESS_SMB2_BAD_PROTOCOL_ID: return "not a compression transform header";
    case LZXPRESS_SMB2_BAD_FLAGS: return "invalid flags";
    case LZXPRESS_SMB2_UNKNOWN_ALGORITHM: return "unknown compression algorithm";
    case LZXPRESS_SMB2_ALGORITHM_NOT_NEGOTIATED: return "compression algorithm not negotiated";
    case LZXPRESS_SMB2_ALGORITHM_NOT_UNCHAINED:
        return "algorithm not allowed in an unchained header";
    case LZXPRESS_SMB2_SIZE_ABOVE_MAXIMUM: return "original size above the maximum";
    case LZXPRESS_SMB2_BAD_OFFSET: return "offset beyond the end of the message";
    case LZXPRESS_SMB2_BAD_PAYLOAD_LENGTH: return "invalid payload length";
    case LZXPRESS_SMB2_BAD_PATTERN: return "invalid Pattern_V1 payload";
    case LZXPRESS_SMB2_EMPTY_PAYLOAD: return "empty payload";
    case LZXPRESS_SMB2_SIZE_OVERFLOW: return "payloads larger than the stated size";
    case LZXPRESS_SMB2_SIZE_SHORT: return "payloads smaller than the stated size";
    case LZXPRESS_SMB2_CORRUPT_PAYLOAD: return "corrupt compressed payload";
    }
    return "unknown status";
}

size_t lzxpress_smb2_compress_bound(size_t message_size) { return message_size; }

size_t lzxpress_smb2_compress_workmem_size(void) {
    size_t lz4 = lz4_state_size();
    size_t huffman = sizeof(lzxhuff_compressor_mem);
    return (lz4 > huffman ? lz4 : huffman) + WORKMEM_ALIGN - 1;
}

lzxpress_smb2_status lzxpress_smb2_compress(const uint8_t *message, size_t message_size,
                                            const uint16_t *algorithms, size_t algorithm_count,
                                            int chained, size_t offset, uint8_t *output,
                                            size_t output_capacity, size_t *output_size,
                                            void *workmem, size_t workmem_size) {
    return smb2_compress_min_run(message, message_size, algorithms, algorithm_count, chained,
                                 offset, output, output_capacity, output_size, workmem,
                                 workmem_size, 0);
}

} // extern "C"

lzxpress_smb2_status smb2_compress_min_run(const uint8_t *message, size_t message_size,
                                           const uint16_t *algorithms, size_t algorithm_count,
                                           int chained, size_t offset, uint8_t *output,
                                           size_t output_capacity, size_t *output_size,
                                           void *workmem, size_t workmem_size, size_t min_run) {
    if (output_size == nullptr) return LZXPRESS_SMB2_BAD_ARGUMENT;
    *output_size = 0;
    SMB2_CHECK((message != nullptr || message_size == 0) &&
                   (algorithms != nullptr || algorithm_count == 0) &&
                   (output != nullptr || output_capacity == 0) && offset <= message_size &&
                   uint64_t(message_size) <= UINT32_MAX,
               LZXPRESS_SMB2_BAD_ARGUMENT);
    uint16_t algorithm = 0; /* the preferred codec; 0 (NONE) for none */
    bool pattern = false;
    for (size_t i = 0; i < algorithm_count; i++) {
        SMB2_CHECK(algorithms[i] <= SMB2_LAST_ALGORITHM, LZXPRESS_SMB2_BAD_ARGUMENT);
        if (algorithm == 0 && is_codec(algorithms[i]))
            algorithm = algorithms[i];
        pattern |= algorithms[i] == LZXPRESS_SMB2_ALGORITHM_PATTERN_V1;
    }
    SMB2_CHECK(workmem_size >= lzxpress_smb2_compress_workmem_size() && workmem != nullptr,
               LZXPRESS_SMB2_WORKMEM_TOO_SMALL);
    /* Only a transform shorter than the message is written. */
    size_t limit = output_capacity < message_size ? output_capacity : message_size - (message_size > 0);
    writer w{output, output + limit};
    void *mem = align_workmem(workmem);
    if (min_run == 0) min_run = smb2_min_pattern_run(algorithm);
    bool built = chained ? build_chained(w, message, message_size, offset, algorithm, pattern,
                                         min_run, mem)
                         : build_unchained(w, message, message_size, offset, algorithm, mem);
    if (!built) return LZXPRESS_SMB2_NOT_COMPRESSED;
    *output_size = size_t(w.next - output);
    return LZXPRESS_SMB2_OK;
}

extern "C" {

lzxpress_smb2_status lzxpress_smb2_decompressed_size(const uint8_t *message, size_t message_size,
                                                     size_t max_size, size_t *original_size) {
    if (original_size == nullptr) return LZXPRESS_SMB2_BAD_ARGUMENT;
    *original_size = 0;
    header h;
    status s = read_header(message, message_size, max_size, &h);
    if (s == LZXPRESS_SMB2_OK) *original_size = h.original_size;
    return s;
}

lzxpress_smb2_status lzxpress_smb2_decompress(const uint8_t *message, size_t message_size,
                                              const uint16_t *algorithms, size_t algorithm_count,
                                              size_t max_size, uint8_t *output,
                                              size_t output_capacity, size_t *output_size) {
    if (output_size == nullptr) return LZXPRESS_SMB2_BAD_ARGUMENT;
    *output_size = 0;
    SMB2_CHECK((algorithms != nullptr || algorithm_count == 0) &&
                   (output != nullptr || output_capacity == 0),
               LZXPRESS_SMB2_BAD_ARGUMENT);
    header h;
    status s = read_header(message, message_size, max_size, &h);
    if (s != LZXPRESS_SMB2_OK) return s;
    SMB2_CHECK(h.original_size <= output_capacity, LZXPRESS_SMB2_OUTPUT_TOO_SMALL);
    s = h.chained ? read_chained(message, message_size, h, algorithms, algorithm_count, output)
                  : read_unchained(message, message_size, h, algorithms, algorithm_count, output);
    if (s == LZXPRESS_SMB2_OK) *output_size = h.original_size;
    return s;
}

} // extern "C"
