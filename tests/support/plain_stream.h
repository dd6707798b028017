// Test-side tools for plain LZ77 streams: byte builders for streams written
// out field by field, an item writer that places flag words and shares nibble
// bytes, and a byte-at-a-time reference decoder that follows the format rules
// literally. They let the tests state streams and expectations without
// relying on the library's own code.
#ifndef PLAIN_STREAM_H
#define PLAIN_STREAM_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace plain_stream {

using test_support::Bytes;

// Raw fields, for streams spelled out one field at a time.
struct Raw {
    Bytes bytes;

    Raw &u8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    Raw &u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    Raw &u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    Raw &flags(uint32_t word) { return u32(word); }
    Raw &lit(std::string_view s) {
        for (char c : s)
            u8(uint8_t(c));
        return *this;
    }
    Raw &lits(size_t n, uint8_t b) {
        bytes.insert(bytes.end(), n, b);
        return *this;
    }
    // Match field: distance 1..8192, length code 0..7.
    Raw &field(size_t distance, unsigned code) { return u16(uint16_t((distance - 1) << 3 | code)); }
};

// How a match length is stored. Lengths of 25 or more may also use the
// wider forms; the shortest form is what a writer normally picks.
enum class Form { Shortest, Wide16, Wide32 };

// Writes a stream item by item and keeps, beside it, the data it decodes to
// and every point where the stream may end (after a flag word or an item).
class Writer {
  public:
    struct Boundary {
        size_t stream_size;
        size_t decoded_size;
    };

    Writer() { start_group(); }

    Writer &literal(uint8_t b) {
        out_.push_back(b);
        decoded_.push_back(b);
        return close_item(false);
    }

    // Requires: 1 <= distance <= decoded size, distance <= 8192, length >= 3
    // (>= 25 for the wide forms). Lengths beyond 65538 take the 32-bit form.
    Writer &match(size_t distance, size_t length, Form form = Form::Shortest) {
        const uint16_t field = uint16_t((distance - 1) << 3);
        if (length <= 9 && form == Form::Shortest) {
            put16(field | uint16_t(length - 3));
        } else {
            put16(field | 7);
            const size_t nibble = form == Form::Shortest && length < 25 ? length - 10 : 15;
            if (nibble_pos_ != kNone) {
                out_[nibble_pos_] |= uint8_t(nibble << 4);
                nibble_pos_ = kNone;
            } else {
                nibble_pos_ = out_.size();
                out_.push_back(uint8_t(nibble));
            }
            if (nibble == 15) {
                if (form == Form::Shortest && length < 280) {
                    out_.push_back(uint8_t(length - 25));
                } else {
                    out_.push_back(255);
                    if (form == Form::Wide32 || length - 3 > 0xFFFF) {
                        put16(0);
                        put32(uint32_t(length - 3));
                    } else {
                        put16(uint16_t(length - 3));
                    }
                }
            }
        }
        for (size_t i = 0; i < length; i++)
            decoded_.push_back(decoded_[decoded_.size() - distance]);
        return close_item(true);
    }

    // The finished stream: the open group's flag word with 1 bits for the
    // places that hold no item.
    Bytes stream() const {
        Bytes s = out_;
        const uint32_t word =
            items_ == 0 ? 0xFFFFFFFFu : bits_ << (32 - items_) | 0xFFFFFFFFu >> items_;
        for (int i = 0; i < 4; i++)
            s[flag_pos_ + i] = uint8_t(word >> (8 * i));
        return s;
    }
    const Bytes &decoded() const { return decoded_; }
    const std::vector<Boundary> &boundaries() const { return boundaries_; }

  private:
    static constexpr size_t kNone = ~size_t(0);

    void put16(uint16_t v) {
        out_.push_back(uint8_t(v));
        out_.push_back(uint8_t(v >> 8));
    }
    void put32(uint32_t v) {
        put16(uint16_t(v));
        put16(uint16_t(v >> 16));
    }
    void start_group() {
        flag_pos_ = out_.size();
        put32(0);
        items_ = 0;
        boundaries_.push_back({out_.size(), decoded_.size()});
    }
    Writer &close_item(bool is_match) {
        bits_ = bits_ << 1 | (is_match ? 1 : 0);
        boundaries_.push_back({out_.size(), decoded_.size()});
        if (++items_ == 32) {
            for (int i = 0; i < 4; i++)
                out_[flag_pos_ + i] = uint8_t(bits_ >> (8 * i));
            start_group();
        }
        return *this;
    }

    Bytes out_, decoded_;
    std::vector<Boundary> boundaries_{{0, 0}}; // the empty stream
    size_t flag_pos_ = 0, nibble_pos_ = kNone;
    unsigned items_ = 0;
    uint32_t bits_ = 0;
};

using Item = test_support::Item;

// Decodes the way the format describes it, one field and one byte at a time,
// with every check where the field is read. Returns the decoded size or -1;
// on success *out, if given, holds the decoded bytes. *items, if given, lists
// the items.
ssize_t reference_decode(const Bytes &in, size_t capacity, Bytes *out,
                         std::vector<Item> *items = nullptr);

} // namespace plain_stream

#endif
