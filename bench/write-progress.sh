#!/usr/bin/env bash
# Saving the turn of the last page of a 10,000-page file (100 x 80 RGB pages, LZW) in the real
# window under a private X server: the progress bar's first frame after the command, the picture
# drawn meanwhile, and a screenshot of the window with the bar.
#   bash bench/write-progress.sh BUILD_DIR [PAGES] [SCREENSHOT.png]     (xvfb-run from xvfb)
set -euo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
PAGES="${2:-10000}"
SHOT="${3:-}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
"$BUILD_DIR/bench/many_pages" make "$WORK/pages.tif" "$PAGES" lzw
for run in 1 2 3; do
  cp "$WORK/pages.tif" "$WORK/run.tif"
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
    "$BUILD_DIR/bench/write_progress" "$WORK/run.tif" ${SHOT:+"$SHOT"}
done
