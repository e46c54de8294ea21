#!/usr/bin/env bash
# Holds every #include of the program to its rooms (the engine's, engine/CMakeLists.txt, and
# the file-safety library beside it, files/):
#   - a room includes its own headers and the front headers of the rooms it links, never
#     those of a room above it or beside it, nor those of the window or the application
#     (viewer/, app/), which stand on the rooms;
#   - nothing outside a room includes its internal/ headers (white-box tests, which link
#     <room>_internal, are the exception and are not checked here);
#   - no two rooms link each other.
#   bash scripts/check-rooms.sh [ROOMS_FILE]    (default: build/rooms.txt, written by CMake)
# Each line of ROOMS_FILE: target, folder relative to the checkout, the rooms it links.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ROOMS_FILE="${1:-$ROOT/build/rooms.txt}"
[ -f "$ROOMS_FILE" ] || { echo "check-rooms: no $ROOMS_FILE (configure the build first)" >&2; exit 2; }
cd "$ROOT"

declare -A folderOf below
rooms=()
while read -r room folder rest; do
  [ -n "$room" ] || continue
  rooms+=("$room")
  folderOf[$room]=$folder
  below[$room]=" $rest "
done <"$ROOMS_FILE"

# The room a path lies in, into $found: the one of the deepest room folder holding it.
roomOf() {
  local path=$1 bestLen=0 room folder
  found=""
  for room in "${rooms[@]}"; do
    folder=${folderOf[$room]}
    if [[ $path == "$folder"/* ]] && ((${#folder} > bestLen)); then
      found=$room
      bestLen=${#folder}
    fi
  done
}

# Every header of the rooms, found by each tail of its path ("Image.h", "tiles/Image.h", ...);
# then those of the floors above them, under their folder's name, where no room's has the
# same tail.
declare -A headerAt roomOfHeader internalHeader
while IFS= read -r header; do
  roomOf "$header"
  room=$found
  if [ -z "$room" ]; then
    room=${header%%/*}
    [ -z "${headerAt[${header##*/}]:-}" ] || continue
  fi
  roomOfHeader[$header]=$room
  rest=${header#"${folderOf[$room]:-$room}"/}
  [[ $rest == internal/* ]] && internalHeader[$header]=1
  tail=$header
  while :; do
    headerAt[$tail]=$header
    [[ $tail == */* ]] || break
    tail=${tail#*/}
  done
done < <(
  find engine files -name '*.h' | sort
  find viewer app -name '*.h' | sort
)

failures=0
fail() {
  echo "check-rooms: $*"
  failures=$((failures + 1))
}

for a in "${rooms[@]}"; do
  for b in ${below[$a]}; do
    [[ ${below[$b]:-} == *" $a "* ]] && [[ $a < $b ]] && fail "$a and $b link each other"
  done
done

mapfile -t sources < <(find engine files app viewer bench fuzz \( -name '*.h' -o -name '*.cpp' \) | sort)
declare -A roomOfFile
for file in "${sources[@]}"; do
  roomOf "$file"
  roomOfFile[$file]=$found
done
while IFS= read -r line; do
  file=${line%%:*}
  line=${line#*:}
  number=${line%%:*}
  include=${line#*\"}
  include=${include%%\"*}
  room=${roomOfFile[$file]}
  # An include is looked up beside the including file first, as the compiler does.
  header=${file%/*}/$include
  [ -n "${roomOfHeader[$header]:-}" ] || header=${headerAt[$include]:-}
  [ -n "$header" ] || continue
  to=${roomOfHeader[$header]}
  internal=${internalHeader[$header]:-}
  where="$file:$number: \"$include\""
  if [ -z "$room" ]; then
    [ -z "$internal" ] || fail "$where is internal to $to"
  elif [ "$room" != "$to" ]; then
    if [ -n "$internal" ]; then
      fail "$where is internal to $to"
    elif [[ ${below[$room]} != *" $to "* ]]; then
      fail "$where belongs to $to, which $room does not stand on"
    fi
  fi
done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${sources[@]}" || true)

if ((failures > 0)); then
  echo "check-rooms: $failures include(s) against the rooms"
  exit 1
fi
echo "check-rooms: every include keeps to the rooms (${#rooms[@]} rooms)"
