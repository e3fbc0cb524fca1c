#!/bin/sh
# axisfit's accuracy and speed on seeded simulated pairs, beside
# scikit-image's phase_cross_correlation (Debian's python3-skimage) as the
# anchor, and beside axisfind's run time on the same pair and window; then
# whether its `ok` answers are true over detector shapes, tilts and windows.
#
#   bench/axisfit/run.sh [cases]      (default 60; CASES=... works too)
#
# Pairs come from make_pair.cpp (the simulator's sample, 8 x 8 points per
# pixel, Poisson noise); compare.py draws the cases, runs the programs and
# prints one line per pair, then the figures beside the anchor's and the
# targets; grid.py prints one line per shape, tilt and window, then how
# many `ok` answers lie beyond 4 of their sigmas and how often each status
# came.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cases=${1:-${CASES:-60}}
work=$(mktemp -d "${TMPDIR:-/tmp}/axisfit_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$root/build-bench-axisfit

if ! /usr/bin/python3 -c 'import skimage' 2>/dev/null; then
    apt-get install -y python3-skimage >/dev/null
fi

echo "building ..."
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target axisfit axisfind -j2 >/dev/null
${CXX:-g++} -std=c++20 -O2 -I"$root" "$here/make_pair.cpp" "$root/sim/phantom.cpp" \
    -o "$work/make_pair"

"$root/bench/machine.sh"
echo "running $cases pairs ..."
/usr/bin/python3 "$here/compare.py" "$build/bin" "$work/make_pair" "$work" "$cases"
echo
echo "shapes, tilts and windows ..."
/usr/bin/python3 "$here/grid.py" "$build/bin" "$work/make_pair" "$work"
