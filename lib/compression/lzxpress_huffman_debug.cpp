// Placeholder: the diagnostics are being written.
#include "lzxpress_huffman_internal.h"
void debug_huffman_tree_print(struct huffman_node *, int32_t *, int) {}
void debug_tree_codes(const uint16_t *) {}
void debug_huffman_tree_from_table(const uint16_t *) {}
