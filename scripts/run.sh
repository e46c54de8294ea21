#!/usr/bin/env bash
# Installs what is missing, builds, and starts the viewer on FILE (the bundled sample when
# no file is given).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_dependencies
build -DNORVALE_BUILD_TESTS=OFF -DNORVALE_BUILD_BENCH=OFF

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found. Run this from a desktop session, or on a virtual display:" >&2
  echo "  xvfb-run -a bash scripts/run.sh ${1:-}" >&2
  exit 1
fi
exec "$BUILD_DIR/app/norvale-viewer" "${1:-$ROOT/res/samples/sample.tif}"
