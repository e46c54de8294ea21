#!/usr/bin/env bash
# Pages saved through File > Save Pages (bench/save_pages, the real window offscreen): their
# compressed data against the source's byte for byte, and an archival TIFF checker's errors
# (checkit_tiff, Debian's checkit-tiff, baseline profile) in the new file that the source
# had not.
#   bash bench/save-pages.sh BUILD_DIR PAGES FILE...     PAGES as typed ("1-3,7"), "all" for every page
# Exit status 1 when a saved page differs from its source or the new file has a new error.
set -euo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
PAGES="$2"
shift 2
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/checkit.sh"

status=0 files=0 identical=0 checked=0
for file in "$@"; do
  files=$((files + 1))
  args=("$file" "$WORK/out.tif")
  [ "$PAGES" = all ] || args+=("$PAGES")
  if ! "$BUILD_DIR/bench/save_pages" "${args[@]}" > "$WORK/log" 2>&1; then
    if grep -q '^page .*DIFFERS\|DIFFERENCES' "$WORK/log"; then
      echo "$file: saved pages differ from the source"
      grep 'DIFFERS\|DIFFERENCES' "$WORK/log" | sed 's/^/   /'
      status=1
    else
      echo "$file: not saved: $(tail -n 1 "$WORK/log")"
    fi
    continue
  fi
  identical=$((identical + 1))
  tail -n 1 "$WORK/log"
  command -v checkit_tiff > /dev/null || continue
  checked=$((checked + 1))
  checkit_compare "   checkit_tiff: " "$file" "$WORK/out.tif" || status=1
done
echo "$files files: $identical saved with every compressed chunk identical, $checked checked with checkit_tiff"
exit $status
