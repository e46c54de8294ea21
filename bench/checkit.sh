# Sourced by the benches that judge written files with an archival TIFF checker (checkit_tiff,
# Debian's checkit-tiff, baseline profile unless CHECKIT_PROFILE names another).
CHECKIT_PROFILE="${CHECKIT_PROFILE:-/usr/share/checkit_tiff/example_configs/cit_tiff6_baseline_SLUB.cfg}"

# The errors by tag and rule, without the values found: a turn swaps the resolutions, and
# offsets differ between any two files.
checkit_errors() {
  checkit_tiff -q "$CHECKIT_PROFILE" "$1" 2>&1 | grep -a '^(EE)' | grep -av '^(EE)Found\|^(EE)No, ' |
    sed -E 's/; found: .*//; s/ \(lineno: [0-9]+\)//' | sort -u || true
}

# Prints how many errors ORIGINAL and WRITTEN have (after LABEL), those WRITTEN adds and those
# it lost; false when it adds one. WORK is a folder for the lists.
checkit_compare() {
  local label="$1" original="$2" written="$3"
  checkit_errors "$original" > "$WORK/checkit-before"
  checkit_errors "$written" > "$WORK/checkit-after"
  local added
  added="$(comm -13 "$WORK/checkit-before" "$WORK/checkit-after")"
  echo "${label}$(wc -l < "$WORK/checkit-before") errors before, $(wc -l < "$WORK/checkit-after") after"
  comm -23 "$WORK/checkit-before" "$WORK/checkit-after" | sed 's/^/   gone: /'
  [ -z "$added" ] || { echo "$added" | sed 's/^/   new: /'; return 1; }
}
