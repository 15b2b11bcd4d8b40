#!/usr/bin/env bash
# Checks what users install: `cmake --install` into a scratch prefix gives
# three programs that run and three manual pages that render without a
# warning, and the packages from `cmake --workflow --preset package` hold
# the same files. Run after that workflow.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "check_install: $*" >&2; exit 1; }
for tool in tundraunpack cobaltunpack holmunpack; do
  [ -x "$prefix/bin/$tool" ] || fail "no $prefix/bin/$tool"
  page=$prefix/share/man/man1/$tool.1
  [ -f "$page" ] || fail "no manual page $page"
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "$page: $warnings"
  MANWIDTH=80 man -l "$page" | grep -q "^NAME" || fail "man -l $page shows no NAME section"
done

status=0
out=$(cd "$prefix" && bin/tundraunpack) || status=$?
[ "$status" -eq 255 ] && [[ "$out" == *"usage: tundraunpack <filename>" ]] || fail "installed tundraunpack: $status $out"
status=0
out=$(cd "$prefix" && bin/cobaltunpack) || status=$?
[ "$status" -eq 255 ] && [[ "$out" == *"usage: cobaltunpack <filename>" ]] || fail "installed cobaltunpack: $status $out"
status=0
out=$(cd "$prefix" && bin/holmunpack) || status=$?
[ "$status" -eq 0 ] && [ "$out" = "holmunpack.exe [infile]" ] || fail "installed holmunpack: $status $out"

deb=$(ls "$build"/packages/archunpack_*_amd64.deb)
tgz=$(ls "$build"/packages/archunpack-*-Linux.tar.gz)
info=$(dpkg-deb --info "$deb")
contents=$(dpkg-deb --contents "$deb")
listing=$(tar -tzf "$tgz")
grep -q "Package: archunpack" <<<"$info" || fail "$deb: no package name"
grep -q "Depends: libc6, libstdc++6, libgcc-s1" <<<"$info" || fail "$deb: unexpected dependencies"
for file in usr/bin/tundraunpack usr/bin/cobaltunpack usr/bin/holmunpack usr/share/man/man1/tundraunpack.1 \
            usr/share/man/man1/cobaltunpack.1 usr/share/man/man1/holmunpack.1; do
  grep -q " \./$file$" <<<"$contents" || fail "$deb lacks $file"
  grep -q "/${file#usr/}$" <<<"$listing" || fail "$tgz lacks $file"
done
echo "check_install: installed programs run, manual pages render, packages hold every file"
