"""The shared test data kept beside the checkout, for every pytest suite.

COMPRESSION_SHARED_DIR names it (CTest sets it from the build); by default it
is ../shared beside the checkout. Tests that need a missing file skip, except
under CI, where they fail.
"""

import os
import pathlib

import pytest

REPO = pathlib.Path(__file__).resolve().parents[1]


def shared_dir():
    return pathlib.Path(os.environ.get("COMPRESSION_SHARED_DIR") or REPO.parent / "shared")


def under_ci():
    return os.environ.get("CI", "") not in ("", "false")


def require_shared_file(path):
    """Skips when shared test data is missing, except under CI, where it fails."""
    if not path.is_file():
        if under_ci():
            pytest.fail(f"shared test data missing under CI: {path}")
        pytest.skip(f"shared test data not found: {path}")
    return path
