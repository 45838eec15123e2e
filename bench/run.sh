#!/usr/bin/env bash
# Speed and memory of slimtune against cp, side by side in one run. See bench/README.md.
#
#   bench/run.sh <build dir>
#
# Environment: BENCH_RUNS (timed runs per case, at least 5; default 15), BENCH_FOLDER_RUNS (timed
# runs of the folder of 100,000 modules, at least 3; default 5), BENCH_DIR (scratch folder,
# default <build dir>/bench-work; it needs about 2.5 GB), SLIMTUNE_CORPUS (the real modules,
# default ../shared/corpus from the project root).
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/slimtune" ]; then
  echo "usage: bench/run.sh <build dir>   (the folder that holds the slimtune binary)" >&2
  exit 2
fi
BUILD=$(cd "$1" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${BENCH_RUNS:-15}
[ "$RUNS" -ge 5 ] || { echo "BENCH_RUNS must be at least 5" >&2; exit 2; }
FOLDER_RUNS=${BENCH_FOLDER_RUNS:-5}
[ "$FOLDER_RUNS" -ge 3 ] || { echo "BENCH_FOLDER_RUNS must be at least 3" >&2; exit 2; }
[ "$FOLDER_RUNS" -le "$RUNS" ] || FOLDER_RUNS=$RUNS
WORK=${BENCH_DIR:-$BUILD/bench-work}
CORPUS=${SLIMTUNE_CORPUS:-$ROOT/../shared/corpus}
SLIMTUNE=$BUILD/slimtune

BIG_COUNT=24       # modules in the big batch
BIG_MB=12          # sample data per big module, MiB
HUGE_MB=256        # sample data of the memory case, MiB
SMALL_COUNT=1500   # copies of the corpus modules
TINY_COUNT=10000   # generated modules of about 1.5 KB
FOLDER_COUNT=100000  # the same in one folder
TREE_FOLDERS=100   # folders of the tree, each with SMALL_COUNT / TREE_FOLDERS corpus copies
ONE_FOLDERS=2000   # folders of one tiny module each
EMPTY_FOLDERS=20000  # folders with nothing in them

mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
TOOLS=$WORK/tools
mkdir -p "$TOOLS"

log() { printf '%s\n' "$*" >&2; }

# --- helpers, built with the project's compiler against the project's libraries ---------
CXX=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt" 2>/dev/null || true)
CXX=${CXX:-c++}
build_tool() {  # name, sources and libraries
  local name=$1; shift
  local out=$TOOLS/$name newest=0 f
  for f in "$@"; do [ "$f" -nt "$out" ] && newest=1; done
  if [ ! -x "$out" ] || [ $newest = 1 ]; then
    "$CXX" -std=c++20 -O2 -Wall -Wextra -Werror -I"$ROOT/src" "$@" -o "$out"
  fi
}
build_tool measure "$ROOT/bench/measure.cc"
build_tool replace_only "$ROOT/bench/replace_only.cc"
build_tool make_bench_modules "$ROOT/bench/make_bench_modules.cc" \
  "$BUILD/libslimtune_testing.a" "$BUILD/libslimtune_core.a"
MEASURE=$TOOLS/measure

# --- the modules, made once and kept while the generator does not change ------------------
stamp() { echo "$BIG_COUNT $BIG_MB $HUGE_MB $SMALL_COUNT $TINY_COUNT $FOLDER_COUNT $(cksum < "$TOOLS/make_bench_modules")"; }
if [ ! -f "$WORK/modules.stamp" ] || [ "$(cat "$WORK/modules.stamp")" != "$(stamp)" ]; then
  log "Writing the benchmark modules to $WORK ..."
  rm -rf "$WORK/big" "$WORK/huge" "$WORK/small" "$WORK/tiny" "$WORK/folder" "$WORK/modules.stamp"
  mkdir -p "$WORK/big" "$WORK/huge" "$WORK/tiny" "$WORK/folder"
  "$TOOLS/make_bench_modules" big "$WORK/big" "$BIG_COUNT" "$BIG_MB"
  "$TOOLS/make_bench_modules" huge "$WORK/huge" "$HUGE_MB"
  "$TOOLS/make_bench_modules" tiny "$WORK/tiny" "$TINY_COUNT"
  "$TOOLS/make_bench_modules" tiny "$WORK/folder" "$FOLDER_COUNT"
  rm -rf "$WORK/one-folders" "$WORK/empty-folders"
  stamp > "$WORK/modules.stamp"
fi

# Many folders, little in each, where --jobs costs the most a folder: ONE_FOLDERS folders of
# one tiny module each (the first of the tiny ones), and EMPTY_FOLDERS empty folders.
if [ ! -d "$WORK/one-folders" ]; then
  log "Making $ONE_FOLDERS folders of one module and $EMPTY_FOLDERS empty ones ..."
  rm -rf "$WORK/one-folders.tmp" "$WORK/empty-folders" "$WORK/empty-folders.tmp"
  mkdir -p "$WORK/one-folders.tmp" "$WORK/empty-folders.tmp"
  for ((i = 1; i <= ONE_FOLDERS; i++)); do
    mkdir "$WORK/one-folders.tmp/$(printf 'D%05d' "$i")"
    cp "$WORK/tiny/$(printf 'T%06d.XM' "$i")" "$WORK/one-folders.tmp/$(printf 'D%05d' "$i")/"
  done
  (cd "$WORK/empty-folders.tmp" && seq -f 'E%05g' 1 "$EMPTY_FOLDERS" | xargs mkdir)
  mv "$WORK/empty-folders.tmp" "$WORK/empty-folders"
  mv "$WORK/one-folders.tmp" "$WORK/one-folders"
fi

# Many small: copies of the real modules that slimtune changes (a module that gains nothing is
# left alone, and would leave the floor's work undone), up to SMALL_MAX_BYTES each, cycling
# through them. Each is tried once first: one that slimtune refuses, or leaves as it was, is
# left out. The same modules once optimised are the re-run case: a second run over them
# changes nothing.
SMALL_MAX_BYTES=262144
HAVE_SMALL=0
if compgen -G "$CORPUS/*.xm" > /dev/null; then
  if [ ! -d "$WORK/small" ] || [ ! -d "$WORK/optimised" ] || [ ! -d "$WORK/one" ]; then
    log "Copying $SMALL_COUNT corpus modules ..."
    rm -rf "$WORK/small" "$WORK/small.tmp" "$WORK/optimised" "$WORK/one" "$WORK/tree"
    mkdir -p "$WORK/small.tmp/try"
    accepted=()
    for f in "$CORPUS"/*.xm; do
      [ "$(stat -c %s "$f")" -le $SMALL_MAX_BYTES ] || continue
      rm -rf "$WORK/small.tmp/try"/*
      cp "$f" "$WORK/small.tmp/try/"
      if (cd "$WORK/small.tmp/try" && "$SLIMTUNE" '*' > /dev/null 2>&1) && compgen -G "$WORK/small.tmp/try/*.BAK" > /dev/null; then
        accepted+=("$f")
      fi
    done
    rm -rf "$WORK/small.tmp/try"
    [ ${#accepted[@]} -gt 0 ] || { log "no corpus module gains anything"; exit 1; }
    log "  ${#accepted[@]} corpus modules gain something"
    for ((i = 0; i < SMALL_COUNT; i++)); do
      f=${accepted[$((i % ${#accepted[@]}))]}
      cp "$f" "$WORK/small.tmp/$(printf 'S%04d_' "$i")$(basename "$f")"
    done
    # The start-up case: the first of them alone.
    mkdir -p "$WORK/one"
    cp "${accepted[0]}" "$WORK/one/"
    cp -r "$WORK/small.tmp" "$WORK/optimised.tmp"
    (cd "$WORK/optimised.tmp" && "$SLIMTUNE" '*.xm' -NB > /dev/null 2>&1)
    mv "$WORK/optimised.tmp" "$WORK/optimised"
    mv "$WORK/small.tmp" "$WORK/small"
  fi
  # The tree: the same copies shared out over TREE_FOLDERS folders.
  if [ ! -d "$WORK/tree" ]; then
    mkdir -p "$WORK/tree.tmp"
    i=0
    for f in "$WORK/small"/*; do
      dir=$WORK/tree.tmp/$(printf 'D%03d' $((i % TREE_FOLDERS)))
      mkdir -p "$dir"
      cp "$f" "$dir/"
      i=$((i + 1))
    done
    mv "$WORK/tree.tmp" "$WORK/tree"
  fi
  HAVE_SMALL=1
else
  log "No corpus at $CORPUS: the many-small, start-up and re-run cases are left out."
fi

# Every timed run goes on one CPU, and the tmux server on another: left to the scheduler, the
# runs land on different CPUs from one to the next, and on this kind of machine that moved the
# medians by 10 to 20 percent. Where there are fewer than 4 CPUs nothing is pinned.
PIN=""
TMUX_PIN=""
allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status 2> /dev/null || true)
if command -v taskset > /dev/null && [ "$(nproc)" -ge 4 ] && [ -n "$allowed" ]; then
  first=$(printf '%s' "$allowed" | grep -o '^[0-9]*')
  last=$(printf '%s' "$allowed" | grep -o '[0-9]*$')
  if [ -n "$first" ] && [ -n "$last" ] && [ "$first" != "$last" ]; then
    PIN="taskset -c $last"
    TMUX_PIN="taskset -c $first"
  fi
fi

HAVE_TMUX=0
command -v tmux > /dev/null && HAVE_TMUX=1
[ $HAVE_TMUX = 1 ] || log "tmux is missing: the terminal case is left out."

# --- timing --------------------------------------------------------------------------------
RESULTS=$WORK/results
rm -rf "$RESULTS" "$WORK/run"
mkdir -p "$RESULTS" "$WORK/run"

# A fresh folder of the modules for one slimtune run. Hard links are enough: slimtune never
# writes into a module, it puts a new file in its place and the old one keeps its backup name.
# The links reach the disk first: they are not the measured run's work.
fresh() {  # source folder -> prints the run folder
  local dir=$WORK/run/$(basename "$1")
  rm -rf "$dir"
  cp -al "$1" "$dir"
  sync
  echo "$dir"
}
# Nothing of an earlier run may be left, nor still on its way to the disk.
settle() { rm -rf "${WORK:?}/run/"*; sync; }

run_cp() {  # case, source folder
  settle
  mkdir -p "$WORK/run/cp"
  $PIN "$MEASURE" "$RESULTS/$1.cp" cp -- "$2"/* "$WORK/run/cp/"
}
run_in_fresh() {  # result file, source folder, command...
  local result=$1 dir
  settle
  dir=$(fresh "$2")
  shift 2
  (cd "$dir" && $PIN "$MEASURE" "$result" "$@")
}
run_plain() {  # case, source folder, pattern, switches...; the screen and the modules' log to files
  local name=$1 source=$2
  shift 2
  run_in_fresh "$RESULTS/$name.slimtune" "$source" "$SLIMTUNE" "$@" > "$RESULTS/$name.screen" 2> "$RESULTS/$name.log"
}
# cp into a fresh folder, then everything on the disk: the yardstick of -NB.
run_cp_sync() {  # case, source folder
  settle
  mkdir -p "$WORK/run/cp"
  $PIN "$MEASURE" "$RESULTS/$1.cpsync" sh -c 'cp -- "$@" "$0" && sync -f "$0"' "$WORK/run/cp" "$2"/*
}
# A dry run writes nothing: it works in the folder itself. Its yardstick reads every module once.
run_dry() {  # case, source folder, pattern
  settle
  (cd "$2" && $PIN "$MEASURE" "$RESULTS/$1-dry.slimtune" "$SLIMTUNE" "$3" --dry-run) > "$RESULTS/$1-dry.screen" \
    2> "$RESULTS/$1-dry.log"
}
# cat of every module to /dev/null: the yardstick of a run that changes nothing.
run_cat() {  # case, source folder
  settle
  $PIN "$MEASURE" "$RESULTS/$1.cat" cat -- "$2"/* > /dev/null
}
# The yardstick: only the file system work of the replacement (bench/replace_only.cc).
run_replace_only() {  # case, source folder, pattern
  run_in_fresh "$RESULTS/$1.replace" "$2" "$TOOLS/replace_only" "$3"
}
# Without backups, as -NB does it, with no checks (replace_only --unnamed).
run_replace_unnamed() {  # case, source folder, pattern
  run_in_fresh "$RESULTS/$1.unnamed" "$2" "$TOOLS/replace_only" --unnamed "$3"
}
# The same with the checks and keeps that slimtune's promises add (replace_only --checked).
run_replace_checked() {  # case, source folder, pattern
  run_in_fresh "$RESULTS/$1.checked" "$2" "$TOOLS/replace_only" --checked "$3" 2> "$RESULTS/$1.checked.log"
}

# The tree, on every CPU the script may use (nothing pinned: the point is running side by side):
# one run of the whole tree with --recursive --jobs=N, or the README's recipe of a run a folder
# by xargs -P 8.
TREE_JOBS='exec "$0" . --recursive --jobs="$1" > /dev/null 2>&1'
TREE_XARGS='find . -type f -iname "*.xm" -printf "%h\0" | sort -zu |
  xargs -0 -P 8 -I{} sh -c "cd \"\$1\" && \"\$2\" \"*.xm\" > /dev/null 2>&1" sh {} "$0"'
run_tree() {  # result name, command...
  run_tree_of "$WORK/tree" "$@"
}
run_tree_of() {  # source folder, result name, command...
  local result=$RESULTS/$2 dir
  settle
  dir=$(fresh "$1")
  shift 2
  (cd "$dir" && "$MEASURE" "$result" "$@")
}

TMUX_SOCKET=slimtune-bench-$$
tmux_cmd() { tmux -L "$TMUX_SOCKET" "$@"; }
if [ $HAVE_TMUX = 1 ]; then
  printf 'set -g status off\nset -g remain-on-exit on\n' > "$WORK/tmux.conf"
  $TMUX_PIN tmux -L "$TMUX_SOCKET" -f "$WORK/tmux.conf" new-session -d -s bench -x 80 -y 25 "sleep 1000000"
  trap 'tmux -L "$TMUX_SOCKET" kill-server 2> /dev/null || true' EXIT
  rm -f "$WORK/tty-size"
  tmux_cmd respawn-pane -k -t bench "stty size > '$WORK/tty-size.tmp' && mv '$WORK/tty-size.tmp' '$WORK/tty-size'"
  for _ in $(seq 100); do [ -s "$WORK/tty-size" ] && break; sleep 0.05; done
  [ "$(cat "$WORK/tty-size" 2> /dev/null)" = "25 80" ] ||
    { log "the tmux pane is not 80x25: $(cat "$WORK/tty-size" 2> /dev/null)"; exit 1; }
fi
count_lines() { if [ -f "$1" ]; then wc -l < "$1"; else echo 0; fi; }
run_terminal() {  # case, source folder, pattern
  local dir lines
  settle
  dir=$(fresh "$2")
  lines=$(count_lines "$RESULTS/$1.terminal")
  # The pane says when it is done through a tmux channel: no polling runs beside the measurement.
  local done_signal="tmux -L '$TMUX_SOCKET' wait-for -S run-done"
  tmux_cmd respawn-pane -k -t bench "cd '$dir' && $PIN '$MEASURE' '$RESULTS/$1.terminal' '$SLIMTUNE' '$3'; $done_signal"
  timeout 60 tmux -L "$TMUX_SOCKET" wait-for run-done || true
  [ "$(count_lines "$RESULTS/$1.terminal")" -gt "$lines" ] && return 0
  log "the terminal run did not finish"
  exit 1
}

# One round: every case once, the tools in turns so that neither always goes first.
round() {  # round number; 0 is the warm-up
  local odd=$(($1 % 2))
  # The terminal run and the plain one take turns at going first too.
  if [ $odd = 1 ]; then run_cp big "$WORK/big"; fi
  if [ $HAVE_TMUX = 1 ] && [ $odd = 0 ]; then run_terminal big "$WORK/big" '*.XM'; fi
  run_plain big "$WORK/big" '*.XM'
  if [ $HAVE_TMUX = 1 ] && [ $odd = 1 ]; then run_terminal big "$WORK/big" '*.XM'; fi
  if [ $odd = 0 ]; then run_cp big "$WORK/big"; fi

  if [ $HAVE_SMALL = 1 ]; then
    if [ $odd = 1 ]; then run_cp small "$WORK/small"; fi
    if [ $HAVE_TMUX = 1 ] && [ $odd = 0 ]; then run_terminal small "$WORK/small" '*.xm'; fi
    run_plain small "$WORK/small" '*.xm'
    if [ $HAVE_TMUX = 1 ] && [ $odd = 1 ]; then run_terminal small "$WORK/small" '*.xm'; fi
    if [ $odd = 0 ]; then run_plain small-nb "$WORK/small" '*.xm' -NB; fi
    run_replace_only small "$WORK/small" '*.xm'
    run_replace_checked small "$WORK/small" '*.xm'
    if [ $odd = 1 ]; then run_plain small-nb "$WORK/small" '*.xm' -NB; fi
    run_cp_sync small "$WORK/small"
    run_replace_unnamed small "$WORK/small" '*.xm'
    if [ $odd = 0 ]; then run_cp small "$WORK/small"; fi

    if [ $odd = 1 ]; then run_cat rerun "$WORK/optimised"; fi
    run_plain rerun "$WORK/optimised" '*.xm'
    if [ $odd = 0 ]; then run_cat rerun "$WORK/optimised"; fi

    if [ $odd = 1 ]; then run_cp one "$WORK/one"; fi
    run_plain one "$WORK/one" '*.xm'
    if [ $odd = 0 ]; then run_cp one "$WORK/one"; fi

    if [ $odd = 1 ]; then run_cat small "$WORK/small"; fi
    run_dry small "$WORK/small" '*.xm'
    if [ $odd = 0 ]; then run_cat small "$WORK/small"; fi

    if [ $odd = 1 ]; then run_tree tree-xargs.slimtune sh -c "$TREE_XARGS" "$SLIMTUNE"; fi
    run_tree tree-j8.slimtune sh -c "$TREE_JOBS" "$SLIMTUNE" 8
    run_tree tree-j1.slimtune sh -c "$TREE_JOBS" "$SLIMTUNE" 1
    if [ $odd = 0 ]; then run_tree tree-xargs.slimtune sh -c "$TREE_XARGS" "$SLIMTUNE"; fi
  fi

  # Many folders with little in each, --jobs=8 and --jobs=1 taking turns at going first.
  for many in one-folders empty-folders; do
    if [ $odd = 1 ]; then run_tree_of "$WORK/$many" "$many-j1.slimtune" sh -c "$TREE_JOBS" "$SLIMTUNE" 1; fi
    run_tree_of "$WORK/$many" "$many-j8.slimtune" sh -c "$TREE_JOBS" "$SLIMTUNE" 8
    if [ $odd = 0 ]; then run_tree_of "$WORK/$many" "$many-j1.slimtune" sh -c "$TREE_JOBS" "$SLIMTUNE" 1; fi
  done

  if [ $HAVE_TMUX = 1 ] && [ $odd = 1 ]; then run_terminal tiny "$WORK/tiny" '*.XM'; fi
  run_plain tiny "$WORK/tiny" '*.XM'
  if [ $HAVE_TMUX = 1 ] && [ $odd = 0 ]; then run_terminal tiny "$WORK/tiny" '*.XM'; fi
  # The folder of 100,000 takes a quarter of a minute a round with its copy: fewer rounds. The
  # floor of both sizes tells how much a module costs the file system more in the larger one.
  if [ "$1" -le "$FOLDER_RUNS" ]; then
    run_plain folder "$WORK/folder" '*.XM'
    run_replace_only tiny "$WORK/tiny" '*.XM'
    run_replace_only folder "$WORK/folder" '*.XM'
  fi

  if [ $odd = 1 ]; then run_cp huge "$WORK/huge"; fi
  run_plain huge "$WORK/huge" '*.XM'
  if [ $odd = 0 ]; then run_cp huge "$WORK/huge"; fi
}

log "Warm-up round ..."
round 0
rm -f "$RESULTS"/*.cp "$RESULTS"/*.slimtune "$RESULTS"/*.terminal "$RESULTS"/*.replace "$RESULTS"/*.checked \
  "$RESULTS"/*.cpsync "$RESULTS"/*.cat "$RESULTS"/*.unnamed
for ((r = 1; r <= RUNS; r++)); do
  log "Round $r of $RUNS ..."
  round "$r"
done
settle

# Every run must have succeeded, or its time means nothing.
for f in "$RESULTS"/*.cp "$RESULTS"/*.slimtune "$RESULTS"/*.terminal "$RESULTS"/*.replace "$RESULTS"/*.checked \
  "$RESULTS"/*.cpsync "$RESULTS"/*.cat "$RESULTS"/*.unnamed; do
  [ -f "$f" ] || continue
  if awk '$3 != 0 { bad = 1 } END { exit !bad }' "$f"; then
    log "a run failed ($(basename "$f")); its screen: $RESULTS/*.screen"
    exit 1
  fi
done

# --- the table -----------------------------------------------------------------------------
# Column 1 of a result file is the wall-clock time, 4 the user time (bench/measure.cc).
median() { awk -v c="${2:-1}" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The ratio of two cases run in the same rounds, round by round: "median (min-max)".
paired() {  # file A, file B[, column]
  paste -d ' ' <(awk -v c="${3:-1}" '{ print $c }' "$1") <(awk -v c="${3:-1}" '{ print $c }' "$2") |
    awk 'NF == 2 && $2 > 0 { print $1 / $2 }' | sort -g |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}
# How much more CPU time (user and system) a module takes at FOLDER_COUNT than at TINY_COUNT,
# over the same growth of the floor's, round by round (the rounds that ran the folder):
# "median (min-max)". The kernel splits a process's CPU time into user and system time by
# sampling at its ticks, but their sum is what the process ran, to the nanosecond: user time
# alone of the 10,000 comes in a few dozen ticks and read anything from 0.4 to 2.3.
cpu() { awk '{ print $4 + $5 }' "$1"; }
growth() {  # slimtune folder, slimtune tiny, floor folder, floor tiny
  paste -d ' ' <(cpu "$1") <(head -n "$FOLDER_RUNS" "$2" | cpu /dev/stdin) <(cpu "$3") <(cpu "$4") |
    awk 'NF == 4 && $2 > 0 && $3 > 0 && $4 > 0 { print ($1 / $2) / ($3 / $4) }' | sort -g |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f (%.3f-%.3f)", m, v[1], v[NR] }'
}
# The median CPU time of a result file's runs (its first N, if given).
median_cpu() { head -n "${2:-1000000}" "$1" | cpu /dev/stdin | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
first() { printf '%s' "${1%% *}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
peak_mb() { awk '$2 > m { m = $2 } END { printf "%.1f", m * 1024 / 1e6 }' "$1"; }
folder_mb() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s / 1e6 }'; }
per_file() { awk -v a="$1" -v n="$2" 'BEGIN { printf "%.1f", a * 1e6 / n }'; }
secs() { awk -v a="$1" 'BEGIN { printf "%.3f s", a }'; }
ms() { awk -v a="$1" 'BEGIN { printf "%.2f ms", a * 1e3 }'; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g) ? "met" : "MISSED" }'; }

R=$RESULTS
{
  echo "slimtune benchmark, $(date +%Y-%m-%d), $(nproc) cores, $(df -PT "$WORK" | awk 'NR == 2 { print $2 }')," \
    "medians of $RUNS rounds, warm page cache; ratios taken round by round: median (lowest-highest)"
  echo
  echo "| Case | slimtune | Against | Ratio | Goal | Peak memory |"
  echo "|---|---:|---:|---:|---|---:|"
  r=$(paired "$R/big.slimtune" "$R/big.cp")
  echo "| Big batch: $BIG_COUNT generated modules, $(folder_mb "$WORK/big") MB | $(secs "$(median "$R/big.slimtune")") |" \
    "cp $(secs "$(median "$R/big.cp")") | $r | at most 0.7: $(verdict "$(first "$r")" 0.7) | $(peak_mb "$R/big.slimtune") MB |"
  if [ $HAVE_SMALL = 1 ]; then
    what="$SMALL_COUNT corpus modules that gain something, $(folder_mb "$WORK/small") MB"
    s=$(secs "$(median "$R/small.slimtune")")
    r=$(paired "$R/small.slimtune" "$R/small.cp")
    echo "| Many small: $what | $s | cp $(secs "$(median "$R/small.cp")") | $r |" \
      "at most 1.5: $(verdict "$(first "$r")" 1.5) | $(peak_mb "$R/small.slimtune") MB |"
    r=$(paired "$R/small.slimtune" "$R/small.replace")
    echo "| Many small against the floor: \`replace_only\` on the same modules (open, read, create the" \
      "temporary file, write, link the backup, exchange, erase) | $s | floor $(secs "$(median "$R/small.replace")") |" \
      "$r | at most 1.10: $(verdict "$(first "$r")" 1.10) | – |"
    r=$(paired "$R/small.slimtune" "$R/small.checked")
    echo "| Many small against the checked floor (\`replace_only --checked\`: the floor's work plus the" \
      "names checked around the link and the exchange, identities, the lease, attributes and times, the log line)" \
      "| $s | checked floor $(secs "$(median "$R/small.checked")") | $r | at most 1.03: $(verdict "$(first "$r")" 1.03) | – |"
    r=$(paired "$R/small.checked" "$R/small.replace")
    echo "| The checked floor against the floor | $(secs "$(median "$R/small.checked")") |" \
      "floor $(secs "$(median "$R/small.replace")") | $r | at most 1.15: $(verdict "$(first "$r")" 1.15) | – |"
    r=$(paired "$R/small-nb.slimtune" "$R/small.cpsync")
    echo "| Many small with -NB (each new module on the disk before it takes the name) |" \
      "$(secs "$(median "$R/small-nb.slimtune")") | cp, then \`sync -f\`, $(secs "$(median "$R/small.cpsync")") |" \
      "$r | at most 1.15: $(verdict "$(first "$r")" 1.15) | $(peak_mb "$R/small-nb.slimtune") MB |"
    r=$(paired "$R/small-nb.slimtune" "$R/small.unnamed")
    echo "| Many small with -NB against its floor (\`replace_only --unnamed\`: read, write without a name, one flush" \
      "of the file system for 250, link, exchange, erase; no checks) | $(secs "$(median "$R/small-nb.slimtune")") |" \
      "-NB floor $(secs "$(median "$R/small.unnamed")") | $r | – | – |"
    r=$(paired "$R/small.unnamed" "$R/small.cpsync")
    echo "| The -NB floor against cp, then \`sync -f\` | $(secs "$(median "$R/small.unnamed")") |" \
      "cp, then \`sync -f\`, $(secs "$(median "$R/small.cpsync")") | $r | – | – |"
    r=$(paired "$R/rerun.slimtune" "$R/rerun.cat")
    echo "| Re-run: the same modules optimised already, so a run changes nothing |" \
      "$(secs "$(median "$R/rerun.slimtune")") | cat to /dev/null $(secs "$(median "$R/rerun.cat")") |" \
      "$r | at most 1.25: $(verdict "$(first "$r")" 1.25) | $(peak_mb "$R/rerun.slimtune") MB |"
    r=$(paired "$R/one.slimtune" "$R/one.cp")
    echo "| Start-up: one run on one small module ($(ls "$WORK/one")) | $(ms "$(median "$R/one.slimtune")") |" \
      "cp $(ms "$(median "$R/one.cp")") | $r | at most 1.0: $(verdict "$(first "$r")" 1.0) | $(peak_mb "$R/one.slimtune") MB |"
    r=$(paired "$R/small-dry.slimtune" "$R/small.cat")
    echo "| Many small with --dry-run (read and optimised, nothing written) | $(secs "$(median "$R/small-dry.slimtune")") |" \
      "cat to /dev/null $(secs "$(median "$R/small.cat")") | $r | at most 1.25: $(verdict "$(first "$r")" 1.25) |" \
      "$(peak_mb "$R/small-dry.slimtune") MB |"
    a=$(median "$RESULTS/tree-j8.slimtune"); b=$(median "$RESULTS/tree-j1.slimtune")
    x=$(median "$RESULTS/tree-xargs.slimtune")
    echo "| Tree: the many small modules in $TREE_FOLDERS folders, one run with --recursive --jobs=8," \
      "on $(nproc) CPUs | $(secs "$a") | --recursive --jobs=1 $(secs "$b") | $(ratio "$a" "$b") | – |" \
      "$(peak_mb "$RESULTS/tree-j8.slimtune") MB |"
    echo "| Tree: the same against the README's \`xargs -P 8\`, a run a folder | $(secs "$a") |" \
      "xargs $(secs "$x") | $(ratio "$a" "$x") | – | $(peak_mb "$RESULTS/tree-xargs.slimtune") MB |"
  fi
  r=$(paired "$R/one-folders-j8.slimtune" "$R/one-folders-j1.slimtune")
  echo "| Tree: $ONE_FOLDERS folders of one tiny module each, --recursive --jobs=8, on $(nproc) CPUs |" \
    "$(secs "$(median "$R/one-folders-j8.slimtune")") | --recursive --jobs=1 $(secs "$(median "$R/one-folders-j1.slimtune")") |" \
    "$r | at most 1.0: $(verdict "$(first "$r")" 1.0) | $(peak_mb "$R/one-folders-j8.slimtune") MB |"
  r=$(paired "$R/empty-folders-j8.slimtune" "$R/empty-folders-j1.slimtune")
  echo "| Tree: $EMPTY_FOLDERS empty folders, --recursive --jobs=8 |" \
    "$(secs "$(median "$R/empty-folders-j8.slimtune")") | --recursive --jobs=1 $(secs "$(median "$R/empty-folders-j1.slimtune")") |" \
    "$r | at most 1.0: $(verdict "$(first "$r")" 1.0) | $(peak_mb "$R/empty-folders-j8.slimtune") MB |"
  if [ $HAVE_TMUX = 1 ]; then
    r=$(paired "$R/big.terminal" "$R/big.slimtune")
    echo "| Terminal: the big batch in tmux 80x25 | $(secs "$(median "$R/big.terminal")") |" \
      "plain output $(secs "$(median "$R/big.slimtune")") | $r | at most 1.1: $(verdict "$(first "$r")" 1.1) |" \
      "$(peak_mb "$R/big.terminal") MB |"
    if [ $HAVE_SMALL = 1 ]; then
      r=$(paired "$R/small.terminal" "$R/small.slimtune")
      echo "| Terminal: the many small modules in tmux 80x25 | $(secs "$(median "$R/small.terminal")") |" \
        "plain output $(secs "$(median "$R/small.slimtune")") | $r | at most 1.05: $(verdict "$(first "$r")" 1.05) |" \
        "$(peak_mb "$R/small.terminal") MB |"
    fi
    r=$(paired "$R/tiny.terminal" "$R/tiny.slimtune")
    echo "| Terminal: $TINY_COUNT tiny modules in tmux 80x25 | $(secs "$(median "$R/tiny.terminal")") |" \
      "plain output $(secs "$(median "$R/tiny.slimtune")") | $r | at most 1.05: $(verdict "$(first "$r")" 1.05) |" \
      "$(peak_mb "$R/tiny.terminal") MB |"
  fi
  s=$(median_cpu "$R/folder.slimtune"); t=$(median_cpu "$R/tiny.slimtune" "$FOLDER_RUNS")
  fs=$(median_cpu "$R/folder.replace"); ft=$(median_cpu "$R/tiny.replace")
  r=$(growth "$R/folder.slimtune" "$R/tiny.slimtune" "$R/folder.replace" "$R/tiny.replace"); m=$(peak_mb "$R/folder.slimtune")
  echo "| Huge folder: $FOLDER_COUNT tiny modules in one folder ($(secs "$(median "$R/folder.slimtune")") wall, median of" \
    "$FOLDER_RUNS): CPU time a module, against its growth from $TINY_COUNT | $(per_file "$t" "$TINY_COUNT") us to" \
    "$(per_file "$s" "$FOLDER_COUNT") us | floor: $(per_file "$ft" "$TINY_COUNT") us to $(per_file "$fs" "$FOLDER_COUNT") us |" \
    "$r | at most 1.03: $(verdict "$(first "$r")" 1.03); peak at most 16 MB: $(verdict "$m" 16) | $m MB |"
  r=$(paired "$R/huge.slimtune" "$R/huge.cp"); m=$(peak_mb "$R/huge.slimtune")
  echo "| Memory: one module with $HUGE_MB MiB of sample data | $(secs "$(median "$R/huge.slimtune")") |" \
    "cp $(secs "$(median "$R/huge.cp")") | $r | peak at most 16 MB: $(verdict "$m" 16) | $m MB |"
} | tee "$WORK/results.md"
log ""
log "Times are wall-clock but for the huge folder's CPU time (user and system); peak memory is the largest resident set of the slimtune runs."
log "Raw figures (seconds, peak KiB, status, user and system seconds per run): $RESULTS; the table: $WORK/results.md"
