// Placeholder: the LZ77+Huffman compressor is being written.
#include "lzxpress_huffman_internal.h"
uint16_t three_byte_hash(uint8_t, uint8_t, uint8_t) { return 0; }
size_t tokenise_block(struct lzxhuff_compressor_mem *, const uint8_t *, size_t, size_t, uint16_t *, const uint16_t *, size_t, size_t *) { return 0; }
int compare_huffman_node_count(const void *, const void *) { return 0; }
int compare_huffman_node_depth(const void *, const void *) { return 0; }
bool depth_walk(struct huffman_node *, uint32_t) { return false; }
bool make_huffman_codes(struct huffman_node *, struct huffman_node *, uint16_t *) { return false; }
ssize_t emit_block(const uint16_t *, size_t, const uint16_t *, uint8_t *, size_t, size_t) { return -1; }
extern "C" ssize_t lzxpress_huffman_compress(struct lzxhuff_compressor_mem *, const uint8_t *, size_t, uint8_t *, size_t) { return -1; }
extern "C" ssize_t lzxpress_huffman_compress_talloc(void *, const uint8_t *, size_t, uint8_t **output) { *output = nullptr; return -1; }
