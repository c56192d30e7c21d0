#!/usr/bin/env bash
# Sets everything up, then runs the whole test suite. Window tests run on a
# private X server, sound on SDL's dummy driver.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export SDL_AUDIODRIVER=dummy
cd build
xvfb-run -a -s "-screen 0 1280x720x24" ctest --output-on-failure -j "$(nproc)" --timeout 600
