// Placeholder: the plain compressor is being written.
#include "lzxpress.h"
extern "C" ssize_t lzxpress_compress(const uint8_t *, size_t, uint8_t *, size_t) { return -1; }
