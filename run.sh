#!/usr/bin/env bash
# Installs what is missing, builds and runs Orvo on its built-in defaults: the app starts
# headless on the default simulated phone and its screen is written as a PNG.
#   ./run.sh              the app, snapshot to build/release/orvo-snapshot.png
#   ./run.sh ARGS…        orvo ARGS… (for example: ./run.sh settings, ./run.sh --window)
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target orvo >/dev/null
if [ $# -gt 0 ]; then
  exec build/release/orvo "$@"
fi
build/release/orvo --snapshot build/release/orvo-snapshot.png
