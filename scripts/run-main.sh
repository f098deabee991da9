#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds strm and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSTRM_BUILD_TESTS=OFF -DSTRM_BUILD_TOOLS=ON -DSTRM_BUILD_EXAMPLES=ON >/dev/null
cmake --build build -j"$(nproc)"
./build/tools/strm/strm demo --force out/demo
