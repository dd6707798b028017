"""huffman_compress and huffman_decompress: the required length, messages and
round trips."""

import os
import re
import subprocess
import sys

import pytest

import compression
from conftest import module_path, raises_message, random_bytes, run_on_thread
from streams import smallest_huffman_stream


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


@pytest.mark.parametrize("length", [0x80000000, sys.maxsize])
def test_decompress_length_above_the_format_limit_fails_before_allocating(length):
    # The decoder refuses sizes above 0x7FFFFFFF; the method refuses them
    # before it creates the result, so even sys.maxsize is no MemoryError.
    with decompress_failed(length):
        compression.huffman_decompress(smallest_huffman_stream(), length)


def test_methods_run_on_a_thread_with_a_512_kib_stack():
    # huffman_compress keeps the compressor's working record (about 217 KiB) in
    # a frame and the decoder its 128 KiB table: both fit with room to spare.
    data = random_bytes(200000, seed=11, alphabet=64)

    def work():
        stream = compression.huffman_compress(data)
        return compression.huffman_decompress(stream, len(data)) == data

    assert run_on_thread(512, work) is True


# Run in a fresh interpreter: there the thread gets a stack of exactly the
# size asked for (the C library may hand a later thread the larger stack of an
# earlier one), and a method that overran its stack would take down only that
# interpreter. After both methods have raised, the same interpreter goes on
# and both methods work on the main thread.
SMALL_STACK_SCRIPT = """
import sys, threading
import compression
stream = compression.huffman_compress(b"abc" * 100)
calls = {"huffman_compress": lambda: compression.huffman_compress(b"abc" * 100),
         "huffman_decompress": lambda: compression.huffman_decompress(stream, 300)}
def work():
    for name, call in calls.items():
        try:
            call()
            print(name, "returned")
        except MemoryError as e:
            print(e)
    print("plain", compression.plain_decompress(compression.plain_compress(b"xyz")))
threading.stack_size(128 * 1024)
thread = threading.Thread(target=work)
thread.start()
thread.join()
print("main", compression.huffman_decompress(compression.huffman_compress(b"xyz"), 3))
"""


def test_methods_on_a_thread_with_a_128_kib_stack_raise_memory_error():
    # 128 KiB is musl's default: too small for either table. The methods check
    # before the codec's frame is entered.
    run = subprocess.run([sys.executable, "-c", SMALL_STACK_SCRIPT], capture_output=True,
                         text=True, env=dict(os.environ, PYTHONPATH=str(module_path().parent)))
    assert run.returncode == 0, (run.returncode, run.stderr)
    lines = run.stdout.splitlines()
    for line, name in zip(lines, ("huffman_compress", "huffman_decompress")):
        assert re.fullmatch(name + r" needs \d+ bytes of stack, the calling thread has \d+ left "
                            r"\(see threading.stack_size\)", line), line
    assert lines[2:] == ["plain b'xyz'", "main b'xyz'"]
