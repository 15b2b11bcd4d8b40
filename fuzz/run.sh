#!/usr/bin/env bash
# Runs one fuzz target for a while: fuzz/run.sh <target> [seconds] [extra libFuzzer flags...]
# Targets: the names in fuzz/targets.txt.
# The corpus grows in build/fuzz/corpus/<target>/ (seeded from our builders);
# a crash reproducer lands in build/fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: fuzz/run.sh <target> [seconds]}
seconds=${2:-60}
shift $(( $# < 2 ? $# : 2 ))
build=$PWD/build/fuzz
[ -x "$build/fuzz/fuzz_$target" ] || { echo "build the fuzzers first: cmake --workflow --preset fuzz" >&2; exit 2; }
corpus=$build/corpus/$target
artifacts=$build/artifacts/$target
mkdir -p "$corpus" "$artifacts"
[ -d "$build/seeds/$target" ] || cmake --build "$build" --target fuzz_seeds
dict=()
case $target in
  holm_*) dict=(-dict=$PWD/fuzz/holm.dict) ;;
  tundra_*|cobalt_*) dict=(-dict=$PWD/fuzz/song.dict) ;;
esac
# The walks reach far only in archives of some KiB, as the seeds are; the
# encoder's search costs by the byte and a name is short, so theirs stay so.
max_len=131072
case $target in
  encode) max_len=4096 ;;
  tundra_names) max_len=64 ;;
esac
exec "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=$max_len -timeout=10 -rss_limit_mb=4096 \
  -print_final_stats=1 "${dict[@]}" -artifact_prefix="$artifacts/" "$@" "$corpus" "$build/seeds/$target"
