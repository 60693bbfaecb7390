#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, and starts the signer application
# with the file given (or the bundled sample signature file).
set -euo pipefail
cd "$(dirname "$0")"
./setup-deps.sh
BUILD_DIR=${BUILD_DIR:-build-run}
cmake -S . -B "$BUILD_DIR" -G Ninja -DLUMIDOR_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
app="$BUILD_DIR/app/lumidor"
if [ ! -x "$app" ]; then
  echo "Built the libraries; the signer application is not part of this build yet."
  exit 0
fi
if [ $# -gt 0 ]; then
  exec "$app" "$@"
fi
sample="$BUILD_DIR/app/exemplo.dvq"
if [ -f "$sample" ]; then
  exec "$app" "$sample"
fi
exec "$app"
