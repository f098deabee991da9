#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a while (default 60 s) on
# its saved corpus plus fresh seeds. A crash, leak, timeout or out-of-memory input is written into
# fuzz/corpus/<target>/, where it stays as a regression test, and fails the run.
#   fuzz/run-fuzzers.sh [SECONDS]     (STRM_FUZZ_SEED=N picks another seed; the default is 1)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
# A fixed seed makes a run repeatable: the same commit explores the same inputs on every machine.
seed=${STRM_FUZZ_SEED:-1}
dir=build-fuzz
CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTRM_BUILD_FUZZERS=ON -DSTRM_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DSTRM_BUILD_TESTS=OFF -DSTRM_BUILD_EXAMPLES=OFF \
  -DSTRM_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$dir" -j"$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$dir/fuzz/strm_fuzz_seeds" "$work/seeds"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp

failed=()
# target:max_len — a few records of a signal file, a short audio file, a small peak file or manifest.
for entry in signal:16384 csv:8192 peak:8192 audio:32768 manifest:4096; do
  target=${entry%%:*}
  mkdir -p "$work/new-$target" "$work/seeds/$target"
  echo "== fuzzing $target for $seconds s"
  if ! "$dir/fuzz/strm_fuzz_$target" -seed="$seed" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
      -max_len="${entry##*:}" -print_final_stats=1 -artifact_prefix="fuzz/corpus/$target/" \
      "$work/new-$target" "fuzz/corpus/$target" "$work/seeds/$target" >"$work/log-$target" 2>&1; then
    tail -n 60 "$work/log-$target"
    failed+=("$target")
  else
    grep -E "^stat::number_of_executed_units|^Done" "$work/log-$target" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs saved under fuzz/corpus/)" >&2
  exit 1
fi
