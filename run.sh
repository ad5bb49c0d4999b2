#!/usr/bin/env bash
# Builds if needed and runs the main job the project can do so far: a short
# built-in stream is cut into packets, shuffled, loses a packet, is rebuilt
# and decoded; the decoded pictures go to a YUV4MPEG2 file (first argument,
# default build/zorl-demo.y4m).
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build -j "$(nproc)" --target zorl-stream-demo >/dev/null
exec build/tools/zorl-stream-demo "${1:-build/zorl-demo.y4m}"
