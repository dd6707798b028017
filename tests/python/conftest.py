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
