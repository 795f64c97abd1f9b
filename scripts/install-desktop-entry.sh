#!/usr/bin/env bash
# Installs the desktop entry for the built executable into the user's applications folder,
# so that file managers and xdg-open offer Lumora for photos and folders.
# Usage: scripts/install-desktop-entry.sh /path/to/Lumora
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
executable="$(realpath "$1")"
if [ ! -x "$executable" ]; then
  echo "install-desktop-entry: $executable is not an executable" >&2
  exit 1
fi
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"
# Exec: a plain path stands bare (simple openers take Exec's first word as the program);
# any other goes in double quotes, with ", `, $ and \ escaped by a backslash, "%" doubled,
# and every backslash doubled once more for the file's own escapes.
if [[ "$executable" =~ ^[A-Za-z0-9_./+,:@=-]+$ ]]; then
  program="$executable"
else
  program="\"$(printf '%s' "$executable" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')\""
fi
temporary="$(mktemp "$applications/.lumora-XXXXXX.desktop")"
trap 'rm -f "$temporary"' EXIT
while IFS= read -r line; do
  if [ "${line%%=*}" = "Exec" ]; then
    printf 'Exec=%s %%F\n' "$program"
  else
    printf '%s\n' "$line"
  fi
done < "$root/resources/lumora.desktop" > "$temporary"
chmod 644 "$temporary"
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$temporary"
fi
mv -f "$temporary" "$applications/lumora.desktop"
trap - EXIT
if command -v update-desktop-database > /dev/null; then
  update-desktop-database -q "$applications" || true
fi
echo "Installed $applications/lumora.desktop for $executable"
