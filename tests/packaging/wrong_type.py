# A length where the data goes, a format that does not exist: mypy must
# refuse both.
import compression

compression.huffman_decompress(27, b"stream")
compression.compress(b"data", "lz4")
