#!/usr/bin/env bash
# Checks the Windows .zip from `cmake --workflow --preset windows`: it holds
# the seven programs, a user's README.txt and LICENSE.txt as plain ASCII
# text and the manual pages as UTF-8 text (holmunpack's Japanese messages
# kept), every text file with CR LF line ends, and the programs unpacked
# from it run under Wine and report the project's version.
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
for file in README.txt LICENSE.txt; do
  grep -qx "$top/$file" <<<"$listing" || fail "$zip lacks $file"
done
(cd "$scratch" && cmake -E tar xf "$zip")
# Plain ASCII, every line ended by CR LF, none by LF alone.
windows_text() {
  ! LC_ALL=C grep -q '[^[:print:][:space:]]' "$1" || fail "$1 is not plain ASCII"
  ! LC_ALL=C grep -q $'[^\r]$' "$1" && ! grep -q '^$' "$1" || fail "$1 has a line without CR LF"
  [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$1 does not end with CR LF"
}
# A manual: UTF-8 with a byte-order mark (holmunpack's messages are
# Japanese), every line ended by CR LF.
windows_manual() {
  [ "$(head -c 3 "$1" | od -An -tx1 | tr -d ' \n')" = "efbbbf" ] || fail "$1 has no UTF-8 byte-order mark"
  iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1 || fail "$1 is not UTF-8"
  ! LC_ALL=C grep -q $'[^\r]$' "$1" && ! grep -q '^$' "$1" || fail "$1 has a line without CR LF"
  [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$1 does not end with CR LF"
}
windows_text "$scratch/$top/README.txt"
windows_text "$scratch/$top/LICENSE.txt"
[ "$(head -n 1 "$scratch/$top/README.txt" | tr -d '\r')" = "archunpack $version for Windows" ] ||
  fail "README.txt's first line: $(head -n 1 "$scratch/$top/README.txt")"
grep -q 'chcp 932' "$scratch/$top/README.txt" || fail "README.txt says nothing of chcp 932"
grep -q -- '--update' "$scratch/$top/README.txt" || fail "README.txt says nothing of the way back"
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
for tool in tundraunpack cobaltunpack holmunpack tundrapack cobaltpack holmpack archunpack; do
  for file in $tool.exe $tool.txt; do
    grep -qx "$top/$file" <<<"$listing" || fail "$zip lacks $file"
  done
  out=$(wine "$scratch/$top/$tool.exe" --version | tr -d '\r')
  [ "$(tail -n 1 <<<"$out")" = "$tool $version" ] || fail "$tool.exe --version: $out"
  grep -q "NAME" "$scratch/$top/$tool.txt" || fail "$tool.txt is no rendered manual page"
  windows_manual "$scratch/$top/$tool.txt"
  # Written for Windows: no shell prompt, no POSIX-only file or signal, no Linux tool.
  if found=$(grep -n -E '^ *\$ |User Commands|FIFO|/dev/|SIGHUP|SIGPIPE|SIGXFSZ|SIGTERM|iconv|symbolic link|sed -i|\broot\b|Linux' \
    "$scratch/$top/$tool.txt"); then
    fail "$tool.txt names what Windows has not: $found"
  fi
  # Stripped: the debug sections stay in the build tree.
  if x86_64-w64-mingw32-objdump -h "$scratch/$top/$tool.exe" | grep -q '\.debug'; then
    fail "$tool.exe carries debug sections"
  fi
done
# The library for programs of their own: the DLL exports its interface alone
# and needs no runtime beside it; the import library and the header come with it.
for file in libarchunpack.dll libarchunpack.dll.a archunpack.h archunpack.txt; do
  grep -qx "$top/library/$file" <<<"$listing" || fail "$zip lacks library/$file"
done
windows_manual "$scratch/$top/library/archunpack.txt"
# holmunpack's messages, as the program prints them, can be looked up in its manual.
(cd "$scratch" && wine "$scratch/$top/holmunpack.exe" nosuch.arc 2>/dev/null || true) | tr -d '\r' |
  iconv -f SHIFT_JIS -t UTF-8 | head -n 1 >"$scratch/said.txt"
said=$(sed 's/^nosuch.arc //' "$scratch/said.txt")
[ -n "$said" ] || fail "holmunpack.exe said nothing to look up"
tr -d '\r' <"$scratch/$top/holmunpack.txt" | tr -s ' \n' '  ' | grep -qF -- "$said" ||
  fail "holmunpack.txt lacks the program's message: $said"
dll=$scratch/$top/library/libarchunpack.dll
exports=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\]/ {print $NF}' | grep -v Table)
[ -n "$exports" ] || fail "libarchunpack.dll exports nothing"
if stray=$(grep -v '^archunpack_' <<<"$exports"); then fail "libarchunpack.dll exports $stray"; fi
imports=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
[ "$imports" = "kernel32.dll msvcrt.dll " ] || fail "libarchunpack.dll needs $imports"
if x86_64-w64-mingw32-objdump -h "$dll" | grep -q '\.debug'; then fail "libarchunpack.dll carries debug sections"; fi
echo "check_windows_zip: the .zip holds every file, its programs run, the library exports its interface alone"
