#!/usr/bin/env bash
# The pages panel scrolled through a long file in the real window on an X server of its own
# (xvfb-run), so that every frame goes to a screen: frame times and peak memory.
#   bash bench/pages-panel-scroll.sh BUILD_DIR [FILE]     FILE: a 200-page fax written for the run by default
set -euo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
shift
QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1600x1000x24" "$BUILD_DIR/bench/pages_panel_scroll" "$@"
