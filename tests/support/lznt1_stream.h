// Test-side tools for LZNT1 streams: a builder that writes chunks field by
// field, and a reference decoder that follows the format's rules one bit and
// one byte at a time. Both are written from the format's description alone,
// without the library's code, so that tests and fuzzers can compare the two.
#ifndef LZNT1_STREAM_H
#define LZNT1_STREAM_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "test_support.h"

namespace lznt1_stream {

using test_support::Bytes;

// One chunk's body, item by item: a flag byte opens each group of 8 items.
// It tracks the chunk's output position, which decides each token's split.
class Body {
  public:
    Body &literal(uint8_t b);
    Body &literals(std::string_view s);
    // Requires: 1 <= displacement <= pos and a length the token holds, unless
    // a test wants exactly that stream; raw_token writes any 16 bits.
    Body &copy(size_t displacement, size_t length);
    Body &raw_token(uint16_t token);

    size_t pos() const { return pos_; }
    const Bytes &bytes() const { return bytes_; }

  private:
    void open_item(bool is_token);
    Bytes bytes_;
    size_t flag_at_ = 0;
    unsigned items_ = 0;
    size_t pos_ = 0;
};

// Displacement bits of a token pos bytes into its chunk: the smallest d of
// at least 4 with 2^d >= pos, found by counting up.
unsigned displacement_bits(size_t pos);

// The 16 header bits of a chunk whose body has body_size (1..4096) bytes.
uint16_t header(size_t body_size, bool compressed, unsigned signature = 3);

// A whole stream, chunk by chunk.
struct Stream {
    Bytes bytes;
    Stream &compressed(const Body &body);
    Stream &stored(const Bytes &data);
    Stream &raw16(uint16_t v);
    Stream &raw(const Bytes &b);
    Stream &end_mark() { return raw16(0); }
};

// What the reference decoder gives: the result a decoder must return (bytes
// written or -1) and the bytes written before it stopped.
struct Decoded {
    ssize_t result;
    Bytes out;
};

// Decodes as the library promises to, into at most capacity bytes: stops
// when capacity bytes are produced, at a 0x0000 header, or when the input
// ends at a chunk boundary; -1 for a bad signature, a truncated chunk, a
// token cut by its body's end, a copy from before the chunk, or output past
// 4096 bytes of a chunk. On -1, out holds the bytes known good.
// With long_chunks, a chunk may produce more than 4096 bytes (as libfwnt
// lets it), so that a test can tell that case from others.
Decoded reference_decode(const Bytes &stream, size_t capacity, bool long_chunks = false);

} // namespace lznt1_stream

#endif
