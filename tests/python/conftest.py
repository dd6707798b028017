"""Shared fixtures for the tests of the `compression` module.

CTest runs these with PYTHONPATH set to the build directory, COMPRESSION_MODULE
naming the built shared object and COMPRESSION_SHARED_DIR the shared test data
beside the project. Run by hand, the module is whatever `import compression`
finds and the data is ../shared beside the checkout.
"""

import os
import pathlib
import random
import re
import sys
import threading

import pytest

import compression

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from shared_data import REPO, require_shared_file, shared_dir  # noqa: E402,F401

CORPUS_FILES = ("alice29.txt", "asyoulik.txt", "fireworks.jpeg", "geo.protodata", "html",
                "html_x_4", "kppkn.gtb", "lcet10.txt", "paper-100k.pdf", "plrabn12.txt",
                "urls.10K")


def module_path():
    return pathlib.Path(os.environ.get("COMPRESSION_MODULE") or compression.__file__)


def raises_message(text):
    """Expects CompressionError with exactly this message."""
    return pytest.raises(compression.CompressionError, match="^" + re.escape(text) + "$")


def random_bytes(n, seed, alphabet=256):
    """Deterministic bytes; a small alphabet makes them compressible."""
    rng = random.Random(seed)
    return bytes(rng.randrange(alphabet) for _ in range(n))


def run_on_thread(stack_kib, work):
    """Runs work() on a new thread with the given stack; returns what it
    returned or the exception it raised."""
    outcome = []

    def target():
        try:
            outcome.append(work())
        except Exception as e:  # noqa: BLE001 - the outcome is checked by the caller
            outcome.append(e)

    old = threading.stack_size(stack_kib * 1024)
    try:
        thread = threading.Thread(target=target)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    return outcome[0]
