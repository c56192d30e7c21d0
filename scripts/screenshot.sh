#!/usr/bin/env bash
# Takes the picture that software centres show for the game (the metainfo's
# screenshot): a two-player race of the computer drivers, 1280 x 720, on a
# private X server. Usage: scripts/screenshot.sh [OUTPUT.png]
# (default build/screenshots/race.png). Needs a finished set-up.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-build/screenshots/race.png}
case $OUT in /*) ;; *) OUT=$PWD/$OUT ;; esac
mkdir -p "$(dirname "$OUT")"
export OUT
# The game reads its assets in the build's data folder.
cd build/data
exec xvfb-run -a -s "-noreset -screen 0 1280x720x24" bash -c '
  log=$(mktemp)
  SDL_AUDIODRIVER=dummy ../brumbel -ai2 -fast -race=3 -win >"$log" 2>&1 &
  game=$!
  # Both cars well under way: a few seconds after the first lap time.
  for _ in $(seq 600); do
    grep -q "^P[12] lap 1:" "$log" && break
    kill -0 $game 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  sleep 2
  import -window root "$OUT"
  kill $game; wait $game || true
  rm -f "$log"
  echo "screenshot: $OUT"
'
