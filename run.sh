#!/usr/bin/env bash
# Installs what is missing, builds and runs Orvo on its built-in defaults.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target orvo >/dev/null
exec build/release/orvo settings "$@"
