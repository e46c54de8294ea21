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

# Fork mode lets a run go on past an input that runs out of memory or time. The targets
# run side by side: the stage takes the time of one.
fuzz() {
  local target="$1" seeds="$SEEDS"
  [ "$target" = engine ] && seeds="$ROOT/fuzz/inputs/engine"
  local corpus="$WORK/corpus/$target" findings="$WORK/findings/$target" logs="$WORK/logs/$target"
  rm -rf "$findings" "$logs"
  mkdir -p "$corpus" "$findings" "$logs"
  cd "$logs"
  "$BUILD_DIR/fuzz/${target}_fuzzer" "$corpus" "$seeds" -fork=1 -ignore_ooms=1 -ignore_timeouts=1 \
    -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$findings/" -print_final_stats=1 > "$logs/output.txt" 2>&1
}

pids=()
for target in "${TARGETS[@]}"; do
  fuzz "$target" &
  pids+=($!)
done
status=0
for i in "${!TARGETS[@]}"; do
  target="${TARGETS[$i]}"
  wait "${pids[$i]}" || status=1
  echo "-- $target ($SECONDS_EACH s)"
  grep -v -e NEW_FUNC -e '^INFO: ' "$WORK/logs/$target/output.txt" | tail -n 12
  findings="$WORK/findings/$target"
  if find "$findings" -type f | grep -q .; then
    echo "   findings in $findings:"
    find "$findings" -type f -printf '   %f\n'
    if find "$findings" -type f -name 'crash-*' | grep -q . || [ "${FUZZ_STRICT:-0}" = 1 ]; then status=1; fi
  fi
done
exit $status
