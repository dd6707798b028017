// A slow LZ77+Huffman decoder written straight from the stream rules, one bit
// at a time, with canonical decoding by code length instead of a table. The
// tests compare the library's decoder with it on valid and damaged streams:
// both must agree on the result and on every output byte. It also lists the
// items it decodes, as the plain reference decoder does.
#ifndef HUFFMAN_REFERENCE_H
#define HUFFMAN_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "test_support.h"

namespace reference {

using Item = test_support::Item;

// Decodes a stream of in_size bytes to out_size bytes. Returns the number of
// bytes written, or -1. *items, if given, lists the items decoded.
long long decompress(const uint8_t *in, size_t in_size, uint8_t *out, size_t out_size,
                     std::vector<Item> *items = nullptr);

} // namespace reference

#endif
