#!/usr/bin/env bash
# Files written by the page writer against an archival TIFF checker (checkit_tiff, Debian's
# checkit-tiff, baseline profile): the errors a turned file has that its original had not.
#   bash bench/turn-checkit.sh BUILD_DIR PAGE ANGLE FILE...       (PAGE -1: every page)
# Prints each file's errors before and after; exit status 1 when a turned file has a new one.
set -euo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
PAGE="$2" ANGLE="$3"
shift 3
PROFILE="${CHECKIT_PROFILE:-/usr/share/checkit_tiff/example_configs/cit_tiff6_baseline_SLUB.cfg}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# The errors by tag and rule, without the values found: a turn swaps the resolutions, and
# offsets differ between any two files.
errors() {
  checkit_tiff -q "$PROFILE" "$1" 2>&1 | grep -a '^(EE)' | grep -av '^(EE)Found\|^(EE)No, ' |
    sed -E 's/; found: .*//; s/ \(lineno: [0-9]+\)//' | sort -u || true
}

status=0
for file in "$@"; do
  "$BUILD_DIR/bench/turn" "$file" "$WORK/out.tif" "$PAGE" "$ANGLE" 2> "$WORK/err" || {
    echo "$file: not written: $(tail -n 1 "$WORK/err")"
    continue
  }
  errors "$file" > "$WORK/before"
  errors "$WORK/out.tif" > "$WORK/after"
  added="$(comm -13 "$WORK/before" "$WORK/after")"
  echo "$file: $(wc -l < "$WORK/before") errors before, $(wc -l < "$WORK/after") after"
  if [ -n "$added" ]; then
    echo "$added" | sed 's/^/   new: /'
    status=1
  fi
  comm -23 "$WORK/before" "$WORK/after" | sed 's/^/   gone: /'
done
exit $status
