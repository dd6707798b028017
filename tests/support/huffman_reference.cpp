/*
 * Decodes block after block: the length table becomes a Code, two words prime the Reader, and
 * symbols turn into literals and copies until the block's limit is reached. Code bits and
 * extra-length bytes share one byte position, so the moment at which the Reader loads a word
 * decides where the next field lies. With more than 256 bytes left another block follows;
 * otherwise the rest must hold the end mark and zero bits.
 */
#include "huffman_reference.h"

#include <cstring>

#include "lzxpress_huffman_internal.h"

namespace reference {

namespace {

struct Reader {
    const uint8_t *in;
    size_t size;
    size_t pos = 0;
    uint32_t bits = 0;
    uint32_t count = 0;

    // Before each bit: a buffer down to 16 bits takes the next word (or the
    // last single byte). False when a bit is needed and no byte is left.
    bool bit(uint32_t &b) {
        if (count == 16) {
            if (size - pos >= 2) {
                // The 16 unread bits move up and the new word, low byte first, goes below them.
                // Loading it any sooner would take bytes that belong to an extra-length field.
                bits = (bits << 16) | in[pos] | (uint32_t(in[pos + 1]) << 8);
                pos += 2;
                count = 32;
            } else if (size - pos == 1) {
                bits = (bits << 8) | in[pos];
                pos += 1;
                count = 24;
            } else {
                return false;
            }
        }
        count--;
        b = (bits >> count) & 1;
        return true;
    }
};

struct Code {
    // Canonical code: symbols by (length, symbol); first code and index per length.
    std::vector<uint16_t> sorted;
    uint32_t count[16] = {};
    uint32_t first[16] = {};
    uint32_t index[16] = {};

    bool build(const uint8_t *table) {
        // One pass over the symbols per length leaves sorted in canonical order without a sort.
        for (int len = 1; len <= 15; len++)
            for (int s = 0; s < 512; s++) {
                int l = (table[s / 2] >> (4 * (s & 1))) & 15;
                if (l == len) {
                    sorted.push_back(uint16_t(s));
                    count[len]++;
                }
            }
        // Kraft sum exactly 1 (in units of 2^-15).
        uint32_t kraft = 0;
        for (int len = 1; len <= 15; len++)
            kraft += count[len] << (15 - len);
        if (kraft != 1u << 15) return false;
        uint32_t code = 0, idx = 0;
        for (int len = 1; len <= 15; len++) {
            first[len] = code;
            index[len] = idx;
            // With three 2-bit and two 3-bit codes, first[3] becomes (0 + 3) << 1 = 6 and index[3]
            // becomes 3.
            code = (code + count[len]) << 1;
            idx += count[len];
        }
        return true;
    }

    // -1 when the input runs out mid-code.
    int decode(Reader &r) const {
        uint32_t code = 0;
        for (int len = 1; len <= 15; len++) {
            uint32_t b;
            if (!r.bit(b)) return -1;
            code = (code << 1) | b;
            // A prefix that fails here is at least first + count, so with one more bit it is at
            // least the next first and the subtraction cannot wrap. With three 2-bit and two 3-bit
            // codes, bits 111 fail at length 2 (3 - 0 is not below 3) and give 7 - 6 = 1 at length
            // 3, hence sorted[4].
            if (code - first[len] < count[len]) return sorted[index[len] + code - first[len]];
        }
        return -1; // unreachable for a complete code
    }
};

} // namespace

long long decompress(const uint8_t *in, size_t in_size, uint8_t *out, size_t out_size,
                     std::vector<Item> *items) {
    if (in_size < 260 || out_size == 0) return -1;
    Reader r{in, in_size};
    size_t total = 0;
    Code code;
    for (;;) {
        size_t remaining = out_size - total;
        size_t limit = remaining < 65536 ? remaining : 65536;
        // Holds for a block that starts when the output is already full, too: its limit is 0, so
        // no symbol is decoded before the end check.
        if (r.size - r.pos < 260) return -1;
        code = Code();
        if (!code.build(in + r.pos)) return -1;
        r.pos += 256;
        r.bits = (uint32_t(in[r.pos] | in[r.pos + 1] << 8) << 16) | in[r.pos + 2] |
                 (uint32_t(in[r.pos + 3]) << 8);
        r.count = 32;
        r.pos += 4;
        size_t produced = 0;
        while (produced < limit) {
            int sym = code.decode(r);
            if (sym < 0) return -1;
            if (sym < 256) {
                out[total + produced++] = uint8_t(sym);
                if (items) items->push_back({0, 1});
            } else {
                // Symbol 256 has no special case while the block still wants output: it is a match
                // of length 3 at distance 1.
                uint32_t n = (sym >> 4) & 15;
                uint64_t length = sym & 15;
                if (length == LZXHUFF_EXTRA_LENGTH_CODE) {
                    // The field at the byte position, by the format's one rule.
                    const uint8_t *after = lzxhuff_read_extra_length(in + r.pos, in + r.size, &length);
                    if (after == nullptr) return -1;
                    r.pos = size_t(after - in);
                } else {
                    length += 3;
                }
                // The top bit of the distance is implied: n = 3 and the bits 010 give 8 + 2 = 10.
                uint32_t dist = 1u << n;
                for (uint32_t i = n; i > 0; i--) {
                    uint32_t b;
                    if (!r.bit(b)) return -1;
                    dist |= b << (i - 1);
                }
                // The length is held against the whole output and not the block's limit, so a
                // match may run past 65536 bytes and the next block starts that much later.
                if (length > remaining - produced || dist > total + produced) return -1;
                for (uint64_t i = 0; i < length; i++, produced++)
                    out[total + produced] = out[total + produced - dist];
                if (items) items->push_back({dist, length});
            }
            if (produced >= limit) break;
        }
        if (r.size - r.pos > 256) {
            total += produced;
            continue;
        }
        // End of stream: symbol 256, then zero bits until 16 unexamined remain.
        bool found = false;
        uint32_t c = 0, len = 0;
        for (;;) {
            if (r.count == 16 && r.pos == r.size) break;
            uint32_t b;
            if (!r.bit(b)) return -1;
            if (found) {
                if (b) return -1;
                continue;
            }
            c = (c << 1) | b;
            len++;
            if (c - code.first[len] < code.count[len]) {
                if (code.sorted[code.index[len] + c - code.first[len]] != 256) return -1;
                found = true;
            }
        }
        if (!found) return -1;
        return static_cast<long long>(total + produced);
    }
}

} // namespace reference
