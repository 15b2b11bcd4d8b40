#!/usr/bin/env bash
# Checks what users install: `cmake --install` into a scratch prefix gives
# the six programs, which run and report the project's version, and their
# gzipped manual pages that render without a warning; the packages from
# `cmake --workflow --preset package` hold the same files, and lintian
# finds no error or warning in the .deb. Run after that workflow.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "check_install: $*" >&2; exit 1; }
version=$(sed -n 's/^project(archunpack VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
for tool in tundraunpack cobaltunpack holmunpack tundrapack cobaltpack holmpack; do
  [ -x "$prefix/bin/$tool" ] || fail "no $prefix/bin/$tool"
  page=$prefix/share/man/man1/$tool.1.gz
  [ -f "$page" ] || fail "no gzipped manual page $page"
  warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$page: $warnings"
  MANWIDTH=80 man -l "$page" | grep -q "^NAME" || fail "man -l $page shows no NAME section"
  MANWIDTH=80 man -l "$page" | tail -n 1 | grep -q "archunpack $version" || fail "$page: footer lacks the version"
  out=$("$prefix/bin/$tool" --version) || fail "installed $tool --version failed"
  [ "$(tail -n 1 <<<"$out")" = "$tool $version" ] || fail "installed $tool --version: $out"
done
for doc in copyright changelog.gz; do
  [ -f "$prefix/share/doc/archunpack/$doc" ] || fail "no share/doc/archunpack/$doc"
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
grep -q "Version: $version$" <<<"$info" || fail "$deb: not version $version"
grep -Eq "Depends: .*libc6 \(>= [0-9.]+\)" <<<"$info" || fail "$deb: dependencies without versions"
for file in usr/bin/tundraunpack usr/bin/cobaltunpack usr/bin/holmunpack usr/share/man/man1/tundraunpack.1.gz \
            usr/share/man/man1/cobaltunpack.1.gz usr/share/man/man1/holmunpack.1.gz \
            usr/bin/tundrapack usr/bin/cobaltpack usr/bin/holmpack usr/share/man/man1/tundrapack.1.gz \
            usr/share/man/man1/cobaltpack.1.gz usr/share/man/man1/holmpack.1.gz \
            usr/share/doc/archunpack/copyright usr/share/doc/archunpack/changelog.gz; do
  grep -q " \./$file$" <<<"$contents" || fail "$deb lacks $file"
  grep -q "/${file#usr/}$" <<<"$listing" || fail "$tgz lacks $file"
done
lintian --fail-on error,warning "$deb" 2>/dev/null || fail "lintian reports errors or warnings on $deb"
echo "check_install: installed programs run, manual pages render, packages hold every file, lintian is clean"
