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
  stamp > "$WORK/modules.stamp"
fi

# Many small: copies of the real modules, cycling through them. A module that slimtune
# refuses would end every run early, so each is tried once first.
HAVE_SMALL=0
if compgen -G "$CORPUS/*.xm" > /dev/null; then
  if [ ! -d "$WORK/small" ]; then
    log "Copying $SMALL_COUNT corpus modules ..."
    mkdir -p "$WORK/small.tmp/try"
    accepted=()
    for f in "$CORPUS"/*.xm; do
      rm -rf "$WORK/small.tmp/try"/*
      cp "$f" "$WORK/small.tmp/try/"
      if (cd "$WORK/small.tmp/try" && "$SLIMTUNE" '*' > /dev/null 2>&1); then
        accepted+=("$f")
      else
        log "  left out (slimtune refuses it): $(basename "$f")"
      fi
    done
    rm -rf "$WORK/small.tmp/try"
    for ((i = 0; i < SMALL_COUNT; i++)); do
      f=${accepted[$((i % ${#accepted[@]}))]}
      cp "$f" "$WORK/small.tmp/$(printf 'S%04d_' "$i")$(basename "$f")"
    done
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
  log "No corpus at $CORPUS: the many-small case is left out."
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
# A dry run writes nothing: it works in the folder itself. Its yardstick reads every module once.
run_dry() {  # case, source folder, pattern
  settle
  (cd "$2" && $PIN "$MEASURE" "$RESULTS/$1-dry.slimtune" "$SLIMTUNE" "$3" --dry-run) > "$RESULTS/$1-dry.screen" \
    2> "$RESULTS/$1-dry.log"
}
run_cat() {  # case, source folder
  settle
  $PIN "$MEASURE" "$RESULTS/$1.cat" cat -- "$2"/* > /dev/null
}
# The yardstick: only the file system work of the replacement (bench/replace_only.cc).
run_replace_only() {  # case, source folder, pattern
  run_in_fresh "$RESULTS/$1.replace" "$2" "$TOOLS/replace_only" "$3"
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
  local result=$RESULTS/$1 dir
  settle
  dir=$(fresh "$WORK/tree")
  shift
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
    if [ $odd = 0 ]; then run_cp small "$WORK/small"; fi
    if [ $odd = 1 ]; then run_cat small "$WORK/small"; fi
    run_dry small "$WORK/small" '*.xm'
    if [ $odd = 0 ]; then run_cat small "$WORK/small"; fi

    if [ $odd = 1 ]; then run_tree tree-xargs.slimtune sh -c "$TREE_XARGS" "$SLIMTUNE"; fi
    run_tree tree-j8.slimtune sh -c "$TREE_JOBS" "$SLIMTUNE" 8
    run_tree tree-j1.slimtune sh -c "$TREE_JOBS" "$SLIMTUNE" 1
    if [ $odd = 0 ]; then run_tree tree-xargs.slimtune sh -c "$TREE_XARGS" "$SLIMTUNE"; fi
  fi

  if [ $HAVE_TMUX = 1 ] && [ $odd = 1 ]; then run_terminal tiny "$WORK/tiny" '*.XM'; fi
  run_plain tiny "$WORK/tiny" '*.XM'
  if [ $HAVE_TMUX = 1 ] && [ $odd = 0 ]; then run_terminal tiny "$WORK/tiny" '*.XM'; fi
  # The folder of 100,000 takes a quarter of a minute a round with its copy: fewer rounds.
  if [ "$1" -le "$FOLDER_RUNS" ]; then run_plain folder "$WORK/folder" '*.XM'; fi

  if [ $odd = 1 ]; then run_cp huge "$WORK/huge"; fi
  run_plain huge "$WORK/huge" '*.XM'
  if [ $odd = 0 ]; then run_cp huge "$WORK/huge"; fi
}

log "Warm-up round ..."
round 0
rm -f "$RESULTS"/*.cp "$RESULTS"/*.slimtune "$RESULTS"/*.terminal "$RESULTS"/*.replace "$RESULTS"/*.cat
for ((r = 1; r <= RUNS; r++)); do
  log "Round $r of $RUNS ..."
  round "$r"
done
settle

# Every run must have succeeded, or its time means nothing.
for f in "$RESULTS"/*.cp "$RESULTS"/*.slimtune "$RESULTS"/*.terminal "$RESULTS"/*.replace "$RESULTS"/*.cat; do
  [ -f "$f" ] || continue
  if awk '$3 != 0 { bad = 1 } END { exit !bad }' "$f"; then
    log "a run failed ($(basename "$f")); its screen: $RESULTS/*.screen"
    exit 1
  fi
done

# --- the table -----------------------------------------------------------------------------
median() { awk '{ print $1 }' "$1" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak_mb() { awk '$2 > m { m = $2 } END { printf "%.1f", m * 1024 / 1e6 }' "$1"; }
folder_mb() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
per_file() { awk -v a="$1" -v n="$2" 'BEGIN { printf "%.1f", a * 1e6 / n }'; }
secs() { awk -v a="$1" 'BEGIN { printf "%.3f s", a }'; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g) ? "met" : "MISSED" }'; }

{
  echo "slimtune benchmark, $(date +%Y-%m-%d), $(nproc) cores, $(df -PT "$WORK" | awk 'NR == 2 { print $2 }')," \
    "medians of $RUNS runs, warm page cache"
  echo
  echo "| Case | slimtune | Against | Ratio | Goal | Peak memory |"
  echo "|---|---:|---:|---:|---|---:|"
  s=$(median "$RESULTS/big.slimtune"); c=$(median "$RESULTS/big.cp"); r=$(ratio "$s" "$c")
  echo "| Big batch: $BIG_COUNT generated modules, $(folder_mb "$WORK/big") MB | $(secs "$s") | cp $(secs "$c") |" \
    "$r | at most 0.7: $(verdict "$r" 0.7) | $(peak_mb "$RESULTS/big.slimtune") MB |"
  if [ $HAVE_SMALL = 1 ]; then
    s=$(median "$RESULTS/small.slimtune"); c=$(median "$RESULTS/small.cp"); r=$(ratio "$s" "$c")
    echo "| Many small: $SMALL_COUNT corpus modules, $(folder_mb "$WORK/small") MB | $(secs "$s") | cp $(secs "$c") |" \
      "$r | at most 1.5: $(verdict "$r" 1.5) | $(peak_mb "$RESULTS/small.slimtune") MB |"
    s=$(median "$RESULTS/small.slimtune"); f=$(median "$RESULTS/small.replace"); r=$(ratio "$s" "$f")
    echo "| Many small against the floor: \`replace_only\` on the same modules (open, read, create the" \
      "temporary file, write, link the backup, exchange, erase) | $(secs "$s") | floor $(secs "$f") |" \
      "$r | at most 1.10: $(verdict "$r" 1.10) | – |"
    k=$(median "$RESULTS/small.checked"); r=$(ratio "$s" "$k")
    echo "| Many small against the floor with slimtune's checks and keeps (\`replace_only --checked\`: the" \
      "names checked around the link and the exchange, identities, attributes and times, the log line)" \
      "| $(secs "$s") | checked floor $(secs "$k") | $r | – | – |"
    n=$(median "$RESULTS/small-nb.slimtune"); r=$(ratio "$n" "$s")
    echo "| Many small with -NB (each new module on the disk before it takes the name) | $(secs "$n") |" \
      "with backups $(secs "$s") | $r | at most 1.5: $(verdict "$r" 1.5) | $(peak_mb "$RESULTS/small-nb.slimtune") MB |"
    d=$(median "$RESULTS/small-dry.slimtune"); c=$(median "$RESULTS/small.cat"); r=$(ratio "$d" "$c")
    echo "| Many small with --dry-run (read and optimised, nothing written) | $(secs "$d") |" \
      "cat to /dev/null $(secs "$c") | $r | at most 1.25: $(verdict "$r" 1.25) | $(peak_mb "$RESULTS/small-dry.slimtune") MB |"
    a=$(median "$RESULTS/tree-j8.slimtune"); b=$(median "$RESULTS/tree-j1.slimtune")
    x=$(median "$RESULTS/tree-xargs.slimtune")
    echo "| Tree: the many small modules in $TREE_FOLDERS folders, one run with --recursive --jobs=8," \
      "on $(nproc) CPUs | $(secs "$a") | --recursive --jobs=1 $(secs "$b") | $(ratio "$a" "$b") | – |" \
      "$(peak_mb "$RESULTS/tree-j8.slimtune") MB |"
    echo "| Tree: the same against the README's \`xargs -P 8\`, a run a folder | $(secs "$a") |" \
      "xargs $(secs "$x") | $(ratio "$a" "$x") | – | $(peak_mb "$RESULTS/tree-xargs.slimtune") MB |"
  fi
  if [ $HAVE_TMUX = 1 ]; then
    t=$(median "$RESULTS/big.terminal"); s=$(median "$RESULTS/big.slimtune"); r=$(ratio "$t" "$s")
    echo "| Terminal: the big batch in tmux 80x25 | $(secs "$t") | plain output $(secs "$s") |" \
      "$r | at most 1.1: $(verdict "$r" 1.1) | $(peak_mb "$RESULTS/big.terminal") MB |"
    if [ $HAVE_SMALL = 1 ]; then
      t=$(median "$RESULTS/small.terminal"); s=$(median "$RESULTS/small.slimtune"); r=$(ratio "$t" "$s")
      echo "| Terminal: the many small modules in tmux 80x25 | $(secs "$t") | plain output $(secs "$s") |" \
        "$r | at most 1.05: $(verdict "$r" 1.05) | $(peak_mb "$RESULTS/small.terminal") MB |"
    fi
    t=$(median "$RESULTS/tiny.terminal"); s=$(median "$RESULTS/tiny.slimtune"); r=$(ratio "$t" "$s")
    echo "| Terminal: $TINY_COUNT tiny modules in tmux 80x25 | $(secs "$t") | plain output $(secs "$s") |" \
      "$r | at most 1.05: $(verdict "$r" 1.05) | $(peak_mb "$RESULTS/tiny.terminal") MB |"
  fi
  s=$(median "$RESULTS/folder.slimtune"); t=$(median "$RESULTS/tiny.slimtune")
  sf=$(per_file "$s" "$FOLDER_COUNT"); tf=$(per_file "$t" "$TINY_COUNT"); r=$(ratio "$sf" "$tf"); m=$(peak_mb "$RESULTS/folder.slimtune")
  echo "| Huge folder: $FOLDER_COUNT tiny modules in one folder ($(secs "$s"), median of $FOLDER_RUNS) |" \
    "$sf us a module | $TINY_COUNT modules: $tf us a module, $(peak_mb "$RESULTS/tiny.slimtune") MB |" \
    "$r | at most 1.05: $(verdict "$r" 1.05); peak at most 16 MB: $(verdict "$m" 16) | $m MB |"
  s=$(median "$RESULTS/huge.slimtune"); c=$(median "$RESULTS/huge.cp"); m=$(peak_mb "$RESULTS/huge.slimtune")
  echo "| Memory: one module with $HUGE_MB MiB of sample data | $(secs "$s") | cp $(secs "$c") |" \
    "$(ratio "$s" "$c") | peak at most 16 MB: $(verdict "$m" 16) | $m MB |"
} | tee "$WORK/results.md"
log ""
log "Times are wall-clock; peak memory is the largest resident set of the slimtune runs."
log "Raw figures (seconds, peak KiB, status per run): $RESULTS; the table: $WORK/results.md"
