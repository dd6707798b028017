"""LZXpress compresssion/decompression bindings"""

from typing import Literal

from _typeshed import ReadableBuffer

_Format = Literal["plain", "huffman", "lznt1"]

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

def compress(data: ReadableBuffer | str, format: _Format, level: int | None = None) -> bytes:
    """Compress data in format 'plain', 'huffman' or 'lznt1'."""

def decompress(
    data: ReadableBuffer | str, format: _Format, size: int | None = None, *, salvage: bool = False
) -> bytes:
    """Decompress a stream of format 'plain', 'huffman' or 'lznt1'."""

def set_debug_level(level: int) -> None:
    """Set the library's debug level."""

def get_debug_level() -> int:
    """Return the library's debug level."""
