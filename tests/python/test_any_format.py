"""compress and decompress, the generic pair over every format, and the
library's debug level and version as the module gives them."""

import ctypes
import inspect

import pytest

import compression
from conftest import module_path, raises_message, random_bytes
from streams import PlainStream, abc_plain_stream, smallest_huffman_stream

FORMATS = ("plain", "huffman", "lznt1")
LEVELS = (None,) + tuple(range(1, 10))


def lznt1_compress(data):
    """lzxpress_lznt1_compress of the module's library, through ctypes."""
    lib = ctypes.CDLL(str(module_path()))
    lib.lzxpress_lznt1_compress.restype = ctypes.c_ssize_t
    out = ctypes.create_string_buffer(len(data) + 2 * ((len(data) + 4095) // 4096) + 2)
    n = lib.lzxpress_lznt1_compress(data, ctypes.c_size_t(len(data)), out,
                                    ctypes.c_size_t(len(out)))
    assert n >= 0
    return out.raw[:n]


# The default compressors: level None must write exactly their bytes.
ORIGINAL_COMPRESS = {"plain": compression.plain_compress, "huffman": compression.huffman_compress,
                     "lznt1": lznt1_compress}

DEFAULT_CAPACITY = 10000000

# Input kinds the data argument takes, each built from bytes.
INPUT_KINDS = {
    "bytes": bytes,
    "bytearray": bytearray,
    "read-only memoryview": lambda b: memoryview(bytes(b)),
    "memoryview of a bytearray": lambda b: memoryview(bytearray(b)),
    "ctypes array": lambda b: (ctypes.c_char * len(b)).from_buffer_copy(b),
}

SAMPLES = {
    "one byte": b"x",
    "text": b"to be or not to be, that is the question; " * 3000,
    "run of one byte": b"\0" * 300000,
    "incompressible": random_bytes(100000, seed=11),
    "several Huffman blocks": random_bytes(200000, seed=12, alphabet=40),
}


# -- round trips --------------------------------------------------------------

@pytest.mark.parametrize("name", sorted(SAMPLES))
@pytest.mark.parametrize("fmt", FORMATS)
def test_round_trip_at_the_default_level(fmt, name):
    data = SAMPLES[name]
    stream = compression.compress(data, fmt)
    assert stream == ORIGINAL_COMPRESS[fmt](data)
    assert compression.decompress(stream, fmt, len(data)) == data


@pytest.mark.parametrize("kind", sorted(INPUT_KINDS))
@pytest.mark.parametrize("fmt", FORMATS)
def test_every_bytes_like_input_kind(fmt, kind):
    data = SAMPLES["text"]
    stream = compression.compress(INPUT_KINDS[kind](data), fmt)
    assert stream == compression.compress(data, fmt)
    assert compression.decompress(INPUT_KINDS[kind](stream), fmt, len(data)) == data


@pytest.mark.parametrize("fmt", FORMATS)
def test_str_is_compressed_as_utf8(fmt):
    text = "déjà vu " * 50
    stream = compression.compress(text, fmt)
    assert stream == compression.compress(text.encode(), fmt)
    assert compression.decompress(stream, fmt, len(text.encode())) == text.encode()


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("fmt", FORMATS)
def test_round_trip_at_every_level(fmt, level):
    for name in ("text", "run of one byte", "incompressible"):
        data = SAMPLES[name]
        stream = compression.compress(data, fmt, level)
        assert stream == compression.compress(data, fmt, level=level), "not deterministic"
        assert compression.decompress(stream, fmt, len(data)) == data, name


def test_higher_levels_write_smaller_streams_of_text():
    # Text over several blocks: words of a small vocabulary in a seeded random
    # order. (Random bytes would not do: on them a fast level that writes
    # literals can come out smaller than a parse that takes short matches.)
    words = [w.encode() for w in "the of and to in is that for it as was with be by on not".split()]
    order = random_bytes(60000, seed=13, alphabet=len(words))
    data = SAMPLES["text"] + b" ".join(words[i] for i in order)
    for fmt in FORMATS:
        assert len(compression.compress(data, fmt, 9)) <= len(compression.compress(data, fmt, 1))


@pytest.mark.parametrize("fmt", FORMATS)
def test_empty_data_is_the_empty_stream(fmt):
    for level in LEVELS:
        assert compression.compress(b"", fmt, level) == b""
        assert compression.compress(bytearray(), fmt, level=level) == b""
    for size in (None, 0):
        assert compression.decompress(b"", fmt, size) == b""
        assert compression.decompress(memoryview(b""), fmt, size, salvage=True) == b""
    # The empty stream holds no bytes: a size above 0 is not met exactly
    # ('huffman') or is a capacity left empty.
    if fmt == "huffman":
        with raises_message("unable to decompress 'huffman' data into 5 bytes"):
            compression.decompress(b"", fmt, 5)
    else:
        assert compression.decompress(b"", fmt, 5) == b""
    assert compression.decompress(b"", fmt, 5, salvage=True) == b""


def test_only_the_empty_stream_is_huffman_data_of_no_bytes():
    # As the tool reads it: a stream of some bytes for a size of 0 is refused.
    with raises_message("unable to decompress 'huffman' data into 0 bytes"):
        compression.decompress(compression.compress(b"a", "huffman"), "huffman", 0)
    # The original methods keep refusing empty data.
    with pytest.raises(compression.CompressionError):
        compression.huffman_compress(b"")
    with pytest.raises(compression.CompressionError):
        compression.huffman_decompress(b"", 0)


def test_keywords_are_accepted():
    data = SAMPLES["text"]
    stream = compression.compress(data=data, format="huffman", level=None)
    assert compression.decompress(data=stream, format="huffman", size=len(data),
                                  salvage=False) == data


def test_salvage_is_keyword_only():
    with pytest.raises(TypeError):
        compression.decompress(abc_plain_stream(), "plain", 12, False)


# -- sizes ----------------------------------------------------------------------

def test_plain_size_is_a_capacity():
    stream = abc_plain_stream()  # abcabcabcabc: three literals and a match of 9
    assert compression.decompress(stream, "plain", 100) == b"abcabcabcabc"
    assert compression.decompress(stream, "plain", 3) == b"abc"
    assert compression.decompress(stream, "plain") == b"abcabcabcabc"


def test_plain_without_size_decodes_up_to_the_default_capacity():
    def run_of(n):  # a 15-byte stream of n bytes b"a"
        return PlainStream().literal(b"a").match(1, n - 1).build()

    assert compression.decompress(run_of(DEFAULT_CAPACITY), "plain") == b"a" * DEFAULT_CAPACITY
    longer = run_of(DEFAULT_CAPACITY + 1)
    with raises_message(f"unable to decompress 'plain' data into {DEFAULT_CAPACITY} bytes; "
                        "if you know the size, pass it as size"):
        compression.decompress(longer, "plain")
    assert len(compression.decompress(longer, "plain", size=DEFAULT_CAPACITY + 1)) == \
        DEFAULT_CAPACITY + 1


def test_lznt1_without_size_holds_every_stream():
    # 12 MiB of one byte: above plain's default capacity, in a few kilobytes
    # of chunks. 4096 bytes a chunk is what the stream can hold.
    data = b"\x07" * (12 << 20)
    stream = compression.compress(data, "lznt1")
    assert len(stream) < len(data) // 500
    assert compression.decompress(stream, "lznt1") == data
    with raises_message(f"unable to decompress 'plain' data into {DEFAULT_CAPACITY} bytes; "
                        "if you know the size, pass it as size"):
        compression.decompress(compression.compress(data, "plain"), "plain")


def test_lznt1_size_is_a_capacity():
    data = SAMPLES["text"]
    stream = compression.compress(data, "lznt1")
    assert compression.decompress(stream, "lznt1", 5000) == data[:5000]
    assert compression.decompress(stream, "lznt1", 4096) == data[:4096]
    assert compression.decompress(stream, "lznt1", len(data) + 100) == data


def test_huffman_needs_the_exact_size():
    stream = smallest_huffman_stream()  # b"a"
    assert compression.decompress(stream, "huffman", 1) == b"a"
    with raises_message("unable to decompress 'huffman' data into 2 bytes"):
        compression.decompress(stream, "huffman", 2)


# -- salvage --------------------------------------------------------------------

@pytest.mark.parametrize("fmt", FORMATS)
def test_salvage_of_a_whole_stream_is_the_whole_data(fmt):
    data = SAMPLES["text"]
    stream = compression.compress(data, fmt)
    assert compression.decompress(stream, fmt, len(data), salvage=True) == data
    if fmt != "huffman":
        assert compression.decompress(stream, fmt, salvage=True) == data


@pytest.mark.parametrize("fmt", FORMATS)
def test_salvage_of_a_cut_stream_is_a_prefix_of_the_data(fmt):
    data = SAMPLES["text"] + SAMPLES["incompressible"]
    stream = compression.compress(data, fmt, 5)
    lengths = []
    for cut in (1, 7, 100, len(stream) // 3, len(stream) // 2, len(stream) - 1):
        got = compression.decompress(stream[:cut], fmt, len(data), salvage=True)
        assert data.startswith(got), cut
        lengths.append(len(got))
    assert lengths == sorted(lengths) and lengths[-1] > len(data) // 2


def test_salvage_of_a_damaged_plain_stream_keeps_the_bytes_before_the_damage():
    # 300 literals, then a match reaching before the start of the output.
    data = SAMPLES["incompressible"][:300]
    stream = PlainStream().literal(data).match(400, 10).literal(b"lost").build()
    with raises_message("unable to decompress 'plain' data into 1000 bytes"):
        compression.decompress(stream, "plain", 1000)
    assert compression.decompress(stream, "plain", 1000, salvage=True) == data
    assert compression.decompress(stream, "plain", salvage=True) == data


def test_salvage_of_a_damaged_lznt1_stream_keeps_the_chunks_before_the_damage():
    data = SAMPLES["text"][:5 * 4096]
    stream = bytearray(compression.compress(data, "lznt1"))
    # The third chunk's header loses its signature.
    at = 0
    for _ in range(2):
        at += 2 + (int.from_bytes(stream[at:at + 2], "little") & 0xFFF) + 1
    stream[at + 1] &= 0x8F
    with raises_message(f"unable to decompress 'lznt1' data into {len(data)} bytes"):
        compression.decompress(stream, "lznt1", len(data))
    assert compression.decompress(stream, "lznt1", len(data), salvage=True) == data[:2 * 4096]


@pytest.mark.parametrize("fmt", FORMATS)
def test_salvage_of_arbitrary_bytes_never_raises(fmt):
    # Streams of noise and damaged real streams: salvage returns bytes within
    # the size, and the strict decode's bytes wherever that succeeds.
    good = compression.compress(SAMPLES["several Huffman blocks"][:70000], fmt)
    for seed in range(150):
        noise = random_bytes(seed % 300 + 1, seed=100 + seed)
        damaged = bytearray(good)
        damaged[seed * 7 % len(good)] ^= 1 << (seed % 8)
        for stream in (noise, bytes(damaged)):
            got = compression.decompress(stream, fmt, 70000, salvage=True)
            assert len(got) <= 70000
            try:
                whole = compression.decompress(stream, fmt, 70000)
            except compression.CompressionError:
                continue
            assert got == whole


def test_salvage_of_a_cut_huffman_stream_keeps_the_blocks_before_the_cut():
    # Three blocks of 65536 bytes; cut inside the third, the first two are
    # whole in what salvage returns.
    data = SAMPLES["several Huffman blocks"]
    stream = compression.compress(data, "huffman")
    cut = stream[:len(stream) * 9 // 10]
    with raises_message(f"unable to decompress 'huffman' data into {len(data)} bytes"):
        compression.decompress(cut, "huffman", len(data))
    got = compression.decompress(cut, "huffman", len(data), salvage=True)
    assert 2 * 65536 <= len(got) < len(data)
    assert data.startswith(got)


def test_salvage_without_size_stops_at_the_default_capacity():
    stream = PlainStream().literal(b"a").match(1, DEFAULT_CAPACITY).build()
    assert compression.decompress(stream, "plain", salvage=True) == b"a" * DEFAULT_CAPACITY


# -- errors and their messages ----------------------------------------------------

@pytest.mark.parametrize("call, error, message", [
    (lambda: compression.compress(b"abc", "lz4"), ValueError,
     "unknown format 'lz4' (expected 'plain', 'huffman' or 'lznt1')"),
    (lambda: compression.decompress(b"abc", "Plain"), ValueError,
     "unknown format 'Plain' (expected 'plain', 'huffman' or 'lznt1')"),
    (lambda: compression.compress(b"abc", "plain", 0), ValueError,
     "level must be None or 1 to 9, not 0"),
    (lambda: compression.compress(b"abc", "huffman", level=10), ValueError,
     "level must be None or 1 to 9, not 10"),
    (lambda: compression.compress(b"abc", "plain", 1 << 80), ValueError,
     f"level must be None or 1 to 9, not {1 << 80}"),
    (lambda: compression.decompress(b"abc", "huffman"), ValueError,
     "'huffman' needs the decompressed size"),
    (lambda: compression.decompress(b"abc", "huffman", 1 << 31), ValueError,
     "size must be at most 2147483647 for 'huffman', not 2147483648"),
    (lambda: compression.decompress(b"abc", "plain", -1), ValueError,
     "size must not be negative, not -1"),
    (lambda: compression.decompress(b"\x00", "plain", 5), compression.CompressionError,
     "unable to decompress 'plain' data into 5 bytes"),
    (lambda: compression.decompress(b"\x00", "plain"), compression.CompressionError,
     f"unable to decompress 'plain' data into {DEFAULT_CAPACITY} bytes; "
     "if you know the size, pass it as size"),
    (lambda: compression.decompress(b"\x00" * 300, "huffman", 10), compression.CompressionError,
     "unable to decompress 'huffman' data into 10 bytes"),
    (lambda: compression.decompress(b"\x05\x30", "lznt1"), compression.CompressionError,
     "unable to decompress 'lznt1' data into 4096 bytes"),
    (lambda: compression.decompress(b"\x05\x30", "lznt1", 100), compression.CompressionError,
     "unable to decompress 'lznt1' data into 100 bytes"),
], ids=lambda v: v if isinstance(v, str) else "")
def test_error_messages(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    assert str(info.value) == message


@pytest.mark.parametrize("call", [
    lambda: compression.compress(3, "plain"),
    lambda: compression.compress(None, "plain"),
    lambda: compression.compress(b"abc", b"plain"),
    lambda: compression.compress(b"abc", "plain", "9"),
    lambda: compression.decompress(b"abc", "plain", 1.0),
    lambda: compression.decompress(b"abc", "plain", "3"),
    lambda: compression.decompress(b"abc"),
    lambda: compression.compress(b"abc", "plain", lvl=1),
])
def test_wrong_argument_types_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_a_non_contiguous_buffer_is_refused():
    with pytest.raises((TypeError, BufferError)):
        compression.compress(memoryview(b"abcdef")[::2], "plain")


# -- surface --------------------------------------------------------------------

@pytest.mark.parametrize("name, signature", [
    ("compress", "(data, format, level=None)"),
    ("decompress", "(data, format, size=None, *, salvage=False)"),
    ("set_debug_level", "(level)"),
    ("get_debug_level", "()"),
])
def test_signatures(name, signature):
    assert str(inspect.signature(getattr(compression, name))) == signature


@pytest.fixture
def native():
    """The module as a native library, for the C view of the debug level and
    the version; the level is back at 0 afterwards."""
    lib = ctypes.CDLL(str(module_path()))
    lib.lzxpress_get_debug_level.restype = ctypes.c_int
    lib.lzxpress_version_string.restype = ctypes.c_char_p
    yield lib
    compression.set_debug_level(0)


def test_debug_level_is_the_library_level(native):
    assert compression.get_debug_level() == 0
    compression.set_debug_level(7)
    assert compression.get_debug_level() == 7
    assert native.lzxpress_get_debug_level() == 7
    compression.set_debug_level(level=0)
    assert native.lzxpress_get_debug_level() == 0


def test_debug_level_reaches_the_codecs(native, capfd):
    data = b"abracadabra, abracadabra"
    stream = compression.compress(data, "huffman")
    assert capfd.readouterr().err == ""
    compression.set_debug_level(10)
    assert compression.compress(data, "huffman") == stream
    assert capfd.readouterr().err != ""
    compression.set_debug_level(0)
    compression.compress(data, "huffman")
    assert capfd.readouterr().err == ""


def test_set_debug_level_takes_an_int():
    with pytest.raises(TypeError):
        compression.set_debug_level("9")
    with pytest.raises(OverflowError):
        compression.set_debug_level(1 << 40)


def test_version_is_the_library_version(native):
    assert compression.__version__ == native.lzxpress_version_string().decode()
