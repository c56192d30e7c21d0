#!/usr/bin/env bash
# Sets everything up, then runs the whole test suite. Window tests run on a
# private X server, sound on SDL's dummy driver.
#
# Beside the normal build (BUILD_DIR, default build), a checking build in
# build-asan, using the normal build's data folder, runs the unit
# tests under AddressSanitizer and UndefinedBehaviorSanitizer and, when
# clang is there, each libFuzzer harness of fuzz/ for 20 seconds. Both
# suites run at once; the checking suite's report follows the normal one.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=$(realpath -m -- "${BUILD_DIR:-build}")
export BUILD_DIR
scripts/setup.sh
export SDL_AUDIODRIVER=dummy

CHECK_DIR=$ROOT/build-asan
if command -v clang++ >/dev/null 2>&1; then
  check_flags=(-DCMAKE_CXX_COMPILER=clang++ -DBRUMBEL_FUZZ=ON)
else
  echo "test: no clang, so no fuzzing; the sanitizer build uses the default compiler"
  check_flags=(-DBRUMBEL_SANITIZE=ON)
fi
generator=()
[ -f "$CHECK_DIR/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$ROOT" -B "$CHECK_DIR" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRUMBEL_BENCH=OFF -DBRUMBEL_DATA_DIR="$BUILD_DIR/data" "${check_flags[@]}" >/dev/null
cmake --build "$CHECK_DIR" -j "$(nproc)"

check_log=$CHECK_DIR/ctest.log
# One X server for both suites (their window tests start private ones too).
# The checking suite runs niced on a quarter of the cores, so the end-to-end
# tests of the normal suite, which wait for the game with deadlines, keep
# their pace.
# Leaks inside system libraries are listed in tests/lsan.supp; every other
# leak, and any undefined behaviour, fails its test.
status=0
xvfb-run -a -s "-noreset -screen 0 1280x720x24" bash -c '
  (cd "$1" &&
   LSAN_OPTIONS=suppressions=$2/tests/lsan.supp:print_suppressions=0 \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   nice -n 10 ctest --output-on-failure -j "$(( ($(nproc) + 3) / 4 ))" --timeout 600 \
     >"$3" 2>&1) &
  check=$!
  s=0
  (cd "$4" && ctest --output-on-failure -j "$(nproc)" --timeout 600) || s=1
  wait $check || s=$((s | 2))
  exit $s' _ "$CHECK_DIR" "$ROOT" "$check_log" "$BUILD_DIR" || status=$?
echo "---- sanitizer and fuzzing build ($CHECK_DIR) ----"
cat "$check_log"
case $status in
  0) ;;
  1) echo "test: the normal suite failed" >&2 ;;
  2) echo "test: the sanitizer and fuzzing suite failed" >&2 ;;
  *) echo "test: both suites failed" >&2 ;;
esac
exit $((status != 0))
