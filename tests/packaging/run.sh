#!/usr/bin/env bash
# One packaging check, named by the first argument; CTest runs each as a test
# of its own (tests/packaging/CMakeLists.txt), with these in the environment:
#   LZX_SOURCE, LZX_BUILD   the source tree and the build tree it installs
#   LZX_WORK                a directory of scratch space, one subdirectory per check
#   LZX_VERSION             the project's version
#   LZX_LIBDIR, LZX_PYDIR   install directories, relative to the prefix
#   CMAKE, CC, CXX, PYTHON  the tools of the build
# "install" installs the build into $LZX_WORK/prefix; the checks of the
# installed tree run after it. Nothing is written outside $LZX_WORK.
set -euo pipefail

step=$1
prefix=$LZX_WORK/prefix
work=$LZX_WORK/$step
rm -rf "$work"
mkdir -p "$work"
cd "$work"
unset PYTHONPATH
export PKG_CONFIG_PATH=$prefix/$LZX_LIBDIR/pkgconfig

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The names both libraries export, and nothing else.
exported="debuglevel_get_class
debuglevel_set_class
lzxpress_compress
lzxpress_compress_level
lzxpress_compress_level_workmem_size
lzxpress_decompress
lzxpress_decompress_salvage
lzxpress_huffman_compress
lzxpress_huffman_compress_talloc
lzxpress_huffman_decompress
lzxpress_huffman_decompress_talloc"

# Whether the program $1 loads liblzxpress.so.1.
uses_shared_library() {
  readelf -d "$1" | grep -q 'NEEDED.*\[liblzxpress\.so\.1\]'
}

run_consumers() { # $1: program linked to the shared library, $2: to the static one
  uses_shared_library "$1" || fail "$1 does not load liblzxpress.so.1"
  ! uses_shared_library "$2" || fail "$2 loads liblzxpress.so.1"
  "$1"
  "$2"
}

# A copy of the source tree without build trees, for setuptools to build in.
copy_source() {
  mkdir -p "$1"
  tar -C "$LZX_SOURCE" --exclude=./.git --exclude='./build*' --exclude=__pycache__ -cf - . |
    tar -C "$1" -xf -
}

# A virtual environment that sees Debian's packages (pip, setuptools, mypy);
# its python -m pip is Debian's pip installing into it.
new_venv() {
  "$PYTHON" -m venv --system-site-packages --without-pip "$1"
}

check_module() { # $1: the interpreter, $2: the directory the module must come from
  (cd "$work" && "$1" "$LZX_SOURCE/tests/packaging/check_module.py" "$2" "$LZX_VERSION")
}

case $step in
install)
  rm -rf "$prefix"
  "$CMAKE" --install "$LZX_BUILD" --prefix "$prefix"
  for f in include/lzxpress.h include/lzxpress_huffman.h include/lzxpress_export.h include/lzxpress_levels.h \
    "$LZX_LIBDIR/liblzxpress.a" "$LZX_LIBDIR/liblzxpress.so.$LZX_VERSION" \
    "$LZX_LIBDIR/pkgconfig/lzxpress.pc" "$LZX_LIBDIR/cmake/lzxpress/lzxpressConfig.cmake" \
    "$LZX_LIBDIR/cmake/lzxpress/lzxpressConfigVersion.cmake"; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
  done
  [ "$(readlink "$prefix/$LZX_LIBDIR/liblzxpress.so")" = liblzxpress.so.1 ] ||
    fail "liblzxpress.so does not link to liblzxpress.so.1"
  [ "$(readlink "$prefix/$LZX_LIBDIR/liblzxpress.so.1")" = "liblzxpress.so.$LZX_VERSION" ] ||
    fail "liblzxpress.so.1 does not link to liblzxpress.so.$LZX_VERSION"
  if [ -n "${LZX_PYDIR:-}" ]; then
    ls "$prefix/$LZX_PYDIR"/compression.*.so >/dev/null || fail "no Python module in $LZX_PYDIR"
    [ -f "$prefix/$LZX_PYDIR/compression-stubs/__init__.pyi" ] || fail "no stubs in $LZX_PYDIR"
  fi
  [ "$(pkg-config --modversion lzxpress)" = "$LZX_VERSION" ] || fail "pkg-config version"
  ;;

symbols)
  lib=$prefix/$LZX_LIBDIR
  diff <(echo "$exported") <(nm -D --defined-only "$lib/liblzxpress.so" | awk '{print $NF}' | sort) ||
    fail "liblzxpress.so exports other names"
  diff <(echo "$exported") <(nm -g --defined-only "$lib/liblzxpress.a" | awk 'NF == 3 {print $3}' | sort) ||
    fail "liblzxpress.a has other global names"
  readelf -d "$lib/liblzxpress.so" | grep -q 'SONAME.*\[liblzxpress\.so\.1\]' || fail "SONAME"
  ! readelf -d "$lib/liblzxpress.so" | grep -q 'NEEDED.*libpython' || fail "liblzxpress.so needs libpython"
  ;;

pkgconfig)
  app=$LZX_SOURCE/tests/packaging/consumer/app.c
  # As the README shows it: the shared library, then the static one.
  # shellcheck disable=SC2046
  "$CC" -o app_shared "$app" $(pkg-config --cflags --libs lzxpress)
  # shellcheck disable=SC2046
  "$CC" -o app_static "$app" $(pkg-config --cflags lzxpress) \
    "$(pkg-config --variable=libdir lzxpress)/liblzxpress.a" $(pkg-config --static --libs talloc)
  LD_LIBRARY_PATH=$prefix/$LZX_LIBDIR run_consumers ./app_shared ./app_static
  ;;

find_package)
  "$CMAKE" -S "$LZX_SOURCE/tests/packaging/consumer" -B build -DCMAKE_C_COMPILER="$CC" \
    -DCMAKE_PREFIX_PATH="$prefix" -DLZXPRESS_VERSION="$LZX_VERSION" >configure.log ||
    { cat configure.log; fail "configure"; }
  "$CMAKE" --build build -j4 >build.log || { cat build.log; fail "build"; }
  run_consumers build/app_shared build/app_static
  ;;

add_subdirectory)
  "$CMAKE" -S "$LZX_SOURCE/tests/packaging/consumer" -B build -DCMAKE_C_COMPILER="$CC" \
    -DCMAKE_CXX_COMPILER="$CXX" -DLZXPRESS_SOURCE_DIR="$LZX_SOURCE" >configure.log ||
    { cat configure.log; fail "configure"; }
  [ ! -e build/lzxpress/tests ] || fail "add_subdirectory configured the tests"
  "$CMAKE" --build build -j4 >build.log || { cat build.log; fail "build"; }
  ! ls build/lzxpress/compression.*.so 2>/dev/null || fail "add_subdirectory built the Python module"
  run_consumers build/app_shared build/app_static
  ;;

python_install)
  # The module that cmake --install placed under the prefix.
  PYTHONPATH=$prefix/$LZX_PYDIR check_module "$PYTHON" "$prefix/$LZX_PYDIR"
  ;;

pip)
  copy_source src
  new_venv venv
  (cd src && ../venv/bin/python -m pip install --no-build-isolation --no-index . >"$work/pip.log") ||
    { cat pip.log; fail "pip install"; }
  site=$(venv/bin/python -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
  check_module venv/bin/python "$site"
  # The stubs: mypy takes correct use, refuses a wrong argument type, and
  # the stubs agree with the module's signatures.
  cp "$LZX_SOURCE"/tests/packaging/{typed_use,wrong_type}.py .
  status=0
  venv/bin/python -m mypy --cache-dir=/dev/null --no-error-summary --strict typed_use.py \
    wrong_type.py >mypy.log || status=$?
  cat mypy.log
  [ "$status" -eq 1 ] || fail "mypy exited with $status, not 1 for errors found"
  ! grep -v '^wrong_type\.py:.*\[arg-type\]$' mypy.log || fail "mypy: other errors than these"
  grep -q '^wrong_type\.py:' mypy.log || fail "mypy accepted a wrong argument type"
  venv/bin/python -m mypy.stubtest --mypy-config-file /dev/null compression
  ;;

wheel)
  copy_source src
  (cd src && "$PYTHON" -m build --no-isolation --wheel --outdir "$work/dist" >"$work/build.log") ||
    { cat build.log; fail "python3 -m build"; }
  wheel=(dist/lzxpress-"$LZX_VERSION"-*.whl)
  [ -f "${wheel[0]}" ] || fail "no wheel of version $LZX_VERSION in dist/"
  new_venv venv
  venv/bin/python -m pip install --no-index --no-deps "${wheel[0]}" >pip.log ||
    { cat pip.log; fail "pip install of the wheel"; }
  site=$(venv/bin/python -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
  [ -f "$site/compression-stubs/__init__.pyi" ] || fail "the wheel has no stubs"
  check_module venv/bin/python "$site"
  ;;

*)
  fail "unknown check $step"
  ;;
esac
echo "packaging $step: passed"
