"""Imports an installed `compression` from outside the source tree and checks
where it comes from, its version and a round trip in each format.

Usage: check_module.py DIRECTORY VERSION, DIRECTORY being where the module
must have been found."""

import pathlib
import sys

import compression

where, version = pathlib.Path(sys.argv[1]).resolve(), sys.argv[2]
found = pathlib.Path(compression.__file__).resolve()
assert found.parent == where, f"compression imported from {found}, not from {where}"
assert compression.__version__ == version, compression.__version__

data = b"to be or not to be, that is the question; " * 2000 + bytes(range(256))
assert compression.plain_decompress(compression.plain_compress(data), len(data)) == data
assert compression.huffman_decompress(compression.huffman_compress(data), len(data)) == data
try:
    compression.huffman_compress(b"")
except compression.CompressionError as e:
    assert str(e) == "unable to compress data", e
else:
    raise AssertionError("huffman_compress(b'') did not raise CompressionError")
print(f"compression {compression.__version__} from {found}: round trips passed")
