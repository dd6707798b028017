# A length where the data goes: mypy must refuse it.
import compression

compression.huffman_decompress(27, b"stream")
