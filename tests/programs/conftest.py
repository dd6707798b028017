"""Helpers for the tests of the lzxpress tool, which they run as a user would.

CTest sets LZXPRESS to the built tool and COMPRESSION_SHARED_DIR to the shared
test data beside the project. Run by hand, the tool is build/programs/lzxpress
and the data is ../shared beside the checkout.
"""

import functools
import os
import pathlib
import random
import subprocess
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from shared_data import REPO, require_shared_file, shared_dir  # noqa: E402,F401


FORMATS = ("mam", "huffman", "plain", "lznt1")
SUFFIX = {"mam": ".mam", "huffman": ".lzxh", "plain": ".lzxp", "lznt1": ".lznt1"}


def tool_path():
    return pathlib.Path(os.environ.get("LZXPRESS") or REPO / "build" / "programs" / "lzxpress")


def run(*args, input=b"", cwd=None, **kwargs):
    """Runs the tool; stdin is the given bytes unless kwargs say otherwise."""
    if "stdin" in kwargs:
        input = None
    return subprocess.run([str(tool_path()), *map(str, args)], input=input, cwd=cwd,
                          capture_output="stdout" not in kwargs, timeout=120, **kwargs)


def no_tmpfile_preload():
    """The library that takes O_TMPFILE from the tool (tests/programs/no_tmpfile.c)."""
    return pathlib.Path(os.environ.get("LZXPRESS_NO_TMPFILE")
                        or REPO / "build" / "tests" / "programs" / "no_tmpfile.so")


@functools.cache
def sanitized():
    """Whether the tool was built with AddressSanitizer: linked statically
    (clang) it holds the runtime's name, linked against libasan (g++) it
    imports the runtime's entry point."""
    image = tool_path().read_bytes()
    return b"AddressSanitizer" in image or b"__asan_init" in image


def random_bytes(n, seed):
    return random.Random(seed).randbytes(n)


def text_bytes(n, seed):
    """Compressible text of words drawn from a small vocabulary."""
    rng = random.Random(seed)
    words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet", b"prefetch", b"stream", b"\n"]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + b" "
    return bytes(out[:n])


def snapshot(directory):
    """Every file below directory, hidden ones included: name -> (bytes, mode)."""
    return {p.relative_to(directory).as_posix(): (p.read_bytes(), p.stat().st_mode)
            for p in sorted(pathlib.Path(directory).rglob("*")) if p.is_file()}


@pytest.fixture(scope="session")
def tool():
    path = tool_path()
    if not path.is_file():
        pytest.fail(f"the lzxpress tool is not built: {path}")
    return path


@pytest.fixture(params=["O_TMPFILE", "named temporary"])
def temp_env(request):
    """The tool's environment: as it is, or with O_TMPFILE taken away so that
    outputs go through a named temporary file."""
    if request.param == "O_TMPFILE":
        return None
    if sanitized():
        pytest.skip("a sanitizer's runtime must be the first library loaded")
    preload = no_tmpfile_preload()
    if not preload.is_file():
        pytest.fail(f"not built: {preload}")
    return {**os.environ, "LD_PRELOAD": str(preload)}
