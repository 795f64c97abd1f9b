#!/usr/bin/env bash
# Runs a test program on an X display of its own: a fresh Xvfb on the first free number, which
# it reports itself (-displayfd). Interface tests move the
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
# Xvfb searches for a free number only from 0, so the search is done here, from above the
# numbers people give their own displays; starts wait for each other on a lock, and a number
# another server took meanwhile is passed over. -displayfd reports when the server is ready.
start_xvfb() {
  : >"$dir/display"
  # -terminate ends the server when its last client leaves, so that it goes with a program
  # killed at its time-out.
  Xvfb ":$1" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -terminate \
    3>"$dir/display" 2>"$dir/xvfb.log" 9>&- &
  xvfb=$!
  for _ in $(seq 400); do
    if grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; then
      return 0
    fi
    if ! kill -0 "$xvfb" 2>/dev/null; then
      return 1
    fi
    sleep 0.05
  done
  kill "$xvfb" 2>/dev/null
  return 1
}
first="${LUMORA_FIRST_TEST_DISPLAY:-100}"
if ! (
  flock 9
  for ((n = first; n < first + 200; n++)); do
    if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
      continue
    fi
    if start_xvfb "$n"; then
      echo "$xvfb" >"$dir/pid"
      exit 0
    fi
  done
  exit 1
) 9>"${TMPDIR:-/tmp}/lumora-display.lock"; then
  echo "OwnDisplay.sh: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
xvfb="$(cat "$dir/pid")"
number="$(head -n 1 "$dir/display")"
export DISPLAY=":$number"
unset XAUTHORITY
"$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; exit 143' TERM
wait "$child"
exit $?
