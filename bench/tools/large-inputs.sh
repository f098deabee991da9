#!/usr/bin/env bash
# Whole processes on large inputs: time and peak resident memory of strm against `cat` reading the
# same file. A 100 MB event table (5.8 million events of three kinds) through `strm info` and
# `strm annotations --csv`, and a manifest of 12,000 streams and 12,000 selections through `strm info`.
# Usage: bench/tools/large-inputs.sh [STRM]   (default build/tools/strm/strm; files under $TMPDIR)
set -euo pipefail

strm=${1:-build/tools/strm/strm}
dir=${TMPDIR:-/tmp}/strm-large-inputs
mkdir -p "$dir"
python3 - "$dir" <<'PY'
import json, os, sys
folder = sys.argv[1]
events = os.path.join(folder, "events.tsv")
if not os.path.exists(events):
    with open(events, "w") as out:
        out.write("onset\tduration\ttrial_type\n")
        size, i, rows = 0, 0, []
        while size < 100_000_000:
            row = "%d.%03d\t0.5\t%s\n" % (i // 1000, i % 1000, ("go", "stop", "rest")[i % 3])
            rows.append(row)
            size += len(row)
            i += 1
        out.write("".join(rows))
manifest = os.path.join(folder, "selections.json")
if not os.path.exists(manifest):
    with open(manifest, "w") as out:
        json.dump({"reference": "2024-03-14T09:30:00Z",
                   "streams": [{"kind": "audio-display", "name": "s%d" % k, "duration": 10} for k in range(12000)],
                   "selections": [{"start": k, "end": k + 0.5} for k in range(12000)]}, out)
PY

# Prints "seconds kilobytes" of the fastest of three runs of a command, its output discarded: the
# wall time to the microsecond, the peak resident memory as /usr/bin/time reports it.
measure() {
  local best="" start end kilobytes seconds
  for _ in 1 2 3; do
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$dir/time" "$@" > /dev/null
    end=$(date +%s%N)
    kilobytes=$(cat "$dir/time")
    seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')
    if [ -z "$best" ] || awk -v a="$seconds" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; then
      best="$seconds $kilobytes"
    fi
  done
  echo "$best"
}

row() {  # label, file, command...
  local label=$1 file=$2
  shift 2
  read -r floor _ < <(measure cat "$file")
  read -r seconds kilobytes < <(measure "$@")
  local bytes
  bytes=$(stat -c %s "$file")
  awk -v l="$label" -v s="$seconds" -v f="$floor" -v k="$kilobytes" -v b="$bytes" 'BEGIN {
    printf "| %s | %.3f s | %.3f s | %.0f | %.0f MB | %.2f |\n", l, s, f, (f > 0 ? s / f : 0), k / 1024, k * 1024 / b }'
}

echo "| command | time | cat | ratio | peak RSS | RSS ÷ file size |"
echo "|---|---|---|---|---|---|"
row "strm info events.tsv" "$dir/events.tsv" "$strm" info "$dir/events.tsv"
row "strm annotations events.tsv --csv" "$dir/events.tsv" "$strm" annotations "$dir/events.tsv" --csv
row "strm info selections.json" "$dir/selections.json" "$strm" info "$dir/selections.json"
