#!/usr/bin/env bash
# Measures the README's test command as a new CI machine meets it: a fresh clone of the
# committed tree, limited to N cores (taskset) with LUMORA_JOBS=N, and an empty compiler cache.
# Prints the wall and processor time of the whole run and of each phase (installs, configure,
# build, tests, re-runs), and the ten longest test programs.
#   scripts/measure-test-run.sh [cores] [clone folder]
# The clone goes beside this tree by default, with the fixtures beside it as the tests expect
# them (a link to ../shared when this tree has one). It is kept for a look afterwards.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cores="${1:-2}"
clone="${2:-$(mktemp -d "${TMPDIR:-/tmp}/lumora-measure.XXXXXX")/lumora}"
available="$(nproc)"
if [ "$cores" -gt "$available" ]; then
  echo "only $available cores here" >&2
  exit 2
fi
git clone --quiet --no-hardlinks "$root" "$clone"
git -C "$clone" checkout --quiet "$(git -C "$root" rev-parse HEAD)"
# The tests read real camera files from ../shared/fixtures when it is there.
if [ -d "$root/../shared" ] && [ ! -e "$clone/../shared" ]; then
  ln -s "$(cd "$root/../shared" && pwd)" "$clone/../shared"
fi
cache="$(dirname "$clone")/ccache"
mkdir -p "$cache"
log="$(dirname "$clone")/test-run.log"
cpus="0-$((cores - 1))"
echo "Measuring scripts/test.sh in $clone on cores $cpus, empty compiler cache in $cache; log in $log"
timing="$(dirname "$clone")/time.txt"
status=0
(
  cd "$clone"
  export LUMORA_JOBS="$cores" CCACHE_DIR="$cache"
  unset CCACHE_BASEDIR CCACHE_DISABLE LUMORA_BUILD_DIR
  TIMEFORMAT="total %R s wall %U s user %S s system"
  time taskset -c "$cpus" scripts/test.sh >"$log" 2>&1
) 2>"$timing" || status=$?
echo "---- $cores cores, exit status $status ----"
sed -n '/^---- phases ----$/,$p' "$log"
awk '/^total/ { printf "%s (%.1f processor-minutes)\n", $0, ($5 + $8) / 60 }' "$timing"
echo "---- longest test programs ----"
grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' |
  sort -rn | head -n 10
echo "ccache: $(CCACHE_DIR="$cache" ccache --print-stats 2>/dev/null | grep -E '^(direct_cache_hit|preprocessed_cache_hit|cache_miss)' | tr '\t\n' '= ')"
exit "$status"
