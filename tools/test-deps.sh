#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when some are missing and we
# may (root). Otherwise it says what is missing and carries on: tests that need a missing
# package skip themselves.
set -u
packages=(build-essential debhelper dpkg-dev lintian cmake ninja-build g++ pkg-config libgtest-dev libopenmpt-dev libxmp-dev tmux clang libclang-rt-dev clang-format clang-tidy e2fsprogs python3 make)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "Missing packages (install them as root for the full test run): ${missing[*]}" >&2
fi
