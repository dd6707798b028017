// Golden digests: what the codecs produce today, one row per input, so that a
// changed output names the input it changed for.
//
// The rows live in tests/golden/*.digests (every file of the folder is read;
// a helper or a format adds a file of its own). One row per line:
//
//   <name> <size> <digest>
//
//   name    the producer and the input, '/'-separated, no blanks, unique over
//           all files: "<format>/<variant>/<input>", e.g.
//           "huffman/default/alice29.txt", "huffman/level3/alice29.txt",
//           "plain/default/gen/zeros-140000"
//   size    the number of bytes the producer gave (decimal)
//   digest  FNV-1a 64 of those bytes, 16 lower-case hex digits
//
// Blank lines and lines starting with '#' are ignored. The native tests
// (every build, the cross builds included: FNV-1a needs no library) and the
// Python tests (tests/golden_digests.py) read the same rows.
//
// A new row: call check() for its name; the failure prints the row to add
// after "add row: ", e.g.
//   ctest --test-dir build -R Golden --output-on-failure | grep -o 'add row: .*'
// A row changes only for an intended change of output, never to make a
// faster codec pass.
#ifndef GOLDEN_H
#define GOLDEN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace golden {

// FNV-1a 64 of the bytes.
uint64_t fnv1a64(const uint8_t *data, size_t size);

// The row for bytes under this name, as it is written in a digests file.
std::string row(const std::string &name, const test_support::Bytes &bytes);

// Empty when the row `name` exists and matches the bytes; otherwise a message
// that names the row, says what differs and gives the row to add or replace.
std::string check(const std::string &name, const test_support::Bytes &bytes);

// The folder of the digests files.
std::string folder();

// A named input of the rows: "gen/..." for generated data.
struct Input {
    std::string name;
    test_support::Bytes bytes;
};

// Generated inputs that drive the compressors' paths: random data over
// alphabets of 2 to 256 values, words, periods within and beyond the
// previous block's reach, a long run, a tiny input. The same bytes on every
// host (the seeded generator of test_support::random_bytes).
const std::vector<Input> &generated_inputs();

} // namespace golden

#endif
