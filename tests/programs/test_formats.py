"""The formats and levels through the tool: every level of every format read
back, the default's bytes as they always were, MAM payloads in each
algorithm, and --salvage of damaged streams."""

import os
import struct

import pytest

from conftest import FORMATS, SUFFIX, random_bytes, run, text_bytes
from golden_digests import check as golden_check  # tests/, on the path through conftest
from test_lzxpress import PREFETCH, prefetch_path

TEXT = text_bytes(150_000, seed=1)  # as test_lzxpress.py's DATA["text"]
LEVELS = ["-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9", "--fast", "--best"]


def compressed(data, fmt, *args):
    result = run("-c", "--format", fmt, *args, input=data)
    assert result.returncode == 0, result.stderr
    return result.stdout


def decoded(stream, fmt, size, *args):
    size_args = () if fmt == "mam" else ("--size", size)
    return run("-d", "-c", "--format", fmt, *size_args, *args, input=stream)


def mam(algorithm, size, payload=b""):
    return b"MAM" + bytes([algorithm]) + struct.pack("<I", size) + payload


@pytest.mark.parametrize("fmt", FORMATS)
def test_default_writes_the_bytes_it_always_wrote(tool, fmt):
    # The golden row "<fmt>/tool-default/text-150000" (tests/golden/tool.digests):
    # the default output as the tool wrote it before levels existed (and, for
    # LZNT1, as lzxpress_lznt1_compress writes it).
    message = golden_check(f"{fmt}/tool-default/text-150000", compressed(TEXT, fmt))
    assert message is None, message


@pytest.mark.parametrize("fmt", FORMATS)
def test_every_level_reads_back(tool, fmt):
    data = TEXT + random_bytes(20_000, seed=8) + bytes(70_000)
    sizes = {}
    for level in LEVELS:
        stream = compressed(data, fmt, level)
        back = decoded(stream, fmt, len(data))
        assert back.returncode == 0, (level, back.stderr)
        assert back.stdout == data, level
        sizes[level] = len(stream)
    assert sizes["--fast"] == sizes["-1"] and sizes["--best"] == sizes["-9"]
    assert sizes["-9"] < sizes["-1"]
    if fmt == "mam":
        # The header records no level.
        assert compressed(data, fmt, "-9")[:8] == mam(4, len(data))


@pytest.mark.parametrize("fmt", FORMATS)
def test_levels_keep_extreme_inputs(tool, fmt):
    for data in (b"", b"x", bytes(300_000), random_bytes(70_000, seed=2)):
        for level in ("-1", "-9"):
            back = decoded(compressed(data, fmt, level), fmt, len(data))
            assert back.returncode == 0, (level, len(data), back.stderr)
            assert back.stdout == data


def test_last_level_option_wins_and_decoding_ignores_levels(tool):
    assert compressed(TEXT, "plain", "-9", "-1") == compressed(TEXT, "plain", "-1")
    back = decoded(compressed(TEXT, "mam", "-3"), "mam", len(TEXT), "-7")
    assert back.stdout == TEXT


@pytest.mark.parametrize("algorithm,fmt,name", [(2, "lznt1", "LZNT1"), (3, "plain", "plain LZ77"),
                                                (4, "huffman", "LZ77+Huffman")])
def test_mam_payload_in_each_algorithm_decodes_and_is_listed(tool, tmp_path, algorithm, fmt, name):
    packed = mam(algorithm, len(TEXT), compressed(TEXT, fmt))
    (tmp_path / "a.mam").write_bytes(packed)
    back = run("-d", "-c", "a.mam", cwd=tmp_path)
    assert back.returncode == 0, back.stderr
    assert back.stdout == TEXT
    listed = run("-l", "a.mam", cwd=tmp_path)
    assert listed.stdout.decode().splitlines()[1].split()[3:] == name.split() + ["a.mam"]
    # A payload that stops short of its stated size is refused.
    short = run("-d", "-c", input=mam(algorithm, len(TEXT) + 1, compressed(TEXT, fmt)))
    assert short.returncode == 1 and short.stdout == b""


def test_lznt1_stream_is_named_and_recognised_by_its_suffix(tool, tmp_path):
    (tmp_path / "a").write_bytes(TEXT)
    assert run("--format", "lznt1", "--rm", "a", cwd=tmp_path).returncode == 0
    assert os.listdir(tmp_path) == ["a" + SUFFIX["lznt1"]]
    back = run("-d", "a.lznt1", cwd=tmp_path)
    assert back.returncode == 0, back.stderr
    assert (tmp_path / "a").read_bytes() == TEXT


# --- salvage ----------------------------------------------------------------------


def salvage_cases():
    plain = compressed(TEXT, "plain")
    lznt1 = compressed(TEXT, "lznt1")
    huffman = compressed(TEXT, "huffman")
    # id, input, arguments
    return [
        ("MAM cut", compressed(TEXT, "mam")[:20_000], []),
        ("huffman cut", huffman[:20_000], ["--format", "huffman", "--size", len(TEXT)]),
        ("plain cut", plain[:30_000], ["--format", "plain"]),
        ("plain cut, size given", plain[:30_000], ["--format", "plain", "--size", len(TEXT)]),
        ("lznt1 cut", lznt1[:30_001], ["--format", "lznt1"]),
        ("MAM with a plain payload, cut", mam(3, len(TEXT), plain)[:20_000], []),
        ("MAM with an LZNT1 payload, cut", mam(2, len(TEXT), lznt1)[:20_000], []),
    ]


@pytest.mark.parametrize("stream,args", [c[1:] for c in salvage_cases()],
                         ids=[c[0] for c in salvage_cases()])
def test_salvage_writes_the_good_prefix_and_exits_1(tool, tmp_path, stream, args):
    (tmp_path / "cut").write_bytes(stream)
    refused = run("-d", *args, "-o", "out", "cut", cwd=tmp_path)
    assert refused.returncode == 1
    assert not (tmp_path / "out").exists()

    result = run("-d", "--salvage", "--rm", *args, "-o", "out", "cut", cwd=tmp_path)
    assert result.returncode == 1
    message = result.stderr.decode()
    recovered = (tmp_path / "out").read_bytes()
    assert 1000 < len(recovered) < len(TEXT)
    assert TEXT.startswith(recovered)
    assert f"recovered {len(recovered)}" in message, message
    assert f"of {len(stream)}" in message, message
    assert (tmp_path / "cut").exists()  # a salvage never removes its input

    tested = run("-t", "--salvage", *args, "cut", cwd=tmp_path)
    assert tested.returncode == 1
    assert f"recovered {len(recovered)}" in tested.stderr.decode()
    assert sorted(os.listdir(tmp_path)) == ["cut", "out"]


def test_carved_prefetch_file_gives_its_first_bytes(tool, tmp_path):
    # Carved from a disk image, prefetch files are often cut at 4096 bytes.
    path = prefetch_path(PREFETCH[-1][0])
    whole = run("-d", "-c", path).stdout
    (tmp_path / "carved.pf").write_bytes(path.read_bytes()[:4096])
    result = run("-d", "--salvage", "--output-dir", "out", "carved.pf", cwd=tmp_path)
    assert result.returncode == 1
    recovered = (tmp_path / "out" / "carved.pf").read_bytes()
    assert 4096 < len(recovered) < len(whole)
    assert whole.startswith(recovered)
    assert (f"recovered {len(recovered)} of {len(whole)} bytes" in result.stderr.decode()), \
        result.stderr


def test_salvage_of_an_intact_stream_is_a_plain_decode(tool):
    for fmt in FORMATS:
        back = decoded(compressed(TEXT, fmt), fmt, len(TEXT), "--salvage")
        assert (back.returncode, back.stderr) == (0, b"")
        assert back.stdout == TEXT


def test_salvage_applies_to_decoding_only(tool):
    result = run("--salvage", "-c", input=TEXT)
    assert result.returncode == 2
    assert "--salvage applies to -d and -t" in result.stderr.decode()
