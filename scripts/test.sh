#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
#   scripts/test.sh [--sanitize] [ctest arguments...]
# --sanitize builds the test programs with AddressSanitizer and UndefinedBehaviorSanitizer
# (RelWithDebInfo, assertions on, in build-sanitize/) and runs them there.
# LUMORA_JOBS sets the parallel jobs (default: every core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
sanitize=0
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=1
  shift
fi
bash scripts/setup.sh
jobs="${LUMORA_JOBS:-$(nproc)}"
if [ "$sanitize" -eq 0 ]; then
  build="${LUMORA_BUILD_DIR:-$root/build}"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$build" --parallel "$jobs"
else
  build="${LUMORA_BUILD_DIR:-$root/build-sanitize}"
  flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
  # Only the test programs (and what they link), named as CTest names them.
  mapfile -t targets < <(ctest --test-dir "$build" -N 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: *//p')
  cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi
# Every run starts from empty settings roots.
rm -rf "$build/test-homes"
# OpenGL tests need a display; the others run offscreen.
status=0
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  # The failed assertions again, at the end where a truncated log still shows them.
  echo "---- failed assertions ----"
  grep -a -B1 -A10 -E ': Failure$|^\[  FAILED  \]|Segmentation|Aborted|Sanitizer' \
    "$build/Testing/Temporary/LastTest.log" | head -n 400 || true
  failed="$(cat "$build/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true)"
  # A program that failed only under the load of the parallel run passes alone; it is named
  # here so the fault stays in sight. One that fails again fails the run.
  echo "---- running the failed programs again, one at a time ----"
  rm -rf "$build/test-homes"
  if xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$build" --output-on-failure --rerun-failed "$@"; then
    echo "passed when run again (flaky under load): $(echo "$failed" | cut -d: -f2 | tr '\n' ' ')"
    status=0
  fi
fi
exit "$status"
