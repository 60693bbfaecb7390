#!/usr/bin/env bash
# Sets up a fresh Debian machine for building and running (not for the
# tests), builds, and starts the signer application with the file given (or
# the bundled sample signature file). The program runs in the caller's
# folder, so that a relative file name is the caller's.
set -euo pipefail
caller=$(pwd)
cd "$(dirname "$0")"
root=$(pwd)
./setup-deps.sh run
BUILD_DIR=${BUILD_DIR:-build-run}
cmake -S . -B "$BUILD_DIR" -G Ninja -DLUMIDOR_TESTING=OFF -DLUMIDOR_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
case $BUILD_DIR in
  /*) app="$BUILD_DIR/app/lumidor" ;;
  *) app="$root/$BUILD_DIR/app/lumidor" ;;
esac
if [ ! -x "$app" ]; then
  echo "Built the libraries; the signer application is not part of this build yet."
  exit 0
fi
sample="$(dirname "$app")/exemplo.dvq"
cd "$caller"
if [ $# -gt 0 ]; then
  exec "$app" "$@"
fi
if [ -f "$sample" ]; then
  exec "$app" "$sample"
fi
exec "$app"
