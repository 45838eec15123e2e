#!/usr/bin/env bash
# The Debian package as `dpkg-buildpackage -us -uc -b` makes it from a fresh copy of the
# project (by an unprivileged user when we are root), what it holds, and lintian's verdict.
# Usage: check-package.sh SOURCE_DIR VERSION (the version CMakeLists.txt has)
# Without the packaging tools it says so and exits with 77, which ctest counts as a skip.
set -eu
source_dir=$(cd "$1" && pwd)
version=$2
shown=$(echo "$version" | cut -d. -f1,2)
fail() { echo "check-package: $*" >&2; exit 1; }
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" >/dev/null || { echo "check-package: no $tool (apt-get install debhelper dpkg-dev lintian)"; exit 77; }
done

# The package as it is built by default: checked, the user's choices and any make around us aside.
unset DEB_BUILD_OPTIONS DEB_BUILD_PROFILES MAKEFLAGS MFLAGS MAKELEVEL

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The files a clone would have, as they stand in the working tree, and nothing built; the
# package files land beside the copy, in $work.
mkdir "$work/slimtune"
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/slimtune")
else
  tar -C "$source_dir" --exclude='./build*' -cf - . | tar -C "$work/slimtune" -xf -
fi

as_builder=()
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null; then
  chown -R nobody "$work"
  as_builder=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups env HOME="$work")
  # A TMPDIR inside a folder closed to others leaves the build to root.
  "${as_builder[@]}" test -w "$work/slimtune" || as_builder=()
fi
(cd "$work/slimtune" && "${as_builder[@]}" dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "dpkg-buildpackage failed"; }
grep -q '^debian/smoke-test ' "$work/build.log" || fail "the package build did not check the program"

deb=$(ls "$work"/slimtune_*.deb)
[ "$(dpkg-deb --field "$deb" Package)" = slimtune ] || fail "the package is not named slimtune"
deb_version=$(dpkg-deb --field "$deb" Version)
[ "${deb_version%-*}" = "$version" ] || fail "the package has version $deb_version, CMakeLists.txt $version"
dpkg-deb --info "$deb" | grep -qx " Version: $deb_version" || fail "dpkg-deb --info does not name version $deb_version"

dpkg-deb --contents "$deb" | awk '{print $6}' >"$work/contents"
for file in ./usr/bin/slimtune ./usr/share/man/man1/slimtune.1.gz ./usr/share/doc/slimtune/SLIMTUNE.TXT \
  ./usr/share/bash-completion/completions/slimtune; do
  grep -qxF "$file" "$work/contents" || { cat "$work/contents"; fail "the package holds no $file"; }
done

# What it installs, run from where it was unpacked.
dpkg-deb --extract "$deb" "$work/root"
[ "$("$work/root/usr/bin/slimtune" --version)" = "SLIMTUNE $shown" ] || fail "the packaged program is not version $shown"
zcat "$work/root/usr/share/man/man1/slimtune.1.gz" >"$work/slimtune.1"
head -n 1 "$work/slimtune.1" | grep -qF "\"slimtune $shown\"" || fail "the man page is not of version $shown"
# Every file the man page names under /usr/share/doc is there under that name.
grep -o '/usr/share/doc/[^ ]*' "$work/slimtune.1" | sort -u >"$work/named"
[ -s "$work/named" ] || fail "the man page names no documentation"
while read -r named; do
  [ -s "$work/root$named" ] || fail "the man page names $named, which the package does not hold"
done <"$work/named"

lintian --fail-on error --tag-display-limit 0 "$work"/slimtune_*.changes >"$work/lintian.out" 2>&1 ||
  { cat "$work/lintian.out"; fail "lintian found errors"; }
grep -v '^running with root privileges' "$work/lintian.out" || true

# A changelog that names another version than CMakeLists.txt stops the package build.
sed -i "1s/(\([^)]*\))/(9.9.9)/" "$work/slimtune/debian/changelog"
if (cd "$work/slimtune" && "${as_builder[@]}" sh -c 'debian/rules clean && debian/rules build') >"$work/mismatch.log" 2>&1; then
  fail "a package build of a changelog of 9.9.9 went on with CMakeLists.txt's $version"
fi
grep -q "9.9.9, but CMakeLists.txt has $version" "$work/mismatch.log" || { cat "$work/mismatch.log"; fail "no message for the versions that differ"; }
echo "check-package: $(basename "$deb") builds, holds the program, its man page, SLIMTUNE.TXT and the completion, and passes lintian"
