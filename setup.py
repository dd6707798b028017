"""Builds the extension module `compression` through the project's CMake build
and packages it with its type stubs. The version is the one of the top-level
CMakeLists.txt."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
# setuptools' own build directories, kept apart from the CMake build trees
# under build/.
BUILD_BASE = "build-python"


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"^project\(compression VERSION ([0-9.]+)", text, re.MULTILINE)
    if not match:
        raise RuntimeError("CMakeLists.txt: no project(compression VERSION ...) line")
    return match.group(1)


class CMakeBuild(build_ext):
    """Configures the project with this interpreter, builds only the module
    target and puts the module where setuptools packs it."""

    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir),
                        "-DCMAKE_BUILD_TYPE=Release", f"-DPython3_EXECUTABLE={sys.executable}",
                        "-DCOMPRESSION_PYTHON=ON", "-DCOMPRESSION_TESTS=OFF",
                        "-DCOMPRESSION_INSTALL=OFF"], check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "compression",
                        "--parallel", str(os.cpu_count() or 1)], check=True)
        built = build_dir / pathlib.Path(self.get_ext_filename(ext.name)).name
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


(ROOT / BUILD_BASE).mkdir(exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("compression", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # The stubs as a stub-only package: mypy finds a top-level extension
    # module's types nowhere else, and pyright looks there too.
    packages=["compression-stubs"],
    package_dir={"compression-stubs": "lib/compression/compression-stubs"},
    package_data={"compression-stubs": ["__init__.pyi"]},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)
