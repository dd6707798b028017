/*
 * Decodes item by item: a 32-bit little-endian flag word covers up to 32 items, and its top bit
 * picks a literal or a match. One cursor, ip, is checked against the input size before it reads.
 * Output grows in a local buffer that matches copy from, and reaches the caller only through
 * done(), so -1 leaves *out untouched while *items may already hold entries.
 */
#include "plain_stream.h"

namespace plain_stream {

ssize_t reference_decode(const Bytes &in, size_t capacity, Bytes *out, std::vector<Item> *items) {
    Bytes buf;
    size_t ip = 0, nbits = 0, nibble_at = ~size_t(0);
    uint32_t flags = 0;
    const size_t n = in.size();
    auto done = [&]() {
        if (out) *out = buf;
        return ssize_t(buf.size());
    };
    if (n == 0) return done();
    for (;;) {
        if (nbits == 0) {
            if (n - ip < 4) return -1;
            flags = uint32_t(in[ip]) | uint32_t(in[ip + 1]) << 8 | uint32_t(in[ip + 2]) << 16 |
                    uint32_t(in[ip + 3]) << 24;
            ip += 4;
            // Input may end right after a flag word; its bits are then not examined.
            if (ip == n) return done();
            nbits = 32;
        }
        const bool is_match = flags >> 31;
        flags <<= 1;
        nbits--;
        if (!is_match) {
            if (ip == n || buf.size() == capacity) return -1;
            buf.push_back(in[ip++]);
            if (items) items->push_back({0, 1});
        } else {
            if (n - ip < 2) return -1;
            const unsigned field = in[ip] | in[ip + 1] << 8;
            ip += 2;
            const size_t distance = (field >> 3) + 1;
            uint64_t length = (field & 7) + 3;
            if ((field & 7) == 7) {
                unsigned nibble;
                // Two long matches share one nibble byte: the first takes the low four bits, the
                // next the high four, even when other items' bytes lie between.
                if (nibble_at != ~size_t(0)) {
                    nibble = in[nibble_at] >> 4;
                    nibble_at = ~size_t(0);
                } else {
                    if (ip == n) return -1;
                    nibble_at = ip++;
                    nibble = in[nibble_at] & 15;
                }
                length = nibble + 10;
                if (nibble == 15) {
                    if (ip == n) return -1;
                    const unsigned extra = in[ip++];
                    length = extra + 25;
                    if (extra == 255) {
                        if (n - ip < 2) return -1;
                        uint64_t value = in[ip] | in[ip + 1] << 8;
                        ip += 2;
                        if (value == 0) {
                            if (n - ip < 4) return -1;
                            value = uint64_t(in[ip]) | uint64_t(in[ip + 1]) << 8 |
                                    uint64_t(in[ip + 2]) << 16 | uint64_t(in[ip + 3]) << 24;
                            ip += 4;
                        }
                        // Up to 21 would mean a length of 24 or less, which the nibble already
                        // covers; the upper bound keeps value + 3 within 32 bits.
                        if (value <= 21 || value > 0xFFFFFFFCu) return -1;
                        length = value + 3;
                    }
                }
            }
            for (uint64_t i = 0; i < length; i++) {
                // Checked per byte because a match may overlap its own output: distance 1 and
                // length 5 after "a" appends five more.
                if (distance > buf.size() || buf.size() == capacity) return -1;
                buf.push_back(buf[buf.size() - distance]);
            }
            if (items) items->push_back({distance, length});
        }
        // Reaching capacity is success even with input left over.
        if (buf.size() == capacity || ip == n) return done();
    }
}

} // namespace plain_stream
