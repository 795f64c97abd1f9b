#!/usr/bin/env bash
# Installs what is missing, builds everything, installs the desktop entry for the built
# application and starts it with the given files or folders.
set -euo pipefail
here="$PWD"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
build="${LUMORA_BUILD_DIR:-$root/build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "${LUMORA_BUILD_JOBS:-$(nproc)}"
bash scripts/install-desktop-entry.sh "$build/app/shell/Lumora"
# Paths are taken from where the command was typed, not from the top of the tree.
cd "$here"
exec "$build/app/shell/Lumora" "$@"
