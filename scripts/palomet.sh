#!/usr/bin/env bash
# Installs what is missing, builds the quarn engine, palomet and qnmaint, and
# starts palomet in the current directory, where it keeps PalDP.dat (and,
# unless told otherwise, pal.dat). With --build-only it stops after the build.
#   BUILD_DIR  build directory (default: build in the repository)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$repo/build}"

bash "$repo/scripts/setup-deps.sh"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target quarn palomet qnmaint
if [ "${1:-}" = "--build-only" ]; then
  echo "Built: $build/palomet/palomet and $build/qnmaint/qnmaint"
  exit 0
fi
exec "$build/palomet/palomet" "$@"
