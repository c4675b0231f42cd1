#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when any is
# missing. Runs as root (CI) or as an ordinary user with sudo.
set -euo pipefail

packages=(cmake g++ make libgtest-dev zlib1g-dev libfinal-dev libgpm-dev tmux
          libsqlite3-dev
          # the fuzz targets: clang, its fuzzer runtime, llvm-cov for coverage
          clang libclang-rt-dev llvm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}"
