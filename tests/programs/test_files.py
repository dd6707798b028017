"""What the tool leaves on the file system: highly compressible data read back
whole, targets that are not regular files, signals, --rm, long names, and the
limits on what it reads and allocates before it reads it."""

import os
import pathlib
import resource
import signal
import socket
import stat
import struct
import subprocess
import threading
import time

import pytest

from conftest import FORMATS, SUFFIX, random_bytes, run, sanitized, tool_path

MiB = 1 << 20


def sparse_image(path):
    """16 MiB, nearly all a hole, with a few blocks of data in it."""
    with open(path, "wb") as f:
        for offset in (0, 1 * MiB + 17, 7 * MiB, 16 * MiB - 4096):
            f.seek(offset)
            f.write(random_bytes(4096, seed=offset))
        f.truncate(16 * MiB)


def write_input(path, kind):
    if kind == "sparse image":
        sparse_image(path)
        return
    if kind == "repeated lines":
        line = b"2026-12-25 17:00:00 INFO GET /index.html 200 served in 3 ms\n"
        path.write_bytes(line * (6 * MiB // len(line)))
        return
    byte, size = kind
    path.write_bytes(bytes([byte]) * size)


# Runs of one byte from exactly one LZ77+Huffman block to several MiB: a match
# runs on past a block's end, so such a stream is far shorter than one table
# per 64 KiB block.
COMPRESSIBLE = [(0, 65536), (0, 65537), (0xFF, 131073), (0x41, MiB + 1), (0, 5 * MiB + 3),
                "repeated lines", "sparse image"]


@pytest.mark.parametrize("kind", COMPRESSIBLE,
                         ids=lambda k: k if isinstance(k, str) else f"{k[1]} bytes of {k[0]:#x}")
@pytest.mark.parametrize("fmt", FORMATS)
def test_highly_compressible_data_comes_back_whole(tool, tmp_path, fmt, kind):
    path = tmp_path / "x"
    write_input(path, kind)
    data = path.read_bytes()
    packed = tmp_path / ("x" + SUFFIX[fmt])
    # --rm: the source goes only once its stream has been read back and decoded.
    result = run("--format", fmt, "--rm", "x", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(tmp_path)) == [packed.name]
    # LZNT1's copies shrink to 18 bytes in the second half of each 4096-byte
    # chunk, which holds its ratio near 10:1 on the repeated lines.
    assert packed.stat().st_size < len(data) // 8
    size = () if fmt == "mam" else ("--size", len(data))
    tested = run("-t", *size, packed.name, cwd=tmp_path)
    assert tested.returncode == 0, tested.stderr
    back = run("-d", "--rm", *size, packed.name, cwd=tmp_path)
    assert back.returncode == 0, back.stderr
    assert sorted(os.listdir(tmp_path)) == ["x"]
    assert path.read_bytes() == data


# --- targets that are not regular files -------------------------------------------


@pytest.fixture
def small_mam(tmp_path):
    data = random_bytes(3000, seed=7) * 20
    (tmp_path / "in").write_bytes(data)
    assert run("in", cwd=tmp_path).returncode == 0
    return data


def make_node(path, mode, device):
    if os.geteuid() != 0:
        pytest.skip("making a device node needs root")
    try:
        os.mknod(path, mode, device)
    except PermissionError as e:
        pytest.skip(f"mknod refused here: {e}")


def node_status(path):
    st = os.lstat(path)
    return stat.S_IFMT(st.st_mode), st.st_rdev, st.st_ino


@pytest.mark.parametrize("force", [False, True], ids=["", "-f"])
def test_character_device_is_written_into_not_replaced(tool, tmp_path, small_mam, force):
    node = tmp_path / "null"
    make_node(node, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # what /dev/null is
    before = node_status(node)
    link = tmp_path / "link"
    os.symlink("null", link)
    for target in ("null", "link"):
        result = run("-d", *(["-f"] if force else []), "-o", target, "in.mam", cwd=tmp_path)
        assert result.returncode == 0, result.stderr
        assert node_status(node) == before
        assert os.readlink(link) == "null"
    assert sorted(os.listdir(tmp_path)) == ["in", "in.mam", "link", "null"]


@pytest.mark.parametrize("via_link", [False, True], ids=["fifo", "symlink to a fifo"])
def test_fifo_is_written_into_not_replaced(tool, tmp_path, small_mam, via_link):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    if via_link:
        os.symlink("fifo", tmp_path / "link")
    received = []
    # A daemon: should the tool replace the FIFO, the reader would wait forever.
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()), daemon=True)
    reader.start()
    result = run("-d", "-f", "-o", "link" if via_link else "fifo", "in.mam", cwd=tmp_path)
    reader.join(timeout=10)
    assert result.returncode == 0, result.stderr
    assert received == [small_mam]
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert sorted(os.listdir(tmp_path)) == ["fifo", "in", "in.mam"] + (["link"] if via_link else [])


def test_symlink_to_standard_output_is_written_through(tool, tmp_path, small_mam):
    os.symlink("/dev/stdout", tmp_path / "out")
    result = run("-d", "-f", "-o", "out", "in.mam", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == small_mam
    assert os.readlink(tmp_path / "out") == "/dev/stdout"


def test_socket_is_refused_and_kept(tool, tmp_path, small_mam):
    server = socket.socket(socket.AF_UNIX)
    try:
        server.bind(str(tmp_path / "sock"))
        result = run("-d", "-f", "-o", "sock", "in.mam", cwd=tmp_path)
    finally:
        server.close()
    assert result.returncode == 1
    assert "cannot open sock" in result.stderr.decode()
    assert stat.S_ISSOCK(os.lstat(tmp_path / "sock").st_mode)


def test_block_device_needs_force_and_is_never_replaced(tool, tmp_path, small_mam):
    node = tmp_path / "disk"
    # A major number set aside for local use: no driver, so opening it fails.
    make_node(node, stat.S_IFBLK | 0o600, os.makedev(240, 0))
    before = node_status(node)
    refused = run("-d", "-o", "disk", "in.mam", cwd=tmp_path)
    assert refused.returncode == 1
    assert "already exists" in refused.stderr.decode()
    forced = run("-d", "-f", "-o", "disk", "in.mam", cwd=tmp_path)
    assert forced.returncode == 1
    assert "cannot open disk" in forced.stderr.decode()
    assert node_status(node) == before
    assert sorted(os.listdir(tmp_path)) == ["disk", "in", "in.mam"]


# --- names ----------------------------------------------------------------------------


@pytest.mark.parametrize("fmt", FORMATS)
def test_longest_names_are_written(tool, tmp_path, fmt, temp_env):
    # The output's name is 255 bytes, the most a name may have.
    name = "n" * (255 - len(SUFFIX[fmt]))
    data = random_bytes(5000, seed=3)
    (tmp_path / name).write_bytes(data)
    for args in (["--format", fmt, name], ["-f", "--format", fmt, name]):  # new, then replaced
        result = run(*args, cwd=tmp_path, env=temp_env)
        assert result.returncode == 0, result.stderr
    size = () if fmt == "mam" else ("--size", len(data))
    back = run("-d", "-f", *size, name + SUFFIX[fmt], cwd=tmp_path, env=temp_env)
    assert back.returncode == 0, back.stderr
    assert sorted(os.listdir(tmp_path)) == sorted([name, name + SUFFIX[fmt]])
    assert (tmp_path / name).read_bytes() == data


# --- signals --------------------------------------------------------------------------


@pytest.fixture(scope="module")
def gib_of_zeros(tmp_path_factory):
    """A MAM file of 1 GiB of zeros: writing its output takes long enough to interrupt."""
    directory = tmp_path_factory.mktemp("zeros")
    with open(directory / "zeros", "wb") as f:
        f.truncate(1 << 30)
    result = run("--rm", "zeros", cwd=directory)
    assert result.returncode == 0, result.stderr
    return directory / "zeros.mam"


def open_output_appears(process, directory, deadline=60):
    """Waits until process holds a file in directory open for writing."""
    prefix = str(directory) + "/"
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        assert process.poll() is None, "the tool ended before it wrote"
        try:
            for fd in os.listdir(f"/proc/{process.pid}/fd"):
                target = os.readlink(f"/proc/{process.pid}/fd/{fd}")
                if target.startswith(prefix) and not target.endswith("/z.mam"):
                    return
        except FileNotFoundError:
            pass
        time.sleep(0.001)
    pytest.fail("the tool never opened its output")


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM, signal.SIGKILL],
                         ids=lambda n: signal.Signals(n).name)
def test_signal_while_writing_stops_at_once_and_leaves_no_file(tool, tmp_path, gib_of_zeros,
                                                               number, temp_env):
    if number == signal.SIGKILL and temp_env is not None:
        pytest.skip("SIGKILL cannot be caught: only an unnamed file leaves nothing behind")
    os.symlink(gib_of_zeros, tmp_path / "z.mam")
    process = subprocess.Popen([str(tool_path()), "-d", "z.mam"], cwd=tmp_path,
                               stderr=subprocess.PIPE, env=temp_env)
    try:
        open_output_appears(process, tmp_path)
        sent = time.monotonic()
        process.send_signal(number)
        process.wait(timeout=60)
        stopped = time.monotonic() - sent
    finally:
        process.kill()
        process.wait()
    assert process.returncode == -number
    # One bounded piece (1 MiB) of the 1 GiB write, not the rest of it.
    assert stopped < 1.0
    assert os.listdir(tmp_path) == ["z.mam"]


# --- --rm -----------------------------------------------------------------------------


def input_opened(process, path, deadline=60):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            if any(os.readlink(f"/proc/{process.pid}/fd/{fd}") == str(path)
                   for fd in os.listdir(f"/proc/{process.pid}/fd")):
                return
        except FileNotFoundError:
            pass
        time.sleep(0.001)
    pytest.fail("the tool never opened its input")


@pytest.mark.parametrize("change", ["append", "new time"])
def test_rm_keeps_a_source_that_changed(tool, tmp_path, change):
    source = tmp_path / "big"
    # Random data compresses slowest: a few seconds in which to change it.
    source.write_bytes(random_bytes(48 * MiB, seed=5))
    process = subprocess.Popen([str(tool_path()), "--rm", "big"], cwd=tmp_path,
                               stderr=subprocess.PIPE)
    input_opened(process, source)
    time.sleep(0.05)
    if change == "append":
        with open(source, "ab") as f:
            f.write(b"appended while it was compressed")
    else:
        os.utime(source, ns=(0, 10**18))
    _, stderr = process.communicate(timeout=120)
    assert process.returncode == 0, stderr
    assert "kept: it changed while it was being read" in stderr.decode()
    assert sorted(os.listdir(tmp_path)) == ["big", "big.mam"]
    if change == "append":
        assert source.read_bytes().endswith(b"appended while it was compressed")


def test_input_that_shrinks_while_compressed_fails_and_writes_nothing(tool, tmp_path):
    source = tmp_path / "big"
    source.write_bytes(random_bytes(64 * MiB, seed=6))
    process = subprocess.Popen([str(tool_path()), "big"], cwd=tmp_path, stderr=subprocess.PIPE)
    input_opened(process, source)
    time.sleep(0.05)
    os.truncate(source, 1000)
    _, stderr = process.communicate(timeout=120)
    assert process.returncode == 1
    assert stderr.decode() == "lzxpress: big: the file shrank while it was read\n"
    assert os.listdir(tmp_path) == ["big"]


def test_rm_keeps_the_source_of_an_output_that_cannot_be_read_back(tool, tmp_path, small_mam):
    os.mkfifo(tmp_path / "fifo")
    received = []
    reader = threading.Thread(target=lambda: received.append((tmp_path / "fifo").read_bytes()),
                              daemon=True)
    reader.start()
    result = run("-d", "--rm", "-o", "fifo", "in.mam", cwd=tmp_path)
    reader.join(timeout=10)
    assert result.returncode == 0, result.stderr
    assert received == [small_mam]
    assert "kept: fifo is not a regular file" in result.stderr.decode()
    assert sorted(os.listdir(tmp_path)) == ["fifo", "in", "in.mam"]


# --- limits ---------------------------------------------------------------------------


def limit_memory(limit_bytes):
    if sanitized():
        return None  # the sanitizers' shadow memory needs terabytes of address space
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))
    return apply


def mam(algorithm, size, payload=b""):
    return b"MAM" + bytes([algorithm]) + struct.pack("<I", size) + payload


def limit_cases():
    # id, files (bytes, or a size for a sparse file), arguments, reason
    return [
        ("MAM size above --max-size", {"a.mam": mam(4, 0x7FFFFFFF, bytes(300))},
         ["-d", "--max-size", "64M", "a.mam"], "above --max-size (67108864)"),
        ("huffman --size above --max-size", {"a.lzxh": bytes(300)},
         ["-d", "--size", "1G", "--max-size", "1M", "a.lzxh"], "above --max-size (1048576)"),
        ("plain --size above --max-size", {"a.lzxp": bytes(300)},
         ["-d", "--size", "1G", "--max-size", "1M", "a.lzxp"], "above --max-size (1048576)"),
        ("3 GiB to compress as MAM", {"a": 3 << 30}, ["a"], "more than the mam format holds"),
        ("3 GiB above --max-size", {"a": 3 << 30}, ["--format", "plain", "--max-size", "1G", "a"],
         "more than --max-size"),
        ("3 GiB stream to decode", {"a.mam": 3 << 30}, ["-d", "a.mam"], "within --max-size"),
        ("endless input to compress", {}, ["-c", "--max-size", "1M", "/dev/zero"],
         "more than --max-size"),
        ("endless stream to decode", {}, ["-d", "-c", "--max-size", "1M", "/dev/zero"],
         "within --max-size"),
    ]


@pytest.mark.parametrize("files,args,reason", [c[1:] for c in limit_cases()],
                         ids=[c[0] for c in limit_cases()])
def test_limits_are_judged_before_allocating(tool, tmp_path, files, args, reason):
    for name, content in files.items():
        if isinstance(content, int):
            with open(tmp_path / name, "wb") as f:
                if name.endswith(".mam"):
                    f.write(mam(4, 1000))
                f.truncate(content)
        else:
            (tmp_path / name).write_bytes(content)
    before = {p.name: p.stat().st_size for p in tmp_path.iterdir()}
    # Far less memory than any of these inputs or sizes: a refusal that comes
    # after allocating would read "cannot allocate" instead.
    result = run(*args, cwd=tmp_path, preexec_fn=limit_memory(256 * MiB))
    assert result.returncode == 1
    assert reason in result.stderr.decode(), result.stderr
    assert result.stdout == b""
    assert {p.name: p.stat().st_size for p in tmp_path.iterdir()} == before


# --- output errors --------------------------------------------------------------------


@pytest.mark.parametrize("args", [["--help"], ["-h"], ["--version"], ["-V"], ["-l", "a.mam"],
                                  ["-c", "a"], ["-d", "-c", "a.mam"]],
                         ids=lambda a: " ".join(a))
def test_output_into_a_full_device_fails(tool, tmp_path, args):
    (tmp_path / "a").write_bytes(b"some data " * 100)
    assert run("-k", "a", cwd=tmp_path).returncode == 0
    with open("/dev/full", "wb") as full:
        result = run(*args, cwd=tmp_path, stdout=full, stderr=subprocess.PIPE)
    assert result.returncode == 1
    assert "No space left on device" in result.stderr.decode()
