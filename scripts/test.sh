#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
#   scripts/test.sh [--sanitize] [ctest arguments...]
# --sanitize builds the test programs with AddressSanitizer and UndefinedBehaviorSanitizer
# (RelWithDebInfo, assertions on, in build-sanitize/) and runs them there.
# LUMORA_JOBS sets the parallel jobs (default: every core).
# The last lines give each phase's wall and processor time, and name every program that had
# to be run again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
sanitize=0
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=1
  shift
fi

# Wall and processor time (user and system, of every finished child) at each phase's end.
phases=()
phase_wall="$(date +%s.%N)"
phase_cpu=0
times_file="$(mktemp)"
phase_done() {
  local now cpu
  now="$(date +%s.%N)"
  # The second line of `times` (run in this shell, not a subshell): the finished children's
  # user and system time, as XmY.Zs each.
  times >"$times_file"
  cpu="$(sed -n 2p "$times_file" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] } printf "%.1f", t }')"
  phases+=("$(awk -v n="$1" -v w="$now" -v w0="$phase_wall" -v c="$cpu" -v c0="$phase_cpu" \
    'BEGIN { printf "%-10s %7.1f s wall %8.1f s processor", n, w - w0, c - c0 }')")
  phase_wall="$now"
  phase_cpu="$cpu"
}
report() {
  rm -f "$times_file"
  echo "---- phases ----"
  for p in "${phases[@]}"; do
    echo "$p"
  done
}
trap report EXIT

bash scripts/setup.sh
phase_done setup
jobs="${LUMORA_JOBS:-$(nproc)}"
if [ "$sanitize" -eq 0 ]; then
  build="${LUMORA_BUILD_DIR:-$root/build}"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  phase_done configure
  cmake --build "$build" --parallel "$jobs"
else
  build="${LUMORA_BUILD_DIR:-$root/build-sanitize}"
  flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
  phase_done configure
  # Only the test programs (and what they link), named as CTest names them.
  mapfile -t targets < <(ctest --test-dir "$build" -N 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: *//p')
  cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi
phase_done build
# Every run starts from empty settings roots.
rm -rf "$build/test-homes"
# Interface programs start an Xvfb display of their own (tests/support/OwnDisplay.sh); the
# others run offscreen, with this shared display for the OpenGL of the offscreen platform.
status=0
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@" || status=$?
phase_done tests
summary=""
if [ "$status" -ne 0 ]; then
  # The failed assertions again, at the end where a truncated log still shows them.
  echo "---- failed assertions ----"
  grep -a -B1 -A10 -E ': Failure$|^\[  FAILED  \]|Segmentation|Aborted|Sanitizer' \
    "$build/Testing/Temporary/LastTest.log" | head -n 400 || true
  failed="$(cut -d: -f2 "$build/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | tr '\n' ' ' || true)"
  # A program that failed only under the load of the parallel run passes alone. It is still a
  # fault: it is named in the last lines. One that fails again fails the run.
  echo "---- running the failed programs again, one at a time ----"
  rm -rf "$build/test-homes"
  if xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$build" --output-on-failure --rerun-failed "$@"; then
    summary="passed when run again (flaky under load, a fault to find): $failed"
    status=0
  else
    still="$(cut -d: -f2 "$build/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | tr '\n' ' ' || true)"
    summary="run again: $failed- failed again: $still"
  fi
  phase_done rerun
fi
report
trap - EXIT
if [ -n "$summary" ]; then
  echo "$summary"
fi
exit "$status"
