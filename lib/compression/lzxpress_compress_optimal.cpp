/*
 * The optimal strategy of the plain compressor's levels: the cheapest parse
 * of each block of OPTIMAL_BLOCK positions, by the exact price of every item
 * (lzxpress_strategies.h).
 *
 * A match's price depends on its length alone, never on its distance, so
 * the longest match found at a position stands for every shorter one there:
 * from position i the parse may take a literal or a match of any length
 * from 3 to the longest, at the longest's distance. One pass forward over
 * the block searches each position and lowers the cost of every position it
 * reaches (cost[], with the item that reaches it in length[] and
 * distance[]); then the cheapest path is followed back from the block's end
 * and written forward. Matches are cut at the block's end. The parse is
 * exact but for the shared nibble bytes, priced at half a byte each.
 *
 * A match of nice_length or more ends the block where it starts: the
 * cheapest parse up to there is written, then that match whole, and its
 * positions are entered without being searched. This keeps long runs and
 * repeats linear: no position inside them is searched or priced.
 *
 * Time goes into the searches, max_chain candidates at every position of
 * the input (not only where items start); pricing is a few operations per
 * length reachable, and text reaches few.
 */
#include "lzxpress_strategies.h"
#include "lzxpress_writer.h"

namespace {

constexpr uint32_t NO_COST = 0xFFFFFFFFu;

struct parse_tables {
    uint32_t *cost;     /* cheapest bits from the block's start to each position */
    uint16_t *length;   /* the item that reaches it: 1 a literal, else a match */
    uint16_t *distance; /* the match's distance */
};
static_assert(PLAIN_LEVEL_MAX_MATCH <= 0xFFFF && LZXPRESS_MAX_DISTANCE <= 0xFFFF,
              "lengths and distances fit the tables' 16-bit entries");

/* Writes the cheapest parse of input[start, start + size). The path is
 * followed back from the end, each node's item stored in the cost entry of
 * the node it starts from (which is no longer needed), then written forward. */
bool write_parse(plain_writer *w, const parse_tables *t, const uint8_t *input, size_t start,
                 size_t size) {
    size_t at = size;
    while (at != 0) {
        const size_t length = t->length[at];
        const size_t from = at - length;
        t->cost[from] = uint32_t(length) | uint32_t(t->distance[at]) << 16;
        at = from;
    }
    size_t literals = 0; /* the run of literals not yet written, ending at at */
    while (at != size) {
        const size_t length = t->cost[at] & 0xFFFF;
        if (length == 1) {
            literals++;
            at++;
            continue;
        }
        if (!writer_literals(w, input + start + at - literals, literals)) return false;
        literals = 0;
        if (!writer_match(w, t->cost[at] >> 16, length)) return false;
        at += length;
    }
    return writer_literals(w, input + start + at - literals, literals);
}

} // namespace

bool plain_compress_optimal(const plain_level *level, void *workmem, const uint8_t *input,
                            size_t input_size, plain_writer *writer) {
    plain_writer local = *writer; /* see "The strategies" */
    plain_writer *const w = &local;
    position_index ix;
    parse_tables t;
    t.cost = static_cast<uint32_t *>(index_start(&ix, level, workmem, input_size));
    t.length = reinterpret_cast<uint16_t *>(t.cost + OPTIMAL_BLOCK + 1);
    t.distance = t.length + OPTIMAL_BLOCK + 1;

    /* Positions from which a hash may be read (and, as it reads at least
     * three bytes, a match of three or more may start). */
    const size_t reach = level_hash_reach(level->hash_bytes);
    const size_t search_end = input_size >= reach ? input_size - reach + 1 : 0;
    size_t start = 0;
    while (start < input_size) {
        const size_t size =
            input_size - start < OPTIMAL_BLOCK ? input_size - start : OPTIMAL_BLOCK;
        t.cost[0] = 0;
        for (size_t i = 1; i <= size; i++)
            t.cost[i] = NO_COST;

        size_t i = 0;
        plain_match taken = {0, 0}; /* a match of nice_length or more at i */
        for (; i < size; i++) {
            const uint32_t here = t.cost[i];
            if (here + LITERAL_PRICE < t.cost[i + 1]) {
                t.cost[i + 1] = here + LITERAL_PRICE;
                t.length[i + 1] = 1;
            }
            const size_t pos = start + i;
            if (pos >= search_end) continue;
            const size_t left = input_size - pos;
            const plain_match m =
                index_search(&ix, input, pos, left < PLAIN_LEVEL_MAX_MATCH ? left : PLAIN_LEVEL_MAX_MATCH,
                             level->max_chain, level->nice_length);
            if (m.length >= level->nice_length) {
                taken = m;
                break;
            }
            const size_t longest = m.length < size - i ? m.length : size - i;
            for (size_t length = LZXPRESS_MIN_MATCH; length <= longest; length++) {
                const uint32_t cost = here + match_price(length);
                if (cost < t.cost[i + length]) {
                    t.cost[i + length] = cost;
                    t.length[i + length] = uint16_t(length);
                    t.distance[i + length] = uint16_t(m.distance);
                }
            }
        }
        if (!write_parse(w, &t, input, start, i)) return false;
        start += i;
        if (taken.length != 0) {
            if (!writer_match(w, taken.distance, taken.length)) return false;
            for (size_t p = start + 1; p < start + taken.length && p < search_end; p++)
                index_insert(&ix, input, p);
            start += taken.length;
        }
    }
    *writer = local;
    return true;
}
