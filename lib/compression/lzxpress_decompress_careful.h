/*
 * The plain decoder's careful loop: one item per turn, every field and bound
 * checked where it is read, until the stream or the output ends. Included in
 * the body of each decoder, with these in scope: in_next, in_end, out_next,
 * out_end, output, flags, held_nibble (where the fast loop left them, or the
 * start of the stream), and the macro LZXPRESS_REACHED(in, out), which the
 * loop invokes at each point the stream reached whole: between items, after
 * each flag word, and where it stops on success. lzxpress_decompress defines
 * it as nothing; the salvage decoder records the point, so that after a
 * failure it knows how far the stream was sound. No include guard: it is
 * meant to be included repeatedly.
 */
    for (;;) {
        LZXPRESS_REACHED(in_next, out_next);
        if (flags == FLAGS_SPENT) {
            NEED_INPUT(FLAG_WORD_BYTES);
            flags = uint64_t(load_le32(in_next)) << 32 | FLAGS_SENTINEL;
            in_next += FLAG_WORD_BYTES;
            LZXPRESS_REACHED(in_next, out_next);
            if (in_next == in_end) return out_next - output;
        }

        if (!(flags >> 63)) {
            /* Literals one at a time would fail on a full output and stop after
             * the one that fills the output or spends the input. */
            const size_t run = literal_run(flags);
            const size_t in_left = in_end - in_next;
            const size_t out_left = out_end - out_next;
            DECODE_CHECK(in_left != 0 && out_left != 0);
            const size_t room = in_left < out_left ? in_left : out_left;
            if (run >= room) {
                memcpy(out_next, in_next, room);
                LZXPRESS_REACHED(in_next + room, out_next + room);
                return out_next + room - output;
            }
            memcpy(out_next, in_next, run);
            in_next += run;
            out_next += run;
            flags <<= run;
            continue;
        }
        flags <<= 1;

        NEED_INPUT(2);
        const uint32_t field = load_le16(in_next);
        in_next += 2;
        const size_t distance = (field >> LZXPRESS_DISTANCE_SHIFT) + 1;
        size_t length = field & LZXPRESS_LONG_CODE;
        if (length == LZXPRESS_LONG_CODE) {
            unsigned nibble;
            if (held_nibble) {
                nibble = held_nibble & 0xF;
                held_nibble = 0;
            } else {
                NEED_INPUT(1);
                nibble = take_nibble(&in_next, &held_nibble);
            }
            length = LZXPRESS_NIBBLE_BASE - LZXPRESS_MIN_MATCH + nibble;
            if (nibble == LZXPRESS_LONG_NIBBLE)
                DECODE_CHECK(read_extra_length(&in_next, in_end, &length));
        }
        length += LZXPRESS_MIN_MATCH;
        DECODE_CHECK(distance <= size_t(out_next - output));
        DECODE_CHECK(length <= size_t(out_end - out_next));
        copy_match(out_next, distance, length, out_end);
        out_next += length;
        if (out_next == out_end || in_next == in_end) {
            LZXPRESS_REACHED(in_next, out_next);
            return out_next - output;
        }
    }
