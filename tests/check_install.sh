#!/usr/bin/env bash
# Checks what users install: `cmake --install` into a scratch prefix gives
# the six programs, which run and report the project's version, and their
# gzipped manual pages that render without a warning; the library, which
# exports only its interface, and README's C example built against it from
# outside the tree through its CMake package and through pkg-config; the
# Python module, which runs README's Python example. The packages from
# `cmake --workflow --preset package` hold the same files, and lintian
# finds no error or warning in any .deb. Run after that workflow.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "check_install: $*" >&2; exit 1; }
version=$(sed -n 's/^project(archunpack VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
for tool in tundraunpack cobaltunpack holmunpack tundrapack cobaltpack holmpack archunpack; do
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

# The library: its soname, only the interface exported, and README's examples
# built and run from outside the tree.
libdir=$(dirname "$(find "$prefix" -name libarchunpack.so.0 | head -n 1)")
[ -n "$libdir" ] && [ "$libdir" != . ] || fail "no libarchunpack.so.0 under $prefix"
for file in "$libdir/libarchunpack.so" "$libdir/libarchunpack.a" "$libdir/pkgconfig/archunpack.pc" \
            "$libdir/cmake/archunpack/archunpackConfig.cmake" "$prefix/include/archunpack.h" \
            "$prefix/share/man/man3/archunpack.3.gz"; do
  [ -e "$file" ] || fail "no $file"
done
soname=$(readelf -d "$libdir/libarchunpack.so.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libarchunpack.so.0 ] || fail "libarchunpack's soname is '$soname'"
stray=$(nm -D --defined-only "$libdir/libarchunpack.so.0" | awk '$2 != "A" && $3 !~ /^archunpack_/')
[ -z "$stray" ] || fail "libarchunpack exports more than its interface: $stray"
warnings=$(zcat "$prefix/share/man/man3/archunpack.3.gz" | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || fail "archunpack.3: $warnings"
for function in archunpack_open archunpack_status_name archunpack_free; do
  [ "$(readlink "$prefix/share/man/man3/$function.3.gz")" = archunpack.3.gz ] || fail "man $function finds no page"
done
consumer=$prefix/consumer
mkdir -p "$consumer"
cmake -DREADME="$root/README.md" -DLANG=c -DOUT="$consumer/example.c" -P "$root/cmake/readme_example.cmake"
cmake -S "$root/tests/consumer" -B "$consumer/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DEXAMPLE="$consumer/example.c" >/dev/null || fail "the consumer project does not configure"
cmake --build "$consumer/cmake" >/dev/null || fail "the consumer project does not build"
PKG_CONFIG_PATH=$libdir/pkgconfig
export PKG_CONFIG_PATH
cc -std=c99 -Wall -Wextra -Werror -o "$consumer/pkgconfig" "$consumer/example.c" \
   $(pkg-config --cflags --libs archunpack) || fail "README's C example does not build through pkg-config"
# The static library through pkg-config --static, linked by the C driver.
cc -std=c99 -Wall -Wextra -Werror -o "$consumer/pkgconfig_static" "$consumer/example.c" \
   $(pkg-config --cflags archunpack) "$libdir/libarchunpack.a" $(pkg-config --static --libs archunpack | sed 's/-larchunpack //') ||
  fail "README's C example does not link the static library through pkg-config --static"
for program in "$consumer/cmake/consumer" "$consumer/cmake/consumer_static" "$consumer/pkgconfig" \
               "$consumer/pkgconfig_static"; do
  LD_LIBRARY_PATH=$libdir cmake -DREADME="$root/README.md" -DLANG=c -DRUN="$program" \
    -P "$root/cmake/readme_example.cmake" || fail "$program does not print what README shows"
done
LD_LIBRARY_PATH=$libdir ldd "$consumer/pkgconfig" | grep -q "libarchunpack.so.0 => $libdir" || fail "the pkg-config build is not linked to the installed library"
cmake -DREADME="$root/README.md" -DLANG=python -DOUT="$consumer/example.py" -P "$root/cmake/readme_example.cmake"
python_version=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
[ -f "$prefix/lib/python$python_version/site-packages/archunpack/__init__.pyi" ] ||
  fail "the module is not where the prefix's interpreter looks (lib/python$python_version/site-packages)"
PYTHONPATH=$prefix/lib/python$python_version/site-packages cmake -DREADME="$root/README.md" -DLANG=python \
  "-DRUN=/usr/bin/python3;$consumer/example.py" -P "$root/cmake/readme_example.cmake" ||
  fail "the installed Python module does not run README's example"
rm -rf "$consumer"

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
            usr/bin/archunpack usr/share/man/man1/archunpack.1.gz \
            usr/share/doc/archunpack/copyright usr/share/doc/archunpack/changelog.gz; do
  grep -q " \./$file$" <<<"$contents" || fail "$deb lacks $file"
  grep -q "/${file#usr/}$" <<<"$listing" || fail "$tgz lacks $file"
done
for package in libarchunpack0 libarchunpack-dev python3-archunpack; do
  [ -f "$build/packages/${package}_${version}_amd64.deb" ] || fail "no $package package"
done
contents=$(for d in "$build"/packages/lib*.deb "$build"/packages/python3-*.deb; do dpkg-deb --contents "$d"; done)
for file in "${libdir#"$prefix"/}/libarchunpack.so.0" "${libdir#"$prefix"/}/libarchunpack.so" include/archunpack.h \
            "${libdir#"$prefix"/}/pkgconfig/archunpack.pc" share/man/man3/archunpack.3.gz \
            lib/python3/dist-packages/archunpack/__init__.py share/doc/libarchunpack0/copyright; do
  grep -q " \./usr/$file" <<<"$contents" || fail "no package holds usr/$file"
done
lintian --fail-on error,warning "$build"/packages/*.deb 2>/dev/null || fail "lintian reports errors or warnings on the packages"
echo "check_install: installed programs run, manual pages render, the library and the module build and run README's examples, packages hold every file, lintian is clean"
