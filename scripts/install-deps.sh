#!/usr/bin/env bash
# Brings the Debian packages the project needs. Safe to run again: only what
# is missing is installed. Runs as root, or through sudo otherwise; it never
# reads standard input.
#
#   scripts/install-deps.sh [--minimal]
#
# --minimal  only what the library, its Python module and the lzxpress tool
#            need to build (scripts/main.sh); without it, also everything that
#            testing, fuzzing, benchmarking and the cross builds need
#            (scripts/test.sh, scripts/bench.sh).
set -euo pipefail

minimal=0
case "${1:-}" in
  --minimal) minimal=1 ;;
  '') ;;
  *) echo "usage: install-deps.sh [--minimal]" >&2; exit 2 ;;
esac

packages=(
  build-essential g++ cmake pkg-config
  libtalloc-dev
  python3 python3-dev python3-pytest
  python3-venv python3-pip python3-setuptools python3-wheel python3-build python3-mypy
  libgtest-dev libgmock-dev libbenchmark-dev googletest
  clang libclang-rt-14-dev
  libfwnt-dev libwim-dev liblz4-dev
  tshark
  libssl-dev
  binutils
  g++-s390x-linux-gnu g++-i686-linux-gnu qemu-user
)
# The cross-built tests link the target's talloc and liblz4, Debian's runtime
# packages of that architecture. Its libc6 must be the host's version (one
# version of a library across architectures).
cross_arches=(s390x i386)
cross_runtime=(libtalloc2 liblz4-1)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

if [ "$minimal" = 1 ]; then
  # The library links talloc (and LZ4 for SMB 3.1.1 LZ4 payloads); the
  # Python module needs the interpreter's headers.
  packages=(build-essential cmake pkg-config libtalloc-dev liblz4-dev python3-dev)
  cross_arches=()
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
missing_arches=()
for a in "${cross_arches[@]}"; do
  for p in "${cross_runtime[@]}"; do
    installed "$p:$a" || { missing_arches+=("$a"); break; }
  done
done

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_arches[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

# sudo resets the environment, so the front end is passed through env.
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo env DEBIAN_FRONTEND=noninteractive)
export DEBIAN_FRONTEND=noninteractive
# wireshark-common asks whether non-root users may capture; the answer is
# preseeded (no) so that the install never waits for a terminal.
if command -v debconf-set-selections >/dev/null; then
  echo 'wireshark-common wireshark-common/install-setuid boolean false' |
    "${sudo_cmd[@]}" debconf-set-selections
fi
for a in "${missing_arches[@]}"; do
  "${sudo_cmd[@]}" dpkg --add-architecture "$a"
done
"${sudo_cmd[@]}" apt-get update </dev/null
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi
libc_version=$(dpkg-query -W -f='${Version}' libc6)
for a in "${missing_arches[@]}"; do
  # When the archive no longer has the host's version for $a, both move to
  # the version the archive offers.
  runtime=("${cross_runtime[@]/%/:$a}")
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${runtime[@]}" \
    "libc6:$a=$libc_version" </dev/null ||
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${runtime[@]}" "libc6:$a" \
      libc6 </dev/null
done
