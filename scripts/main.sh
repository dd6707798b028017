#!/usr/bin/env bash
# Installs what is needed, builds the Python module, then compresses and
# decompresses files in both formats, checks each round trip and prints sizes,
# ratio and speed. Arguments name the files; by default the project's own
# sources and documents.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target compression

PYTHONPATH="$root/build" /usr/bin/python3 "$root/tools/roundtrip.py" "$@"
