#!/usr/bin/env bash
# Checks the layout of our sources against .clang-format and runs .clang-tidy's checks on
# every translation unit of ours, reading the flags from a configured build:
#   bash scripts/lint.sh [BUILD_DIR]      (default: build; configured by scripts/test.sh)
# FIX=1 rewrites the layout instead of checking it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_dependencies clang-format clang-tidy
BUILD_DIR="${1:-$BUILD_DIR}"
cd "$ROOT"

mapfile -t sources < <(git ls-files -- 'app/*.cpp' 'app/*.h' 'engine/*.cpp' 'engine/*.h' 'files/*.cpp' \
  'files/*.h' 'viewer/*.cpp' 'viewer/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')

echo "-- clang-format (${#sources[@]} files)"
if [ "${FIX:-0}" = 1 ]; then
  clang-format -i "${sources[@]}"
else
  clang-format --dry-run --Werror "${sources[@]}"
fi

echo "-- clang-tidy"
[ -f "$BUILD_DIR/compile_commands.json" ] || { echo "no compile_commands.json in $BUILD_DIR" >&2; exit 1; }
# The program's own translation units; the tests and benches share their headers, which the
# header filter of .clang-tidy covers.
mapfile -t units < <(git ls-files -- 'app/*.cpp' 'engine/*.cpp' 'files/*.cpp' 'viewer/*.cpp')
run-clang-tidy -quiet -p "$BUILD_DIR" -j "$(nproc)" "${units[@]/#/$ROOT/}" > "$BUILD_DIR/clang-tidy.log" 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' "$BUILD_DIR/clang-tidy.log" | grep -E "(warning|error):" | sort -u
  exit 1
}
echo "clang-tidy: clean"
