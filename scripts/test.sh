#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs all tests (offscreen, with a private
# home folder for each test program).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_dependencies
build -DNORVALE_BUILD_TESTS=ON "$@"
cd "$BUILD_DIR"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j "$(nproc)"
