"""huffman_compress and huffman_decompress: the required length, messages and
round trips."""

import threading

import pytest

import compression
from conftest import raises_message, random_bytes, smallest_huffman_stream


def decompress_failed(length):
    return raises_message(f"unable to decompress data into a {length} bytes.")


# -- compression -------------------------------------------------------------

@pytest.mark.parametrize("data", [b"", ""])
def test_compress_empty_input_fails(data):
    with raises_message("unable to compress data"):
        compression.huffman_compress(data)


def test_compress_is_deterministic():
    data = random_bytes(150000, seed=5, alphabet=16)
    assert compression.huffman_compress(data) == compression.huffman_compress(data)


def test_compressed_stream_is_at_least_a_length_table_and_two_words():
    assert len(compression.huffman_compress(b"a")) >= 260


# -- decompression -----------------------------------------------------------

def test_decompress_the_smallest_stream():
    assert compression.huffman_decompress(smallest_huffman_stream(), 1) == b"a"


def test_decompress_length_0_fails():
    with decompress_failed(0):
        compression.huffman_decompress(smallest_huffman_stream(), 0)


@pytest.mark.parametrize("length", [2, 3, 1000])
def test_decompress_length_beyond_the_stream_fails(length):
    with decompress_failed(length):
        compression.huffman_decompress(smallest_huffman_stream(), length)


def test_decompress_never_returns_fewer_bytes_than_asked():
    # One full 65536-byte block: the decoder stops after it and reports 65536
    # bytes, which is not the 70000 asked for.
    data = random_bytes(65536, seed=6, alphabet=8)
    stream = compression.huffman_compress(data)
    assert compression.huffman_decompress(stream, 65536) == data
    with decompress_failed(70000):
        compression.huffman_decompress(stream, 70000)


@pytest.mark.parametrize("size", [0, 1, 259])
def test_decompress_input_below_260_bytes_fails(size):
    with decompress_failed(1):
        compression.huffman_decompress(smallest_huffman_stream()[:size], 1)


def test_decompress_corrupt_stream_fails():
    stream = bytearray(compression.huffman_compress(b"hello, hello, hello"))
    stream[0x61 // 2] ^= 0xFF  # break the code lengths
    with decompress_failed(19):
        compression.huffman_decompress(bytes(stream), 19)


def test_decompress_needs_the_length():
    with pytest.raises(TypeError):
        compression.huffman_decompress(smallest_huffman_stream())


def test_decompress_negative_length_is_a_system_error():
    with pytest.raises(SystemError):
        compression.huffman_decompress(smallest_huffman_stream(), -1)


def test_decompress_length_above_the_format_limit_fails():
    # The decoder refuses sizes above 0x7FFFFFFF. The method allocates the
    # result first (untouched pages, so cheap where memory is overcommitted);
    # where even that fails, MemoryError is the honest outcome.
    try:
        compression.huffman_decompress(smallest_huffman_stream(), 0x80000000)
    except MemoryError:
        pytest.skip("cannot allocate 2 GiB here")
    except compression.CompressionError as e:
        assert str(e) == f"unable to decompress data into a {0x80000000} bytes."
    else:
        pytest.fail("a size above 0x7FFFFFFF was accepted")


def test_methods_run_on_a_thread_with_a_512_kib_stack():
    # huffman_compress keeps the compressor's working record (about 209 KiB) in
    # its frame and the decoder its 128 KiB table: both must fit with room to
    # spare on a modest thread stack.
    data = random_bytes(200000, seed=11, alphabet=64)
    results = []

    def work():
        stream = compression.huffman_compress(data)
        results.append(compression.huffman_decompress(stream, len(data)) == data)

    old = threading.stack_size(512 * 1024)
    try:
        thread = threading.Thread(target=work)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    assert results == [True]
