#!/usr/bin/env bash
# Builds the libFuzzer target (fuzz/), replays every input in fuzz/regressions/, then fuzzes for
# about a minute, seeded with the real modules (../shared/corpus, or $SLIMTUNE_CORPUS) and the
# regressions. The fuzzer works on a scratch copy of its seeds in a temporary folder.
#
# Exits 0 when nothing was found, or when clang or libFuzzer is missing (the fuzzing is skipped);
# non-zero when an input crashes, hangs or takes too much memory, naming the file that shows it.
#
# Environment: SLIMTUNE_CORPUS (the real modules), FUZZ_BUILD (build folder, default build-fuzz),
# FUZZ_SECONDS (default 60), FUZZ_JOBS (parallel fuzzing processes, default 1), FUZZ_CXX
# (default clang++).
set -u

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
corpus=${SLIMTUNE_CORPUS:-$root/../shared/corpus}
regressions=$root/fuzz/regressions
fuzz_flags=(-timeout=10 -rss_limit_mb=2048)

skip() {
  echo "fuzz: skipped: $*"
  exit 0
}

cxx=${FUZZ_CXX:-clang++}
command -v "$cxx" >/dev/null 2>&1 || skip "$cxx not found (install clang and libclang-rt-dev)"

# libFuzzer comes with clang's runtime libraries, which are packaged on their own.
probe=$(mktemp -d "${TMPDIR:-/tmp}/slimtune-fuzz-probe.XXXXXX") || exit 1
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe/probe.cc"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cc" -o "$probe/probe" >"$probe/log" 2>&1; then
  sed 's/^/  /' "$probe/log" | head -5
  skip "$cxx cannot build a libFuzzer target (install libclang-rt-dev)"
fi
rm -rf "$probe"
trap - EXIT

# A build folder configured for another compiler is configured anew.
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*clang" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
echo "fuzz: building the fuzz target in $build"
CXX=$cxx cmake -S "$root" -B "$build" "${generator[@]}" -DSLIMTUNE_FUZZ=ON -DSLIMTUNE_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || { echo "fuzz: cmake failed" >&2; exit 1; }
cmake --build "$build" --target optimise_fuzz || { echo "fuzz: build failed" >&2; exit 1; }
fuzzer=$build/fuzz/optimise_fuzz

work=$(mktemp -d "${TMPDIR:-/tmp}/slimtune-fuzz.XXXXXX") || exit 1
keep_work=0
trap '[ "$keep_work" = 1 ] || rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"

# Every input the fuzzer ever found must still pass.
shopt -s nullglob
found=("$regressions"/*)
shopt -u nullglob
if [ ${#found[@]} -gt 0 ]; then
  echo "fuzz: replaying ${#found[@]} regression inputs from fuzz/regressions"
  if ! (cd "$work/artifacts" && "$fuzzer" "${fuzz_flags[@]}" "${found[@]}" >"$work/replay.log" 2>&1); then
    cat "$work/replay.log"
    failed=$(grep -o "^Running: .*" "$work/replay.log" | tail -1 | sed 's/^Running: //')
    echo "fuzz: FAILED: the regression input ${failed:-?} crashes again" >&2
    exit 1
  fi
fi

if [ -d "$corpus" ]; then
  find "$corpus" -maxdepth 1 -type f -iname '*.xm' -exec cp {} "$work/corpus/" \;
  chmod u+w "$work/corpus"/* 2>/dev/null
  echo "fuzz: seeded with $(find "$work/corpus" -type f | wc -l) modules from $corpus"
else
  echo "fuzz: no corpus at $corpus (set SLIMTUNE_CORPUS); seeded with the regressions only"
fi
[ ${#found[@]} -gt 0 ] && cp "${found[@]}" "$work/corpus/"

echo "fuzz: fuzzing for ${seconds} s"
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-fork="$jobs" -ignore_crashes=0)
(cd "$work" && "$fuzzer" "${fuzz_flags[@]}" -max_total_time="$seconds" -print_final_stats=1 \
  "${parallel[@]}" -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/fuzz.log" 2>&1)
status=$?

shopt -s nullglob
artifacts=("$work/artifacts"/*)
shopt -u nullglob
if [ $status -ne 0 ] || [ ${#artifacts[@]} -gt 0 ]; then
  keep_work=1
  tail -n 80 "$work/fuzz.log"
  echo "fuzz: FAILED (status $status); the log is $work/fuzz.log" >&2
  for a in "${artifacts[@]}"; do echo "fuzz: crash file: $a" >&2; done
  echo "fuzz: replay one with: $fuzzer <crash file>" >&2
  exit 1
fi
grep -E "^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)" "$work/fuzz.log" ||
  grep -E "^#[0-9]+: cov" "$work/fuzz.log" | tail -n 1
echo "fuzz: no crash found"
