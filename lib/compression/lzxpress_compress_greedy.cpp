/*
 * The greedy strategy of the plain compressor's levels: every match found is
 * taken at once.
 *
 * Each position looks up the latest earlier one with the same hash (levels
 * without chains) or up to max_chain of them. A match found is first
 * extended backwards over the literals before it (the hash of 4 bytes skips
 * the start of matches its bytes cover), then taken; the positions it covers
 * are not searched. Without chains, only the position two before its end is
 * entered, so that the next item can find it; with chains, every covered
 * position is entered.
 *
 * Where nothing matches, the level may step faster: the k-th miss in a row
 * moves 1 + (k >> skip_shift) bytes on, so data without matches (compressed
 * files) costs a fraction of a search per byte. Literals are written a run
 * at a time.
 *
 * Time: with no chains the search is one load, one multiply and one table
 * access per position; on text the time goes into the items, about one
 * match per seven bytes, each a mispredicted branch out of the search, a
 * length comparison and the item written. A larger table (2^16 heads at
 * level 1) finds more matches, so fewer positions are searched, and is
 * faster than a smaller one despite its cache misses.
 */
#include "lzxpress_strategies.h"
#include "lzxpress_writer.h"

namespace {

/* Hash widths the table's greedy levels use, fixed at compile time so that
 * the loop of a level without chains keeps everything in registers. */
template <unsigned kHashBytes, bool kChains>
bool compress(const plain_level *level, void *workmem, const uint8_t *input, size_t input_size,
              plain_writer *writer) {
    plain_writer local = *writer; /* see "The strategies" */
    plain_writer *const w = &local;
    position_index ix;
    index_start(&ix, level, workmem, input_size);
    ix.hash_bytes = kHashBytes;
    uint32_t *const head = ix.head;
    const unsigned hash_bits = ix.hash_bits;

    /* Positions from which a hash, and the 4-byte comparison of a miss, may
     * read (and, as they read at least three bytes, a match may start). */
    constexpr size_t reach = level_hash_reach(kHashBytes) > sizeof(uint32_t)
                                 ? level_hash_reach(kHashBytes)
                                 : sizeof(uint32_t);
    const size_t search_end = input_size >= reach ? input_size - reach + 1 : 0;
    /* A shift of 63 never lets the step grow. */
    const unsigned skip_shift = level->skip_shift ? level->skip_shift : 63;
    size_t pos = 0, anchor = 0;

    while (pos < search_end) {
        plain_match m;
        if (kChains) {
            const size_t left = input_size - pos;
            m = index_search(&ix, input, pos, left < PLAIN_LEVEL_MAX_MATCH ? left : PLAIN_LEVEL_MAX_MATCH,
                             level->max_chain, level->nice_length);
            if (m.length == 0) {
                pos++;
                continue;
            }
        } else {
            /* The search loop: one candidate per position, a miss decided by
             * one 4-byte comparison (the first three bytes must agree). */
            uint64_t misses = 0;
            uint32_t distance;
            for (;;) {
                const uint32_t h = level_hash(input + pos, kHashBytes, hash_bits);
                const uint32_t biased = uint32_t(pos) + WINDOW_BIAS;
                distance = biased - head[h];
                head[h] = biased;
                if (distance - 1 < LZXPRESS_MAX_DISTANCE &&
                    ((load_le32(input + pos - distance) ^ load_le32(input + pos)) & 0xFFFFFF) == 0)
                    break;
                pos += 1 + size_t(misses++ >> skip_shift);
                if (pos >= search_end) goto done;
            }
            const size_t left = input_size - pos;
            const size_t max_length = left < PLAIN_LEVEL_MAX_MATCH ? left : PLAIN_LEVEL_MAX_MATCH;
            m = {LZXPRESS_MIN_MATCH + match_length(input + pos - distance + LZXPRESS_MIN_MATCH,
                                                   input + pos + LZXPRESS_MIN_MATCH,
                                                   max_length - LZXPRESS_MIN_MATCH),
                 distance};
        }
        const size_t searched = pos; /* it, and with chains every position before it, entered */
        while (pos > anchor && pos > m.distance && m.length < PLAIN_LEVEL_MAX_MATCH &&
               input[pos - 1] == input[pos - 1 - m.distance]) {
            pos--;
            m.length++;
        }
        if (!writer_literal_run(w, input + anchor, pos - anchor, input_size - anchor) ||
            !writer_match(w, m.distance, m.length))
            return false;
        const size_t end = pos + m.length;
        if (kChains) {
            /* Entering a position twice would make it its own predecessor. */
            for (size_t p = searched + 1; p < end && p < search_end; p++)
                index_insert(&ix, input, p);
        } else if (end - 2 < search_end) {
            index_insert(&ix, input, end - 2);
        }
        pos = anchor = end;
    }
done:
    if (!writer_literals(w, input + anchor, input_size - anchor)) return false;
    *writer = local;
    return true;
}

} // namespace

bool plain_compress_greedy(const plain_level *level, void *workmem, const uint8_t *input,
                           size_t input_size, plain_writer *w) {
    auto run = [&](auto compressor) { return compressor(level, workmem, input, input_size, w); };
    if (level->max_chain > 1)
        return level->hash_bytes == 3 ? run(compress<3, true>) : run(compress<4, true>);
    return level->hash_bytes == 4 ? run(compress<4, false>) : run(compress<5, false>);
}
