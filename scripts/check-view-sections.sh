#!/usr/bin/env bash
# Holds the view's header to what it promises a reader: every member function of
# CNorvaleViewerView is defined in the file named by the header section that declares it
# ("// ---- FileCommands.cpp: ..."), so that a handler is found from the header, not by a search.
#   bash scripts/check-view-sections.sh
set -euo pipefail
cd "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/viewer"
header=CNorvaleViewerView.h

# The file each declared name belongs to, from the section it is declared in.
declare -A fileOf
while read -r name file; do
  fileOf[$name]=$file
done < <(awk '
  /^class CNorvaleViewerView / { inClass = 1 }
  inClass && /^};/ { inClass = 0 }
  inClass && match($0, /\/\/ ---- [A-Za-z]+\.cpp:/) { file = substr($0, RSTART + 8, RLENGTH - 9); next }
  inClass && file != "" && $0 !~ /^ *\/\// && match($0, /~?[A-Za-z_][A-Za-z0-9_]*\(/) {
    print substr($0, RSTART, RLENGTH - 1), file
  }' "$header")
[ "${#fileOf[@]}" -gt 0 ] || { echo "check-view-sections: no sections found in viewer/$header" >&2; exit 2; }

failures=0
while IFS=: read -r file name; do
  expected=${fileOf[$name]:-}
  if [ -z "$expected" ]; then
    echo "check-view-sections: viewer/$file defines $name, which no section of viewer/$header declares"
    failures=$((failures + 1))
  elif [ "$expected" != "$file" ]; then
    echo "check-view-sections: viewer/$file defines $name, declared in the section of $expected"
    failures=$((failures + 1))
  fi
done < <(grep -oE '^[^ /#].*CNorvaleViewerView::~?[A-Za-z_][A-Za-z0-9_]*\(' -- *.cpp |
  sed -E 's/^([^:]+):.*CNorvaleViewerView::(~?[A-Za-z_][A-Za-z0-9_]*)\($/\1:\2/')

if [ "$failures" -gt 0 ]; then
  echo "check-view-sections: $failures definition(s) outside the file their section names"
  exit 1
fi
echo "check-view-sections: every member of the view is defined where its header section says"
