#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a while (default 60 s) on
# its saved corpus plus fresh seeds. A crash, leak, timeout or out-of-memory input is written into
# fuzz/corpus/<target>/, where it stays as a regression test, and fails the run.
#   fuzz/run-fuzzers.sh [SECONDS]     (STRM_FUZZ_SEED=N repeats the run of another seed)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
# The seed comes from the commit (its first 8 hex digits): every change explores new inputs, and a
# run is repeated with the seed it printed. Outside a git checkout the seed is 1; libFuzzer would
# take 0 as "pick one at random", so 0 becomes 1.
if [ -z "${STRM_FUZZ_SEED:-}" ]; then
  commit=$(git rev-parse --verify --quiet HEAD 2>/dev/null || true)
  STRM_FUZZ_SEED=$(( ${commit:+16#${commit:0:8}} + 0 ))
fi
seed=$(( STRM_FUZZ_SEED == 0 ? 1 : STRM_FUZZ_SEED ))
echo "fuzzing with seed $seed (repeat with STRM_FUZZ_SEED=$seed $0 $seconds)"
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

# The recording target meets both kinds of text.
cat fuzz/dict/json.dict fuzz/dict/edf.dict >"$work/recording.dict"

# One target a core at a time: each target's run stays the same, only the wall time shrinks.
fuzz_one() {
  local target=$1 max_len=$2 dict=$3
  mkdir -p "$work/new-$target" "$work/seeds/$target"
  if ! "$dir/fuzz/strm_fuzz_$target" -seed="$seed" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
      -max_len="$max_len" ${dict:+-dict="$dict"} -print_final_stats=1 -artifact_prefix="fuzz/corpus/$target/" \
      "$work/new-$target" "fuzz/corpus/$target" "$work/seeds/$target" >"$work/log-$target" 2>&1; then
    touch "$work/failed-$target"
  fi
}

# Every target built, so a new one is fuzzed as soon as it exists. Input size limits: a few records
# of a signal file, a short audio file, a small peak file or manifest, a manifest with a few small
# files; a target not named here gets 8192 bytes and no dictionary.
declare -A max_len=([signal]=16384 [audio]=32768 [manifest]=4096 [recording]=32768)
declare -A dict=([signal]=fuzz/dict/edf.dict [csv]=fuzz/dict/edf.dict [manifest]=fuzz/dict/json.dict
                 [recording]=$work/recording.dict)
targets=()
for program in "$dir"/fuzz/strm_fuzz_*; do
  target=${program##*/strm_fuzz_}
  [ "$target" = seeds ] || [ ! -x "$program" ] || targets+=("$target")
done
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do
    wait -n || true
  done
  echo "== fuzzing $target for $seconds s"
  fuzz_one "$target" "${max_len[$target]:-8192}" "${dict[$target]:-}" &
done
wait

failed=()
for target in "${targets[@]}"; do
  if [ -e "$work/failed-$target" ]; then
    echo "== $target failed:"
    tail -n 60 "$work/log-$target"
    failed+=("$target")
  else
    echo "== $target: $(grep -E "^stat::number_of_executed_units" "$work/log-$target" || true)"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs saved under fuzz/corpus/)" >&2
  exit 1
fi
