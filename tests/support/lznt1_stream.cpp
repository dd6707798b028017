/*
 * Builds LZNT1 chunks item by item and decodes whole streams one byte at a time. Body tracks the
 * output position next to its bytes, because the split of a token between displacement and length
 * depends on it; Stream puts a header before each finished body. The decoder derives the same
 * split from the bytes it has produced in the current chunk.
 */
#include "lznt1_stream.h"

namespace lznt1_stream {

// The smallest d from 4 up with 2^d >= pos: 16 gives 4, 17 gives 5 and 4096 gives 12.
unsigned displacement_bits(size_t pos) {
    unsigned d = 4;
    while ((size_t(1) << d) < pos)
        d++;
    return d;
}

uint16_t header(size_t body_size, bool compressed, unsigned signature) {
    // The size is stored minus one in 12 bits, so body_size must be 1 to 4096; 4096 becomes 0xFFF.
    return uint16_t((compressed ? 0x8000 : 0) | (signature & 7) << 12 | ((body_size - 1) & 0xFFF));
}

void Body::open_item(bool is_token) {
    // A flag byte goes ahead of the up to eight items it describes; its bits are filled in through
    // flag_at_ as they arrive.
    if (items_ % 8 == 0) {
        flag_at_ = bytes_.size();
        bytes_.push_back(0);
    }
    if (is_token) bytes_[flag_at_] |= uint8_t(1 << (items_ % 8));
    items_++;
}

Body &Body::literal(uint8_t b) {
    open_item(false);
    bytes_.push_back(b);
    pos_++;
    return *this;
}

Body &Body::literals(std::string_view s) {
    for (char c : s)
        literal(uint8_t(c));
    return *this;
}

// Leaves pos_ as it is, so a copy() that follows takes its split from the position before this
// token.
Body &Body::raw_token(uint16_t token) {
    open_item(true);
    bytes_.push_back(uint8_t(token));
    bytes_.push_back(uint8_t(token >> 8));
    return *this;
}

Body &Body::copy(size_t displacement, size_t length) {
    // The position before the copy sets the split: at 17 the displacement has 5 bits and the
    // length 11, so copy(2, 10) gives 1 << 11 | 7 = 0x0807.
    const unsigned length_bits = 16 - displacement_bits(pos_);
    raw_token(uint16_t((displacement - 1) << length_bits | (length - 3)));
    pos_ += length;
    return *this;
}

Stream &Stream::raw16(uint16_t v) {
    bytes.push_back(uint8_t(v));
    bytes.push_back(uint8_t(v >> 8));
    return *this;
}

Stream &Stream::raw(const Bytes &b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
}

Stream &Stream::compressed(const Body &body) {
    return raw16(header(body.bytes().size(), true)).raw(body.bytes());
}

Stream &Stream::stored(const Bytes &data) {
    return raw16(header(data.size(), false)).raw(data);
}

namespace {

// One bit of the flag byte at a time, one output byte at a time.
struct Reader {
    const Bytes &in;
    size_t at;
    bool has(size_t n) const { return in.size() - at >= n; }
};

} // namespace

// An early return of d leaves the result at -1, with the bytes decoded so far in out. Reaching
// capacity ends the decoding with success, even in the middle of a chunk or a copy.
Decoded reference_decode(const Bytes &stream, size_t capacity, bool long_chunks) {
    Decoded d{-1, {}};
    Reader r{stream, 0};
    auto full = [&] { return d.out.size() == capacity; };
    while (!full()) {
        if (r.at == stream.size()) break;
        if (!r.has(2)) return d;
        const unsigned h = stream[r.at] | stream[r.at + 1] << 8;
        r.at += 2;
        if (h == 0) break;
        if (((h >> 12) & 7) != 3) return d;
        const size_t body_size = (h & 0xFFF) + 1;
        const size_t body_end = r.at + body_size;
        if (!(h & 0x8000)) {
            for (size_t i = 0; i < body_size; i++) {
                if (full()) break;
                if (!r.has(1)) return d;
                d.out.push_back(stream[r.at++]);
            }
            continue;
        }
        const size_t chunk_start = d.out.size();
        while (r.at < body_end && !full()) {
            if (!r.has(1)) return d;
            const uint8_t flags = stream[r.at++];
            for (int bit = 0; bit < 8 && r.at < body_end && !full(); bit++) {
                const size_t pos = d.out.size() - chunk_start;
                if (!((flags >> bit) & 1)) {
                    if (!r.has(1) || (pos == 4096 && !long_chunks)) return d;
                    d.out.push_back(stream[r.at++]);
                    continue;
                }
                if (body_end - r.at < 2 || !r.has(2)) return d;
                const unsigned token = stream[r.at] | stream[r.at + 1] << 8;
                // Past 4096 displacement_bits would go on to 13, so long chunks stay at 12.
                const unsigned dbits = pos > 4096 ? 12 : displacement_bits(pos);
                const size_t displacement = (token >> (16 - dbits)) + 1;
                const size_t length = (token & ((1u << (16 - dbits)) - 1)) + 3;
                // Copies reach back within their own chunk only, so a token as the first item
                // fails: pos is 0 and the displacement at least 1.
                if (displacement > pos || (pos + length > 4096 && !long_chunks)) return d;
                r.at += 2;
                for (size_t i = 0; i < length && !full(); i++)
                    d.out.push_back(d.out[d.out.size() - displacement]);
            }
        }
        if (!full() && r.at < body_end) return d; // the input ended inside the body
    }
    d.result = ssize_t(d.out.size());
    return d;
}

} // namespace lznt1_stream
