#!/usr/bin/env bash
# Files written by the page writer against an archival TIFF checker (checkit_tiff, Debian's
# checkit-tiff, baseline profile): the errors a turned file has that its original had not.
#   bash bench/turn-checkit.sh BUILD_DIR PAGE ANGLE FILE...       (PAGE -1: every page)
# Prints each file's errors before and after; exit status 1 when a turned file has a new one.
set -euo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
PAGE="$2" ANGLE="$3"
shift 3
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/checkit.sh"

status=0
for file in "$@"; do
  "$BUILD_DIR/bench/turn" "$file" "$WORK/out.tif" "$PAGE" "$ANGLE" 2> "$WORK/err" || {
    echo "$file: not written: $(tail -n 1 "$WORK/err")"
    continue
  }
  checkit_compare "$file: " "$file" "$WORK/out.tif" || status=1
done
exit $status
