/*
 * The plain decoder's loop, compiled once per instruction set:
 * lzxpress_decompress.cpp includes this file with LZXPRESS_DECOMPRESS_FN
 * naming the function, LZXPRESS_DECOMPRESS_FAST its fast loop and
 * LZXPRESS_DECOMPRESS_TARGET giving their attributes, and everything they
 * call is inline, so each copy is built for its own instructions. No include
 * guard: it is meant to be included repeatedly.
 *
 * A fast loop runs while the input and the output are each at least one
 * worst-case pass from their ends (FAST_IN_MARGIN, FAST_OUT_MARGIN). A pass
 * takes the run of literals announced next and then one match, so the
 * literal-or-match choice is never a branch: the run may be empty, and it is
 * moved as whole chunks. Inside the margins neither end can be reached by a
 * literal run or a code- or nibble-length match, so only the distance, and
 * for longer matches the room, are checked there; and the distance only
 * until a whole window of LZXPRESS_MAX_DISTANCE bytes exists, as no distance
 * reaches further. The fast loop is therefore inlined twice, with and without
 * that test, which is a fair share of a pass's instructions. The sentinel
 * alone left after a run means the group is done: that pass ends with the
 * next flag word instead of a match. Near the ends the careful loop
 * (lzxpress_decompress_careful.h, included here) takes one item per turn and
 * checks everything. All give the same results.
 */

/*
 * The fast loop, from the state at *state while the input is at or before
 * in_fast_end and the output at or before out_limit (at most out_end -
 * FAST_OUT_MARGIN). Distances are checked against the bytes produced only
 * when check_distance is set; the caller clears it only once
 * LZXPRESS_MAX_DISTANCE bytes exist. Returns 0 with the state updated when a
 * bound is reached, -1 on failure, or 1 when a match fills the output.
 */
LZXPRESS_DECOMPRESS_TARGET __attribute__((always_inline)) inline ssize_t
LZXPRESS_DECOMPRESS_FAST(decode_state *state, uint8_t *output, const uint8_t *in_fast_end,
                         const uint8_t *out_limit, const uint8_t *in_end, uint8_t *out_end,
                         bool check_distance) {
    const uint8_t *in_next = state->in_next;
    uint8_t *out_next = state->out_next;
    uint64_t flags = state->flags;
    unsigned held_nibble = state->held_nibble;

    /* Each turn runs the passes that surely fit from where it starts: none
     * writes more than MAX_PASS_EXPANSION bytes per byte it reads, so only
     * the input needs a test per pass. A match of any other length ends the
     * turn. */
    while (in_next <= in_fast_end && out_next <= out_limit) {
        const size_t in_room = in_fast_end - in_next;
        const size_t out_room = size_t(out_limit - out_next) / MAX_PASS_EXPANSION;
        const uint8_t *const in_turn_end = in_next + (in_room < out_room ? in_room : out_room);
        do {
            const size_t run = literal_run(flags);
            copy_chunk(out_next, in_next);
            if (UNLIKELY(run > CHUNK)) {
                copy_chunk(out_next + CHUNK, in_next + CHUNK);
                /* Data without matches comes as whole groups of literals,
                 * taken here a group per turn while a pass would fit. */
                if (run == LZXPRESS_GROUP_ITEMS) {
                    uint32_t word;
                    for (;;) {
                        in_next += LZXPRESS_GROUP_ITEMS;
                        out_next += LZXPRESS_GROUP_ITEMS;
                        word = load_le32(in_next);
                        in_next += FLAG_WORD_BYTES;
                        if (word != 0 || in_next > in_fast_end || out_next > out_limit) break;
                        copy_chunk(out_next, in_next);
                        copy_chunk(out_next + CHUNK, in_next + CHUNK);
                    }
                    flags = uint64_t(word) << 32 | FLAGS_SENTINEL;
                    continue;
                }
            }
            in_next += run;
            out_next += run;
            flags <<= run;
            if (UNLIKELY(flags << 1 == 0)) {
                flags = uint64_t(load_le32(in_next)) << 32 | FLAGS_SENTINEL;
                in_next += FLAG_WORD_BYTES;
                continue;
            }
            flags <<= 1;

            /* Loaded as a masked word (the margins allow it): from a 16-bit
             * load the compiler derives 16-bit compares and extensions. */
            const uint32_t field = load_le32(in_next) & 0xFFFF;
            in_next += 2;
            const size_t distance = (field >> LZXPRESS_DISTANCE_SHIFT) + 1;
            if (check_distance) DECODE_CHECK(distance <= size_t(out_next - output));
            size_t length = field & LZXPRESS_LONG_CODE;
            if (LIKELY(length != LZXPRESS_LONG_CODE)) {
                length += LZXPRESS_MIN_MATCH;
                if (LIKELY(distance >= CHUNK))
                    copy_chunk(out_next, out_next - distance);
                else
                    copy_match(out_next, distance, length, out_end);
                out_next += length;
                continue;
            }
            const unsigned nibble = take_nibble(&in_next, &held_nibble);
            if (LIKELY(distance >= CHUNK)) {
                const uint8_t *const src = out_next - distance;
                if (LIKELY(nibble != LZXPRESS_LONG_NIBBLE)) {
                    copy_chunk(out_next, src);
                    copy_chunk(out_next + CHUNK, src + CHUNK);
                    out_next += LZXPRESS_NIBBLE_BASE + nibble;
                    continue;
                }
                const size_t extra = *in_next;
                if (LIKELY(extra < SHORT_EXTRA_LIMIT)) {
                    in_next++;
                    copy_chunk(out_next, src);
                    copy_chunk(out_next + CHUNK, src + CHUNK);
                    copy_chunk(out_next + 2 * CHUNK, src + 2 * CHUNK);
                    out_next += LZXPRESS_EXTRA_BASE + extra;
                    continue;
                }
            }
            length = LZXPRESS_NIBBLE_BASE - LZXPRESS_MIN_MATCH + nibble;
            if (nibble == LZXPRESS_LONG_NIBBLE)
                DECODE_CHECK(read_extra_length(&in_next, in_end, &length));
            length += LZXPRESS_MIN_MATCH;
            DECODE_CHECK(length <= size_t(out_end - out_next));
            copy_match(out_next, distance, length, out_end);
            out_next += length;
            if (out_next == out_end) return 1;
            break;
        } while (in_next <= in_turn_end);
    }
    state->in_next = in_next;
    state->out_next = out_next;
    state->flags = flags;
    state->held_nibble = held_nibble;
    return 0;
}

LZXPRESS_DECOMPRESS_TARGET ssize_t LZXPRESS_DECOMPRESS_FN(const uint8_t *input, size_t input_size,
                                                          uint8_t *output, size_t output_capacity) {
    if (input_size == 0) return 0;

    const uint8_t *in_next = input;
    const uint8_t *const in_end = input + input_size;
    uint8_t *out_next = output;
    uint8_t *const out_end = output + output_capacity;
    unsigned held_nibble = 0; /* NIBBLE_HELD with the open byte's high half, or 0 */
    uint64_t flags = FLAGS_SPENT;

    if (input_size >= FAST_IN_MARGIN && output_capacity >= FAST_OUT_MARGIN) {
        /* The last positions from which a whole pass fits. */
        const uint8_t *const in_fast_end = in_end - FAST_IN_MARGIN;
        const size_t out_fast = output_capacity - FAST_OUT_MARGIN;
        const size_t out_checked = out_fast < LZXPRESS_MAX_DISTANCE - 1 ? out_fast
                                                                        : LZXPRESS_MAX_DISTANCE - 1;
        decode_state state = {in_next, out_next, flags, held_nibble};
        ssize_t result = LZXPRESS_DECOMPRESS_FAST(&state, output, in_fast_end, output + out_checked,
                                                  in_end, out_end, true);
        if (result == 0 && size_t(state.out_next - output) >= LZXPRESS_MAX_DISTANCE)
            result = LZXPRESS_DECOMPRESS_FAST(&state, output, in_fast_end, output + out_fast, in_end,
                                              out_end, false);
        if (result != 0) return result < 0 ? result : ssize_t(output_capacity);
        in_next = state.in_next;
        out_next = state.out_next;
        flags = state.flags;
        held_nibble = state.held_nibble;
    }

#define LZXPRESS_REACHED(in, out)                                                                  \
    do {                                                                                           \
    } while (0)
#include "lzxpress_decompress_careful.h"
#undef LZXPRESS_REACHED
}
