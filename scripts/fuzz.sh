#!/usr/bin/env bash
# Runs the libFuzzer harnesses of a fuzzing build, each for SECONDS seconds
# (default 60), starting from the seed corpus in fuzz/corpus/<name>. New
# inputs are kept in $BUILD_DIR/fuzz/corpus-<name> and anything that crashes
# lands in $BUILD_DIR/fuzz/ as crash-<name>-*; the script then fails.
#   scripts/fuzz.sh [SECONDS] [NAME...]      (names: track, trace, pdf, ...)
# The fuzzing build: cmake -S . -B build-asan -DCMAKE_CXX_COMPILER=clang++ -DBRUMBEL_FUZZ=ON
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=$(cd "${BUILD_DIR:-$ROOT/build-asan}" && pwd)
SECONDS_EACH=${1:-60}
shift || true
if [ $# -eq 0 ]; then
  set -- $(cd fuzz/corpus && ls)
fi
status=0
for name in "$@"; do
  exe=$BUILD_DIR/fuzz/fuzz_$name
  if [ ! -x "$exe" ]; then
    echo "fuzz: $exe is not built (configure with -DBRUMBEL_FUZZ=ON)" >&2
    exit 2
  fi
  work=$BUILD_DIR/fuzz/corpus-$name
  mkdir -p "$work"
  echo "fuzz: $name for ${SECONDS_EACH}s"
  # The harnesses' own messages (refused files, decoder notes) are noise
  # here: close_fd_mask drops them, libFuzzer's and the sanitizers' reports
  # still come through.
  if ! "$exe" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$BUILD_DIR/fuzz/crash-$name-" "$work" "$ROOT/fuzz/corpus/$name"; then
    echo "fuzz: $name FAILED; the input is in $BUILD_DIR/fuzz/crash-$name-*" >&2
    status=1
  fi
done
exit $status
