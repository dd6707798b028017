/*
 * Plain LZ77 ("lzxpress plain") compression.
 *
 * The output is fixed byte for byte by the choices below, so every one of
 * them is part of the format this library writes, not a tuning knob:
 *
 * - Matches are found through a table of 4096 input positions indexed by a
 *   12-bit hash of the next three bytes. The five entries from the hash on
 *   (wrapping at 4095) are its bucket. Probing walks them in order and stops
 *   at the first empty one; entries more than 8192 bytes back are skipped;
 *   once the best length exceeds 1000, a candidate whose byte at best
 *   length - 1 differs is skipped without a full comparison (it could not
 *   be longer anyway). A longer match replaces the best, an equal one never.
 * - After the probes the position goes into the bucket's first empty entry,
 *   or over the entry farthest back (the earliest of equals). Probing stops
 *   exactly at that first empty entry, so one walk serves both. Only the
 *   positions where an item starts with three bytes left are entered.
 * - The parse is greedy: a match of 3 or more bytes is taken at once.
 *   Lengths stop at 65538, the 16-bit form's largest.
 * - The stream is laid out by the writer all plain compressors share
 *   (lzxpress_writer.h): shortest length forms, paired nibbles, flag words
 *   reserved before their groups, every byte checked against the capacity
 *   just before it is written, so a capacity equal to the stream's length
 *   succeeds and one byte less fails.
 *
 * lzxpress_compress keeps its position table on the stack; level 0 of
 * lzxpress_compress_level runs the same code with the table in the caller's
 * working memory.
 *
 * Time goes into the five probes per position. Matches are compared 8 bytes
 * at a time, the first difference found by counting zero bits. The probes
 * rank every candidate that differs within its first 7 bytes (most of them)
 * without a branch, through one key of length and probe order whose
 * largest value wins; the distance limit is a mask, and the entry to
 * replace is one minimum of position and probe. Branches there depend on
 * the data and mispredict, even a single distance test. Only a candidate
 * agreeing on 7 bytes sends the bucket through the full, sequential
 * comparison, about one search in ten on text. There a candidate must
 * agree on the 8 bytes ending at the best length's byte before it is
 * compared in full: one that does not is at most as long as the best and
 * could not win, so the output is unchanged; this also covers the one-byte
 * test above 1000.
 *
 * The choice between literal and match stays a branch: made without one,
 * the next position waits for the whole search instead of being guessed,
 * which is slower. On data that yields only literals the probes are the
 * whole cost; on text, the time goes into the search that decides the
 * next position (docs/history.md, "Speed of the plain codec").
 */
#include "codec_common.h"
#include "lzxpress.h"
#include "lzxpress_internal.h"
#include "lzxpress_strategies.h"
#include "lzxpress_writer.h"

namespace {

/* Entries probed per position, from the hash on. */
constexpr unsigned BUCKET_PROBES = 5;

/* An empty table entry: 0xFFFFFFFF, not below any position of a 4 GiB input.
 * Entries hold 32-bit positions; past 4 GiB they wrap and look far more than
 * 8192 bytes back, so they are skipped and every match found stays valid. */
constexpr uint32_t EMPTY_ENTRY = 0xFFFFFFFFu;
constexpr int EMPTY_FILL = 0xFF;

/* The most equal bytes capped_difference tells apart from more. */
constexpr size_t CAPPED_LENGTH = sizeof(uint64_t) - 1;

/* Equal leading bytes of two 8-byte loads, given their xor: 0..6 exactly,
 * 7 for "7 or 8". A bit set in the last byte spares a branch for diff == 0. */
inline size_t capped_difference(uint64_t diff) {
    return first_difference(diff | uint64_t(1) << 63);
}

/* A probe's rank: length above, 7 - probe below (see find_match). */
constexpr unsigned PROBE_BITS = 3;
constexpr size_t PROBE_MASK = (size_t(1) << PROBE_BITS) - 1;
static_assert(BUCKET_PROBES <= PROBE_MASK + 1, "the probe fits below the length");

struct match {
    size_t length; /* 0 when none */
    size_t distance;
};

/*
 * The longest match at input + pos among count candidates, taken in probe
 * order: the first of equal lengths wins.
 * Requires: max_length >= 3 bytes readable at input + pos.
 */
match longest_match(const uint8_t *input, size_t pos, const uint32_t *cands, unsigned count,
                    size_t max_length) {
    const uint8_t *const cur = input + pos;
    size_t best_length = LZXPRESS_MIN_MATCH - 1, best = pos;
    for (unsigned i = 0; i < count && best_length < max_length; i++) {
        if (pos - cands[i] > LZXPRESS_MAX_DISTANCE) continue;
        const uint8_t *const cand = input + cands[i];
        /* To be longer, a candidate must agree on byte best_length too: the
         * 8 bytes ending there reject most without a full comparison. */
        if (best_length >= CAPPED_LENGTH &&
            load_le64(cand + best_length - CAPPED_LENGTH) != load_le64(cur + best_length - CAPPED_LENGTH))
            continue;
        const size_t length = match_length(cand, cur, max_length);
        if (length > best_length) {
            best_length = length;
            best = cands[i];
        }
    }
    if (best == pos) return {0, 0};
    return {best_length, pos - best};
}

/*
 * Searches the bucket of the bytes at input + pos for the longest match of at
 * most max_length bytes, then enters pos into the bucket.
 * Requires: max_length >= 3 bytes readable at input + pos.
 */
inline match find_match(uint32_t *table, const uint8_t *input, size_t pos, size_t max_length) {
    const uint8_t *const cur = input + pos;
    const uint32_t hash = lzxpress_hash(cur);
    /* Buckets are read through one pointer, so that no probe masks its
     * index; the few that wrap past the table's end are copied first. */
    const uint32_t *bucket = table + hash;
    uint32_t wrapped[BUCKET_PROBES];
    if (UNLIKELY(hash > LZXPRESS_HASH_SIZE - BUCKET_PROBES)) {
        for (unsigned k = 0; k < BUCKET_PROBES; k++)
            wrapped[k] = table[(hash + k) & (LZXPRESS_HASH_SIZE - 1)];
        bucket = wrapped;
    }
    /* The entry to replace is the one farthest back: entries differ, so it
     * is the smallest, and its probe rides below it in one value. */
    unsigned count = 0;
    uint64_t victim_key = ~uint64_t(0);
    /* Most candidates differ within their first 7 bytes. Their lengths are
     * settled here without a branch, which the data cannot predict: the key
     * length * 8 + 7 - k ranks a longer length first and, among equal ones,
     * the earlier probe, so the largest key is the winner; far candidates
     * get key 0. The start key, of length 2 and probe 0, lets only matches
     * of 3 or more bytes win. A length below 7 loses to any of 7 or more, so
     * the first candidate that agrees on 7 bytes is where the full
     * comparison starts. */
    const bool wide = max_length >= sizeof(uint64_t);
    const uint64_t head = wide ? load_le64(cur) : 0;
    size_t best_key = (LZXPRESS_MIN_MATCH - 1) << PROBE_BITS | PROBE_MASK;

    for (unsigned k = 0; k < BUCKET_PROBES; k++) {
        const size_t cand = bucket[k];
        if (cand >= pos) {
            victim_key = k;
            break;
        }
        count++;
        const uint64_t age = uint64_t(cand) << PROBE_BITS | k;
        victim_key = age < victim_key ? age : victim_key;
        const size_t distance = pos - cand;
        if (LIKELY(wide)) {
            const size_t key =
                (capped_difference(load_le64(input + cand) ^ head) << PROBE_BITS | PROBE_MASK) ^ k;
            /* A mask, not a choice: compilers turn the choice into a branch. */
            const size_t near_key = key & (size_t(0) - (distance <= LZXPRESS_MAX_DISTANCE));
            best_key = near_key > best_key ? near_key : best_key;
        }
    }

    const size_t best_length = best_key >> PROBE_BITS;
    const unsigned best = unsigned(PROBE_MASK - (best_key & PROBE_MASK));
    match found = {0, 0};
    if (LIKELY(wide && best_length < CAPPED_LENGTH)) {
        if (best_length >= LZXPRESS_MIN_MATCH) found = {best_length, pos - bucket[best]};
    } else {
        /* Near the end of the input, or a candidate of 7 bytes or more. */
        const unsigned first = wide ? best : 0;
        found = longest_match(input, pos, bucket + first, count - first, max_length);
    }
    /* Last, as the bucket may be the table itself. */
    table[(hash + (victim_key & PROBE_MASK)) & (LZXPRESS_HASH_SIZE - 1)] = uint32_t(pos);
    return found;
}

} // namespace

/* The default compressor with its position table at table. */
ssize_t lzxpress_compress_default(uint32_t *table, const uint8_t *input, size_t input_size,
                                  uint8_t *output, size_t output_capacity) {
    if (input_size == 0) return 0;
    if (input == nullptr || output == nullptr) return -1;
    plain_writer w;
    if (!writer_start(&w, output, output_capacity)) return -1;
    memset(table, EMPTY_FILL, LZXPRESS_HASH_SIZE * sizeof(uint32_t));
    static_assert(EMPTY_ENTRY == 0xFFFFFFFFu && EMPTY_FILL == 0xFF,
                  "filling bytes empties entries");

    size_t in_pos = 0;
    while (in_pos < input_size) {
        const size_t left = input_size - in_pos;
        match m = {0, 0};
        if (left >= LZXPRESS_MIN_MATCH)
            m = find_match(table, input, in_pos,
                           left < LZXPRESS_MAX_MATCH ? left : LZXPRESS_MAX_MATCH);
        if (m.length == 0) {
            if (!writer_literal(&w, input[in_pos++])) return -1;
        } else {
            if (!writer_match(&w, m.distance, m.length)) return -1;
            in_pos += m.length;
        }
    }
    return writer_finish(&w);
}

extern "C" ssize_t lzxpress_compress(const uint8_t *input, size_t input_size, uint8_t *output,
                                     size_t output_capacity) {
    uint32_t table[LZXPRESS_HASH_SIZE];
    static_assert(sizeof(table) == 16384, "the position table is 16 KiB of stack");
    return lzxpress_compress_default(table, input, input_size, output, output_capacity);
}
