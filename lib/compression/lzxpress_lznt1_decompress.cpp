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
 * Shape of the body loops: a chunk in the middle of the stream (its body
 * all there, room for its output and wild copies) goes through the
 * gathered pass below, which decodes all but its last few items from a
 * copy of its groups, 7 groups' flags at a time, and leaves those to
 * decode_body. decode_body takes every other chunk whole. In it, a fast
 * loop takes a group (or the rest of one) per pass while the body has
 * FAST_IN_MARGIN bytes left and the output a
 * literal move of room before out_fast_end (the chunk's 4096 bytes, or
 * COPY_SLACK short of the output's end). Within the group it alternates a
 * run of literals, counted from the flag bits and moved 8 bytes at once,
 * with the token after it. A copy that leaves a literal move of room before
 * out_fast_end goes a word or 16 bytes at a time; any other copy, and every
 * item near the ends, goes through the careful loop, one item at a time with
 * every check. Both give the same output and the same result.
 *
 * The token split is kept as state in decode_body's fast loop (it changes 8
 * times per chunk); counted from the position at each token, it would lie on the
 * chain from one copy to the next one's length. On text, copies are short
 * (4 to 6 bytes on average) and come every 6 bytes: the loop's speed is
 * the instructions per item, not the copies (docs/lznt1.md, "Speed").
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

/* Literal runs are moved 8 bytes at a time, whatever their length. */
constexpr size_t LITERAL_MOVE = 8;
static_assert(LITERAL_MOVE >= LZNT1_GROUP_ITEMS, "one move takes any literal run");

/*
 * A fast pass reads at most a flag byte, 8 tokens, and a literal move after
 * the last of them. With that many body bytes left the body cannot end
 * inside a pass, so the flag bits of the pass all belong to items of the
 * body.
 */
constexpr size_t FAST_IN_MARGIN = 1 + LZNT1_GROUP_ITEMS * LZNT1_TOKEN_BYTES + LITERAL_MOVE;

/* Fast copies write at least three words and pass their end by up to 21 bytes. */
constexpr size_t COPY_SLACK = 24;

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
        copy_word(out_next, out_next - displacement);
        copy_word(out_next + COPY_WORD, out_next + COPY_WORD - displacement);
        copy_word(out_next + 2 * COPY_WORD, out_next + 2 * COPY_WORD - displacement);
        if (LIKELY(length <= 3 * COPY_WORD)) return;
        out_next += 3 * COPY_WORD;
        const uint8_t *src = out_next - displacement;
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

#define FAIL_AT(in_at)                                                                             \
    do {                                                                                           \
        state->in_next = (in_at);                                                                  \
        state->out_next = out_next;                                                                \
        return body_end_reason::fail;                                                              \
    } while (0)

/*
 * Decodes the compressed body [in_next, body_end) of the chunk whose output
 * starts at chunk_start, into out_next..out_end, from any point between
 * items: flags holds what is left of the group in_next lies in (over
 * FLAGS_SENTINEL's remains), or FLAGS_SPENT where in_next is a flag byte.
 * Requires: chunk_start <= out_next < out_end, the output so far correct.
 */
body_end_reason decode_body(const uint8_t *in_next, const uint8_t *const body_end,
                            uint8_t *const chunk_start, uint8_t *out_next, uint32_t flags,
                            uint8_t *const out_end, body_state *state) {
    /* The fast loop writes up to here, copies overshooting it by less than
     * COPY_SLACK: the chunk's 4096 bytes, or COPY_SLACK before the output's
     * end, whichever comes first. Overshoot past the chunk's end lands in
     * the next chunk's output, which rewrites it. */
    const size_t out_room = size_t(out_end - chunk_start);
    const size_t fast_room = out_room >= LZNT1_CHUNK_SIZE + COPY_SLACK ? LZNT1_CHUNK_SIZE
                             : out_room > COPY_SLACK                   ? out_room - COPY_SLACK
                                                                       : 0;
    uint8_t *const out_fast_end = chunk_start + fast_room;
    /* The fast loop's token split, kept as state: the length takes
     * length_bits while pos <= split_until, and each time pos passes it the
     * displacement gains a bit. Computed afresh from pos per token, the split
     * would lie on the chain from one token's end to the next one's length,
     * which bounds the loop's speed on text (short copies). */
    unsigned length_bits = 16 - LZNT1_MIN_DISPLACEMENT_BITS;
    uint32_t length_mask = (1u << length_bits) - 1;
    size_t split_until = size_t(1) << LZNT1_MIN_DISPLACEMENT_BITS;

    for (;;) {
        /* A group, or what is left of one, per pass. Each literal run finds
         * LITERAL_MOVE bytes of room: the pass starts with them, and every
         * copy leaves them. */
        /* Signed: the careful loop may have gone past out_fast_end. */
        while (size_t(body_end - in_next) >= FAST_IN_MARGIN &&
               out_fast_end - out_next >= ptrdiff_t(LITERAL_MOVE)) {
            if (flags == FLAGS_SPENT) flags = *in_next++ | FLAGS_SENTINEL;
            for (;;) {
                const unsigned run = unsigned(__builtin_ctz(flags));
                copy_word(out_next, in_next);
                in_next += run;
                out_next += run;
                flags >>= run;
                if (flags == FLAGS_SPENT) break;

                const uint32_t token = load_le16(in_next);
                const size_t pos = size_t(out_next - chunk_start);
                while (UNLIKELY(pos > split_until)) {
                    split_until *= 2;
                    length_bits--;
                    length_mask >>= 1;
                }
                const size_t displacement = (token >> length_bits) + 1;
                const size_t length = (token & length_mask) + LZNT1_MIN_MATCH;
                if (UNLIKELY(displacement > pos)) FAIL_AT(in_next);
                if (UNLIKELY(ptrdiff_t(length + LITERAL_MOVE) > out_fast_end - out_next))
                    goto careful; /* near the chunk's or the output's end */
                in_next += LZNT1_TOKEN_BYTES;
                flags >>= 1;
                copy_fast(out_next, displacement, length);
                out_next += length;
            }
        }

    careful:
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

/*
 * The gathered pass. A chunk whose body is all there and whose output has
 * COPY_SLACK bytes of room past its 4096 is decoded from a copy of its
 * groups: their flag bytes gathered into one array and their items, back
 * to back, into another. The decoding then takes 7 groups' flags per word,
 * so that a group's end no longer ends a loop (a branch that follows the
 * data and mispredicts once per group: a third of the time on text) but
 * one word in 7 does. The gathering runs a word ahead, one word per
 * refill, so that its chain of loads (a group's size gives the next
 * group's place) overlaps the decoding instead of preceding it.
 *
 * The decoding runs one loop per displacement width, each with its split
 * as constants (no split state to keep in registers), and hands over to
 * the next when a token's position passes its band. Wherever it would
 * need a check it does not make (the body's last word, of fewer than 7
 * whole groups, and the bytes after it; the last 18 bytes of the chunk; a
 * bad displacement or length), it stops at the item it is at and
 * decode_body goes on from there, on the body itself, with every check:
 * both give the same output and the same result.
 */

/* A group is gathered with a 16-byte move of its items, so while the body
 * has a flag byte and 16 bytes left; the rest goes through decode_body. */
constexpr size_t GATHER_MOVE = 2 * LZNT1_GROUP_ITEMS;
constexpr size_t GATHER_READ = 1 + GATHER_MOVE;
/* The most groups gathered from a 4096-byte body, each 9 bytes or more. */
constexpr size_t MAX_GROUPS = LZNT1_CHUNK_SIZE / (1 + LZNT1_GROUP_ITEMS) + 1;
/* Flag bytes past the last gathered group that a word's load reads. */
constexpr size_t GROUPS_PAD = 8;
/* Flag words: 7 groups' bits below a sentinel bit 56. */
constexpr unsigned WORD_GROUPS = 7;
constexpr unsigned WORD_ITEMS = WORD_GROUPS * LZNT1_GROUP_ITEMS;
constexpr uint64_t WORD_SENTINEL = uint64_t(1) << WORD_ITEMS;
constexpr uint64_t WORD_SPENT = 1;
/* Literal runs move 16 bytes at a time. */
constexpr size_t RUN_MOVE = 16;

/* The bytes a gathered group takes: flag byte, 8 items, 1 more per token. */
struct group_sizes {
    uint8_t size[256];
    constexpr group_sizes() : size() {
        for (unsigned f = 0; f < 256; f++) {
            unsigned tokens = 0;
            for (unsigned b = 0; b < LZNT1_GROUP_ITEMS; b++)
                tokens += (f >> b) & 1;
            size[f] = uint8_t(1 + LZNT1_GROUP_ITEMS + tokens);
        }
    }
};
constexpr group_sizes GROUP_SIZES;

inline void copy16(uint8_t *dst, const uint8_t *src) {
    uint8_t v[16];
    memcpy(v, src, sizeof v);
    memcpy(dst, v, sizeof v);
}

struct gathered {
    const uint8_t *item;       /* the next item's first byte */
    uint8_t *out;              /* the next output byte */
    uint64_t flags;            /* the word's items left, over a sentinel bit */
    const uint8_t *flag_next;  /* the next word's first flag byte */
    /* The gathering, a word ahead of the decoding. */
    const uint8_t *in;         /* the next group in the body */
    uint8_t *items_end;        /* the end of the items gathered */
    uint8_t *groups_end;       /* the end of the flag bytes gathered */
};

/*
 * Gathers the next word's groups, as many as are whole with GATHER_READ
 * bytes of the body left. Its chain of loads runs beside the decoding of
 * the word before, which does not wait for it. Where it stops, it makes
 * the bytes that reads past the gathered items and flags see defined.
 */
__attribute__((always_inline)) inline void gather_word(gathered &g, const uint8_t *const body_end) {
    const uint8_t *in = g.in;
    uint8_t *items_end = g.items_end;
    uint8_t *groups_end = g.groups_end;
    for (unsigned i = 0; i < WORD_GROUPS; i++) {
        if (UNLIKELY(size_t(body_end - in) < GATHER_READ)) {
            memset(items_end, 0, RUN_MOVE);
            memset(groups_end, 0, GROUPS_PAD);
            break;
        }
        const uint32_t f = in[0];
        *groups_end++ = uint8_t(f);
        memcpy(items_end, in + 1, GATHER_MOVE);
        const size_t size = GROUP_SIZES.size[f];
        items_end += size - 1;
        in += size;
    }
    g.in = in;
    g.items_end = items_end;
    g.groups_end = groups_end;
}

/*
 * One displacement width's loop: D displacement bits, for tokens at pos
 * up to 2^D. Returns true when a token lies beyond the band (the next band
 * takes it), false where decode_body must go on.
 */
template <unsigned D>
__attribute__((always_inline)) inline bool gathered_band(gathered &g, uint8_t *const chunk_start,
                                                         const uint8_t *const body_end) {
    constexpr unsigned LB = 16 - D;
    constexpr uint32_t LMASK = (1u << LB) - 1;
    constexpr size_t MAX_LEN = size_t(LMASK) + LZNT1_MIN_MATCH;
    /* The last band stops where its longest copy would pass the chunk. */
    uint8_t *const band_end = D == LZNT1_MAX_DISPLACEMENT_BITS
                                  ? chunk_start + LZNT1_CHUNK_SIZE - MAX_LEN
                                  : chunk_start + (size_t(1) << D);
    const uint8_t *item = g.item;
    uint8_t *out = g.out;
    uint64_t flags = g.flags;
    bool next = false;
    for (;;) {
        const size_t run = size_t(__builtin_ctzll(flags));
        if (UNLIKELY(out + run > band_end)) {
            next = D != LZNT1_MAX_DISPLACEMENT_BITS;
            break;
        }
        copy16(out, item);
        if (UNLIKELY(run > RUN_MOVE))
            for (size_t i = RUN_MOVE; i < run; i += RUN_MOVE)
                copy16(out + i, item + i);
        item += run;
        out += run;
        flags >>= run;
        if (flags == WORD_SPENT) {
            /* A word of fewer than 7 gathered groups is the body's last:
             * decode_body takes it. */
            if (UNLIKELY(g.groups_end - g.flag_next < ptrdiff_t(WORD_GROUPS))) break;
            flags = (load_le64(g.flag_next) & (WORD_SENTINEL - 1)) | WORD_SENTINEL;
            g.flag_next += WORD_GROUPS;
            gather_word(g, body_end);
            continue;
        }
        const uint32_t token = load_le16(item);
        const size_t pos = size_t(out - chunk_start);
        const size_t displacement = (token >> LB) + 1;
        const size_t length = (token & LMASK) + LZNT1_MIN_MATCH;
        if (UNLIKELY(displacement > pos)) break;
        if (D == LZNT1_MIN_DISPLACEMENT_BITS && UNLIKELY(length > LZNT1_CHUNK_SIZE - pos)) break;
        item += LZNT1_TOKEN_BYTES;
        flags >>= 1;
        if (D == LZNT1_MAX_DISPLACEMENT_BITS && LIKELY(displacement >= MAX_LEN)) {
            /* A copy of at most 18 bytes from at least as far back: both
             * loads read bytes before out, none of them bytes this copy
             * stores, so neither waits for a store of its own copy. */
            uint8_t head[16];
            uint64_t tail;
            memcpy(head, out - displacement, sizeof head);
            memcpy(&tail, out - displacement + MAX_LEN - sizeof tail, sizeof tail);
            memcpy(out, head, sizeof head);
            memcpy(out + MAX_LEN - sizeof tail, &tail, sizeof tail);
        } else {
            copy_fast(out, displacement, length);
        }
        out += length;
    }
    g.item = item;
    g.out = out;
    g.flags = flags;
    return next;
}

/*
 * Decodes as much of the compressed body [body, body_end) as the gathered
 * pass can, then the rest through decode_body. Requires: the body all
 * there, LZNT1_CHUNK_SIZE + COPY_SLACK bytes of room at chunk_start.
 */
body_end_reason decode_body_gathered(const uint8_t *const body, const uint8_t *const body_end,
                                     uint8_t *const chunk_start, uint8_t *const out_end,
                                     body_state *state) {
    /* The items of a body's groups take less than its 4096 bytes; the last
     * group's move and the zeros after the items pass their end by at most
     * 16 bytes. */
    uint8_t items[LZNT1_CHUNK_SIZE + GATHER_MOVE];
    uint8_t group_flags[MAX_GROUPS + GROUPS_PAD];
    static_assert(RUN_MOVE <= GATHER_MOVE, "the zeros after the items fit");

    gathered g;
    g.in = body;
    g.items_end = items;
    g.groups_end = group_flags;
    /* The first word; the first refill gathers the next. */
    gather_word(g, body_end);
    g.item = items;
    g.out = chunk_start;
    g.flags = WORD_SPENT;
    g.flag_next = group_flags;
    gathered_band<4>(g, chunk_start, body_end) && gathered_band<5>(g, chunk_start, body_end) &&
        gathered_band<6>(g, chunk_start, body_end) && gathered_band<7>(g, chunk_start, body_end) &&
        gathered_band<8>(g, chunk_start, body_end) && gathered_band<9>(g, chunk_start, body_end) &&
        gathered_band<10>(g, chunk_start, body_end) &&
        gathered_band<11>(g, chunk_start, body_end) && gathered_band<12>(g, chunk_start, body_end);

    /* Where the body stands: item k of the chunk lies past k / 8 + 1 flag
     * bytes, or k / 8 when it opens a group (whose flag byte is then not
     * read yet). */
    const size_t word_left = size_t(63 - __builtin_clzll(g.flags));
    const size_t k = size_t(g.flag_next - group_flags) * LZNT1_GROUP_ITEMS - word_left;
    const size_t group = k / LZNT1_GROUP_ITEMS;
    const unsigned in_group = unsigned(k % LZNT1_GROUP_ITEMS);
    const uint8_t *in_next = body + (g.item - items) + group;
    uint32_t flags = FLAGS_SPENT;
    if (in_group != 0) {
        in_next++;
        flags = (uint32_t(group_flags[group]) | FLAGS_SENTINEL) >> in_group;
    }
    return decode_body(in_next, body_end, chunk_start, g.out, flags, out_end, state);
}

} // namespace

/* Every failure of the chunk loop: records the good prefix and gives -1. */
#define FAIL_AT(in_at, out_at)                                                                     \
    do {                                                                                           \
        *good_size = size_t((out_at) - output);                                                    \
        *input_used = size_t((in_at) - input);                                                     \
        return -1;                                                                                 \
    } while (0)

ssize_t lznt1_decode(const uint8_t *input, size_t input_size, uint8_t *output,
                     size_t output_capacity, size_t *good_size, size_t *input_used) {
    const uint8_t *in_next = input;
    const uint8_t *const in_end = input + input_size;
    uint8_t *out_next = output;
    uint8_t *const out_end = output + output_capacity;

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
            !truncated && size_t(out_end - out_next) >= LZNT1_CHUNK_SIZE + COPY_SLACK
                ? decode_body_gathered(body, body_end, out_next, out_end, &state)
                : decode_body(body, body_end, out_next, out_next, FLAGS_SPENT, out_end, &state);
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
