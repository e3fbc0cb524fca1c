#!/bin/sh
# Builds the suite and runs its main job on a simulated scan (see demo/run_demo.sh).
set -eu
cd "$(dirname "$0")"
exec sh demo/run_demo.sh "$@"
