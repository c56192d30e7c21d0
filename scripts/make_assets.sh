#!/usr/bin/env bash
# Runs the asset generators (built from tools/) from the repository root.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-$PWD/build}
shopt -s nullglob
for gen in "$BUILD_DIR"/tools/gen_*; do
  "$gen"
done
