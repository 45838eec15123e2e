#!/usr/bin/env bash
# The code's habits, checked: every source formatted as .clang-format says, and clang-tidy's
# checks (.clang-tidy) clean over every file the build compiles. Needs a configured build
# folder for its compile commands: tools/lint.sh BUILD. Without clang-format or clang-tidy it
# says so and passes: the tests do not depend on it.
set -u
build=${1:-build}
cd "$(dirname "$0")/.."
status=0
mapfile -t sources < <(git ls-files 'src/*.cc' 'src/*.h' 'tools/*.cc' 'bench/*.cc' 'fuzz/*.cc')
if command -v clang-format >/dev/null; then
  if ! clang-format --dry-run -Werror "${sources[@]}" 2>/tmp/slimtune-format.$$; then
    grep -m 20 'error:' /tmp/slimtune-format.$$ >&2
    echo "lint: not formatted as .clang-format says (clang-format -i on the files above)" >&2
    status=1
  fi
  rm -f /tmp/slimtune-format.$$
else
  echo "lint: clang-format not installed, formatting not checked" >&2
fi
tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [ -n "$tidy" ] && [ -f "$build/compile_commands.json" ]; then
  # GCC's own warning options mean nothing to clang.
  if ! "$tidy" -p "$build" -quiet -extra-arg=-Wno-unknown-warning-option 'src/.*\.cc$' >/tmp/slimtune-tidy.$$ 2>&1; then
    grep -E '(warning|error): ' /tmp/slimtune-tidy.$$ | sed 's/\x1b\[[0-9;]*m//g' | sort -u | head -40 >&2
    echo "lint: clang-tidy found the above" >&2
    status=1
  fi
  rm -f /tmp/slimtune-tidy.$$
else
  echo "lint: run-clang-tidy or $build/compile_commands.json missing, clang-tidy not run" >&2
fi
exit $status
