"""The tool in batches, as a forensic user drives it: output folders, suffixes,
the metadata carried to each output, -l from headers alone, and the manual
page in step with --help."""

import hashlib
import os
import re
import resource
import struct

import pytest

from conftest import REPO, random_bytes, run, sanitized, text_bytes
from test_lzxpress import PREFETCH, prefetch_path


def test_output_dir_decodes_every_prefetch_file(tool, tmp_path):
    paths = [prefetch_path(p[0]) for p in PREFETCH]
    # The names keep their .pf: nothing to strip, and none needed in a folder of their own.
    result = run("-d", "--output-dir", "out/", *paths, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    out = tmp_path / "out"
    assert sorted(os.listdir(out)) == sorted(p[0] for p in PREFETCH)
    for (name, _, size, digest), path in zip(PREFETCH, paths):
        decoded = (out / name).read_bytes()
        assert (len(decoded), hashlib.sha256(decoded).hexdigest()) == (size, digest)
        assert (out / name).stat().st_mtime_ns == path.stat().st_mtime_ns


def test_output_dir_takes_compressed_files_and_strips_suffixes(tool, tmp_path):
    for name in ("a", "b"):
        (tmp_path / name).write_bytes(text_bytes(5000, seed=len(name)) + name.encode())
    assert run("--output-dir", "packed", "a", "b", cwd=tmp_path).returncode == 0
    assert sorted(os.listdir(tmp_path / "packed")) == ["a.mam", "b.mam"]
    result = run("-d", "--output-dir", "plain", "packed/a.mam", "packed/b.mam", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    for name in ("a", "b"):
        assert (tmp_path / "plain" / name).read_bytes() == (tmp_path / name).read_bytes()
    # A second run meets the outputs of the first.
    again = run("-d", "--output-dir", "plain", "packed/a.mam", cwd=tmp_path)
    assert again.returncode == 1
    assert "already exists" in again.stderr.decode()


@pytest.mark.parametrize("fmt", ["mam", "huffman", "plain"])
def test_suffix_names_compressed_files_and_is_stripped(tool, tmp_path, fmt):
    data = random_bytes(3000, seed=9) * 3
    (tmp_path / "a").write_bytes(data)
    result = run("--format", fmt, "-S", ".xp", "a", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(tmp_path)) == ["a", "a.xp"]
    os.unlink(tmp_path / "a")
    size = () if fmt == "mam" else ("--size", len(data))
    unknown = run("-d", "--format", fmt, *size, "a.xp", cwd=tmp_path)
    assert unknown.returncode == 1
    assert "no .mam" in unknown.stderr.decode()
    back = run("-d", "--format", fmt, *size, "--suffix=.xp", "a.xp", cwd=tmp_path)
    assert back.returncode == 0, back.stderr
    assert (tmp_path / "a").read_bytes() == data


@pytest.mark.parametrize("args", [["-S", "", "a"], ["-S", "x/y", "a"], ["--suffix"],
                                  ["-o", "x", "--output-dir", "d", "a"], ["--output-dir=", "a"]],
                         ids=lambda a: " ".join(a))
def test_batch_usage_errors(tool, tmp_path, args):
    (tmp_path / "a").write_bytes(b"abc")
    result = run(*args, cwd=tmp_path)
    assert result.returncode == 2
    assert "--help" in result.stderr.decode()
    assert sorted(os.listdir(tmp_path)) == ["a"]


def test_times_and_owner_are_carried_to_each_output(tool, tmp_path):
    source = tmp_path / "a"
    source.write_bytes(text_bytes(20000, seed=4))
    times = (1_600_000_000_123_456_789, 1_500_000_000_987_654_321)  # atime, mtime in ns
    os.utime(source, ns=times)
    owner = (4321, 8765) if os.geteuid() == 0 else (os.getuid(), os.getgid())
    if os.geteuid() == 0:
        os.chown(source, *owner)
    os.chmod(source, 0o640)
    # Each output is checked before it is read, which would change its access time.
    assert run("a", cwd=tmp_path).returncode == 0
    outputs = [metadata(tmp_path / "a.mam")]
    os.rename(source, tmp_path / "original")
    assert run("-d", "a.mam", cwd=tmp_path).returncode == 0
    outputs.append(metadata(tmp_path / "a"))
    assert outputs == [(times, owner, 0o640)] * 2


def metadata(path):
    st = path.stat()
    return (st.st_atime_ns, st.st_mtime_ns), (st.st_uid, st.st_gid), st.st_mode & 0o7777


def mam_header(algorithm, size):
    return b"MAM" + bytes([algorithm]) + struct.pack("<I", size)


def test_list_reads_only_the_header(tool, tmp_path):
    # A 3 GiB file, nearly all a hole, listed by a process with far less memory.
    with open(tmp_path / "big.mam", "wb") as f:
        f.write(mam_header(4, 0x7FFFFFFF))
        f.truncate(3 << 30)

    def little_memory():
        if not sanitized():
            resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))

    result = run("-l", "big.mam", cwd=tmp_path, preexec_fn=little_memory)
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode().splitlines()[1].split() == [
        str(3 << 30), str(0x7FFFFFFF), f"{0x7FFFFFFF / (3 << 30):.3f}", "LZ77+Huffman", "big.mam"]

    # Through a pipe the size is what the pipe carried.
    piped = run("-l", input=mam_header(4, 100) + bytes(92))
    assert piped.stdout.decode().splitlines()[1].split()[:2] == ["100", "100"]


def test_test_mode_says_what_it_checks(tool):
    help_text = run("--help").stdout.decode()
    assert "no checksum" in help_text
    packed = run("-c", input=b"abc" * 100).stdout
    result = run("-t", "-v", input=packed)
    assert result.returncode == 0
    assert result.stderr.decode().rstrip().endswith("=> well formed")


def help_options(text):
    return set(re.findall(r"(?<![\w-])(--?[a-zA-Z0-9][\w-]*)", text))


def test_manual_page_documents_the_options_of_help(tool):
    manual = (REPO / "programs" / "lzxpress.1").read_text()
    # roff writes a hyphen in an option as \-.
    manual_text = manual.replace("\\-", "-").replace("\\fB", "").replace("\\fR", "") \
                        .replace("\\fI", "")
    help_text = run("--help").stdout.decode()
    options = {o for o in help_options(help_text) if o != "-"}
    assert options, help_text
    manual_options = {o for o in help_options(manual_text)}
    assert options - manual_options == set(), "in --help, not in the manual"
    documented = set(re.findall(r"^\.TP\n(.*)$", manual_text, flags=re.M))
    listed = help_options("\n".join(documented))
    assert listed - options == set(), "in the manual, not in --help"
    default = re.search(r"default (\d+M)", help_text).group(1)
    assert f"default {default}" in manual_text.replace("\n", " ")
