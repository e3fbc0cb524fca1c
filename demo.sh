#!/bin/sh
# Builds the suite and runs its main job on generated data.
set -eu
cd "$(dirname "$0")"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
echo "built: $(ls build/bin | tr '\n' ' ')"
