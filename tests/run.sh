#!/usr/bin/env bash
# README's test line: builds everything and runs the whole suite, the Python
# module's included (cmake --workflow --preset test), after installing from
# Debian's packages whatever of it this machine lacks. As root (CI, a
# container) it installs them; as another user it stops at once with the one
# line to run. .ci/run calls it too.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
have_cmake_325() {
  command -v cmake >/dev/null || return 1
  local v
  v=$(cmake --version | head -n1 | awk '{print $3}')
  [ "$(printf '%s\n3.25\n' "$v" | sort -V | head -n1)" = "3.25" ]
}
have_cmake_325 || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
command -v g++ >/dev/null || missing+=(g++)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
# The Python module: Debian's pybind11 for the system's Python 3, and pytest.
[ -f /usr/include/pybind11/pybind11.h ] || missing+=(pybind11-dev)
/usr/bin/python3 -c 'import pybind11' 2>/dev/null || missing+=(python3-pybind11)
/usr/bin/python3 -c 'import pytest' 2>/dev/null || missing+=(python3-pytest)
ls /usr/include/python3*/Python.h >/dev/null 2>&1 || missing+=(python3-dev)
command -v groff >/dev/null || missing+=(groff-base)
# archunpack mount and its tests (which are skipped where /dev/fuse can't be used).
[ -f /usr/include/fuse3/fuse.h ] || missing+=(libfuse3-dev)
command -v fusermount3 >/dev/null || missing+=(fuse3)

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "tests/run.sh: the suite needs Debian's ${missing[*]}; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "tests/run.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

exec cmake --workflow --preset test
