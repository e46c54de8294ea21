#!/usr/bin/env bash
# Builds the Debian package with the distribution's hardening flags, checks it as the
# distribution would (lintian, appstreamcli, desktop-file-validate), unpacks it into a
# throw-away root and starts the viewer from there on a TIFF:
#   bash packaging/check-package.sh [BUILD_DIR]
# BUILD_DIR is a build configured with -DNORVALE_DISTRO_FLAGS=ON (CI's test build), whose
# programs are packaged as they are; without it, build-pkg is configured and built here.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

install_dependencies file lintian appstream
# What the package holds, and no more (`--target package` builds everything first).
targets="norvale-viewer norvale-viewer-main norvale-install-data"
if [ $# -gt 0 ]; then
  BUILD_DIR="$(cd "$1" && pwd)"
  grep -qx 'NORVALE_DISTRO_FLAGS:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" || {
    echo "$BUILD_DIR is not built with the distribution's flags (-DNORVALE_DISTRO_FLAGS=ON)" >&2
    exit 1
  }
  # shellcheck disable=SC2086
  cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target $targets
else
  BUILD_DIR="$ROOT/build-pkg"
  BUILD_TARGETS="$targets" build -DNORVALE_DISTRO_FLAGS=ON -DNORVALE_BUILD_TESTS=OFF -DNORVALE_BUILD_BENCH=OFF
fi
rm -f "$BUILD_DIR"/norvale-viewer_*.deb
(cd "$BUILD_DIR" && cpack -G DEB)
deb="$(ls "$BUILD_DIR"/norvale-viewer_*_amd64.deb)"
echo "Package: $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb"

echo "-- lintian"
lintian --fail-on error,warning --display-info "$deb"

work="$(mktemp -d)"
trap 'kill "${viewer:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
dpkg -x "$deb" "$work/root"

echo "-- appstreamcli"
appstreamcli validate --no-net "$work"/root/usr/share/metainfo/*.metainfo.xml
echo "-- desktop-file-validate"
desktop-file-validate "$work/root/usr/share/applications/norvale-viewer.desktop"

echo "-- The unpacked viewer on a TIFF"
# A home of its own: the viewer registers itself there once the first picture is drawn,
# which is the sign looked for.
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
  XDG_CACHE_HOME="$work/home/cache" XDG_DATA_DIRS="$work/root/usr/share" QT_QPA_PLATFORM=offscreen \
  "$work/root/usr/bin/norvale-viewer" "$ROOT/res/samples/sample.tif" &
viewer=$!
entry="$work/home/data/applications/norvale-viewer.desktop"
for _ in $(seq 100); do
  [ -s "$entry" ] || ! kill -0 "$viewer" 2>/dev/null && break
  sleep 0.2
done
grep -q "$work/root/usr/lib/.*/libnorvale-viewer-main.so" "/proc/$viewer/maps" 2>/dev/null || {
  echo "the unpacked viewer did not run from its own module" >&2
  exit 1
}
grep -q "^Exec=$work/root/usr/bin/norvale-viewer %f$" "$entry" || {
  echo "the unpacked viewer drew nothing: no registration after the first picture" >&2
  exit 1
}
kill "$viewer"
wait "$viewer" 2>/dev/null || true
echo "The unpacked viewer showed the sample."
