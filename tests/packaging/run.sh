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
export LC_ALL=C # sort and compare names bytewise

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

here=$LZX_SOURCE/tests/packaging
# The names both libraries export, and nothing else; the headers installed
# into include/lzxpress/, and nothing else. One name a line, sorted.
exported=$(cat "$here/exported_names")
headers=$(cat "$here/installed_headers")
# The host's names that programs may define too: weak in the static archive.
weak_exported="debuglevel_get_class
debuglevel_set_class"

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
  diff <(echo "$headers") <(ls "$prefix/include/lzxpress") || fail "other headers installed"
  [ "$(ls "$prefix/include")" = lzxpress ] || fail "files beside include/lzxpress: $(ls "$prefix/include")"
  for f in share/doc/lzxpress/LICENSE "$LZX_LIBDIR/liblzxpress.a" "$LZX_LIBDIR/liblzxpress.so.$LZX_VERSION" \
    "$LZX_LIBDIR/pkgconfig/lzxpress.pc" "$LZX_LIBDIR/pkgconfig/lzxpress-static.pc" \
    "$LZX_LIBDIR/cmake/lzxpress/lzxpressConfig.cmake" \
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
  for pc in lzxpress lzxpress-static; do
    [ "$(pkg-config --modversion $pc)" = "$LZX_VERSION" ] || fail "pkg-config version of $pc"
  done
  ;;

symbols)
  lib=$prefix/$LZX_LIBDIR
  diff <(echo "$exported") <(nm -D --defined-only "$lib/liblzxpress.so" | awk '{print $NF}' | sort) ||
    fail "liblzxpress.so exports other names"
  diff <(echo "$exported") <(nm -g --defined-only "$lib/liblzxpress.a" | awk 'NF == 3 {print $3}' | sort) ||
    fail "liblzxpress.a has other global names"
  readelf -d "$lib/liblzxpress.so" | grep -q 'SONAME.*\[liblzxpress\.so\.1\]' || fail "SONAME"
  # Calls among the exported functions are bound at link time: the dynamic
  # relocations name none of the library's own exports, so a program's
  # function of the same name cannot take one over.
  shared_objects=("$lib/liblzxpress.so")
  [ -z "${LZX_PYDIR:-}" ] || shared_objects+=("$prefix/$LZX_PYDIR"/compression.*.so)
  for so in "${shared_objects[@]}"; do
    ! readelf -rW "$so" | awk '{print $5}' | sed 's/@.*//' | grep -Fx -f <(echo "$exported") ||
      fail "$(basename "$so") calls its own exports through the dynamic linker"
  done
  # In the static archive the host's names are weak definitions that no
  # code of the library refers to.
  diff <(echo "$weak_exported") <(nm -g --defined-only "$lib/liblzxpress.a" | awk '$2 == "W" {print $3}' | sort) ||
    fail "liblzxpress.a: the weak names differ"
  mkdir objects && (cd objects && ar x "$lib/liblzxpress.a")
  ! readelf -rW objects/*.o | awk '{print $5}' | grep -Fx -f <(echo "$weak_exported") ||
    fail "liblzxpress.a calls the host's exported names"
  ! readelf -d "$lib/liblzxpress.so" | grep -q 'NEEDED.*libpython' || fail "liblzxpress.so needs libpython"
  ;;

pkgconfig)
  app=$here/consumer/app.c
  # As the README shows it: the shared library, built where pkg-config sees
  # no other package (talloc's development files need not be there), then
  # the static archive.
  # shellcheck disable=SC2046
  "$CC" -Wall -Werror -o app_shared "$app" \
    $(PKG_CONFIG_LIBDIR=$PKG_CONFIG_PATH pkg-config --cflags --libs lzxpress)
  # shellcheck disable=SC2046
  "$CC" -Wall -Werror -o app_static "$app" $(pkg-config --static --cflags --libs lzxpress-static)
  LD_LIBRARY_PATH=$prefix/$LZX_LIBDIR run_consumers ./app_shared ./app_static
  # Both files name the licence.
  for pc in lzxpress lzxpress-static; do
    grep -q '^Description: .*MIT licence' "$prefix/$LZX_LIBDIR/pkgconfig/$pc.pc" ||
      fail "$pc.pc does not name the licence"
  done
  ;;

headers)
  # Each installed header alone compiles as C and C++ without warnings,
  # reached either way a program may write it, and declares only prefixed
  # names. (The typedef keeps a header of macros alone from being an empty
  # translation unit.)
  inc=$prefix/include
  for h in $headers; do
    printf '#include "%s"\ntypedef int alone;\n' "$h" >"alone_$h.c"
    printf '#include <lzxpress/%s>\ntypedef int alone;\n' "$h" >"alone_$h.cpp"
    "$CC" -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$inc/lzxpress" -c "alone_$h.c" -o /dev/null ||
      fail "$h does not compile alone as C"
    "$CXX" -std=c++11 -Wall -Wextra -Wpedantic -Werror -I"$inc" -c "alone_$h.cpp" -o /dev/null ||
      fail "$h does not compile alone as C++"
  done
  (cd "$inc/lzxpress" && "${PYTHON:-python3}" "$here/header_names.py" $headers) ||
    fail "installed headers declare names without the library's prefix"
  # The version macros are the project's version.
  printf '#include <stdio.h>\n#include "lzxpress_version.h"\nint main(void) {
    printf("%%d.%%d.%%d %%s\\n", LZXPRESS_VERSION_MAJOR, LZXPRESS_VERSION_MINOR,
           LZXPRESS_VERSION_PATCH, LZXPRESS_VERSION_STRING); return 0; }\n' >version.c
  "$CC" -I"$inc/lzxpress" -o version version.c
  [ "$(./version)" = "$LZX_VERSION $LZX_VERSION" ] || fail "version macros: $(./version)"
  ;;

find_package)
  consumer() { # $1: build directory, then options
    local dir=$1
    shift
    "$CMAKE" -S "$here/consumer" -B "$dir" -DCMAKE_C_COMPILER="$CC" -DCMAKE_PREFIX_PATH="$prefix" \
      -DLZXPRESS_VERSION="$LZX_VERSION" "$@" >"$dir.log" 2>&1
  }
  consumer build || { cat build.log; fail "configure"; }
  "$CMAKE" --build build -j4 >build.log || { cat build.log; fail "build"; }
  run_consumers build/app_shared build/app_static
  # Where pkg-config finds no talloc, the shared library's users build all
  # the same, and asking for the static archive fails at configure time.
  export PKG_CONFIG_LIBDIR=$PKG_CONFIG_PATH
  consumer shared -DLZXPRESS_SHARED_ONLY=ON || { cat shared.log; fail "configure without talloc"; }
  "$CMAKE" --build shared -j4 >shared-build.log || { cat shared-build.log; fail "build without talloc"; }
  LD_LIBRARY_PATH=$prefix/$LZX_LIBDIR shared/app_shared
  ! consumer static || fail "the static component was found without talloc"
  grep -q "lzxpress::lzxpress_static needs the development files of talloc" static.log || { cat static.log; fail "no word of the missing component"; }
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
  metadata=$("$PYTHON" -c 'import sys, zipfile; w = zipfile.ZipFile(sys.argv[1])
print(w.read(next(n for n in w.namelist() if n.endswith(".dist-info/METADATA"))).decode())' "${wheel[0]}")
  grep -qx 'License: MIT' <<<"$metadata" || fail "the wheel's metadata names no MIT licence"
  grep -qx 'Classifier: License :: OSI Approved :: MIT License' <<<"$metadata" ||
    fail "the wheel's metadata has no licence classifier"
  check_module venv/bin/python "$site"
  ;;

*)
  fail "unknown check $step"
  ;;
esac
echo "packaging $step: passed"
