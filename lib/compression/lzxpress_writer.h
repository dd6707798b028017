/*
 * The plain stream writer every plain compressor writes through: the default
 * compressor (lzxpress_compress.cpp) and the compressors of the levels
 * (lzxpress_compress_greedy.cpp, _lazy.cpp, _optimal.cpp). It lays out what
 * a parse decides, so the layout rules live in one place:
 *
 * - Four bytes are reserved for each flag word before its group's items and
 *   the word is written there once the group is complete; the bits of the
 *   last group that belong to no item are 1. A group of exactly 32 items
 *   reserves the next flag word even at the end of the input, which then
 *   ends the stream as FF FF FF FF.
 * - Each match uses the shortest length form: code, nibble, extra byte,
 *   16-bit length (the 32-bit form is never written). Nibbles are paired: a
 *   code-7 match either fills the high half of the nibble byte the previous
 *   one opened, or opens a new byte right after its match field.
 * - Every item's bytes (and each flag word) are checked against the
 *   capacity before they are written, in the order the stream is laid out.
 *   The bytes written never depend on the capacity, so a capacity equal to
 *   the stream's length succeeds and one byte less fails.
 *
 * No item is longer than the input it covers and each 32 items add a flag
 * word, so a stream of n input bytes takes at most LZXPRESS_COMPRESS_BOUND(n).
 * Each function returns false when the output is full; the stream is then
 * unusable and the caller returns -1.
 */
#ifndef LZXPRESS_WRITER_H
#define LZXPRESS_WRITER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include "codec_common.h"
#include "lzxpress_internal.h"

constexpr size_t LZXPRESS_FLAG_WORD_BYTES = 4;

struct plain_writer {
    uint8_t *out;
    size_t capacity;
    size_t pos;        /* the next byte to write */
    size_t flag_pos;   /* where the open group's flag word goes */
    size_t nibble_pos; /* the nibble byte with a free high half, or NO_NIBBLE */
    unsigned items;    /* items of the open group, 0..31 */
    uint32_t flag_bits;
};

constexpr size_t LZXPRESS_NO_NIBBLE = ~size_t(0);

static_assert(LZXPRESS_MAX_MATCH - LZXPRESS_MIN_MATCH <= 0xFFFF,
              "the longest match the writer takes fits the 16-bit length");

/* Starts a stream by reserving its first flag word. */
static inline bool writer_start(plain_writer *w, uint8_t *out, size_t capacity) {
    *w = {out, capacity, LZXPRESS_FLAG_WORD_BYTES, 0, LZXPRESS_NO_NIBBLE, 0, 0};
    if (capacity < LZXPRESS_FLAG_WORD_BYTES) return false;
    store_le32(out, 0);
    return true;
}

/* Ends a complete group: its flag word goes in place and the next is reserved. */
static inline bool writer_end_group(plain_writer *w) {
    store_le32(w->out + w->flag_pos, w->flag_bits);
    if (w->capacity - w->pos < LZXPRESS_FLAG_WORD_BYTES) return false;
    w->flag_pos = w->pos;
    w->pos += LZXPRESS_FLAG_WORD_BYTES;
    w->items = 0;
    return true;
}

static inline bool writer_close_item(plain_writer *w, uint32_t is_match) {
    w->flag_bits = w->flag_bits << 1 | is_match;
    if (++w->items == LZXPRESS_GROUP_ITEMS) return writer_end_group(w);
    return true;
}

static inline bool writer_literal(plain_writer *w, uint8_t byte) {
    if (w->pos >= w->capacity) return false;
    w->out[w->pos++] = byte;
    return writer_close_item(w, 0);
}

/* n literals, a group's worth at a time. */
static inline bool writer_literals(plain_writer *w, const uint8_t *src, size_t n) {
    while (n != 0) {
        const size_t room = LZXPRESS_GROUP_ITEMS - w->items;
        const size_t take = n < room ? n : room;
        if (w->capacity - w->pos < take) return false;
        memcpy(w->out + w->pos, src, take);
        w->pos += take;
        src += take;
        n -= take;
        /* 64 bits, as a whole group's worth shifts by 32. */
        w->flag_bits = uint32_t(uint64_t(w->flag_bits) << take);
        w->items += unsigned(take);
        if (w->items == LZXPRESS_GROUP_ITEMS && !writer_end_group(w)) return false;
    }
    return true;
}

/*
 * The same for the short run before a match, where most runs are a few
 * bytes: with 16 bytes readable at src and 16 of room, a run that ends no
 * group is one fixed 16-byte move (the bytes past the run are scratch that
 * later items overwrite or that lie past the stream's end), without a loop
 * or a call whose branches follow the run's length. readable: the bytes
 * readable at src, at least n.
 */
constexpr size_t LITERAL_MOVE = 16;

static inline bool writer_literal_run(plain_writer *w, const uint8_t *src, size_t n,
                                      size_t readable) {
    if (LIKELY(n < LITERAL_MOVE && w->items + n < LZXPRESS_GROUP_ITEMS &&
               readable >= LITERAL_MOVE && w->capacity - w->pos >= LITERAL_MOVE)) {
        memcpy(w->out + w->pos, src, LITERAL_MOVE);
        w->pos += n;
        w->flag_bits <<= n;
        w->items += unsigned(n);
        return true;
    }
    return writer_literals(w, src, n);
}

/* The bytes a match of length takes: its field, a nibble byte when it opens
 * one, an extra byte from 25 and a 16-bit length from 280. */
static inline size_t writer_match_bytes(const plain_writer *w, size_t length) {
    if (length < LZXPRESS_NIBBLE_BASE) return 2;
    return 2 + (w->nibble_pos == LZXPRESS_NO_NIBBLE) + (length >= LZXPRESS_EXTRA_BASE) +
           2 * (length >= LZXPRESS_WIDE_BASE);
}

/* Writes a match's bytes at pos, whose room the caller has checked; returns
 * the position after them. Requires: as writer_match. */
static inline size_t writer_put_match(plain_writer *w, size_t pos, size_t distance,
                                      size_t length) {
    uint8_t *const out = w->out;
    const uint32_t field = uint32_t(distance - 1) << LZXPRESS_DISTANCE_SHIFT;
    if (LIKELY(length < LZXPRESS_NIBBLE_BASE)) {
        store_le16(out + pos, field | uint32_t(length - LZXPRESS_MIN_MATCH));
        return pos + 2;
    }
    store_le16(out + pos, field | LZXPRESS_LONG_CODE);
    const size_t nibble_length = length - LZXPRESS_NIBBLE_BASE;
    const uint8_t nibble =
        nibble_length < LZXPRESS_LONG_NIBBLE ? uint8_t(nibble_length) : LZXPRESS_LONG_NIBBLE;
    if (w->nibble_pos != LZXPRESS_NO_NIBBLE) {
        out[w->nibble_pos] |= uint8_t(nibble << 4);
        w->nibble_pos = LZXPRESS_NO_NIBBLE;
        pos += 2;
    } else {
        w->nibble_pos = pos + 2;
        out[pos + 2] = nibble;
        pos += 3;
    }
    if (length >= LZXPRESS_EXTRA_BASE) {
        const size_t extra_length = length - LZXPRESS_EXTRA_BASE;
        out[pos++] = extra_length < LZXPRESS_LONG_EXTRA ? uint8_t(extra_length) : LZXPRESS_LONG_EXTRA;
        if (length >= LZXPRESS_WIDE_BASE) {
            store_le16(out + pos, uint32_t(length - LZXPRESS_MIN_MATCH));
            pos += 2;
        }
    }
    return pos;
}

/* Requires: 1 <= distance <= LZXPRESS_MAX_DISTANCE, 3 <= length <= LZXPRESS_MAX_MATCH. */
static inline bool writer_match(plain_writer *w, size_t distance, size_t length) {
    if (w->capacity - w->pos < writer_match_bytes(w, length)) return false;
    w->pos = writer_put_match(w, w->pos, distance, length);
    return writer_close_item(w, 1);
}

/*
 * A short literal run and the match after it, for a compressor's hot loop.
 * With room for the longest such step, nothing in it can fail, so it is
 * written without a check per byte and without a branch on where its group
 * ends: the run is two 16-byte moves, the second one 4 bytes on from where
 * the group ends within the run, if it does (otherwise it rewrites bytes
 * past the run, which the match overwrites or which lie past the stream);
 * the flag word of the open group is stored either way (until the group is
 * complete the word is rewritten later), and where the next one goes is a
 * select. Anything else goes through writer_literal_run and writer_match.
 * The bytes are the same either way. readable: the bytes readable at src, at
 * least n. Requires: as writer_match.
 */
constexpr size_t WRITER_STEP_ROOM = 2 * LITERAL_MOVE + LZXPRESS_FLAG_WORD_BYTES;
constexpr size_t WRITER_STEP_READABLE = 2 * LITERAL_MOVE;

static inline bool writer_run_and_match(plain_writer *w, const uint8_t *src, size_t n,
                                        size_t readable, size_t distance, size_t length) {
    if (UNLIKELY(n >= LITERAL_MOVE || readable < WRITER_STEP_READABLE ||
                 w->capacity - w->pos < WRITER_STEP_ROOM))
        return writer_literal_run(w, src, n, readable) && writer_match(w, distance, length);
    uint8_t *const out = w->out;
    size_t pos = w->pos;
    /* The run: k literals close the open group when it has room for no
     * more than n; the group's flag word then goes in place, with k zero
     * bits shifted in, and the next one after them. */
    const size_t room = LZXPRESS_GROUP_ITEMS - w->items; /* 1..32 */
    const bool run_ends_group = n >= room;
    const size_t k = run_ends_group ? room : n;
    const size_t gap = run_ends_group ? LZXPRESS_FLAG_WORD_BYTES : 0;
    memcpy(out + pos, src, LITERAL_MOVE);
    memcpy(out + pos + k + gap, src + k, LITERAL_MOVE);
    store_le32(out + w->flag_pos, uint32_t(uint64_t(w->flag_bits) << k));
    w->flag_pos = run_ends_group ? pos + k : w->flag_pos;
    pos += n + gap;
    const unsigned items = unsigned(w->items + n + 1 - (run_ends_group ? LZXPRESS_GROUP_ITEMS : 0));
    /* The bits of older items shift out of the 32; 64 bits, as a shift can be 32. */
    uint32_t flag_bits = uint32_t(uint64_t(w->flag_bits) << (n + 1)) | 1;

    pos = writer_put_match(w, pos, distance, length);
    /* The match closes the group: its word, and the next one after the match. */
    const bool match_ends_group = items == LZXPRESS_GROUP_ITEMS;
    store_le32(out + w->flag_pos, flag_bits);
    w->flag_pos = match_ends_group ? pos : w->flag_pos;
    pos += match_ends_group ? LZXPRESS_FLAG_WORD_BYTES : 0;
    w->items = match_ends_group ? 0 : items;
    w->flag_bits = flag_bits;
    w->pos = pos;
    return true;
}

/* Writes the last flag word; the stream's length. */
static inline ssize_t writer_finish(plain_writer *w) {
    /* The first item of the group goes to bit 31; bits of no item are 1. */
    const unsigned items = w->items;
    const uint32_t last_flags =
        items == 0 ? 0xFFFFFFFFu
                   : w->flag_bits << (LZXPRESS_GROUP_ITEMS - items) | 0xFFFFFFFFu >> items;
    store_le32(w->out + w->flag_pos, last_flags);
    return ssize_t(w->pos);
}

#endif
