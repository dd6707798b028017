/*
 * The lazy strategy of the plain compressor's levels: before a match is
 * taken, the next position (or the next two) is searched too; when a match
 * there saves more bits than the one in hand, the position in hand becomes a
 * literal and the later match is considered in its place.
 *
 * A match's saving is what it costs less than literals for the same bytes
 * (9 bits each, match_price for the match): comparing savings rather than
 * lengths prefers a match of 9 over one of 10, which costs a nibble more
 * for one byte. Every position is entered into the chains, those a match
 * covers too, so that later searches see all of the window. A match of
 * nice_length or more is taken without looking ahead.
 *
 * Time: max_chain candidates per search at most, and each position searched
 * once; the look-ahead costs no second search, as the match found there is
 * kept for the next item.
 */
#include "lzxpress_strategies.h"
#include "lzxpress_writer.h"

namespace {

int64_t saving(size_t length) {
    return int64_t(length * LITERAL_PRICE) - int64_t(match_price(length));
}

} // namespace

bool plain_compress_lazy(const plain_level *level, void *workmem, const uint8_t *input,
                         size_t input_size, plain_writer *writer) {
    plain_writer local = *writer; /* see "The strategies" */
    plain_writer *const w = &local;
    position_index ix;
    index_start(&ix, level, workmem, input_size);

    /* Positions from which a hash may be read (and, as it reads at least
     * three bytes, a match of three or more may start). */
    const size_t reach = level_hash_reach(level->hash_bytes);
    const size_t search_end = input_size >= reach ? input_size - reach + 1 : 0;
    size_t entered = 0; /* positions below it are in the index */
    /* Requires: pos == entered. */
    auto search = [&](size_t pos) {
        const size_t left = input_size - pos;
        entered = pos + 1;
        return index_search(&ix, input, pos,
                            left < PLAIN_LEVEL_MAX_MATCH ? left : PLAIN_LEVEL_MAX_MATCH,
                            level->max_chain, level->nice_length);
    };

    size_t pos = 0, anchor = 0;
    while (pos < search_end) {
        plain_match m = search(pos);
        if (m.length == 0) {
            pos++;
            continue;
        }
        /* Look ahead while a later position offers a greater saving. */
        for (unsigned ahead = 0;
             ahead < level->lazy_steps && m.length < level->nice_length && pos + 1 < search_end;
             ahead++) {
            const plain_match next = search(pos + 1);
            if (next.length == 0 || saving(next.length) <= saving(m.length)) break;
            pos++;
            m = next;
        }
        if (!writer_literal_run(w, input + anchor, pos - anchor, input_size - anchor) ||
            !writer_match(w, m.distance, m.length))
            return false;
        const size_t end = pos + m.length;
        for (; entered < end && entered < search_end; entered++)
            index_insert(&ix, input, entered);
        pos = anchor = end;
    }
    if (!writer_literals(w, input + anchor, input_size - anchor)) return false;
    *writer = local;
    return true;
}
