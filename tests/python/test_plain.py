"""plain_compress and plain_decompress: capacities, messages and round trips."""

import ctypes

import pytest

import compression
from conftest import raises_message, random_bytes
from streams import PlainStream, abc_plain_stream

LONG = ("unable to decompress data into a buffer of {} bytes. "
        "If you know the length, supply it as the second argument.")
SHORT = "unable to decompress data into a buffer of {} bytes."

DEFAULT_CAPACITY = 10000000
THRESHOLD = 3333333  # inputs up to this size get DEFAULT_CAPACITY

ABC12 = b"abcabcabcabc"
ABC12_STREAM = abc_plain_stream()


def repeat_stream(size):
    """A 15-byte stream that decodes to `size` bytes b"a": one literal and one
    distance-1 match in the 32-bit length form."""
    return PlainStream().literal(b"a").match(1, size - 1).build()


# -- compression -------------------------------------------------------------

def test_compress_empty_gives_empty():
    assert compression.plain_compress(b"") == b""
    assert compression.plain_compress("") == b""


@pytest.mark.parametrize("data, stream", [
    (b"x", b"\xff\xff\xff\x7fx"),
    (ABC12, ABC12_STREAM),
    (b"a" * 100, PlainStream().literal(b"a").match(1, 99).build()),
])
def test_compress_writes_the_expected_stream(data, stream):
    assert compression.plain_compress(data) == stream


def test_compress_incompressible_data_fits_its_capacity():
    # Worst case: all literals, 4 + n + 4 * (n / 32) bytes, within n + n / 8 + 500.
    data = random_bytes(100000, seed=1)
    stream = compression.plain_compress(data)
    assert len(stream) <= 4 + len(data) + 4 * (len(data) // 32)
    assert compression.plain_decompress(stream) == data


# -- decompression: results ---------------------------------------------------

def test_decompress_empty_gives_empty():
    assert compression.plain_decompress(b"") == b""
    assert compression.plain_decompress(b"", 5) == b""
    assert compression.plain_decompress("") == b""


@pytest.mark.parametrize("length", [0, 12, 13, 100])
def test_decompress_result_is_its_own_length_within_the_capacity(length):
    assert compression.plain_decompress(ABC12_STREAM, length) == ABC12


def test_decompress_stops_at_the_length_between_items():
    # After the three literals the output is full: the match is never read.
    assert compression.plain_decompress(ABC12_STREAM, 3) == b"abc"
    assert compression.plain_decompress(ABC12_STREAM + b"trailing junk", 12) == ABC12


@pytest.mark.parametrize("length", [4, 5, 11])
def test_decompress_fails_when_the_length_falls_inside_a_match(length):
    with raises_message(SHORT.format(length)):
        compression.plain_decompress(ABC12_STREAM, length)


def test_decompress_accepts_a_ctypes_buffer():
    buffer = (ctypes.c_char * len(ABC12_STREAM)).from_buffer_copy(ABC12_STREAM)
    assert compression.plain_decompress(buffer) == ABC12


# -- decompression: failures and their messages -------------------------------

@pytest.mark.parametrize("stream", [b"\x00", b"\x00\x00", b"\xff\xff\xff"])
def test_decompress_of_1_to_3_bytes_fails_with_the_default_capacity(stream):
    with raises_message(LONG.format(DEFAULT_CAPACITY)):
        compression.plain_decompress(stream)


@pytest.mark.parametrize("stream", [
    b"\xff\xff\xff",  # a partial flag word
    PlainStream().literal(b"a").match(2, 3).build(),  # distance beyond the output
    ABC12_STREAM[:-1],  # match field cut short
])
def test_decompress_with_a_length_fails_with_the_short_message(stream):
    with raises_message(SHORT.format(5)):
        compression.plain_decompress(stream, 5)


@pytest.mark.parametrize("stream", [
    b"",
    ABC12_STREAM,
    ABC12_STREAM[:4 + 3],  # cut between items: a prefix
    b"\x00",  # fails
    PlainStream().literal(b"a").match(2, 3).build(),  # fails
])
def test_decompress_with_length_0_is_decompress_without_length(stream):
    def outcome(*args):
        try:
            return compression.plain_decompress(stream, *args)
        except compression.CompressionError as e:
            return str(e)

    assert outcome(0) == outcome()


def test_decompress_with_length_0_failure_has_the_long_message():
    with raises_message(LONG.format(DEFAULT_CAPACITY)):
        compression.plain_decompress(b"\x00", 0)


def test_decompress_negative_length_is_a_system_error():
    with pytest.raises(SystemError):
        compression.plain_decompress(ABC12_STREAM, -1)


def test_decompress_length_is_an_integer():
    with pytest.raises(TypeError):
        compression.plain_decompress(ABC12_STREAM, 12.0)
    with pytest.raises(OverflowError):
        compression.plain_decompress(ABC12_STREAM, 1 << 64)


# -- the default capacity -----------------------------------------------------
#
# Without a length the capacity is 10000000 for inputs up to 3333333 bytes and
# three times the input above. Data longer than that capacity is refused, never
# cut to it: the decoder gets one byte more, and filling it shows that more
# data follows.

def test_default_capacity_is_10000000_up_to_the_threshold():
    assert compression.plain_decompress(repeat_stream(DEFAULT_CAPACITY)) == b"a" * DEFAULT_CAPACITY
    with raises_message(LONG.format(DEFAULT_CAPACITY)):
        compression.plain_decompress(repeat_stream(DEFAULT_CAPACITY + 1))


@pytest.mark.parametrize("stream, size", [
    # The capacity fills inside a run of literals.
    (PlainStream().literal(b"a").match(1, DEFAULT_CAPACITY - 2).literal(b"bc").build(),
     DEFAULT_CAPACITY + 1),
    # It fills where a match ends, and a literal follows.
    (PlainStream().literal(b"a").match(1, DEFAULT_CAPACITY - 1).literal(b"b").build(),
     DEFAULT_CAPACITY + 1),
    # It fills where a match ends, and another match follows.
    (PlainStream().literal(b"a").match(1, DEFAULT_CAPACITY - 1).match(1, 3).build(),
     DEFAULT_CAPACITY + 3),
], ids=["inside literals", "literal after a match", "match after a match"])
def test_data_longer_than_the_default_capacity_is_refused(stream, size):
    with raises_message(LONG.format(DEFAULT_CAPACITY)):
        compression.plain_decompress(stream)
    assert len(compression.plain_decompress(stream, size)) == size


def three_to_one_stream(extra):
    """A stream of n > 3333333 bytes, every one of them part of an item, that
    decodes to 3 * n + extra bytes: a first group of a literal and 31 matches of
    3 (67 bytes, 94 out), groups of 32 matches of 6 and 7 (68 bytes, 204 out,
    exactly three to one) and a last group of one match of 131 + extra (8
    bytes): 75 + 68 k bytes decode to 225 + 204 k + extra."""
    first = PlainStream().literal(b"a")
    for _ in range(31):
        first.match(1, 3)
    group = PlainStream()
    for length in [7] * 12 + [6] * 20:
        group.match(1, length)
    k = (THRESHOLD - 75) // 68 + 1
    stream = (first.complete_groups() + group.complete_groups() * k
              + PlainStream().match(1, 131 + extra).build())
    assert len(stream) == 75 + 68 * k > THRESHOLD
    return stream


def test_default_capacity_is_three_times_a_larger_input():
    stream = three_to_one_stream(0)
    assert compression.plain_decompress(stream) == b"a" * (3 * len(stream))
    longer = three_to_one_stream(1)
    with raises_message(LONG.format(3 * len(longer))):
        compression.plain_decompress(longer)


# -- round trips --------------------------------------------------------------

def test_round_trip_beyond_the_default_capacity_needs_the_length():
    data = b"0123456789abcdef" * 700000  # 11200000 bytes, above 10000000
    stream = compression.plain_compress(data)
    assert compression.plain_decompress(stream, len(data)) == data
