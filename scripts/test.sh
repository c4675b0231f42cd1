#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test, then the
# short round of programs on two mounts of a network volume.
#   BUILD_DIR  build directory (default: build in the repository)
#   SANITIZE   ON to build with AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$repo/build}"
jobs="$(nproc)"

bash "$repo/scripts/setup-deps.sh"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUARN_SANITIZE="${SANITIZE:-OFF}" >/dev/null
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs")

# Several machines on one card file through a real network file system (a
# GlusterFS volume mounted twice); it skips where there is no root or FUSE.
BUILD_DIR="$build" bash "$repo/scripts/gluster-test.sh" short
