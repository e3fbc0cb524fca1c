#!/bin/sh
# Builds the FFT benchmark with the flags of the Release build and runs it.
# FFTW (libfftw3-dev) is linked here only, as the reference.
# Arguments go to the benchmark: --estimate (FFTW_ESTIMATE plans instead of
# FFTW_MEASURE), --2d SIZE (side of the two-dimensional grid, 0 to skip).
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${TMPDIR:-/tmp}/fft_bench.$$
trap 'rm -f "$out"' EXIT
${CXX:-g++} -std=c++20 -O3 -DNDEBUG -Wall -Wextra -I"$root" \
    "$here/fft_bench.cpp" "$root"/fft/*.cpp -lfftw3 -lm -o "$out"
"$out" "$@"
