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
PROFILE="${CHECKIT_PROFILE:-/usr/share/checkit_tiff/example_configs/cit_tiff6_baseline_SLUB.cfg}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# The errors by tag and rule, without the values found (offsets differ between any two files).
errors() {
  checkit_tiff -q "$PROFILE" "$1" 2>&1 | grep -a '^(EE)' | grep -av '^(EE)Found\|^(EE)No, ' |
    sed -E 's/; found: .*//; s/ \(lineno: [0-9]+\)//' | sort -u || true
}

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
  errors "$file" > "$WORK/before"
  errors "$WORK/out.tif" > "$WORK/after"
  added="$(comm -13 "$WORK/before" "$WORK/after")"
  echo "   checkit_tiff: $(wc -l < "$WORK/before") errors before, $(wc -l < "$WORK/after") after"
  if [ -n "$added" ]; then
    echo "$added" | sed 's/^/   new: /'
    status=1
  fi
  comm -23 "$WORK/before" "$WORK/after" | sed 's/^/   gone: /'
done
echo "$files files: $identical saved with every compressed chunk identical, $checked checked with checkit_tiff"
exit $status
