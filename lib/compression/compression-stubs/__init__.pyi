"""LZXpress compresssion/decompression bindings"""

from collections.abc import Sequence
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

# --- SMB 3.1.1 compression transform ------------------------------------

SMB2_ALGORITHM_NONE: int
SMB2_ALGORITHM_LZNT1: int
SMB2_ALGORITHM_LZ77: int
SMB2_ALGORITHM_LZ77_HUFFMAN: int
SMB2_ALGORITHM_PATTERN_V1: int
SMB2_ALGORITHM_LZ4: int

class Smb2Error(CompressionError):
    """A refused SMB2 compression transform; reason names why (e.g. 'size_above_maximum'), code is its number."""

    reason: str
    code: int

def smb2_compress(
    message: bytes | bytearray | memoryview,
    algorithms: Sequence[int],
    *,
    chained: bool = False,
    offset: int = 0,
) -> bytes | None:
    """Build the SMB 3.1.1 compression transform of an SMB2 message.

    algorithms lists the negotiated SMB2_ALGORITHM_* ids in order of preference;
    chained selects the chained form; offset leading bytes stay uncompressed.
    Returns the transform, or None when it would not be smaller than the message."""

def smb2_decompress(
    message: bytes | bytearray | memoryview, algorithms: Sequence[int], max_size: int
) -> bytes:
    """Read a received SMB 3.1.1 compression transform.

    algorithms lists the negotiated SMB2_ALGORITHM_* ids; max_size caps the
    original message's size. Returns the original message or raises Smb2Error."""
