/*
 * The greedy strategy of the plain compressor's levels: every match found is
 * taken at once.
 *
 * With chains (levels 2 and 3), each position compares up to max_chain
 * earlier ones with the same hash; every position a match covers is entered.
 * Without chains (level 1), each position has one candidate, the latest
 * position entered under its hash, and a match enters only its second
 * position and the two before its end, so that the items after it can find
 * what it covers. Either way a match found is first extended backwards over
 * the literals before it (a hash of 4 bytes skips the start of matches its
 * bytes cover), then taken; the positions it covers are not searched.
 *
 * Where nothing matches, the level may step faster: the k-th miss in a row
 * moves 1 + (k >> skip_shift) bytes on, so data without matches (compressed
 * files) costs a fraction of a search per byte. Literals are written a run
 * at a time.
 *
 * Time, without chains: the search is one load, one multiply and one table
 * access per position; on text the time goes into the items, about one
 * match per four items, each a mispredicted branch out of the search whose
 * cost grows with the latency of the table load before it. Level 1's table
 * is therefore small enough for the first-level cache (2^13 entries of 4
 * bytes), each entry tagged with 16 more bits of the hash so that a slot
 * another string took is refused by the same test as a position beyond the
 * window, before its bytes are loaded: a false candidate would otherwise end
 * in a second mispredicted branch. Figures in docs/levels.md.
 */
#include "lzxpress_strategies.h"
#include "lzxpress_writer.h"

namespace {

/* The length of a match at *pos of length bytes at distance, extended
 * backwards over the literals since anchor; *pos moves to its start. */
static inline size_t extend_backwards(const uint8_t *input, size_t *pos, size_t anchor,
                                      size_t distance, size_t length) {
    size_t p = *pos;
    while (p > anchor && p > distance && length < PLAIN_LEVEL_MAX_MATCH &&
           input[p - 1] == input[p - 1 - distance]) {
        p--;
        length++;
    }
    *pos = p;
    return length;
}

/* The greedy loop over hash chains, for a hash width fixed at compile time. */
template <unsigned kHashBytes>
bool compress_chains(const plain_level *level, void *workmem, const uint8_t *input,
                     size_t input_size, plain_writer *writer) {
    plain_writer local = *writer; /* see "The strategies" */
    plain_writer *const w = &local;
    position_index ix;
    index_start(&ix, level, workmem, input_size);
    ix.hash_bytes = kHashBytes;

    /* Positions from which a match may start: 4 bytes readable (as for
     * level 1's comparison), and at least those the hash reads. */
    constexpr size_t reach = level_hash_reach(kHashBytes) > sizeof(uint32_t)
                                 ? level_hash_reach(kHashBytes)
                                 : sizeof(uint32_t);
    const size_t search_end = input_size >= reach ? input_size - reach + 1 : 0;
    size_t pos = 0, anchor = 0;

    while (pos < search_end) {
        const size_t left = input_size - pos;
        plain_match m = index_search(&ix, input, pos,
                                     left < PLAIN_LEVEL_MAX_MATCH ? left : PLAIN_LEVEL_MAX_MATCH,
                                     level->max_chain, level->nice_length);
        if (m.length == 0) {
            pos++;
            continue;
        }
        const size_t searched = pos; /* it and every position before it entered */
        m.length = extend_backwards(input, &pos, anchor, m.distance, m.length);
        if (!writer_literal_run(w, input + anchor, pos - anchor, input_size - anchor) ||
            !writer_match(w, m.distance, m.length))
            return false;
        const size_t end = pos + m.length;
        /* Entering a position twice would make it its own predecessor. */
        for (size_t p = searched + 1; p < end && p < search_end; p++)
            index_insert(&ix, input, p);
        pos = anchor = end;
    }
    if (!writer_literals(w, input + anchor, input_size - anchor)) return false;
    *writer = local;
    return true;
}

/*
 * The single-candidate table of levels without chains: per hash of the 4
 * bytes at a position (the top hash_bits bits of the product), the latest
 * position entered: its 16 low bits (biased by WINDOW_BIAS) above a tag of
 * the product's next 16 bits. The difference of two entries, rotated by 16
 * bits, is the distance when the tags agree and at least 65536 (beyond the
 * window) when they differ, so one test refuses both a slot another string
 * took and a position too far back. A zero-filled table holds no candidate
 * within the window's reach of the input's start. Only 16 bits of the
 * position are kept, so the distance is found modulo 65536: a slot older
 * than that may give a distance within the window, which the byte
 * comparison then decides. It stays readable: the position it names lies
 * at or after the older one, which is at least 0.
 */
constexpr unsigned TAG_BITS = 16;

struct tagged_hash {
    uint32_t slot;  /* the table index */
    uint32_t entry; /* position and tag as entered */
};

static inline tagged_hash tag_position(uint32_t bytes, size_t pos, unsigned hash_bits) {
    const uint32_t product = bytes * 0x9E3779B1u;
    return {product >> (32 - hash_bits),
            uint32_t(pos + WINDOW_BIAS) << TAG_BITS |
                uint16_t(product >> (32 - hash_bits - TAG_BITS))};
}

static inline uint32_t tagged_distance(uint32_t entry, uint32_t before) {
    const uint32_t difference = entry - before;
    return difference >> TAG_BITS | difference << (32 - TAG_BITS);
}

bool compress_single(const plain_level *level, void *workmem, const uint8_t *input,
                     size_t input_size, plain_writer *writer) {
    plain_writer local = *writer; /* see "The strategies" */
    plain_writer *const w = &local;
    /* The chains' head table, sized and cleared as theirs; its entries are
     * the tagged ones below. */
    position_index ix;
    index_start(&ix, level, workmem, input_size);
    uint32_t *const table = ix.head;
    const unsigned hash_bits = ix.hash_bits;

    /* Positions from which a hash, and the 4-byte comparison of a miss, may
     * read (and, as they read at least three bytes, a match may start). */
    const size_t search_end = input_size >= 4 ? input_size - 4 + 1 : 0;
    /* A shift of 63 never lets the step grow. */
    const unsigned skip_shift = level->skip_shift ? level->skip_shift : 63;
    size_t pos = 0, anchor = 0;

    while (pos < search_end) {
        /* The search loop: one candidate per position, a miss decided by
         * the tag and window test, then one 4-byte comparison (the first
         * three bytes must agree). */
        uint64_t misses = 0;
        uint32_t distance;
        for (;;) {
            const uint32_t bytes = load_le32(input + pos);
            const tagged_hash t = tag_position(bytes, pos, hash_bits);
            distance = tagged_distance(t.entry, table[t.slot]);
            table[t.slot] = t.entry;
            if (distance - 1 < LZXPRESS_MAX_DISTANCE &&
                ((load_le32(input + pos - distance) ^ bytes) & 0xFFFFFF) == 0)
                break;
            pos += 1 + size_t(misses++ >> skip_shift);
            if (pos >= search_end) goto done;
        }
        const size_t left = input_size - pos;
        const size_t max_length = left < PLAIN_LEVEL_MAX_MATCH ? left : PLAIN_LEVEL_MAX_MATCH;
        size_t length = LZXPRESS_MIN_MATCH + match_length(input + pos - distance + LZXPRESS_MIN_MATCH,
                                                          input + pos + LZXPRESS_MIN_MATCH,
                                                          max_length - LZXPRESS_MIN_MATCH);
        length = extend_backwards(input, &pos, anchor, distance, length);
        if (!writer_run_and_match(w, input + anchor, pos - anchor, input_size - anchor, distance,
                                  length))
            return false;
        const size_t end = pos + length;
        /* The match's second position and the two before its end: more
         * entries than one find longer matches later, so fewer items. */
        if (end < search_end) {
            const size_t entered[] = {pos + 1, end - 2, end - 1};
            for (const size_t p : entered) {
                const tagged_hash t = tag_position(load_le32(input + p), p, hash_bits);
                table[t.slot] = t.entry;
            }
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
        return level->hash_bytes == 3 ? run(compress_chains<3>) : run(compress_chains<4>);
    return compress_single(level, workmem, input, input_size, w);
}
