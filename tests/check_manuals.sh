#!/usr/bin/env bash
# The manual pages say what the programs say: each renders without a warning
# of groff's (a character it can't show is a message lost), and the messages
# each program prints stand in its page as the program prints them. Run by
# CTest with the built programs: check_manuals.sh <holmunpack> <tundraunpack> <cobaltunpack> <holmpack> <man dir>
set -euo pipefail
holmunpack=$1 tundraunpack=$2 cobaltunpack=$3 holmpack=$4 man=$5
fail() { echo "check_manuals: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
render() {
  local warnings
  warnings=$(groff -man -Tutf8 -ww -P-cbou "$1" 2>&1 >"$scratch/page.txt") || fail "$1: groff failed"
  [ -z "$warnings" ] || fail "$1: groff said: $warnings"
  # One line, whatever the page's filling broke where.
  tr -s ' \n' '  ' <"$scratch/page.txt"
}
for page in "$man"/*.1 "$man"/*.3; do render "$page" >/dev/null; done

# holmunpack's messages are Shift-JIS bytes: what they read as, in its page.
cd "$scratch"
printf 'a chunk' >one
"$holmpack" good.arc one
head -c 6 good.arc >cut.arc
said() { { "$holmunpack" "$@" 2>/dev/null || true; } | iconv -f SHIFT_JIS -t UTF-8 | head -n 1; }
holm_page=$(render "$man/holmunpack.1")
missing=$(said nosuch.arc)
damaged=$(said cut.arc)
[ -n "$missing" ] && [ -n "$damaged" ] || fail "holmunpack said nothing to look up"
for line in "${missing#nosuch.arc }" "$damaged"; do
  grep -qF -- "$line" <<<"$holm_page" || fail "holmunpack.1 lacks its message: $line"
done

# The song tools' messages, less the names they give.
for tool in "$tundraunpack" "$cobaltunpack"; do
  page=$(render "$man/$(basename "$tool").1")
  missing=$({ "$tool" nosuch.arc 2>/dev/null || true; } | tail -n 1)
  damaged=$({ "$tool" cut.arc 2>/dev/null || true; } | tail -n 1)
  for line in "${missing% nosuch.arc}" "$damaged"; do
    grep -qF -- "$line" <<<"$page" || fail "$(basename "$tool").1 lacks its message: $line"
  done
done
echo "check_manuals: every page renders whole and holds its program's messages"
