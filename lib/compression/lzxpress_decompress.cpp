// Placeholder: the plain decompressor is being written.
#include "lzxpress.h"
extern "C" ssize_t lzxpress_decompress(const uint8_t *, size_t, uint8_t *, size_t) { return -1; }
