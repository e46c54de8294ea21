#!/usr/bin/env bash
# Runs the fuzz targets of a libFuzzer build (NORVALE_FUZZ):
#   bash fuzz/run.sh BUILD_DIR SECONDS [TARGET...]        (targets: reader writer engine)
#
# 1. Gate: every checked-in input (fuzz/inputs, the tests' TIFF fixtures) runs once under
#    the sanitizers. Any failure fails the run: these inputs are fixed, so the gate is as
#    reproducible as a test.
# 2. Known faults: each file of fuzz/findings is replayed and its state printed (still
#    failing, or fixed and ready to move to fuzz/inputs) with its time. Informative only.
# 3. Exploration: each target mutates its inputs for SECONDS, one process per target (the
#    targets side by side), seed FUZZ_SEED (1). A finding is printed with its stack, its
#    reproducer command and, when small, its bytes in base64, and kept in
#    BUILD_DIR/fuzz/findings/TARGET. Findings fail the run only with FUZZ_STRICT=1: even
#    with a fixed seed a run is not repeatable exec for exec (Qt converts large images on
#    its thread pool, so heap addresses differ from run to run and libFuzzer's compare
#    tables with them), and a check must not pass or fail by chance. A finding replays
#    exactly from its file: once it is in fuzz/inputs the gate holds it.
#
# For repeatable runs the exploration starts from the checked-in inputs alone, with an empty
# corpus. For longer runs by hand: FUZZ_EXTRA_SEEDS=DIR adds the files below DIR smaller than
# 64 KiB (e.g. ../shared/corpus), FUZZ_KEEP_CORPUS=1 goes on from the corpus grown before.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$(cd "$1" && pwd)"
SECONDS_EACH="$2"
shift 2
if [ $# -gt 0 ]; then TARGETS=("$@"); else TARGETS=(reader writer engine); fi

WORK="$BUILD_DIR/fuzz"
SEED="${FUZZ_SEED:-1}"
# Same hashing order in every run, so that coverage does not depend on Qt's random hash seed.
export QT_HASH_SEED=0 QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1" UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1"
# FUZZ_TIMEOUT (20 s) for runs on a loaded machine, where a big page takes longer than that.
LIMITS=(-timeout="${FUZZ_TIMEOUT:-20}" -rss_limit_mb=2048 -malloc_limit_mb=2048)

# The checked-in inputs of a target, one path a line.
inputs() {
  if [ "$1" = engine ]; then
    find "$ROOT/fuzz/inputs/engine" -type f
  else
    find "$ROOT/fuzz/inputs/tiff" -type f
    find "$ROOT/tests" -path '*/fixtures/*' -type f \( -name '*.tif' -o -name '*.tiff' \)
  fi | sort
}

# Prints the end of a failed libFuzzer run: the broken check or the sanitizer's report, and its stack.
report() {
  grep -v -e '^#[0-9]' -e NEW_FUNC -e '^INFO: ' "$1" | tail -n 50 | sed 's/^/     /'
}

echo "-- gate: checked-in inputs"
status=0
passed=()
for target in "${TARGETS[@]}"; do
  mapfile -t files < <(inputs "$target")
  log="$WORK/logs/$target/gate.txt"
  mkdir -p "$(dirname "$log")"
  if "$BUILD_DIR/fuzz/${target}_fuzzer" "${LIMITS[@]}" "${files[@]}" > "$log" 2>&1; then
    echo "   $target: ${#files[@]} inputs pass"
    passed+=("$target")
  else
    echo "   $target: FAILED, not explored ($log)"
    report "$log"
    status=1
  fi
done

echo "-- known faults (fuzz/findings)"
for file in "$ROOT"/fuzz/findings/*; do
  case "$file" in *.md) continue ;; esac
  [ -f "$file" ] || continue
  for target in "${TARGETS[@]}"; do
    [ "$target" = engine ] && continue
    start=$(date +%s%N)
    "$BUILD_DIR/fuzz/${target}_fuzzer" "${LIMITS[@]}" "$file" > /dev/null 2>&1 && state="runs through" || state="still fails"
    echo "   $(basename "$file"): $state in the $target target ($(( ($(date +%s%N) - start) / 1000000 )) ms)"
  done
done

explore() {
  local target="$1" seeds="$WORK/seeds/$1" corpus="$WORK/corpus/$1" findings="$WORK/findings/$1"
  rm -rf "$seeds" "$findings"
  [ "${FUZZ_KEEP_CORPUS:-0}" = 1 ] || rm -rf "$corpus"
  mkdir -p "$seeds" "$corpus" "$findings"
  inputs "$target" | while IFS= read -r file; do cp "$file" "$seeds/"; done
  if [ "$target" != engine ] && [ -n "${FUZZ_EXTRA_SEEDS:-}" ]; then
    (cd "$FUZZ_EXTRA_SEEDS" && find . -type f -size -64k -print0) |
      while IFS= read -r -d '' file; do file="${file#./}"; cp "$FUZZ_EXTRA_SEEDS/$file" "$seeds/${file//\//_}"; done
  fi
  # -reload=0: the run never rereads its own corpus folder, a step that depends on the clock.
  cd "$findings"
  "$BUILD_DIR/fuzz/${target}_fuzzer" "$corpus" "$seeds" -seed="$SEED" -reload=0 -max_total_time="$SECONDS_EACH" \
    -max_len=65536 "${LIMITS[@]}" -artifact_prefix="$findings/" -print_final_stats=1 > "$WORK/logs/$target/explore.txt" 2>&1
}

# A target whose own inputs fail would stop at the first of them: only those that passed go on.
TARGETS=("${passed[@]}")
echo "-- exploration: $SECONDS_EACH s a target, seed $SEED"
pids=()
for target in "${TARGETS[@]}"; do
  explore "$target" &
  pids+=($!)
done
found=0
for i in "${!TARGETS[@]}"; do
  target="${TARGETS[$i]}"
  log="$WORK/logs/$target/explore.txt"
  wait "${pids[$i]}" && ran=ok || ran=failed
  stats="$(grep -E '^#[0-9]+' "$log" | tail -n 1 | awk '{print $1, $3, $4, $5, $6, $7, $8, $11, $12}' || true)"
  echo "   $target: ${stats:-no stats} ($log)"
  mapfile -t files < <(find "$WORK/findings/$target" -type f | sort)
  if [ ${#files[@]} -eq 0 ]; then
    [ "$ran" = ok ] || { echo "   $target: the run failed without a finding"; report "$log"; status=1; }
    continue
  fi
  found=1
  report "$log"
  for file in "${files[@]}"; do
    echo "   FINDING $file ($(stat -c %s "$file") bytes); replay: $BUILD_DIR/fuzz/${target}_fuzzer $file"
    if [ "$(stat -c %s "$file")" -le 16384 ]; then
      echo "   base64 (decode with base64 -d > $(basename "$file")):"
      base64 -w 100 "$file" | sed 's/^/   /'
    fi
  done
done
if [ $found = 1 ]; then
  echo "-- the exploration found faults (above, kept in $WORK/findings): make each a regression input"
  [ "${FUZZ_STRICT:-0}" = 1 ] && status=1
fi
exit $status
