#!/usr/bin/env bash
# Runs a test program on an X display of its own: a fresh Xvfb, started with -displayfd so that
# programs started side by side never race for a display number. Interface tests move the
# pointer, take the focus and read the screen; with a display each they can run in parallel.
#   OwnDisplay.sh <program> [arguments...]
set -u
dir="$(mktemp -d "${TMPDIR:-/tmp}/lumora-display.XXXXXX")"
xvfb=""
finish() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
# The search starts above the numbers people give their own displays. -terminate ends the
# server when its last client leaves, so that it goes with a program killed at its time-out.
Xvfb ":${LUMORA_FIRST_TEST_DISPLAY:-100}" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -terminate \
  3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
# Xvfb writes the display's number, then a newline, once it accepts clients.
for _ in $(seq 200); do
  if grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; then
    break
  fi
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "OwnDisplay.sh: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
number="$(head -n 1 "$dir/display")"
if [ -z "$number" ]; then
  echo "OwnDisplay.sh: Xvfb gave no display number" >&2
  exit 1
fi
export DISPLAY=":$number"
unset XAUTHORITY
"$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; exit 143' TERM
wait "$child"
exit $?
