#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds strm with warnings as errors and runs the whole test suite.
#   --sanitize   build and test under AddressSanitizer and UndefinedBehaviorSanitizer instead
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
# The viewer's browser test drives Debian's chromium through an npm package; no browser is downloaded.
(cd tests/view && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)

dir=build-test
options=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  options=(-DCMAKE_BUILD_TYPE=Debug -DSTRM_SANITIZE=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
jobs=$(nproc)
cmake -S . -B "$dir" -DSTRM_WARNINGS_AS_ERRORS=ON "${options[@]}" >/dev/null
cmake --build "$dir" -j"$jobs"
ctest --test-dir "$dir" -j"$jobs" --output-on-failure
