#!/usr/bin/env bash
# Installs what is missing, builds from scratch and runs every test.
#   ./test.sh            release build, all tests
#   ./test.sh asan|tsan  the same under a sanitizer
set -euo pipefail
cd "$(dirname "$0")"
preset=${1:-release}
scripts/setup
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j2
ctest --preset "$preset" -j2
