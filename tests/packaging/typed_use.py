# Correct use of the module, which mypy --strict must accept from the stubs.
import compression

packed: bytes = compression.plain_compress(b"abcabcabc")
back: bytes = compression.plain_decompress(packed) + compression.plain_decompress(packed, 9)
stream: bytes = compression.huffman_compress("text is compressed as UTF-8")
text: bytes = compression.huffman_decompress(stream, 27)
version: str = compression.__version__
try:
    compression.huffman_decompress(stream, 28)
except compression.CompressionError as error:
    message: str = str(error)
transform: bytes | None = compression.smb2_compress(
    b"\0" * 4096, [compression.SMB2_ALGORITHM_LZ77, compression.SMB2_ALGORITHM_PATTERN_V1],
    chained=True, offset=0)
if transform is not None:
    original: bytes = compression.smb2_decompress(transform, (compression.SMB2_ALGORITHM_LZ77,), 4096)
try:
    compression.smb2_decompress(b"", [], 0)
except compression.Smb2Error as refused:
    reason: str = refused.reason
    code: int = refused.code
packed = compression.compress(bytearray(b"abcabcabc"), "plain", level=None)
back = compression.decompress(memoryview(packed), "plain", size=9, salvage=True)
compression.set_debug_level(compression.get_debug_level())
