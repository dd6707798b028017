"""tshark (Wireshark's dissector) reads the transforms smb2_compress writes:
captures of READ responses from TCP port 445, each message after its 4-byte
session length, and the bytes tshark decompressed compared with the
originals. tshark 4.0 decompresses LZNT1, LZ77, LZ77+Huffman and Pattern_V1,
unchained and chained, except LZ77+Huffman streams of more than one 64 KiB
block, which it refuses whoever wrote them (a Windows-written stream shows
it, below); it names LZ4 without decompressing it, so for LZ4 the header
fields it dissects are compared. Skipped when tshark is missing,
except under CI, where scripts/install-deps.sh has installed it."""

import struct

import pytest

import compression
from conftest import random_bytes, require_shared_file, shared_dir
from shared_data import under_ci
from smb2_capture import decompressed_messages, read_response, run_tshark, tshark, write_pcap

LZNT1 = compression.SMB2_ALGORITHM_LZNT1
LZ77 = compression.SMB2_ALGORITHM_LZ77
HUFFMAN = compression.SMB2_ALGORITHM_LZ77_HUFFMAN
PATTERN = compression.SMB2_ALGORITHM_PATTERN_V1
LZ4 = compression.SMB2_ALGORITHM_LZ4
# The codecs tshark decompresses.
TSHARK_CODECS = (LZNT1, LZ77, HUFFMAN)

TEXT = b"to be or not to be, that is the question; " * 300
# tshark's LZ77+Huffman decoder reads one block of this many bytes.
TSHARK_HUFFMAN_LIMIT = 65536


@pytest.fixture(autouse=True)
def need_tshark():
    if tshark() is None:
        if under_ci():
            pytest.fail("tshark missing under CI (scripts/install-deps.sh installs it)")
        pytest.skip("tshark not installed")


def messages():
    """READ responses: text, a sparse file's zero runs around text, one run
    alone, noise between runs, and a corpus file large enough that TCP
    carries it in several segments."""
    out = [
        read_response(TEXT, 1),
        read_response(bytes(9000) + TEXT + bytes(30000), 2),
        read_response(b"\xff" * 70000, 3),
        read_response(bytes(500) + random_bytes(3000, 4) + b"\x01" * 500, 4),
    ]
    path = shared_dir() / "corpus" / "alice29.txt"
    require_shared_file(path)
    out.append(read_response(path.read_bytes(), 5))
    return out


@pytest.mark.parametrize("codec", TSHARK_CODECS, ids=["LZNT1", "LZ77", "LZ77_Huffman"])
@pytest.mark.parametrize("chained", [False, True], ids=["unchained", "chained"])
def test_tshark_decompresses_what_we_write(tmp_path, codec, chained):
    originals = []
    transforms = []
    for message in messages():
        if codec == HUFFMAN and len(message) > TSHARK_HUFFMAN_LIMIT:
            continue
        for offset in (0, 64):
            transform = compression.smb2_compress(message, [codec, PATTERN], chained=chained,
                                                  offset=offset)
            if transform is None:
                continue
            originals.append(message)
            transforms.append(transform)
    assert len(transforms) >= 6
    write_pcap(tmp_path / "smb2.pcap", transforms)
    decoded = decompressed_messages(tmp_path / "smb2.pcap")
    assert len(decoded) == len(originals)
    for i, (got, want) in enumerate(zip(decoded, originals)):
        assert got == want, f"message {i}"


def test_tshark_reads_the_fields_of_lz4_messages(tmp_path):
    message = read_response(TEXT + bytes(9000))
    unchained = compression.smb2_compress(message, [LZ4], offset=64)
    chained = compression.smb2_compress(message, [LZ4, PATTERN], chained=True)
    write_pcap(tmp_path / "lz4.pcap", [unchained, chained])
    fields = run_tshark(tmp_path / "lz4.pcap", "-T", "fields", "-E", "separator=;",
                        "-e", "smb2.header.comp_transform.original_size",
                        "-e", "smb2.header.comp_transform.comp_alg",
                        "-e", "smb2.header.comp_transform.offset",
                        "-e", "smb2.header.comp_transform.orig_payload_size").splitlines()
    body = len(message) - 64
    # tshark takes an unknown algorithm's payload for data alone: it shows
    # no OriginalPayloadSize and decompresses the Pattern_V1 payload alone.
    assert fields == [f"{body};0x0005;0x00000040;", f"{len(message)};0x0005,0x0004;;"]
    assert decompressed_messages(tmp_path / "lz4.pcap") == [bytes(9000)]


def test_tshark_refuses_a_windows_huffman_stream_of_two_blocks(tmp_path):
    """Why larger Huffman messages are left out above: tshark refuses a
    stream Windows wrote (a prefetch file of 99194 bytes) in the same
    transform, and reads one of a single block (47848 bytes)."""
    streams = []
    for name in ("CALC.EXE-3FBEF7FD.pf", "CALCULATOR.EXE-6940BD5C.pf"):
        path = shared_dir() / "data" / "windows-prefetch" / name
        require_shared_file(path)
        data = path.read_bytes()
        size = struct.unpack("<I", data[4:8])[0]
        streams.append((size, data[8:]))
    write_pcap(tmp_path / "windows.pcap", [
        b"\xfcSMB" + struct.pack("<IHHI", size, HUFFMAN, 0, 0) + stream for size, stream in streams])
    decoded = decompressed_messages(tmp_path / "windows.pcap")
    (small_size, small_stream), (large_size, _) = streams
    assert small_size <= TSHARK_HUFFMAN_LIMIT < large_size
    assert decoded == [compression.huffman_decompress(small_stream, small_size)]
