#!/usr/bin/env bash
# The write-back of a 10,000-page file (100 x 80 RGB pages, LZW and uncompressed) timed in one
# run against tiffcp copying the same file: the last page turned, and every page turned.
#   bash bench/many-pages.sh BUILD_DIR [PAGES]       (tiffcp from the libtiff-tools package)
set -euo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
PAGES="${2:-10000}"
BENCH="$BUILD_DIR/bench/many_pages"
command -v tiffcp > /dev/null || { echo "tiffcp is missing: apt-get install libtiff-tools" >&2; exit 1; }
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

seconds() {  # the wall time of a command, in seconds; its output is dropped
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

for kind in lzw none; do
  file="$WORK/$kind.tif"
  "$BENCH" make "$file" "$PAGES" "$kind"
  copy=$(seconds tiffcp "$file" "$WORK/copy.tif")
  one=$("$BENCH" write "$file" "$WORK/one.tif" last)
  all=$("$BENCH" write "$file" "$WORK/all.tif" all)
  printf '%-5s %d pages, %6.1f MiB: tiffcp %6.2f s; last page turned %6.2f s (%.2f x); every page turned %6.2f s (%.2f x)\n' \
    "$kind" "$PAGES" "$(echo "$(stat -c %s "$file") / 1048576" | bc -l)" "$copy" \
    "$one" "$(echo "$one / $copy" | bc -l)" "$all" "$(echo "$all / $copy" | bc -l)"
done
