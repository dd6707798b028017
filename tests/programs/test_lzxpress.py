"""The lzxpress tool: Windows prefetch files, round trips of every format, and
refusals that leave the file system as it was."""

import hashlib
import os
import re
import resource
import signal
import struct
import subprocess

import pytest

from conftest import FORMATS, SUFFIX, REPO, random_bytes, require_shared_file, run, shared_dir, snapshot, text_bytes

# name, file size, decompressed size, sha256 of the decompressed data
PREFETCH = (
    ("CALC.EXE-3FBEF7FD.pf", 11094, 47848,
     "3802026ff363594ebe2d874d0079334602d5f713c9a20f6a6965b414eae2cb92"),
    ("CALCULATOR.EXE-6940BD5C.pf", 20670, 99194,
     "18f6076e373584fe15596b033179ca8757d73718fdeb28b45b582cd197a1f01f"),
    ("CHROME.EXE-B3BA7868.pf", 19640, 116042,
     "9fd37256bf8cda042173f6b5ab251c6babe1061669dc11cd908093e40316edd9"),
    ("CMD.EXE-D269B812.pf", 6298, 25138,
     "96f88ba411a4ea17bcab77c92b7647076dd92f9388caf6458d896cc7acf84c0f"),
    ("DCODEDCODEDCODEDCODEDCODEDCOD-E65B9FE8.pf", 7983, 33606,
     "4855e092b829bbf3148a2304c79fc9614c32fedef38f124415d6cef5b9e15498"),
    ("DEVENV.EXE-854D7862.pf", 51993, 380690,
     "381dc2bca2001548e407346e903b74acb193e5acb0a4e6bbd170014de6083906"),
)


DATA = {
    "text": text_bytes(150_000, seed=1),  # three LZ77+Huffman blocks
    "random": random_bytes(70_000, seed=2),
    "empty": b"",
}


def prefetch_path(name):
    return require_shared_file(shared_dir() / "data" / "windows-prefetch" / name)


def compressed(data, fmt):
    result = run("-c", "--format", fmt, input=data)
    assert result.returncode == 0, result.stderr
    return result.stdout


def mam(algorithm, size, payload=b""):
    return b"MAM" + bytes([algorithm]) + struct.pack("<I", size) + payload


def one_line_error(result, name):
    """The single line of stderr names the file and gives a reason."""
    lines = result.stderr.decode().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith(f"lzxpress: {name}: "), lines[0]
    return lines[0]


@pytest.mark.parametrize("name,file_size,size,digest", PREFETCH, ids=[p[0] for p in PREFETCH])
def test_prefetch_file_decodes_to_its_digest(tool, name, file_size, size, digest):
    path = prefetch_path(name)
    decoded = run("-d", "-c", path)
    assert decoded.returncode == 0, decoded.stderr
    assert len(decoded.stdout) == size
    assert hashlib.sha256(decoded.stdout).hexdigest() == digest

    tested = run("-t", path)
    assert (tested.returncode, tested.stdout, tested.stderr) == (0, b"", b"")


def test_list_shows_each_prefetch_files_sizes(tool):
    paths = [prefetch_path(p[0]) for p in PREFETCH]
    listed = run("-l", *paths)
    assert listed.returncode == 0, listed.stderr
    lines = listed.stdout.decode().splitlines()
    assert lines[0].split() == ["compressed", "decompressed", "ratio", "algorithm", "file"]
    assert len(lines) == 1 + len(PREFETCH)
    for line, (name, file_size, size, _), path in zip(lines[1:], PREFETCH, paths):
        assert line.split() == [str(file_size), str(size), f"{size / file_size:.3f}",
                                "LZ77+Huffman", str(path)]


@pytest.mark.parametrize("kind", DATA)
@pytest.mark.parametrize("fmt", FORMATS)
def test_round_trip_through_pipes(tool, fmt, kind):
    data = DATA[kind]
    stream = compressed(data, fmt)
    if fmt == "mam":
        assert stream[:8] == mam(4, len(data))
    size_args = () if fmt == "mam" else ("--size", len(data))
    back = run("-d", "-c", "--format", fmt, *size_args, input=stream)
    assert back.returncode == 0, back.stderr
    assert back.stdout == data
    assert run("-t", "--format", fmt, *size_args, input=stream).returncode == 0


@pytest.mark.parametrize("kind", DATA)
@pytest.mark.parametrize("fmt", ["plain", "lznt1"])
def test_stream_decodes_without_its_size(tool, fmt, kind):
    data = DATA[kind] + bytes(1_000_000) if kind != "empty" else b""
    back = run("-d", "-c", "--format", fmt, input=compressed(data, fmt))
    assert back.returncode == 0, back.stderr
    assert back.stdout == data


def test_empty_data_has_an_empty_stream(tool):
    assert compressed(b"", "mam") == mam(4, 0)
    assert compressed(b"", "huffman") == b""
    assert compressed(b"", "plain") == b""
    assert compressed(b"", "lznt1") == b""


def test_container_is_recognised_whatever_the_format_says(tool):
    stream = compressed(DATA["text"], "mam")
    for fmt in FORMATS:
        back = run("-d", "-c", "--format", fmt, input=stream)
        assert back.returncode == 0, back.stderr
        assert back.stdout == DATA["text"]


def test_files_round_trip_with_default_names_and_permissions(tool, tmp_path):
    data = DATA["text"]
    (tmp_path / "notes.txt").write_bytes(data)
    os.chmod(tmp_path / "notes.txt", 0o640)
    for fmt in FORMATS:
        packed = tmp_path / ("notes.txt" + SUFFIX[fmt])
        result = run("--format", fmt, "notes.txt", cwd=tmp_path)
        assert result.returncode == 0, result.stderr
        assert packed.read_bytes() == compressed(data, fmt)
        assert packed.stat().st_mode & 0o777 == 0o640
        assert (tmp_path / "notes.txt").read_bytes() == data  # kept

    os.rename(tmp_path / "notes.txt", tmp_path / "original")
    for fmt in FORMATS:
        # The suffix gives the format of a raw stream; its size must be given.
        size = () if fmt == "mam" else ("--size", len(data))
        result = run("-d", *size, "notes.txt" + SUFFIX[fmt], cwd=tmp_path)
        assert result.returncode == 0, result.stderr
        assert (tmp_path / "notes.txt").read_bytes() == data
        assert (tmp_path / "notes.txt").stat().st_mode & 0o777 == 0o640
        os.unlink(tmp_path / "notes.txt")
    assert sorted(os.listdir(tmp_path)) == ["notes.txt.lznt1", "notes.txt.lzxh", "notes.txt.lzxp",
                                            "notes.txt.mam", "original"]


def test_remove_source_only_after_success(tool, tmp_path):
    data = DATA["random"]
    (tmp_path / "a").write_bytes(data)
    assert run("--rm", "a", cwd=tmp_path).returncode == 0
    assert sorted(os.listdir(tmp_path)) == ["a.mam"]
    assert run("-d", "--rm", "a.mam", cwd=tmp_path).returncode == 0
    assert sorted(os.listdir(tmp_path)) == ["a"]
    assert (tmp_path / "a").read_bytes() == data

    (tmp_path / "bad.mam").write_bytes(mam(4, 1000, bytes(300)))
    assert run("-d", "--rm", "bad.mam", cwd=tmp_path).returncode == 1
    assert sorted(os.listdir(tmp_path)) == ["a", "bad.mam"]


def test_force_replaces_an_existing_output(tool, tmp_path):
    (tmp_path / "a").write_bytes(DATA["text"])
    (tmp_path / "a.mam").write_bytes(b"old")
    assert run("-f", "a", cwd=tmp_path).returncode == 0
    assert (tmp_path / "a.mam").read_bytes() == compressed(DATA["text"], "mam")


def test_one_bad_file_does_not_stop_the_others(tool, tmp_path):
    (tmp_path / "good.mam").write_bytes(compressed(DATA["text"], "mam"))
    (tmp_path / "bad.mam").write_bytes(mam(2, 100, bytes(50)))
    (tmp_path / "also.mam").write_bytes(compressed(DATA["random"], "mam"))
    result = run("-d", "good.mam", "bad.mam", "also.mam", cwd=tmp_path)
    assert result.returncode == 1
    assert "bad.mam" in one_line_error(result, "bad.mam")
    assert (tmp_path / "good").read_bytes() == DATA["text"]
    assert (tmp_path / "also").read_bytes() == DATA["random"]
    assert not (tmp_path / "bad").exists()

    joined = run("-d", "-c", "good.mam", "also.mam", cwd=tmp_path)
    assert joined.stdout == DATA["text"] + DATA["random"]


def test_verbose_line_gives_sizes_and_speed(tool):
    result = run("-v", "-c", input=DATA["text"])
    assert result.returncode == 0
    line = result.stderr.decode().strip()
    assert re.fullmatch(rf"lzxpress: stdin: {len(DATA['text'])} -> {len(result.stdout)} bytes "
                        r"\(ratio [0-9.]+\) in [0-9.]+ ms, [0-9.]+ MB/s => standard output", line), line


def refusal_cases():
    text = DATA["text"]
    good = compressed(text, "mam")
    payload = good[8:]
    damaged = bytearray(good)
    for i in range(2000, 2400, 7):
        damaged[i] ^= 0x5A
    plain_zeros = compressed(bytes(100_000), "plain")
    # id, files, arguments, reason
    return [
        ("existing output", {"a": text, "a.mam": b"old"}, ["a"], "already exists"),
        ("existing decompressed output", {"a.mam": good, "a": b"old"}, ["-d", "a.mam"],
         "already exists"),
        ("output is the input", {"a.mam": good}, ["-d", "-f", "-o", "a.mam", "a.mam"],
         "is the input itself"),
        ("LZ77+Huffman payload marked LZNT1", {"a.mam": mam(2, len(text), payload)},
         ["-d", "a.mam"], f"not {len(text)}"),
        ("unknown algorithm", {"a.mam": mam(9, len(text), payload)}, ["-d", "a.mam"],
         "unknown algorithm (9)"),
        ("size above 0x7FFFFFFF", {"a.mam": mam(4, 0x80000000, payload)}, ["-d", "a.mam"],
         "above 0x7FFFFFFF"),
        ("truncated header", {"a.mam": b"MAM\x04\x10"}, ["-d", "a.mam"], "truncated MAM header"),
        ("cut stream", {"a.mam": good[:len(good) // 2]}, ["-d", "a.mam"], "truncated"),
        ("cut near the end", {"a.mam": good[:-3]}, ["-d", "a.mam"], "truncated"),
        ("damaged stream", {"a.mam": bytes(damaged)}, ["-d", "a.mam"], "damaged"),
        ("size one too large", {"a.mam": mam(4, len(text) + 1, payload)}, ["-d", "a.mam"],
         f"does not decode to {len(text) + 1} bytes"),
        ("size one too small", {"a.mam": mam(4, len(text) - 1, payload)}, ["-d", "a.mam"],
         f"does not decode to {len(text) - 1} bytes"),
        ("--size against the header", {"a.mam": good}, ["-d", "--size", "5", "a.mam"],
         "--size 5"),
        ("payload for size 0", {"a.mam": mam(4, 0, b"x")}, ["-d", "a.mam"], "size of 0"),
        ("test of a damaged stream", {"a.mam": bytes(damaged)}, ["-t", "a.mam"], "damaged"),
        ("not a container", {"a.mam": text}, ["-d", "a.mam"], "not a MAM file"),
        ("raw huffman without its size", {"a.lzxh": payload}, ["-d", "a.lzxh"], "--size N"),
        ("raw huffman, wrong size", {"a.lzxh": payload}, ["-d", "--size", "1000", "a.lzxh"],
         "1000"),
        ("plain beyond --max-size", {"a.lzxp": plain_zeros}, ["-d", "--max-size", "1K", "a.lzxp"],
         "--max-size"),
        ("plain longer than --size", {"a.lzxp": plain_zeros}, ["-d", "--size", "99999", "a.lzxp"],
         "more than 99999 bytes"),
        ("plain shorter than --size", {"a.lzxp": plain_zeros},
         ["-d", "--size", "100001", "a.lzxp"], "100001"),
        ("no suffix to strip", {"a.pf": good}, ["-d", "a.pf"], "-o"),
        ("no such file", {}, ["-d", "missing.mam"], "No such file"),
        ("directory", {"dir.mam/x": b""}, ["-d", "dir.mam"], "is a directory"),
        ("output in a missing directory", {"a": text}, ["-o", "nowhere/a.mam", "a"],
         "temporary file"),
        ("list of a raw stream", {"a.lzxh": payload}, ["-l", "a.lzxh"], "not a MAM file"),
    ]


@pytest.mark.parametrize("files,args,reason", [c[1:] for c in refusal_cases()],
                         ids=[c[0] for c in refusal_cases()])
def test_refusal_leaves_the_file_system_as_it_was(tool, tmp_path, files, args, reason):
    for name, data in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(data)
    before = snapshot(tmp_path)
    result = run(*args, cwd=tmp_path)
    assert result.returncode == 1
    assert reason in one_line_error(result, args[-1])
    assert result.stdout == b""
    assert snapshot(tmp_path) == before


def limit_file_size():
    # A write past 4096 bytes raises SIGXFSZ, here at its default, which ends
    # a process: the tool ignores it itself, so that the write fails with
    # EFBIG and the temporary file is removed.
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


@pytest.mark.parametrize("force", [False, True])
def test_failed_write_leaves_no_partial_file(tool, tmp_path, force, temp_env):
    (tmp_path / "a").write_bytes(DATA["random"])
    if force:
        (tmp_path / "a.mam").write_bytes(b"old")
    before = snapshot(tmp_path)
    result = run(*(["-f"] if force else []), "a", cwd=tmp_path, preexec_fn=limit_file_size,
                 env=temp_env)
    assert result.returncode == 1
    assert "cannot write" in one_line_error(result, "a")
    assert snapshot(tmp_path) == before


@pytest.mark.parametrize("args", [
    ["-x"], ["--bogus"], ["--format", "lzma", "a"], ["--format"], ["-d", "--size", "12Q", "a"],
    ["-d", "--size=-1", "a"], ["--size", "5", "a"], ["-o"], ["-o", "out", "a", "b"],
    ["-c", "-o", "out", "a"], ["-c", "a", "b"], ["--stdout=yes", "a"],
], ids=lambda a: " ".join(a))
def test_usage_error_exits_2_and_writes_nothing(tool, tmp_path, args):
    (tmp_path / "a").write_bytes(DATA["text"])
    (tmp_path / "b").write_bytes(DATA["text"])
    before = snapshot(tmp_path)
    result = run(*args, cwd=tmp_path)
    assert result.returncode == 2
    assert "--help" in result.stderr.decode()
    assert result.stdout == b""
    assert snapshot(tmp_path) == before


@pytest.fixture
def terminal():
    try:
        controller, terminal = os.openpty()
    except OSError as e:
        pytest.skip(f"no pseudo-terminal: {e}")
    yield terminal
    os.close(terminal)
    os.close(controller)


def test_compressed_data_is_not_written_to_a_terminal(tool, tmp_path, terminal):
    (tmp_path / "a").write_bytes(DATA["text"])
    result = run("-c", "a", cwd=tmp_path, stdout=terminal, stderr=subprocess.PIPE)
    assert result.returncode == 1
    assert "not written to a terminal" in one_line_error(result, "a")
    # Small enough to fit the terminal's buffer, which nobody reads.
    (tmp_path / "small").write_bytes(b"abc" * 30)
    forced = run("-c", "-f", "small", cwd=tmp_path, stdout=terminal, stderr=subprocess.PIPE)
    assert forced.returncode == 0, forced.stderr


def test_compressed_data_is_not_read_from_a_terminal(tool, terminal):
    for mode in ("-d", "-t", "-l"):
        result = run(mode, stdin=terminal)
        assert result.returncode == 1
        assert "not read from a terminal" in one_line_error(result, "stdin")


def test_help_names_the_output_suffixes(tool):
    result = run("--help")
    assert result.returncode == 0
    text = result.stdout.decode()
    assert text.startswith("Usage: lzxpress [OPTIONS] [FILE...]")
    for suffix in SUFFIX.values():
        assert "FILE" + suffix in text


def test_version_is_the_projects(tool):
    version = re.search(r"project\(compression VERSION ([0-9.]+)",
                        (REPO / "CMakeLists.txt").read_text()).group(1)
    for flag in ("-V", "--version"):
        assert run(flag).stdout.decode() == f"lzxpress {version}\n"
