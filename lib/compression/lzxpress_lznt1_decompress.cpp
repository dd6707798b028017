/*
 * LZNT1 decompression.
 *
 * Format facts (lzxpress_lznt1_internal.h has them as constants): chunks of
 * at most 4096 output bytes behind a 16-bit header (body size - 1, signature
 * 3, compressed bit); a compressed body is groups of a flag byte and up to 8
 * items, a literal byte or a 16-bit copy token whose displacement/length
 * split widens with the chunk's output so far.
 *
 * The decoder's choices:
 *
 * - It stops, successfully, when the output holds output_capacity bytes
 *   (even inside a chunk or a copy), when the input ends at a chunk
 *   boundary, or at a 0x0000 header. Once the output is full it reads
 *   nothing more: NTFS leaves unwritten slack after a unit's last chunk.
 * - A compressed chunk may stand for fewer than 4096 bytes and still be
 *   followed by a chunk: the next chunk's output follows at once. libfwnt
 *   does the same, and Windows' own compressor never writes such a stream,
 *   so accepting it loses nothing and reads what others read.
 * - Malformed, -1: a signature other than 3; a chunk cut short by the end
 *   of the input (header or body); a token cut by its body's end; a copy
 *   reaching before its chunk's start; a literal or copy past 4096 bytes of
 *   chunk output. A copy past 4096 bytes fails even where the output fills
 *   first: the token is wrong in itself.
 *
 * Shape of the body loop: two passes over a compressed chunk, then a
 * careful loop. Where a group ends follows the data, so a loop that takes
 * groups one by one mispredicts a branch at nearly every group's end. The
 * first pass takes the body's whole groups with no branch on what they
 * hold: a table indexed by the flag byte (GROUP_PATTERNS) gives the literals
 * before each token, the tokens and the group's bytes; the pass moves the
 * items, without their flag bytes, into a record, and notes for each token
 * the literals before it, counted across group ends. Its speed is the chain
 * from a flag byte to the next group's address, so it runs over two chunks
 * side by side where the next one is a compressed body wholly in the input.
 * The second pass then runs once per token: a literal run moved 16 bytes at
 * once, then the copy, a word at a time. The only exits that the data
 * decide are where pos enters a wider band (see below) and the chunk's last
 * token. A token near the chunk's or the output's end (COPY_SLACK short of
 * it), or one reaching before the chunk, hands over to the careful loop at
 * the literals before it; the careful loop also takes the body's last,
 * partial group: one item at a time with every check. Both give the same
 * output and the same result.
 *
 * The token split follows pos, the chunk's output before the token, and
 * pos only grows: the second pass runs one loop per band of pos (pos up to
 * 16, 32, ..., 2048, then the rest of the chunk), each with its split as a
 * constant, so that no split lies on the chain from one copy to the next
 * one's length.
 *
 * Every failure goes through one exit (FAIL_AT) that records where decoding
 * stopped, so that salvage can report the good prefix. After a failure,
 * and beyond the returned length, the output may hold scratch bytes;
 * nothing is ever written outside it.
 */
#include "codec_common.h"
#include "lzxpress_lznt1.h"
#include "lzxpress_lznt1_internal.h"

namespace {

/*
 * Flag bits: the byte sits over a sentinel bit 8, so the literals announced
 * before the next token are its trailing zeros (at most 8, the sentinel),
 * and the value is 1 once the group is spent.
 */
constexpr uint32_t FLAGS_SENTINEL = 1u << LZNT1_GROUP_ITEMS;
constexpr uint32_t FLAGS_SPENT = 1;

/* The bytes of a full group: its flag byte and one per literal, two per token. */
constexpr size_t GROUP_MAX_BYTES = 1 + LZNT1_GROUP_ITEMS * LZNT1_TOKEN_BYTES;

/*
 * What a flag byte says about its group, for the first pass: the literals
 * before each of its tokens (counted from the group's start or the token
 * before), the literals after its last token (all 8 when it has none), the
 * tokens and the group's bytes. When the group has no token, the literals
 * before the next group's first token include the ones carried so far:
 * carry_kept keeps the carried count then and drops it otherwise.
 */
struct group_pattern {
    uint16_t runs[LZNT1_GROUP_ITEMS];
    uint32_t carry_kept;
    uint8_t tokens;
    uint8_t trailing;
    uint8_t bytes;
};

struct group_patterns {
    group_pattern of[256];
    /* Each group's bytes again, alone: the address of the next group hangs
     * on this load, and a byte table needs no scaling of the index. */
    uint8_t bytes[256];
};

constexpr group_patterns make_group_patterns() {
    group_patterns t{};
    for (unsigned flags = 0; flags < 256; flags++) {
        group_pattern &p = t.of[flags];
        unsigned run = 0;
        for (unsigned item = 0; item < LZNT1_GROUP_ITEMS; item++) {
            if (flags >> item & 1) {
                p.runs[p.tokens++] = uint16_t(run);
                run = 0;
            } else {
                run++;
            }
        }
        p.trailing = uint8_t(run);
        p.carry_kept = p.tokens == 0 ? ~0u : 0;
        p.bytes = uint8_t(1 + LZNT1_GROUP_ITEMS + p.tokens);
        t.bytes[flags] = p.bytes;
    }
    return t;
}

alignas(64) constexpr group_patterns GROUP_PATTERNS = make_group_patterns();

/* Literal runs are moved 16 bytes at a time; a longer run loops. */
constexpr size_t LITERAL_MOVE = 16;

/* Fast copies write at least three words and pass their end by up to 21 bytes. */
constexpr size_t COPY_SLACK = 24;

inline void copy_16(uint8_t *dst, const uint8_t *src) {
    uint8_t v[16];
    memcpy(v, src, sizeof v);
    memcpy(dst, v, sizeof v);
}

/*
 * The first pass's record of a compressed body: the items of its whole
 * groups with the flag bytes left out (so that a literal run reads as one
 * stretch even where a group ends inside it), and for each token the
 * literals before it since the token before. The bounds come from a body
 * of at most 4096 bytes, plus the stores and reads of whole moves past the
 * last entry.
 */
struct body_record {
    uint8_t items[LZNT1_CHUNK_SIZE + 2 * LITERAL_MOVE];
    uint16_t runs[LZNT1_CHUNK_SIZE / LZNT1_TOKEN_BYTES + LZNT1_GROUP_ITEMS];
};

/*
 * Appends length bytes from displacement back. Requires: displacement <=
 * bytes produced, and length + COPY_SLACK bytes writable at out_next.
 */
inline void copy_fast(uint8_t *out_next, size_t displacement, size_t length) {
    uint8_t *const end = out_next + length;
    if (LIKELY(displacement >= COPY_WORD)) {
        /* Most copies are 24 bytes or shorter (from 2049 bytes into a chunk
         * on, a token holds at most 18): three words, no loop, and no
         * branch on the length, which the data would make unpredictable
         * (two words measured 3% slower over the corpus). Each word's
         * source lies a word or more back, so it is complete before it is
         * read. */
        const uint8_t *src = out_next - displacement;
        copy_word(out_next, src);
        copy_word(out_next + COPY_WORD, src + COPY_WORD);
        copy_word(out_next + 2 * COPY_WORD, src + 2 * COPY_WORD);
        if (LIKELY(length <= 3 * COPY_WORD)) return;
        out_next += 3 * COPY_WORD;
        src += 3 * COPY_WORD;
        do {
            copy_word(out_next, src);
            out_next += COPY_WORD;
            src += COPY_WORD;
        } while (out_next < end);
        return;
    }
    /* Below a word apart, each word copied repeats the pattern found so far
     * and doubles the stretch that is known to repeat: distance d becomes a
     * distance of 8 or more that is a multiple of d, from which words are
     * whole before they are read. */
    size_t distance = displacement;
    while (distance < COPY_WORD) {
        copy_word(out_next, out_next - distance);
        out_next += distance;
        distance *= 2;
    }
    while (out_next < end) {
        copy_word(out_next, out_next - distance);
        out_next += COPY_WORD;
    }
}

enum class body_end_reason { done, full, fail };

/* Where a body's decoding stopped; on failure, the item that failed. */
struct body_state {
    const uint8_t *in_next;
    uint8_t *out_next;
};

/*
 * Where the careful loop takes over from the fast passes: the item after the
 * first tokens_before tokens of the first pass (the body's first item when
 * there are none), as an input position and the flag bits left in its group.
 */
inline void resume_after_token(const uint8_t *body, size_t tokens_before, const uint8_t **in_next,
                               uint32_t *flags) {
    if (tokens_before == 0) {
        *in_next = body;
        *flags = FLAGS_SPENT;
        return;
    }
    const size_t token = tokens_before - 1;
    const uint8_t *group = body;
    size_t seen = 0;
    for (;;) {
        const group_pattern &p = GROUP_PATTERNS.of[*group];
        if (token < seen + p.tokens) break;
        seen += p.tokens;
        group += p.bytes;
    }
    uint32_t bits = *group;
    const size_t rank = token - seen;
    for (size_t i = 0; i < rank; i++)
        bits &= bits - 1;
    const unsigned item = unsigned(__builtin_ctz(bits));
    /* Before it: the flag byte, item items and rank of them tokens (one byte more each). */
    *in_next = group + 1 + item + rank + LZNT1_TOKEN_BYTES;
    *flags = (*group | FLAGS_SENTINEL) >> (item + 1);
}

/* Where the careful loop takes over from the fast passes. */
struct fast_end {
    const uint8_t *in_next;
    uint8_t *out_next;
    uint32_t flags;
};

/*
 * One token of the second pass: the run of literals before it, then its
 * copy; pos and items move past both. False, with nothing written, when
 * the careful loop must take the token: one reaching before the chunk, or
 * near the chunk's or the output's end (fast_room, as for token_pass).
 */
inline bool token_step(uint8_t *const chunk_start, const size_t fast_room, const size_t run,
                       const unsigned length_bits, const uint8_t **items_at, size_t *pos_at) {
    const uint8_t *const items = *items_at;
    const size_t pos = *pos_at;
    const size_t at = pos + run;
    const uint32_t token = load_le16(items + run);
    const size_t displacement = (token >> length_bits) + 1;
    const size_t length = (token & ((1u << length_bits) - 1)) + LZNT1_MIN_MATCH;
    if (UNLIKELY(displacement > at || at + length > fast_room)) return false;
    copy_16(chunk_start + pos, items);
    if (UNLIKELY(run > LITERAL_MOVE)) {
        for (size_t i = LITERAL_MOVE; i < run; i += LITERAL_MOVE)
            copy_16(chunk_start + pos + i, items + i);
    }
    *items_at = items + run + LZNT1_TOKEN_BYTES;
    copy_fast(chunk_start + at, displacement, length);
    *pos_at = at + length;
    return true;
}

/*
 * The second pass over the tokens of one band of pos: those at up to
 * band_end bytes into the chunk, whose length takes LENGTH_BITS. False
 * when a token must go to the careful loop (*run_at then points at it).
 */
template <unsigned LENGTH_BITS>
__attribute__((always_inline)) inline bool
band_tokens(uint8_t *const chunk_start, const size_t fast_room, const size_t band_end,
            const uint16_t **const run_at, const uint16_t *const runs_end,
            const uint8_t **const items, size_t *const pos) {
    const uint16_t *run_next = *run_at;
    bool taken = true;
    for (; run_next != runs_end; run_next++) {
        const size_t run = *run_next;
        if (*pos + run > band_end) break;
        if (UNLIKELY(!token_step(chunk_start, fast_room, run, LENGTH_BITS, items, pos))) {
            taken = false;
            break;
        }
    }
    *run_at = run_next;
    return taken;
}

/*
 * The second pass from the band of DISPLACEMENT_BITS on: one loop per
 * band, each with its split as a constant (the split as state in one loop
 * measured 1.03 times slower over the corpus). pos only grows, so the bands
 * come in order; the widest runs to the chunk's end.
 */
template <unsigned DISPLACEMENT_BITS>
__attribute__((always_inline)) inline void
band_passes(uint8_t *const chunk_start, const size_t fast_room, const uint16_t **const run_at,
            const uint16_t *const runs_end, const uint8_t **const items, size_t *const pos) {
    constexpr size_t band_end = DISPLACEMENT_BITS == LZNT1_MAX_DISPLACEMENT_BITS
                                    ? SIZE_MAX
                                    : size_t(1) << DISPLACEMENT_BITS;
    if (!band_tokens<16 - DISPLACEMENT_BITS>(chunk_start, fast_room, band_end, run_at, runs_end,
                                             items, pos))
        return;
    if constexpr (DISPLACEMENT_BITS < LZNT1_MAX_DISPLACEMENT_BITS)
        band_passes<DISPLACEMENT_BITS + 1>(chunk_start, fast_room, run_at, runs_end, items, pos);
}

/*
 * The group pass over one body: the next group, where the body's whole
 * groups end (a group is taken when it ends by group_end, which keeps it in
 * the body and its 16-byte move of items in the input), and the record's
 * ends so far.
 */
struct group_walk {
    const uint8_t *group;
    const uint8_t *group_end;
    uint8_t *items_end;
    uint16_t *runs_end;
    uint32_t carry;
};

inline void start_walk(group_walk *w, const uint8_t *body, const uint8_t *group_end,
                       body_record *record) {
    w->group = body;
    w->group_end = group_end;
    w->items_end = record->items;
    w->runs_end = record->runs;
    w->carry = 0;
}

/* Takes the next group, with no branch on what it holds; false (and
 * nothing done) when it does not end by group_end. */
template <bool HARDWARE_POPCOUNT>
__attribute__((always_inline)) inline bool take_group(group_walk *w) {
    const unsigned flags = *w->group;
    /* The next group's address hangs on this: a count of the token bits
     * where the processor has one, else a byte table. */
    const size_t bytes = HARDWARE_POPCOUNT
                             ? 1 + LZNT1_GROUP_ITEMS + unsigned(__builtin_popcount(flags))
                             : GROUP_PATTERNS.bytes[flags];
    if (UNLIKELY(ptrdiff_t(bytes) > w->group_end - w->group)) return false;
    const group_pattern &p = GROUP_PATTERNS.of[flags];
    copy_16(w->items_end, w->group + 1);
    memcpy(w->runs_end, p.runs, sizeof p.runs);
    w->runs_end[0] = uint16_t(p.runs[0] + w->carry);
    w->carry = (w->carry & p.carry_kept) + p.trailing;
    w->runs_end += p.tokens;
    w->items_end += bytes - 1;
    w->group += bytes;
    return true;
}

/*
 * First pass: the whole groups of a body, and of the next chunk's body too
 * when next is not null. Each group's address hangs on the flag byte
 * before it, a chain of a load and a count per group that bounds the pass;
 * two bodies' chains are independent and run side by side.
 */
template <bool HARDWARE_POPCOUNT>
__attribute__((always_inline)) inline void group_passes(group_walk *w_at, group_walk *next_at) {
    /* Worked on as locals: the record's stores may not alias them, so the
     * chains stay in registers. */
    group_walk w = *w_at;
    if (next_at != nullptr) {
        group_walk next = *next_at;
        for (;;) {
            const bool more = take_group<HARDWARE_POPCOUNT>(&w);
            const bool next_more = take_group<HARDWARE_POPCOUNT>(&next);
            if (!more || !next_more) break;
        }
        while (take_group<HARDWARE_POPCOUNT>(&next)) {
        }
        *next_at = next;
    }
    while (take_group<HARDWARE_POPCOUNT>(&w)) {
    }
    *w_at = w;
}

/* The group passes' builds: portable, and on x86 one that counts bits with
 * POPCNT (1.08 times as fast over the corpus), chosen per call. */
using group_passes_fn = void (*)(group_walk *, group_walk *);

__attribute__((noinline)) void group_passes_portable(group_walk *w, group_walk *next) {
    group_passes<false>(w, next);
}

#if (defined(__x86_64__) || defined(__i386__)) && !defined(COMPRESSION_FORCE_PORTABLE)
__attribute__((noinline, target("popcnt"))) void group_passes_popcnt(group_walk *w,
                                                                     group_walk *next) {
    group_passes<true>(w, next);
}

group_passes_fn choose_group_passes() {
    return __builtin_cpu_supports("popcnt") ? group_passes_popcnt : group_passes_portable;
}
#else
group_passes_fn choose_group_passes() {
    return group_passes_portable;
}
#endif

/*
 * Second pass over the body at body, whose output starts at chunk_start and
 * whose group pass w recorded into record: the output is written up to
 * fast_room bytes into the chunk, copies overshooting that by less than
 * COPY_SLACK. Requires: fast_room <= 4096.
 */
__attribute__((noinline)) fast_end token_pass(const uint8_t *const body, uint8_t *const chunk_start,
                                              const size_t fast_room,
                                              const body_record *const record,
                                              const group_walk *const w) {
    /* Per token, the literals before it and its copy, in the bands of pos. */
    const uint8_t *items = record->items;
    const uint16_t *run_next = record->runs;
    size_t pos = 0;
    band_passes<LZNT1_MIN_DISPLACEMENT_BITS>(chunk_start, fast_room, &run_next, w->runs_end, &items,
                                             &pos);
    fast_end end;
    if (run_next == w->runs_end && pos + w->carry <= fast_room) {
        /* The literals after the last token; then the rest of the body,
         * a group at most, goes through the careful loop. */
        for (size_t i = 0; i < w->carry; i += LITERAL_MOVE)
            copy_16(chunk_start + pos + i, items + i);
        pos += w->carry;
        end.in_next = w->group;
        end.flags = FLAGS_SPENT;
    } else {
        resume_after_token(body, size_t(run_next - record->runs), &end.in_next, &end.flags);
    }
    end.out_next = chunk_start + pos;
    return end;
}

/*
 * What the fast passes keep over a call: two records, one for the chunk
 * being decoded and one for the next chunk, whose group pass ran beside
 * this one's (next_ready: its body, or null).
 */
struct fast_context {
    group_passes_fn group_passes;
    const uint8_t *next_ready;
    group_walk walks[2];
    body_record records[2];
};

/*
 * Where the whole groups of the body [body, body_end) end, for the group
 * pass: a group ending by there lies in the body, and its 16-byte move
 * (GROUP_MAX_BYTES from its start) stays in the input. Null when no group
 * surely fits.
 */
inline const uint8_t *whole_groups_end(const uint8_t *body, const uint8_t *body_end,
                                       const uint8_t *in_end) {
    constexpr size_t MOVE_PAST_GROUP = GROUP_MAX_BYTES - (1 + LZNT1_GROUP_ITEMS);
    const size_t body_size = size_t(body_end - body);
    const size_t after_body = size_t(in_end - body_end);
    const size_t room = after_body >= MOVE_PAST_GROUP ? body_size
                        : body_size > MOVE_PAST_GROUP - after_body
                            ? body_size - (MOVE_PAST_GROUP - after_body)
                            : 0;
    return room >= GROUP_MAX_BYTES ? body + room : nullptr;
}

/*
 * The group pass of the compressed body [body, body_end), in record and
 * walk of ctx: made beside the chunk before it, or now, beside the next
 * chunk when that is a compressed body wholly in the input.
 */
const group_walk *group_pass_of(const uint8_t *body, const uint8_t *body_end,
                                const uint8_t *group_end, const uint8_t *in_end, fast_context *ctx,
                                const body_record **record) {
    if (ctx->next_ready == body) {
        ctx->next_ready = nullptr;
        *record = &ctx->records[1];
        return &ctx->walks[1];
    }
    start_walk(&ctx->walks[0], body, group_end, &ctx->records[0]);
    group_walk *next = nullptr;
    ctx->next_ready = nullptr;
    if (size_t(in_end - body_end) >= LZNT1_HEADER_BYTES) {
        const uint32_t header = load_le16(body_end);
        const uint8_t *const next_body = body_end + LZNT1_HEADER_BYTES;
        const size_t next_size = (header & LZNT1_BODY_SIZE_MASK) + 1;
        if ((header & (LZNT1_SIGNATURE_MASK | LZNT1_COMPRESSED)) ==
                (LZNT1_SIGNATURE | LZNT1_COMPRESSED) &&
            next_size <= size_t(in_end - next_body)) {
            const uint8_t *const next_end =
                whole_groups_end(next_body, next_body + next_size, in_end);
            if (next_end != nullptr) {
                start_walk(&ctx->walks[1], next_body, next_end, &ctx->records[1]);
                next = &ctx->walks[1];
                ctx->next_ready = next_body;
            }
        }
    }
    ctx->group_passes(&ctx->walks[0], next);
    *record = &ctx->records[0];
    return &ctx->walks[0];
}

#define FAIL_AT(in_at)                                                                             \
    do {                                                                                           \
        state->in_next = (in_at);                                                                  \
        state->out_next = out_next;                                                                \
        return body_end_reason::fail;                                                              \
    } while (0)

/*
 * Decodes the compressed body [in_next, body_end) of the chunk whose output
 * starts at chunk_start, into out_next..out_end. in_end: the end of the
 * whole input (the fast passes read past body_end up to there); ctx: the
 * fast passes' records.
 * Requires: out_next == chunk_start < out_end, body_end <= in_end.
 */
body_end_reason decode_body(const uint8_t *in_next, const uint8_t *const body_end,
                            const uint8_t *const in_end, uint8_t *out_next, uint8_t *const out_end,
                            fast_context *ctx, body_state *state) {
    uint8_t *const chunk_start = out_next;
    uint32_t flags = FLAGS_SPENT;
    /* The fast passes write up to here, copies overshooting it by less than
     * COPY_SLACK: the chunk's 4096 bytes, or COPY_SLACK before the output's
     * end, whichever comes first. Overshoot past the chunk's end lands in
     * the next chunk's output, which rewrites it. */
    const size_t out_room = size_t(out_end - out_next);
    const size_t fast_room = out_room >= LZNT1_CHUNK_SIZE + COPY_SLACK ? LZNT1_CHUNK_SIZE
                             : out_room > COPY_SLACK                   ? out_room - COPY_SLACK
                                                                       : 0;
    const uint8_t *const group_end = whole_groups_end(in_next, body_end, in_end);
    if (fast_room > 0 && group_end != nullptr) {
        const body_record *record;
        const group_walk *const w =
            group_pass_of(in_next, body_end, group_end, in_end, ctx, &record);
        const fast_end end = token_pass(in_next, chunk_start, fast_room, record, w);
        in_next = end.in_next;
        out_next = end.out_next;
        flags = end.flags;
    }

    for (;;) {
        /* One item, every bound checked. */
        if (out_next == out_end) {
            state->in_next = in_next;
            state->out_next = out_next;
            return body_end_reason::full;
        }
        if (flags == FLAGS_SPENT) {
            if (in_next == body_end) break;
            flags = *in_next++ | FLAGS_SENTINEL;
        }
        if (in_next == body_end) break; /* the body ends inside a group */
        const size_t pos = size_t(out_next - chunk_start);
        if (flags & 1) {
            if (size_t(body_end - in_next) < LZNT1_TOKEN_BYTES) FAIL_AT(in_next);
            const uint32_t token = load_le16(in_next);
            const unsigned length_bits = lznt1_length_bits(pos);
            const size_t displacement = (token >> length_bits) + 1;
            const size_t length = (token & ((1u << length_bits) - 1)) + LZNT1_MIN_MATCH;
            if (displacement > pos || length > LZNT1_CHUNK_SIZE - pos) FAIL_AT(in_next);
            in_next += LZNT1_TOKEN_BYTES;
            /* A copy the output cannot hold whole is cut where the output is full. */
            const size_t room = size_t(out_end - out_next);
            const size_t count = length < room ? length : room;
            const uint8_t *src = out_next - displacement;
            for (size_t i = 0; i < count; i++)
                out_next[i] = src[i];
            out_next += count;
        } else {
            if (pos == LZNT1_CHUNK_SIZE) FAIL_AT(in_next);
            *out_next++ = *in_next++;
        }
        flags >>= 1;
    }
    state->in_next = in_next;
    state->out_next = out_next;
    return body_end_reason::done;
}

#undef FAIL_AT

} // namespace

/* Every failure of the chunk loop: records the good prefix and gives -1. */
#define FAIL_AT(in_at, out_at)                                                                     \
    do {                                                                                           \
        *good_size = size_t((out_at)-output);                                                      \
        *input_used = size_t((in_at)-input);                                                       \
        return -1;                                                                                 \
    } while (0)

ssize_t lznt1_decode(const uint8_t *input, size_t input_size, uint8_t *output,
                     size_t output_capacity, size_t *good_size, size_t *input_used) {
    const uint8_t *in_next = input;
    const uint8_t *const in_end = input + input_size;
    uint8_t *out_next = output;
    uint8_t *const out_end = output + output_capacity;
    fast_context ctx;
    ctx.group_passes = choose_group_passes();
    ctx.next_ready = nullptr;

    /* Output full first: what follows the size asked for is never read. */
    while (out_next != out_end && in_next != in_end) {
        if (size_t(in_end - in_next) < LZNT1_HEADER_BYTES) FAIL_AT(in_next, out_next);
        const uint32_t header = load_le16(in_next);
        if (header == 0) {
            in_next += LZNT1_HEADER_BYTES;
            break;
        }
        if ((header & LZNT1_SIGNATURE_MASK) != LZNT1_SIGNATURE) FAIL_AT(in_next, out_next);
        const uint8_t *const body = in_next + LZNT1_HEADER_BYTES;
        const size_t body_size = (header & LZNT1_BODY_SIZE_MASK) + 1;
        const size_t body_present = size_t(in_end - body);
        const bool truncated = body_size > body_present;
        const uint8_t *const body_end = truncated ? in_end : body + body_size;

        if (!(header & LZNT1_COMPRESSED)) {
            const size_t present = truncated ? body_present : body_size;
            const size_t room = size_t(out_end - out_next);
            const size_t count = present < room ? present : room;
            memcpy(out_next, body, count);
            out_next += count;
            in_next = body + count;
            if (count == room) break; /* output full */
            if (truncated) FAIL_AT(in_next, out_next);
            continue;
        }

        body_state state;
        const body_end_reason reason =
            decode_body(body, body_end, in_end, out_next, out_end, &ctx, &state);
        out_next = state.out_next;
        in_next = state.in_next;
        if (reason == body_end_reason::fail) FAIL_AT(in_next, out_next);
        if (reason == body_end_reason::full) break;
        if (truncated) FAIL_AT(in_next, out_next);
    }
    *good_size = size_t(out_next - output);
    *input_used = size_t(in_next - input);
    return ssize_t(out_next - output);
}

#undef FAIL_AT

extern "C" ssize_t lzxpress_lznt1_decompress(const uint8_t *input, size_t input_size,
                                             uint8_t *output, size_t output_capacity) {
    if (!buffers_usable(input, input_size, output, output_capacity)) return -1;
    size_t good_size, input_used;
    return lznt1_decode(input, input_size, output, output_capacity, &good_size, &input_used);
}

extern "C" ssize_t lzxpress_lznt1_decompress_salvage(const uint8_t *input, size_t input_size,
                                                     uint8_t *output, size_t output_capacity,
                                                     size_t *good_size, size_t *input_used) {
    /* Counts the caller does not want go to these. */
    size_t unused_good, unused_input;
    if (good_size == nullptr) good_size = &unused_good;
    if (input_used == nullptr) input_used = &unused_input;
    if (!buffers_usable(input, input_size, output, output_capacity)) {
        *good_size = 0;
        *input_used = 0;
        return -1;
    }
    return lznt1_decode(input, input_size, output, output_capacity, good_size, input_used);
}
