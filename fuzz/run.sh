#!/usr/bin/env bash
# Runs each fuzz target of a libFuzzer build (NORVALE_FUZZ) for a while:
#   bash fuzz/run.sh BUILD_DIR SECONDS [TARGET...]        (targets: reader writer engine)
# Seeds are the checked-in inputs and, when it is there, every file of ../shared/corpus
# small enough to mutate. New inputs are kept in BUILD_DIR/fuzz/corpus/TARGET, findings
# in BUILD_DIR/fuzz/findings/TARGET. A crash or a broken check (a sanitizer report, an
# abort) fails the run at once. Inputs that run out of memory or time are kept and listed
# but fail the run only with FUZZ_STRICT=1, until the reader and the writer keep hostile
# files within their budgets.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$(cd "$1" && pwd)"
SECONDS_EACH="$2"
shift 2
if [ $# -gt 0 ]; then TARGETS=("$@"); else TARGETS=(reader writer engine); fi

WORK="$BUILD_DIR/fuzz"
SEEDS="$WORK/seeds"
rm -rf "$SEEDS"
mkdir -p "$SEEDS"
cp "$ROOT"/fuzz/inputs/tiff/* "$SEEDS"/
CORPUS="$ROOT/../shared/corpus"
if [ -d "$CORPUS" ]; then
  (cd "$CORPUS" && find good bad -type f -size -64k -print0) |
    while IFS= read -r -d '' file; do cp "$CORPUS/$file" "$SEEDS/${file//\//_}"; done
fi

status=0
for target in "${TARGETS[@]}"; do
  seeds="$SEEDS"
  [ "$target" = engine ] && seeds="$ROOT/fuzz/inputs/engine"
  corpus="$WORK/corpus/$target"
  findings="$WORK/findings/$target"
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings" "$WORK/logs/$target"
  echo "-- $target: $SECONDS_EACH s"
  # Fork mode lets a run go on past an input that runs out of memory or time.
  (cd "$WORK/logs/$target" &&
    "$BUILD_DIR/fuzz/${target}_fuzzer" "$corpus" "$seeds" -fork=1 -ignore_ooms=1 -ignore_timeouts=1 \
      -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2560 -max_len=65536 \
      -artifact_prefix="$findings/" -print_final_stats=1 2>&1 | tail -n 25) || status=1
  kept=$(find "$findings" -type f | wc -l)
  if [ "$kept" -gt 0 ]; then
    echo "   findings in $findings:"
    find "$findings" -type f -printf '   %f\n'
    if find "$findings" -type f -name 'crash-*' | grep -q . || [ "${FUZZ_STRICT:-0}" = 1 ]; then status=1; fi
  fi
done
exit $status
