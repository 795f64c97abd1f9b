#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
build="${LUMORA_BUILD_DIR:-$root/build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)"
if [ -x "$build/app/shell/Lumora" ]; then
  exec "$build/app/shell/Lumora" "$@"
fi
echo "Built every library, test and benchmark under $build."
echo "The application window is not part of this build yet, so nothing was started."
