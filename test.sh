#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds with the test root trusted and runs
# every test with CTest. BUILD_DIR and CMAKE_ARGS may be set by the caller.
set -euo pipefail
cd "$(dirname "$0")"
./setup-deps.sh test
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DLUMIDOR_TESTING=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
root=$(pwd)
cd "$BUILD_DIR"
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" --timeout 900 || status=$?
# How many tests skipped and why (e.g. the reference data beside the
# repository is absent: see the README).
python3 "$root/testing/skipped-tests.py" Testing/Temporary/LastTest.log || true
exit "$status"
