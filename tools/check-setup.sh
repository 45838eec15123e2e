#!/usr/bin/env bash
# `make demo` in a fresh copy of the project with GoogleTest out of sight, then the install of
# that build: what a new user does first. Usage: check-setup.sh SOURCE_DIR
set -eu
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-setup: $*" >&2; exit 1; }

# The files a clone would have, as they stand in the working tree, and nothing built.
mkdir "$work/clone"
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/clone")
else
  tar -C "$source_dir" --exclude='./build*' -cf - . | tar -C "$work/clone" -xf -
fi
[ -z "$(ls -d "$work/clone"/build* 2>/dev/null)" ] || fail "the copy holds a build"

cd "$work/clone"
make demo CMAKE_FLAGS="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DGTest_DIR=$work/nowhere" >"$work/demo.out" 2>&1 ||
  { cat "$work/demo.out"; fail "make demo failed"; }
grep -q '^   All files done !$' "$work/demo.out" || { cat "$work/demo.out"; fail "no closing line"; }
[ -s build-demo/demo/EXAMPLE.XM ] && [ -s build-demo/demo/EXAMPLE.BAK ] || fail "no optimised example"
[ ! -e build-demo/slimtune_tests ] || fail "the tests were built"
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' build-demo/CMakeCache.txt || fail "not a release build"

# A plain configure builds a release too.
cmake -S . -B "$work/plain" -G Ninja -DSLIMTUNE_TESTS=OFF >/dev/null
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$work/plain/CMakeCache.txt" || fail "the default build is not a release"

# Installed under a prefix chosen only now: the program stripped, the man page pointing at
# the documentation where it went.
prefix="$work/prefix with space"
cmake --install build-demo --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/slimtune" ] || fail "no program installed"
if readelf -S "$prefix/bin/slimtune" | grep -Eq '\.symtab|\.debug_'; then fail "the installed program is not stripped"; fi
"$prefix/bin/slimtune" --version | grep -qx 'SLIMTUNE 1.0' || fail "the installed program does not run"
[ -s "$prefix/share/doc/slimtune/SLIMTUNE.TXT" ] || fail "no SLIMTUNE.TXT installed"
grep -qxF ".I $prefix/share/doc/slimtune/SLIMTUNE.TXT" "$prefix/share/man/man1/slimtune.1" ||
  fail "the man page does not name $prefix/share/doc/slimtune/SLIMTUNE.TXT"

# `make install` as a package build does it: PREFIX names where it will live, DESTDIR where it
# is put now.
stage="$work/stage"
make install DESTDIR="$stage" PREFIX=/usr >"$work/install.out" 2>&1 || { cat "$work/install.out"; fail "make install failed"; }
[ -x "$stage/usr/bin/slimtune" ] || fail "make install put no program in DESTDIR/usr/bin"
[ -s "$stage/usr/share/doc/slimtune/SLIMTUNE.TXT" ] || fail "make install put no SLIMTUNE.TXT"
grep -qxF ".I /usr/share/doc/slimtune/SLIMTUNE.TXT" "$stage/usr/share/man/man1/slimtune.1" ||
  fail "the man page does not name /usr/share/doc/slimtune/SLIMTUNE.TXT"
completion="$stage/usr/share/bash-completion/completions/slimtune"
[ -s "$completion" ] || fail "make install put no bash completion"

# The completion: modules and folders first, then the switches not given yet.
mkdir -p "$work/songs/sub" && touch "$work/songs/a.xm" "$work/songs/B.XM" "$work/songs/notes.txt"
complete_words() {  # the words so far; prints what completes the last
  (cd "$work/songs" && bash -c 'source "$0"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _slimtune; echo "${COMPREPLY[*]}"' \
    "$completion" "$@")
}
[ "$(complete_words slimtune '')" = "sub/ a.xm B.XM" ] || fail "first word completes to '$(complete_words slimtune '')'"
[ "$(complete_words slimtune a.xm -n)" = "-NP -NS -NSL -NB" ] || fail "switches complete to '$(complete_words slimtune a.xm -n)'"
[ "$(complete_words slimtune a.xm -np -ns '')" = "-NSL -NB" ] || fail "given switches complete to '$(complete_words slimtune a.xm -np -ns '')'"
[ "$(complete_words slimtune --)" = "--help --version" ] || fail "options complete to '$(complete_words slimtune --)'"
[ "$(complete_words slimtune a.xm --re)" = "--recursive" ] || fail "--recursive completes to '$(complete_words slimtune a.xm --re)'"
[ "$(complete_words slimtune a.xm --recursive --k)" = "--keep-going" ] || fail "--keep-going completes to '$(complete_words slimtune a.xm --recursive --k)'"
[ "$(complete_words slimtune a.xm --js)" = "--json" ] || fail "--json completes to '$(complete_words slimtune a.xm --js)'"
[ "$(complete_words slimtune a.xm --json --q)" = "--quiet" ] || fail "--quiet completes to '$(complete_words slimtune a.xm --json --q)'"
[ -z "$(complete_words slimtune a.xm --quiet --qu)" ] || fail "--quiet completes twice"
[ "$(complete_words slimtune a.xm --out)" = "--output=" ] || fail "--output completes to '$(complete_words slimtune a.xm --out)'"
[ "$(complete_words slimtune a.xm --output=s)" = "--output=sub/" ] ||
  fail "--output=s completes to '$(complete_words slimtune a.xm --output=s)'"
[ "$(complete_words slimtune a.xm --output = s)" = "sub/" ] ||
  fail "--output = s completes to '$(complete_words slimtune a.xm --output = s)'"
[ "$(complete_words slimtune a.xm --d)" = "--dry-run" ] || fail "--d completes to '$(complete_words slimtune a.xm --d)'"
[ "$(complete_words slimtune a.xm --dry-run --d)" = "" ] || fail "a second --dry-run is offered"
[ "$(complete_words slimtune a.xm --jo)" = "--jobs=" ] || fail "--jobs completes to '$(complete_words slimtune a.xm --jo)'"
echo "check-setup: make demo, the install and make install work"
