#!/usr/bin/env bash
# The frame index of a 1 h, 25 frames/s video (160×90 H.264 with B-frames, made here by ffmpeg once):
# the first build by `strm frames VIDEO --csv` as a process, each run with an empty cache folder,
# against `ffprobe -show_packets` of the same file, in interleaved runs; then strm_video_bench for
# the second open and the frame at a time in-process.
#   bench/video/run-bench.sh BUILD_DIR [WORK_DIR]     (BUILD_DIR configured with -DSTRM_BUILD_BENCHMARKS=ON)
set -euo pipefail
build=${1:?usage: run-bench.sh BUILD_DIR [WORK_DIR]}
work=${2:-${TMPDIR:-/tmp}/strm-video-bench}
runs=${RUNS:-7}
mkdir -p "$work"
video=$work/hour.mp4
if [ ! -s "$video" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=160x90:r=25 -t 3600 -c:v libx264 -preset veryfast -crf 35 "$video"
fi
strm=$build/tools/strm/strm

seconds() {  # wall time of one command, in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

probe=()
build_times=()
for _ in $(seq "$runs"); do
  rm -rf "$work/cache"
  build_times+=("$(STRM_PEAK_CACHE_DIR=$work/cache seconds "$strm" frames "$video" --csv)")
  probe+=("$(seconds ffprobe -v error -show_packets "$video")")
done
b=$(printf '%s\n' "${build_times[@]}" | median)
p=$(printf '%s\n' "${probe[@]}" | median)
second=$(STRM_PEAK_CACHE_DIR=$work/cache seconds "$strm" frames "$video" --csv)
printf 'video: %s (%s bytes)\n' "$video" "$(stat -c %s "$video")"
printf 'first build, strm frames --csv: %.3f s (median of %d)\n' "$b" "$runs"
printf 'ffprobe -show_packets:          %.3f s (median of %d)\n' "$p" "$runs"
printf 'first build / ffprobe:          %.3f (target <= 0.5)\n' "$(awk -v a="$b" -v b="$p" 'BEGIN { print a / b }')"
printf 'second run, strm frames --csv:  %.3f s (the index from the cache, 90,000 rows printed)\n' "$second"
"$build/bench/video/strm_video_bench" "$video"
