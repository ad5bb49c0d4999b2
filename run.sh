#!/usr/bin/env bash
# Builds if needed and runs the most complete job the project can do so far.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d build ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build -j "$(nproc)" >/dev/null
exec build/tools/zorl-info "$@"
