"""tools/roundtrip.py, the main job: its table, its checks and its exit status."""

import importlib.util
import os
import subprocess
import sys

import pytest

import compression
from conftest import REPO, module_path, random_bytes

TOOL = REPO / "tools" / "roundtrip.py"


@pytest.fixture
def tool():
    tool_spec = importlib.util.spec_from_file_location("roundtrip", TOOL)
    module = importlib.util.module_from_spec(tool_spec)
    tool_spec.loader.exec_module(module)
    return module


@pytest.fixture
def files(tmp_path):
    paths = {"text.txt": b"some text, some text, some more text\n" * 100,
             "random.bin": random_bytes(5000, seed=10),
             "empty": b""}
    for name, data in paths.items():
        (tmp_path / name).write_bytes(data)
    return [tmp_path / name for name in paths]


def run_tool(*args):
    env = dict(os.environ, PYTHONPATH=str(module_path().parent))
    return subprocess.run([sys.executable, str(TOOL), "--min-time", "0", *map(str, args)],
                          capture_output=True, text=True, env=env)


def test_reports_every_file_and_a_total(files):
    run = run_tool(*files)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0].split()[:3] == ["file", "bytes", "plain"]
    body = {line.split()[0]: line.split() for line in lines[1:-1]}
    assert set(body) == {str(p) for p in files}
    data = files[0].read_bytes()
    text = body[str(files[0])]
    assert text[1] == str(len(data))
    assert text[2] == str(len(compression.plain_compress(data)))
    assert text[6] == str(len(compression.huffman_compress(data)))
    assert body[str(files[2])][6] == "n/a"  # the Huffman format cannot hold empty data
    total = lines[-1].split()
    assert total[:3] == ["total", "(3", "files)"]
    assert total[3] == str(sum(len(p.read_bytes()) for p in files))


def test_default_run_covers_the_project_sources(tool):
    names = {p.relative_to(REPO).as_posix() for p in tool.default_files()}
    assert {"lib/compression/pycompression.cpp", "lib/compression/lzxpress.h",
            "tools/roundtrip.py", "scripts/main.sh"} <= names
    assert not any(n.startswith("build") for n in names)


def test_failed_round_trip_exits_non_zero(tool, files, capsys, monkeypatch):
    def broken_decompress(stream, length):
        return compression.plain_decompress(stream, length)[:-1] + b"?"

    monkeypatch.setattr(tool, "FORMATS", (
        ("plain", compression.plain_compress, broken_decompress),
        tool.FORMATS[1]))
    assert tool.main(["--min-time", "0", str(files[0])]) == 1
    err = capsys.readouterr().err
    assert "FAILED plain round trip" in err
    assert "FAILED huffman" not in err


def test_codec_error_is_a_failure(tool, files, capsys, monkeypatch):
    def refusing_compress(data):
        raise compression.CompressionError("unable to compress data")

    monkeypatch.setattr(tool, "FORMATS", (
        tool.FORMATS[0],
        ("huffman", refusing_compress, compression.huffman_decompress)))
    assert tool.main(["--min-time", "0", str(files[1])]) == 1
    assert "FAILED huffman round trip" in capsys.readouterr().err


def test_unreadable_file_exits_2(tmp_path):
    run = run_tool(tmp_path / "missing")
    assert run.returncode == 2
    assert "cannot read" in run.stderr
