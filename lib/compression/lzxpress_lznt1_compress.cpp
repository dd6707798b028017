/*
 * LZNT1 compression, the default compressor and levels 1 to 9.
 *
 * The input is cut into 4096-byte pieces, one chunk each; no copy reaches
 * into an earlier piece. Each piece is compressed straight into the output;
 * once its body would reach the piece's own size (compressing does not pay)
 * or the room left, the piece is written stored instead, behind header
 * 0x3FFF for a full piece. No end mark is written: the stream ends with the
 * input.
 *
 * The default compressor (lzxpress_lznt1_compress, level 0) writes what
 * Windows' standard engine writes on the published example, byte for byte:
 * a greedy parse; one table entry per hash of the next three bytes, holding
 * the most recent position entered; only positions where an item starts are
 * entered; a match of 3 or more bytes with the entry is taken at once, at
 * the longest length the token at that position holds. Runs of more than 8
 * positions without a match are searched sparsely (DEFAULT_SKIP_SHIFT),
 * which costs little size and keeps incompressible pieces cheap. Its bytes
 * are fixed: the hash, the table size and these rules are part of the
 * output.
 *
 * Levels (LEVELS below): level 1 is that parse, skipping sooner. Levels 2
 * to 6 keep hash chains and walk more of them, greedy, then with one
 * position of lazy look-ahead. Levels 7 to 9 parse each chunk for the
 * fewest bits: every item costs its flag bit, a literal 8 more and a token
 * 16, so the best parse from any position is found backwards over the
 * longest match at each position (parse_cost). Every level's choices depend
 * only on the input, so its output is the same on every host.
 *
 * Each body byte is checked against the body's limit just before it is
 * written, so a capacity equal to the stream's length succeeds and one byte
 * less fails. The stored form bounds the stream:
 * LZXPRESS_LZNT1_COMPRESS_BOUND(n).
 */
#include "codec_common.h"
#include "lzxpress_lznt1.h"
#include "lzxpress_lznt1_internal.h"

namespace {

/* The position table: 4096 entries indexed by a 12-bit hash. */
constexpr unsigned HASH_BITS = 12;
constexpr size_t HASH_SIZE = size_t(1) << HASH_BITS;

/*
 * The hash of three bytes given as the low 24 bits of v: a multiplicative
 * hash, its top 12 bits. Its exact value decides which positions the
 * default compressor finds, so it fixes the output bytes.
 */
inline uint32_t lznt1_hash24(uint32_t v) {
    return ((v & 0xFFFFFF) * 0x9E3779B1u) >> (32 - HASH_BITS);
}

/* The three bytes at p as the low 24 bits: one load where a fourth byte may be read. */
inline uint32_t next3(const uint8_t *p, size_t left) {
    return left > 3 ? load_le32(p) & 0xFFFFFF : load_le24(p);
}

inline uint32_t lznt1_hash(const uint8_t *p) {
    return lznt1_hash24(load_le24(p));
}

/*
 * Table entries hold 32-bit input positions. A position from an earlier
 * piece (or never written) lies at or beyond the current position once
 * taken relative to the piece, so it is never used; past 4 GiB positions
 * wrap, and any entry that then seems to lie in the piece is still compared
 * byte for byte before use, so every match stays valid.
 */
inline size_t in_piece(uint32_t entry, uint32_t piece_base) {
    return uint32_t(entry - piece_base);
}

/*
 * The body of a chunk being written: bytes go to next, never to end or
 * beyond. The group's flag bits gather in group and go to its flag byte at
 * flag_at once the group is complete or the body ends. A body holds at
 * least one item, so its first flag byte is reserved at once.
 */
struct body_writer {
    uint8_t *next;
    uint8_t *end;
    uint8_t *flag_at;
    unsigned group;
    unsigned items; /* of the group, 0..8 */
};

/* A writer of at most limit (>= 1) body bytes at out. */
inline body_writer start_body(uint8_t *out, size_t limit) {
    return {out + 1, out + limit, out, 0, 0};
}

/* The body's size, its last flag byte written. */
inline size_t finish_body(body_writer *w, const uint8_t *out) {
    *w->flag_at = uint8_t(w->group);
    return size_t(w->next - out);
}

/* Room for an item of item_bytes, and for its group's flag byte when it
 * opens a group. False when the body would pass its end. */
inline bool open_item(body_writer *w, size_t item_bytes) {
    if (w->items == LZNT1_GROUP_ITEMS) {
        if (size_t(w->end - w->next) < item_bytes + 1) return false;
        *w->flag_at = uint8_t(w->group);
        w->flag_at = w->next++;
        w->group = 0;
        w->items = 0;
        return true;
    }
    return size_t(w->end - w->next) >= item_bytes;
}

inline bool put_literal(body_writer *w, uint8_t byte) {
    if (!open_item(w, 1)) return false;
    *w->next++ = byte;
    w->items++;
    return true;
}

/* Appends count literals from src, a group's worth at a time. Requires:
 * src_end, the end of the readable input, at or after src + count. */
inline bool put_literals(body_writer *w, const uint8_t *src, size_t count,
                         const uint8_t *src_end) {
    while (count > 0) {
        if (!open_item(w, 1)) return false;
        const size_t free_items = LZNT1_GROUP_ITEMS - w->items;
        const size_t n = count < free_items ? count : free_items;
        const size_t room = size_t(w->end - w->next);
        if (room < n) return false;
        /* A word at once where the body has room for it and the input has
         * the bytes: those past the n are scratch that later items
         * overwrite, or that lie beyond the body. */
        if (room >= COPY_WORD && size_t(src_end - src) >= COPY_WORD)
            copy_word(w->next, src);
        else
            memcpy(w->next, src, n);
        w->next += n;
        w->items += unsigned(n);
        src += n;
        count -= n;
    }
    return true;
}

inline bool put_copy(body_writer *w, size_t pos, size_t displacement, size_t length) {
    if (!open_item(w, LZNT1_TOKEN_BYTES)) return false;
    w->group |= 1u << w->items;
    store_le16(w->next, lznt1_token(pos, displacement, length));
    w->next += LZNT1_TOKEN_BYTES;
    w->items++;
    return true;
}

/* The longest length a copy at pos of a piece of piece_size bytes may take. */
inline size_t max_length_at(size_t pos, size_t piece_size) {
    const size_t token_max = lznt1_max_match(pos);
    const size_t left = piece_size - pos;
    return left < token_max ? left : token_max;
}

/*
 * After a run of positions without a match the search looks at fewer of
 * them: the k-th position of a run is followed by the one 1 + k / 2^skip_shift
 * on, the ones between going out as literals without a search. The
 * default's shift of 3 leaves runs of up to 8 misses searched at every
 * position (the published example has none longer than 3, so its parse is
 * the plain greedy one) and over the corpus costs 2.3% in size against
 * searching everywhere, for 1.3 times the speed; compressed images and
 * archives are skipped through many times faster. Level 1 uses a shift of
 * 1: 13% larger than the default, 1.35 times as fast.
 */
constexpr unsigned DEFAULT_SKIP_SHIFT = 3;

/*
 * Puts the literals from *literals_from up to *pos and the copy at *pos of
 * the candidate cand (before *pos, its first three bytes equal to those at
 * *pos), as long as the token and the piece allow, and moves both past the
 * copy. False when the body passes its limit.
 */
inline bool put_match(body_writer *w, const uint8_t *piece, size_t piece_size, size_t cand,
                      size_t *pos, size_t *literals_from) {
    const size_t at = *pos;
    const size_t length =
        LZNT1_MIN_MATCH + match_length(piece + cand + LZNT1_MIN_MATCH, piece + at + LZNT1_MIN_MATCH,
                                       max_length_at(at, piece_size) - LZNT1_MIN_MATCH);
    if (!put_literals(w, piece + *literals_from, at - *literals_from, piece + piece_size) ||
        !put_copy(w, at, at - cand, length))
        return false;
    *pos = *literals_from = at + length;
    return true;
}

/*
 * The default parse's table entry: the position (low 32 bits) and the three
 * bytes there (above them), so that a candidate's bytes are known without
 * loading them. A table filled with 0xFF bytes holds no position in any
 * piece and bytes no position has.
 */
inline uint64_t single_entry(uint32_t bytes, uint32_t position) {
    return uint64_t(bytes) << 32 | position;
}

/*
 * The default parse (levels 0 and 1): greedy, one entry per hash, entered
 * at item starts only. False when the body passes its limit.
 */
bool parse_greedy_single(const uint8_t *piece, size_t piece_size, uint32_t piece_base,
                         uint64_t *table, unsigned skip_shift, body_writer *out_w) {
    /* A local copy stays in registers (stores through out_w->next may alias
     * *out_w); a body that does not fit is dropped, so only success copies it back. */
    body_writer local = *out_w, *const w = &local;
    size_t pos = 0, misses = 0;
    /* Literals go out as a run when the next copy (or the piece's end) is found. */
    size_t literals_from = 0;
    /* While 4 bytes are left the next three come from one load and the
     * step needs no clamp inside the loop; the loop below takes the rest
     * with the same choices. */
    const size_t fast_end = piece_size > 3 ? piece_size - 3 : 0;
    while (pos < fast_end) {
        const uint32_t head = load_le32(piece + pos) & 0xFFFFFF;
        const uint32_t hash = lznt1_hash24(head);
        const uint64_t before = table[hash];
        table[hash] = single_entry(head, piece_base + uint32_t(pos));
        const size_t cand = in_piece(uint32_t(before), piece_base);
        /* One branch on both tests, decided by the table alone: the entry
         * holds its three bytes. */
        const uint32_t in_range = uint32_t((uint64_t(cand) - pos) >> 63); /* cand < pos */
        const uint32_t differ = (uint32_t(before >> 32) ^ head) | (in_range ^ 1);
        if (differ == 0) {
            if (!put_match(w, piece, piece_size, cand, &pos, &literals_from)) return false;
            misses = 0;
            continue;
        }
        pos += 1 + (misses++ >> skip_shift);
    }
    if (pos > piece_size) pos = piece_size;
    while (pos < piece_size) {
        const size_t left = piece_size - pos;
        if (left >= LZNT1_MIN_MATCH) {
            const uint32_t head = next3(piece + pos, left);
            const uint32_t hash = lznt1_hash24(head);
            const size_t cand = in_piece(uint32_t(table[hash]), piece_base);
            table[hash] = single_entry(head, piece_base + uint32_t(pos));
            /* Three bytes decide whether there is a match at all; most
             * candidates differ within them. A candidate lies before pos,
             * which has 3 bytes left, so it has 4. */
            if (cand < pos && (load_le32(piece + cand) & 0xFFFFFF) == head) {
                if (!put_match(w, piece, piece_size, cand, &pos, &literals_from)) return false;
                misses = 0;
                continue;
            }
        }
        const size_t step = 1 + (misses++ >> skip_shift);
        pos += step < left ? step : left;
    }
    if (!put_literals(w, piece + literals_from, piece_size - literals_from, piece + piece_size))
        return false;
    *out_w = local;
    return true;
}

/* ---- Hash chains, levels 2 to 9 ---------------------------------------- */

/*
 * A level's parameters: how many chain entries a search walks, the length
 * at which it stops looking further, and the parse.
 */
enum class parse_kind { single, greedy, lazy, cost };
struct level_params {
    parse_kind parse;
    unsigned depth;      /* chain entries a search walks */
    size_t nice_length;  /* a match this long ends the search */
    unsigned skip_shift; /* the single parse: how soon runs without a match are skipped */
    bool every_position; /* chains: enter the positions inside copies too */
};

/*
 * The levels, measured over the corpus (docs/lznt1.md, "Levels"): each is
 * smaller than the one before at a cost in speed. Level 1 skips through
 * runs without a match sooner than the default; level 2 keeps to item
 * starts like it, so that entering positions costs little; from level 3 on
 * every position is entered. The cost parse (levels 7 to 9) searches every
 * position.
 */
constexpr level_params LEVELS[LZXPRESS_LEVEL_MAX + 1] = {
    /* parse              depth  nice  skip  every */
    {parse_kind::single, 1, 0, DEFAULT_SKIP_SHIFT, false}, /* 0: the default compressor */
    {parse_kind::single, 1, 0, 1, false},                  /* 1 */
    {parse_kind::greedy, 4, 16, 0, false},                 /* 2 */
    {parse_kind::greedy, 4, 16, 0, true},                  /* 3 */
    {parse_kind::greedy, 8, 32, 0, true},                  /* 4 */
    {parse_kind::lazy, 16, 64, 0, true},                   /* 5 */
    {parse_kind::lazy, 64, 128, 0, true},                  /* 6 */
    {parse_kind::cost, 32, 64, 0, true},                   /* 7 */
    {parse_kind::cost, 128, 256, 0, true},                 /* 8 */
    {parse_kind::cost, 1024, 4098, 0, true},               /* 9 */
};

/*
 * Working memory of the chain levels. head holds the latest position per
 * hash, prev the position before each one with the same hash (by position
 * within the piece, so 4096 slots serve a piece). The cost parse keeps the
 * longest match per position and the best cost from each position on.
 */
struct chain_mem {
    uint32_t head[HASH_SIZE];
    uint32_t prev[LZNT1_CHUNK_SIZE];
    uint16_t length[LZNT1_CHUNK_SIZE];
    uint16_t displacement[LZNT1_CHUNK_SIZE];
    uint16_t choice[LZNT1_CHUNK_SIZE];
    uint32_t cost[LZNT1_CHUNK_SIZE + 1];
};
static_assert(LZNT1_CHUNK_SIZE + 2 <= 0xFFFF, "lengths and displacements fit 16 bits");

struct match {
    size_t length; /* 0 when none */
    size_t displacement;
};

/* Enters pos into the chains and returns the entry it now follows.
 * Requires: 3 bytes at piece + pos. */
inline uint32_t chain_insert(chain_mem *m, const uint8_t *piece, size_t pos,
                             uint32_t piece_base) {
    const uint32_t hash = lznt1_hash(piece + pos);
    const uint32_t before = m->head[hash];
    m->prev[pos] = before;
    m->head[hash] = piece_base + uint32_t(pos);
    return before;
}

/* Enters pos and returns the longest match among depth earlier entries. */
match chain_search(chain_mem *m, const uint8_t *piece, size_t piece_size, size_t pos,
                   uint32_t piece_base, const level_params &p) {
    size_t cand = in_piece(chain_insert(m, piece, pos, piece_base), piece_base);

    const size_t max_length = max_length_at(pos, piece_size);
    const size_t nice = p.nice_length < max_length ? p.nice_length : max_length;
    /* Only a copy of LZNT1_MIN_MATCH bytes or more counts, so a candidate
     * must first agree at byte LZNT1_MIN_MATCH - 1 (pos has 3 bytes). */
    match best = {LZNT1_MIN_MATCH - 1, 0};
    for (unsigned walked = 0; walked < p.depth && cand < pos; walked++) {
        const uint8_t *const c = piece + cand;
        /* To be longer it must agree at the best length's byte. */
        if (c[best.length] == piece[pos + best.length]) {
            const size_t length = match_length(c, piece + pos, max_length);
            if (length > best.length) {
                best = {length, pos - cand};
                if (length >= nice) break;
            }
        }
        cand = in_piece(m->prev[cand], piece_base);
    }
    if (best.length < LZNT1_MIN_MATCH) return {0, 0};
    return best;
}

/* Enters the positions a copy covers after its first, while 3 bytes are left. */
inline void chain_skip(chain_mem *m, const uint8_t *piece, size_t piece_size, size_t from,
                       size_t to, uint32_t piece_base) {
    const size_t last = piece_size - LZNT1_MIN_MATCH;
    for (size_t q = from; q < to && q <= last; q++)
        chain_insert(m, piece, q, piece_base);
}

/* Greedy, or with one position of lazy look-ahead, over the chains. */
bool parse_chains(const uint8_t *piece, size_t piece_size, uint32_t piece_base, chain_mem *m,
                  const level_params &p, body_writer *out_w) {
    /* A local copy stays in registers (stores through out_w->out may alias
     * *out_w); a body that does not fit is dropped, so only success copies it back. */
    body_writer local = *out_w, *const w = &local;
    const bool lazy = p.parse == parse_kind::lazy;
    size_t pos = 0;
    match cur = {0, 0};
    bool have = false; /* cur was searched at pos already */
    while (pos < piece_size) {
        if (!have) {
            cur = piece_size - pos >= LZNT1_MIN_MATCH
                      ? chain_search(m, piece, piece_size, pos, piece_base, p)
                      : match{0, 0};
        }
        have = false;
        if (cur.length == 0) {
            if (!put_literal(w, piece[pos])) return false;
            pos++;
            continue;
        }
        if (lazy && cur.length < p.nice_length && piece_size - (pos + 1) >= LZNT1_MIN_MATCH) {
            const match next = chain_search(m, piece, piece_size, pos + 1, piece_base, p);
            if (next.length > cur.length) {
                if (!put_literal(w, piece[pos])) return false;
                pos++;
                cur = next;
                have = true;
                continue;
            }
            if (!put_copy(w, pos, cur.displacement, cur.length)) return false;
            if (p.every_position)
                chain_skip(m, piece, piece_size, pos + 2, pos + cur.length, piece_base);
        } else {
            if (!put_copy(w, pos, cur.displacement, cur.length)) return false;
            if (p.every_position)
                chain_skip(m, piece, piece_size, pos + 1, pos + cur.length, piece_base);
        }
        pos += cur.length;
    }
    *out_w = local;
    return true;
}

/* Bits of an item: its flag bit and its byte or token. */
constexpr uint32_t LITERAL_BITS = 1 + 8;
constexpr uint32_t COPY_BITS = 1 + 16;
/* Lengths the cost parse tries below a position's longest (which it always tries). */
constexpr size_t COST_SHORT_LENGTHS = 18;

/*
 * The parse of fewest bits over the longest match found at each position.
 * A match that long also serves every shorter length, so the parse tries
 * each length up to COST_SHORT_LENGTHS and the longest. Where a position's
 * match is at least nice_length, the next position takes the same match one
 * byte shorter without a search (a run would otherwise be searched in full
 * at every position).
 */
bool parse_cost(const uint8_t *piece, size_t piece_size, uint32_t piece_base, chain_mem *m,
                const level_params &p, body_writer *out_w) {
    /* A local copy stays in registers (stores through out_w->out may alias
     * *out_w); a body that does not fit is dropped, so only success copies it back. */
    body_writer local = *out_w, *const w = &local;
    match carried = {0, 0};
    for (size_t pos = 0; pos < piece_size; pos++) {
        match found = {0, 0};
        if (piece_size - pos >= LZNT1_MIN_MATCH) {
            if (carried.length > p.nice_length) {
                chain_insert(m, piece, pos, piece_base);
                const size_t max_length = max_length_at(pos, piece_size);
                found = {carried.length - 1 < max_length ? carried.length - 1 : max_length,
                         carried.displacement};
            } else {
                found = chain_search(m, piece, piece_size, pos, piece_base, p);
            }
        }
        carried = found;
        m->length[pos] = uint16_t(found.length);
        m->displacement[pos] = uint16_t(found.displacement);
    }

    m->cost[piece_size] = 0;
    for (size_t pos = piece_size; pos-- > 0;) {
        uint32_t best = m->cost[pos + 1] + LITERAL_BITS;
        size_t best_length = 1;
        const size_t longest = m->length[pos];
        if (longest >= LZNT1_MIN_MATCH) {
            const size_t short_end = longest < COST_SHORT_LENGTHS ? longest : COST_SHORT_LENGTHS;
            for (size_t length = LZNT1_MIN_MATCH; length <= short_end; length++) {
                const uint32_t c = m->cost[pos + length] + COPY_BITS;
                if (c < best) {
                    best = c;
                    best_length = length;
                }
            }
            const uint32_t c = m->cost[pos + longest] + COPY_BITS;
            if (c <= best) {
                best = c;
                best_length = longest;
            }
        }
        m->cost[pos] = best;
        m->choice[pos] = uint16_t(best_length);
    }

    for (size_t pos = 0; pos < piece_size;) {
        const size_t length = m->choice[pos];
        if (length == 1) {
            if (!put_literal(w, piece[pos])) return false;
        } else {
            if (!put_copy(w, pos, m->displacement[pos], length)) return false;
        }
        pos += length;
    }
    *out_w = local;
    return true;
}

/* The working memory a level needs: the chains, or the default parse's
 * table in the same place; the default compressor keeps its table on the
 * stack. */
union level_mem {
    chain_mem chains;
    uint64_t table[HASH_SIZE];
};
constexpr size_t WORKMEM_ALIGN = alignof(level_mem);
constexpr size_t WORKMEM_SIZE = sizeof(level_mem) + WORKMEM_ALIGN - 1;

/*
 * Compresses the input at level (0..9) into output, chunk by chunk. table
 * serves the single-entry parse, chains the others.
 */
ssize_t compress_chunks(const uint8_t *input, size_t input_size, uint8_t *output,
                        size_t output_capacity, const level_params &p, uint64_t *table,
                        chain_mem *chains) {
    size_t in_pos = 0, out_pos = 0;
    if (p.parse == parse_kind::single)
        memset(table, 0xFF, HASH_SIZE * sizeof *table);
    else
        memset(chains->head, 0xFF, sizeof chains->head);

    while (in_pos < input_size) {
        const size_t left = input_size - in_pos;
        const size_t piece_size = left < LZNT1_CHUNK_SIZE ? left : LZNT1_CHUNK_SIZE;
        const uint8_t *const piece = input + in_pos;
        const uint32_t piece_base = uint32_t(in_pos);
        const size_t room = output_capacity - out_pos;
        if (room < LZNT1_HEADER_BYTES + 1) return -1;

        /* A compressed body pays only while it is smaller than the piece. */
        const size_t body_room = room - LZNT1_HEADER_BYTES;
        uint8_t *const body = output + out_pos + LZNT1_HEADER_BYTES;
        const size_t body_limit = piece_size - 1 < body_room ? piece_size - 1 : body_room;
        /* A one-byte piece never compresses: a body holds a flag byte too. */
        bool fits = body_limit > 0;
        body_writer w = start_body(body, fits ? body_limit : 1);
        if (fits) {
            switch (p.parse) {
            case parse_kind::single:
                fits = parse_greedy_single(piece, piece_size, piece_base, table, p.skip_shift, &w);
                break;
            case parse_kind::cost:
                fits = parse_cost(piece, piece_size, piece_base, chains, p, &w);
                break;
            default:
                fits = parse_chains(piece, piece_size, piece_base, chains, p, &w);
                break;
            }
        }
        if (fits) {
            const size_t body_size = finish_body(&w, body);
            store_le16(output + out_pos, lznt1_header(body_size, true));
            out_pos += LZNT1_HEADER_BYTES + body_size;
        } else {
            if (body_room < piece_size) return -1;
            store_le16(output + out_pos, lznt1_header(piece_size, false));
            memcpy(output + out_pos + LZNT1_HEADER_BYTES, piece, piece_size);
            out_pos += LZNT1_HEADER_BYTES + piece_size;
        }
        in_pos += piece_size;
    }
    return ssize_t(out_pos);
}

} // namespace

extern "C" ssize_t lzxpress_lznt1_compress(const uint8_t *input, size_t input_size,
                                           uint8_t *output, size_t output_capacity) {
    if (input_size == 0) return 0;
    if (input == nullptr || output == nullptr) return -1;
    uint64_t table[HASH_SIZE];
    return compress_chunks(input, input_size, output, output_capacity, LEVELS[0], table, nullptr);
}

extern "C" size_t lzxpress_lznt1_compress_level_workmem_size(int level) {
    if (level < LZXPRESS_LEVEL_DEFAULT || level > LZXPRESS_LEVEL_MAX) return 0;
    return WORKMEM_SIZE;
}

extern "C" ssize_t lzxpress_lznt1_compress_level(const uint8_t *input, size_t input_size,
                                                 uint8_t *output, size_t output_capacity,
                                                 int level, void *workmem, size_t workmem_size) {
    if (level < LZXPRESS_LEVEL_DEFAULT || level > LZXPRESS_LEVEL_MAX) return -1;
    if (workmem == nullptr || workmem_size < WORKMEM_SIZE) return -1;
    if (input_size == 0) return 0;
    if (input == nullptr || output == nullptr) return -1;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(workmem) + WORKMEM_ALIGN - 1) &
                         ~uintptr_t(WORKMEM_ALIGN - 1);
    level_mem *const mem = reinterpret_cast<level_mem *>(at);
    return compress_chunks(input, input_size, output, output_capacity, LEVELS[level], mem->table,
                           &mem->chains);
}
