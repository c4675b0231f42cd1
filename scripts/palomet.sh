#!/usr/bin/env bash
# Installs what is missing, builds palomet and starts it in the current
# directory, where it keeps PalDP.dat (and, unless told otherwise, pal.dat).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$repo/build}"

bash "$repo/scripts/setup-deps.sh"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target palomet
exec "$build/palomet/palomet" "$@"
