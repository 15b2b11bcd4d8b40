#!/usr/bin/env bash
# Runs the Linux programs and the Windows ones (under Wine) on the same
# archives, the demo ones and the damaged ones from make_seeds, each in a
# fresh folder, and requires the same stdout (CR LF read as LF), the same
# exit status and the same files, byte for byte.
# Usage: windows_matches_linux.sh <linux build dir> <windows build dir>
set -euo pipefail
linux=$1
windows=$2
for tool in tundraunpack cobaltunpack holmunpack; do
  [ -x "$linux/$tool/$tool" ] || { echo "no Linux build at $linux (run: cmake --workflow --preset test)"; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$linux/demo/make_demo" "$scratch"
"$linux/tests/support/make_seeds" "$scratch/seeds"

# A folder with no seeds gives no cases, not a case named by the pattern;
# and too few cases in all is a failure, not a pass.
shopt -s nullglob
cases=("tundraunpack $scratch/demo.tundra" "cobaltunpack $scratch/demo.cobalt" "holmunpack $scratch/demo.holm")
for f in "$scratch"/seeds/tundra_main/*; do cases+=("tundraunpack $f" "tundraunpack $f raw"); done
for f in "$scratch"/seeds/cobalt_main/*; do cases+=("cobaltunpack $f"); done
for f in "$scratch"/seeds/holm_main/*; do cases+=("holmunpack $f"); done
minimum=20
if [ ${#cases[@]} -lt $minimum ]; then
  echo "only ${#cases[@]} cases, fewer than $minimum: make_seeds wrote too few seeds"
  exit 1
fi

failed=0
i=0
for c in "${cases[@]}"; do
  read -r tool archive extra <<<"$c"
  i=$((i + 1))
  mkdir -p "$scratch/run$i/linux" "$scratch/run$i/windows"
  status=0
  (cd "$scratch/run$i/linux" && "$linux/$tool/$tool" "$archive" $extra >../linux.out 2>&1) || status=$?
  echo "$status" >"$scratch/run$i/linux.status"
  status=0
  (cd "$scratch/run$i/windows" && wine "$windows/$tool/$tool.exe" "$archive" $extra >../windows.raw 2>&1) || status=$?
  echo "$status" >"$scratch/run$i/windows.status"
  sed 's/\r$//' "$scratch/run$i/windows.raw" >"$scratch/run$i/windows.out"
  if ! cmp -s "$scratch/run$i/linux.out" "$scratch/run$i/windows.out" ||
     ! cmp -s "$scratch/run$i/linux.status" "$scratch/run$i/windows.status" ||
     ! diff -r "$scratch/run$i/linux" "$scratch/run$i/windows" >/dev/null; then
    echo "differs: $c"
    diff "$scratch/run$i/linux.out" "$scratch/run$i/windows.out" || true
    diff "$scratch/run$i/linux.status" "$scratch/run$i/windows.status" || true
    diff -r "$scratch/run$i/linux" "$scratch/run$i/windows" || true
    failed=1
  fi
done
echo "$i runs compared"
exit $failed
