"""Round trips through both formats: generated data, every input kind the
methods accept, the benchmark corpus, and streams that Windows wrote."""

import ctypes
import hashlib
import struct

import pytest

import compression
from conftest import CORPUS_FILES, random_bytes, require_shared_file, shared_dir


def plain_round_trip(data):
    stream = compression.plain_compress(data)
    back = compression.plain_decompress(stream, len(data))
    if len(data) <= 10000000:  # the capacity used without a length
        assert compression.plain_decompress(stream) == back
    return back


def huffman_round_trip(data):
    return compression.huffman_decompress(compression.huffman_compress(data), len(data))


ROUND_TRIPS = {"plain": plain_round_trip, "huffman": huffman_round_trip}

DATA = {
    "one byte": b"\x00",
    "two bytes": b"ab",
    "32 literals": bytes(range(32)),
    "text": b"the quick brown fox jumps over the lazy dog. " * 40,
    "runs": b"a" * 70000 + b"b" * 300 + b"a" * 5,
    "period beyond the plain window": random_bytes(9000, seed=2) * 3,
    "two Huffman blocks and a byte": random_bytes(65536 * 2 + 1, seed=7, alphabet=3),
    "small alphabet": random_bytes(300000, seed=3, alphabet=4),
    "random": random_bytes(100000, seed=4),
}


@pytest.mark.parametrize("name", sorted(DATA))
@pytest.mark.parametrize("fmt", sorted(ROUND_TRIPS))
def test_round_trip(fmt, name):
    assert ROUND_TRIPS[fmt](DATA[name]) == DATA[name]


def test_plain_round_trip_of_empty_data():
    assert plain_round_trip(b"") == b""


# -- input kinds --------------------------------------------------------------

INPUT_KINDS = {
    "bytes": lambda data: data,
    "str": lambda data: data.decode("utf-8"),
    "ctypes array": lambda data: (ctypes.c_char * len(data)).from_buffer_copy(data),
}

CODECS = {
    "plain": (compression.plain_compress, compression.plain_decompress),
    "huffman": (compression.huffman_compress, compression.huffman_decompress),
}


@pytest.mark.parametrize("kind", sorted(INPUT_KINDS))
@pytest.mark.parametrize("fmt", sorted(CODECS))
def test_round_trip_of_each_input_kind(fmt, kind):
    compress, decompress = CODECS[fmt]
    data = "Ünïcödé and ASCII, again and again and again. ".encode() * 30
    stream = compress(INPUT_KINDS[kind](data))
    assert stream == compress(data)
    assert decompress(stream, len(data)) == data
    if kind != "str":  # a stream is seldom valid UTF-8
        assert decompress(INPUT_KINDS[kind](stream), len(data)) == data


# -- shared data ----------------------------------------------------------------

@pytest.mark.parametrize("name", CORPUS_FILES)
@pytest.mark.parametrize("fmt", sorted(ROUND_TRIPS))
def test_corpus_round_trip(fmt, name):
    data = require_shared_file(shared_dir() / "corpus" / name).read_bytes()
    assert ROUND_TRIPS[fmt](data) == data


PREFETCH_DIR = "data/windows-prefetch"


def prefetch_table():
    """(file, decompressed size, sha256) from the rows of the data's README."""
    readme = shared_dir() / PREFETCH_DIR / "README.md"
    if not readme.is_file():
        return []
    rows = []
    for line in readme.read_text().splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 4 and cells[0].endswith(".pf"):
            rows.append((cells[0], int(cells[2]), cells[3]))
    return rows


def test_prefetch_data_is_listed():
    require_shared_file(shared_dir() / PREFETCH_DIR / "README.md")
    assert prefetch_table(), "no streams listed in the prefetch README"


@pytest.mark.parametrize("name, size, sha256", prefetch_table())
def test_decompress_stream_written_by_windows(name, size, sha256):
    # A prefetch file: "MAM" 04, the decompressed size (32-bit LE), the stream.
    raw = require_shared_file(shared_dir() / PREFETCH_DIR / name).read_bytes()
    magic, stored_size = struct.unpack_from("<4sI", raw)
    assert (magic, stored_size) == (b"MAM\x04", size)
    data = compression.huffman_decompress(raw[8:], size)
    assert hashlib.sha256(data).hexdigest() == sha256
    assert huffman_round_trip(data) == data
