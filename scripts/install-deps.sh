#!/usr/bin/env bash
# Brings every Debian package that building, testing, fuzzing and benchmarking need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential g++ cmake pkg-config
  libtalloc-dev
  python3 python3-dev python3-pytest
  python3-venv python3-pip python3-setuptools python3-wheel python3-build python3-mypy
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libfwnt-dev
  libssl-dev
  binutils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
