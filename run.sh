#!/usr/bin/env bash
# Installs what is missing, builds and runs Orvo on its built-in defaults: the sample photographs
# are developed through a bundled look into a fresh album, the album is listed, and the app
# starts headless on the default simulated phone and writes its screen as a PNG; then `orvo demo`
# shoots four photos with the app's camera screen into an album of its own, lists them, and shows
# every sample through three looks in the app's look preview, writing each screen.
#   ./run.sh              the above; album under build/release/run/Library, screens under
#                         build/release/run/demo
#   ./run.sh ARGS…        orvo ARGS… (for example: ./run.sh settings, ./run.sh --window)
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target orvo orvo_looks orvo_samples >/dev/null
if [ $# -gt 0 ]; then
  exec build/release/orvo "$@"
fi
bundle=build/release/bundle
album=build/release/run/Library
rm -rf "$album"
mkdir -p "$album"
build/release/orvo develop "$bundle"/portrait_astronaut.jpg "$bundle"/chelsea.jpg "$bundle"/coffee.jpg \
  "$bundle"/rocket.jpg --look resources/samples/golden-hour.json --preset-name "Golden Hour" \
  --note "Developed by ./run.sh" --prefs <(printf '{"fileExt": "jpeg"}') --library "$album"
build/release/orvo library list --library "$album"
echo "The developed photos are in $album/originals"
build/release/orvo --snapshot build/release/orvo-snapshot.png
demo=build/release/run/demo
rm -rf "$demo"
build/release/orvo demo --out "$demo"
