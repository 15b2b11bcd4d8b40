#!/usr/bin/env bash
# Checks the Windows .zip from `cmake --workflow --preset windows`: it holds
# the six programs, README, LICENSE and the manual pages as text, and the
# programs unpacked from it run under Wine and report the project's version.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/windows
fail() { echo "check_windows_zip: $*" >&2; exit 1; }
version=$(sed -n 's/^project(archunpack VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
zip=$build/archunpack-$version-windows.zip
[ -f "$zip" ] || fail "no $zip"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
listing=$(cmake -E tar tf "$zip")
echo "$listing"
top=archunpack-$version-windows
for file in README.md LICENSE; do
  grep -qx "$top/$file" <<<"$listing" || fail "$zip lacks $file"
done
(cd "$scratch" && cmake -E tar xf "$zip")
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
for tool in tundraunpack cobaltunpack holmunpack tundrapack cobaltpack holmpack; do
  for file in $tool.exe $tool.txt; do
    grep -qx "$top/$file" <<<"$listing" || fail "$zip lacks $file"
  done
  out=$(wine "$scratch/$top/$tool.exe" --version | tr -d '\r')
  [ "$(tail -n 1 <<<"$out")" = "$tool $version" ] || fail "$tool.exe --version: $out"
  grep -q "^NAME" "$scratch/$top/$tool.txt" || fail "$tool.txt is no rendered manual page"
done
echo "check_windows_zip: the .zip holds every file and its programs run"
