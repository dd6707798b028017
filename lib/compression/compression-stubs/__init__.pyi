"""LZXpress compresssion/decompression bindings"""

__version__: str

class CompressionError(Exception): ...

def plain_compress(data: bytes | str, /) -> bytes:
    """compress bytes using lzxpress plain compression"""

def plain_decompress(data: bytes | str, length: int = 0, /) -> bytes:
    """decompress lzxpress plain compressed bytes"""

def huffman_compress(data: bytes | str, /) -> bytes:
    """compress bytes using lzxpress huffman compression"""

def huffman_decompress(data: bytes | str, length: int, /) -> bytes:
    """decompress lzxpress huffman compressed bytes"""
