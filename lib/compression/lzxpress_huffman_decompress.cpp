// Placeholder: the LZ77+Huffman decompressor is being written.
#include "lzxpress_huffman_internal.h"
int compare_uint16(const void *, const void *) { return 0; }
bool fill_decomp_table(struct bitstream *) { return false; }
ssize_t lzxpress_huffman_decompress_internal(struct bitstream *, uint8_t *, size_t) { return -1; }
extern "C" ssize_t lzxpress_huffman_decompress(const uint8_t *, size_t, uint8_t *, size_t) { return -1; }
extern "C" uint8_t *lzxpress_huffman_decompress_talloc(void *, const uint8_t *, size_t, size_t) { return nullptr; }
