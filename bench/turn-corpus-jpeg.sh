#!/usr/bin/env bash
# The corpus' JPEG pages turned by the page writer at each angle and judged by turn_check:
# how many turn without loss in the coefficients, and the worst PSNR and size ratio of the rest.
#   bash bench/turn-corpus-jpeg.sh BUILD_DIR [CORPUS]     (CORPUS: ../shared/corpus)
set -euo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
CORPUS="$(cd "${2:-$(dirname "${BASH_SOURCE[0]}")/../../shared/corpus}" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# Files the corpus holds as good, of new-style JPEG (column 9 of the manifest), one a line.
mapfile -t files < <(awk -F'\t' 'NR > 1 && $9 == "JPEG" && $15 == "ok" { print $1 }' "$CORPUS/manifest.tsv")
for angle in 90 180 270; do
  : > "$WORK/lines"
  refused=0
  for file in "${files[@]}"; do
    if ! "$BUILD_DIR/bench/turn" "$CORPUS/$file" "$WORK/out.tif" -1 "$angle" 2> "$WORK/err"; then
      refused=$((refused + 1))
      echo "   refused: $file: $(tail -n 1 "$WORK/err")"
      continue
    fi
    "$BUILD_DIR/bench/turn_check" "$CORPUS/$file" "$WORK/out.tif" "$angle" | sed "s|^|$file |" >> "$WORK/lines" || true
  done
  echo "-- $angle degrees: ${#files[@]} files, $refused refused"
  awk '
    / coefficients lossless/ { lossless++; next }
    /not whole blocks/ {
      other++
      psnr = $0; sub(/.*PSNR /, "", psnr); sub(/ dB.*/, "", psnr)
      ratio = $0; sub(/.*bytes /, "", ratio); sub(/ x.*/, "", ratio)
      if (worstPsnr == "" || psnr + 0 < worstPsnr + 0) { worstPsnr = psnr; worstPsnrAt = $1 }
      if (ratio + 0 > worstRatio + 0) { worstRatio = ratio; worstRatioAt = $1 }
      next
    }
    { unread++; print "   not judged: " $0 }
    END {
      printf "   pages lossless in the coefficients: %d; others: %d", lossless, other
      if (other) printf " (worst PSNR %s dB, %s; largest size %s x, %s)", worstPsnr, worstPsnrAt, worstRatio, worstRatioAt
      printf "; not judged: %d\n", unread
    }' "$WORK/lines"
done
