"""smb2_compress and smb2_decompress: round trips with every algorithm in
both forms, the arguments they take and refuse, and Smb2Error's reason."""

import inspect
import re

import pytest

import compression
from conftest import random_bytes, require_shared_file, run_on_thread, shared_dir
from smb2_capture import read_response

NONE = compression.SMB2_ALGORITHM_NONE
LZNT1 = compression.SMB2_ALGORITHM_LZNT1
LZ77 = compression.SMB2_ALGORITHM_LZ77
HUFFMAN = compression.SMB2_ALGORITHM_LZ77_HUFFMAN
PATTERN = compression.SMB2_ALGORITHM_PATTERN_V1
LZ4 = compression.SMB2_ALGORITHM_LZ4
CODECS = {"LZNT1": LZNT1, "LZ77": LZ77, "LZ77_Huffman": HUFFMAN, "LZ4": LZ4}

TEXT = b"to be or not to be, that is the question; " * 300
SPARSE = read_response(bytes(9000) + TEXT + bytes(20000))


def test_algorithm_ids_are_the_protocols():
    assert (NONE, LZNT1, LZ77, HUFFMAN, PATTERN, LZ4) == (0, 1, 2, 3, 4, 5)


def test_signatures():
    assert str(inspect.signature(compression.smb2_compress)) == \
        "(message, algorithms, *, chained=False, offset=0)"
    assert str(inspect.signature(compression.smb2_decompress)) == \
        "(message, algorithms, max_size)"


def test_smb2_error_is_a_compression_error():
    assert compression.Smb2Error.__bases__ == (compression.CompressionError,)
    assert compression.Smb2Error.__module__ == "compression"


@pytest.mark.parametrize("codec", sorted(CODECS))
@pytest.mark.parametrize("chained", [False, True])
@pytest.mark.parametrize("offset", [0, 64])
def test_round_trip(codec, chained, offset):
    algorithms = [CODECS[codec], PATTERN]
    for message in (SPARSE, read_response(TEXT)):
        transform = compression.smb2_compress(message, algorithms, chained=chained, offset=offset)
        assert transform is not None and len(transform) < len(message)
        assert transform[:4] == b"\xfcSMB"
        assert compression.smb2_decompress(transform, algorithms, len(message)) == message


def test_round_trip_of_a_corpus_file():
    path = shared_dir() / "corpus" / "alice29.txt"
    require_shared_file(path)
    message = read_response(path.read_bytes()[:1 << 20])
    for codec in CODECS.values():
        for chained in (False, True):
            transform = compression.smb2_compress(message, [codec, PATTERN], chained=chained,
                                                  offset=64)
            assert compression.smb2_decompress(transform, [codec, PATTERN],
                                               max_size=len(message)) == message


def test_none_when_compression_does_not_pay():
    noise = random_bytes(4000, 1)
    assert compression.smb2_compress(noise, [LZ77]) is None
    assert compression.smb2_compress(noise, [LZ77, PATTERN], chained=True) is None
    assert compression.smb2_compress(b"", [LZ77]) is None
    assert compression.smb2_compress(TEXT, []) is None
    assert compression.smb2_compress(TEXT, [PATTERN]) is None


@pytest.mark.parametrize("kind", ["bytes", "bytearray", "memoryview", "readonly memoryview"])
def test_bytes_like_inputs(kind):
    make = {"bytes": bytes, "bytearray": bytearray, "memoryview": lambda b: memoryview(bytearray(b)),
            "readonly memoryview": memoryview}[kind]
    transform = compression.smb2_compress(make(SPARSE), (LZ77, PATTERN), chained=True)
    assert compression.smb2_decompress(make(transform), (LZ77, PATTERN), len(SPARSE)) == SPARSE


def test_keywords():
    transform = compression.smb2_compress(message=SPARSE, algorithms=[LZ4], chained=False, offset=64)
    assert compression.smb2_decompress(message=transform, algorithms=[LZ4],
                                       max_size=len(SPARSE)) == SPARSE
    with pytest.raises(TypeError):
        compression.smb2_compress(SPARSE, [LZ77], True)  # chained is keyword-only


@pytest.mark.parametrize("bad, error, text", [
    ("abc", TypeError, "algorithms must be a sequence of algorithm ids"),
    (b"\x02", TypeError, "algorithms must be a sequence of algorithm ids"),
    (2, TypeError, "algorithms must be a sequence of algorithm ids"),
    ([2.0], TypeError, "algorithms must be a sequence of algorithm ids"),
    ([2, 6], ValueError, "unknown SMB2 compression algorithm 6"),
    ([-1], ValueError, "unknown SMB2 compression algorithm -1"),
    ([1 << 70], ValueError, "unknown SMB2 compression algorithm 1180591620717411303424"),
    ([2] * 17, ValueError, "at most 16 algorithms"),
])
def test_bad_algorithm_lists(bad, error, text):
    with pytest.raises(error, match="^" + re.escape(text) + "$"):
        compression.smb2_compress(TEXT, bad)
    with pytest.raises(error, match="^" + re.escape(text) + "$"):
        compression.smb2_decompress(TEXT, bad, 100)


def test_bad_arguments():
    with pytest.raises(ValueError, match=r"^offset 12601 outside the message of 12600 bytes$"):
        compression.smb2_compress(TEXT, [LZ77], offset=len(TEXT) + 1)
    with pytest.raises(ValueError, match=r"^offset -1 outside the message of 12600 bytes$"):
        compression.smb2_compress(TEXT, [LZ77], offset=-1)
    with pytest.raises(ValueError, match="^max_size must not be negative$"):
        compression.smb2_decompress(TEXT, [LZ77], -1)
    with pytest.raises(TypeError):
        compression.smb2_compress("text", [LZ77])


def test_refusals_carry_the_reason():
    transform = compression.smb2_compress(SPARSE, [LZ77, PATTERN], chained=True)
    cases = [
        (transform, [LZ77, PATTERN], len(SPARSE) - 1, "size_above_maximum", 11,
         "original size above the maximum"),
        (transform, [LZ77], len(SPARSE), "algorithm_not_negotiated", 9,
         "compression algorithm not negotiated"),
        (transform[:-1], [LZ77, PATTERN], len(SPARSE), "bad_payload_length", 13,
         "invalid payload length"),
        (b"\xfeSMB" + transform[4:], [LZ77, PATTERN], len(SPARSE), "bad_protocol_id", 6,
         "not a compression transform header"),
        (transform[:10], [LZ77], len(SPARSE), "truncated", 5, "message ends inside a header"),
    ]
    for message, algorithms, max_size, reason, code, text in cases:
        with pytest.raises(compression.Smb2Error) as info:
            compression.smb2_decompress(message, algorithms, max_size)
        assert str(info.value) == "unable to decompress the message: " + text
        assert (info.value.reason, info.value.code) == (reason, code)


def test_a_thread_with_a_small_stack_gets_memory_error():
    transform = compression.smb2_compress(SPARSE, [HUFFMAN])
    outcome = run_on_thread(64, lambda: compression.smb2_decompress(transform, [HUFFMAN],
                                                                    len(SPARSE)))
    assert isinstance(outcome, MemoryError)
    assert str(outcome).startswith("smb2_decompress needs ")
    # Without LZ77+Huffman negotiated the reader needs no large stack.
    chained = compression.smb2_compress(SPARSE, [LZ77, PATTERN], chained=True)
    assert run_on_thread(64, lambda: compression.smb2_decompress(chained, [LZ77, PATTERN],
                                                                 len(SPARSE))) == SPARSE
