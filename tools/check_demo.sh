#!/usr/bin/env bash
# Runs the demo as a newcomer would, from a copy of this tree that lies below /tmp in a folder
# with a blank in its name, started from another working folder, with python3 as this machine
# resolves it. Passes when the headless walk-through ends with its summary and every
# screenshot it names exists. Needs root (or password-less sudo), like the headless demo.
#
#   bash tools/check_demo.sh
#
# The copy holds the files git knows of (tracked and not ignored), as they are now; it builds
# its own installer (about a minute) and is removed at the end.
set -euo pipefail

SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
parent=$(mktemp -d /tmp/demo-check.XXXXXX)
trap 'rm -rf "$parent"' EXIT
clone="$parent/a clone"
mkdir "$clone"
git -C "$SRC" ls-files -z --cached --others --exclude-standard \
  | (cd "$SRC" && while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done | tar --null -T - -cf -) \
  | tar -xf - -C "$clone"

log=$parent/demo.log
status=0
(cd / && DEMO_MODE=headless bash "$clone/tools/demo.sh") 2>&1 | tee "$log" || status=$?
fail() { echo "check_demo: $*" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "the demo ended with status $status"
grep -q '^==> Summary$' "$log" || fail "the demo printed no summary"
for pattern in 'Installed (' 'Commands run as administrator: [1-9]' 'Screenshots of every page: '; do
  grep -q "$pattern" "$log" || fail "the summary lacks '$pattern'"
done
shots="$clone/build/demo/screenshots"
names=$(sed -n '/^    Screenshots of every page: /{n;p}' "$log")
[ -n "$names" ] || fail "the summary names no screenshots"
for name in $names; do
  [ -s "$shots/$name" ] || fail "the summary names $name, which is not in $shots"
done
echo "check_demo: the demo ran from '$clone' and ended with its summary ($(echo $names | wc -w) screenshots)"
