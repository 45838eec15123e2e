#!/usr/bin/env bash
# How long slimtune takes to list a folder of names that differ only in letter case and to
# give each its own backup name, before it touches anything. See bench/README.md.
#
#   bench/case_variants.sh <build dir> [count ...]    (default counts: 1000 4000 16000)
#
# Every name is an empty file: the run lists the folder, makes every backup name, then stops at
# the first file with ERROR (4) (no XM header), and that whole run is the figure measured.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1/slimtune" ]; then
  echo "usage: bench/case_variants.sh <build dir> [count ...]" >&2
  exit 2
fi
SLIMTUNE=$(cd "$1" && pwd)/slimtune
shift
COUNTS=("$@")
[ ${#COUNTS[@]} -gt 0 ] || COUNTS=(1000 4000 16000)
RUNS=${BENCH_RUNS:-5}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

STEM=abcdefghijklmn  # 14 letters: 16,384 variants
echo "| Names differing only in letter case | Median of $RUNS runs |"
echo "|---:|---:|"
for count in "${COUNTS[@]}"; do
  dir=$WORK/$count
  mkdir "$dir"
  (cd "$dir" && awk -v stem="$STEM" -v count="$count" 'BEGIN {
    for (bits = 0; bits < count; bits++) {
      name = ""
      for (i = 0; i < length(stem); i++) {
        c = substr(stem, i + 1, 1)
        name = name (int(bits / 2 ^ i) % 2 ? toupper(c) : c)
      }
      print name ".xm"
    }
  }' | xargs touch)
  times=()
  for ((run = 0; run < RUNS; run++)); do
    start=$(date +%s.%N)
    status=0
    (cd "$dir" && "$SLIMTUNE" '*.xm' > /dev/null 2>&1) || status=$?
    end=$(date +%s.%N)
    if [ "$status" -ne 4 ]; then
      echo "slimtune ended with $status, not 4, for $count names" >&2
      exit 1
    fi
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
  done
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  echo "| $count | $median s |"
  rm -rf "$dir"
done
