#!/usr/bin/env bash
# Sets everything up, then starts the game. Extra arguments go to the game,
# for example: scripts/play.sh -fast -win
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/brumbel "$@"
