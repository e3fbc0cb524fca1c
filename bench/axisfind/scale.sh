#!/bin/sh
# axisfind's cost as the detector grows: square pairs of 512, 1024, 2048 and
# 4096 pixels a side, Rx = 0.25, Ry = 0.1 (the transform grid is twice the
# side each way). Prints the median wall and CPU time of several runs, the
# peak resident memory, and the CPU time divided by N log2 N, N the grid's
# pixel count, relative to the 2048 pair: flat if the cost grows as the
# FFTs' n log n.
#
#   bench/axisfind/scale.sh [runs]      (default 5; RUNS=... works too)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${1:-${RUNS:-5}}
work=$(mktemp -d "${TMPDIR:-/tmp}/axisfind_scale.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$root/build-bench-axisfind

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target axisfind -j2 >/dev/null
${CXX:-g++} -std=c++20 -O2 "$here/make_projections.cpp" -o "$work/make_projections"

"$root/bench/machine.sh"
echo "load before: $(cat /proc/loadavg)"
for n in 512 1024 2048 4096; do
    "$work/make_projections" "$n" "$n" "$(echo "$n / 2 + 6.5" | bc)" 3 "$work/0.bin" "$work/180.bin"
    cat "$work/0.bin" "$work/180.bin" >/dev/null
    : >"$work/runs"
    for run in $(seq "$runs"); do
        /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$build/bin/axisfind" \
            "$work/0.bin" "$work/180.bin" 0.25 0.1 >/dev/null
        awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time" >>"$work/runs"
    done
    k=$(( (runs + 1) / 2 ))
    wall=$(sort -n -k1 "$work/runs" | sed -n "${k}p" | cut -d' ' -f1)
    cpu=$(sort -n -k2 "$work/runs" | sed -n "${k}p" | cut -d' ' -f2)
    rss=$(sort -n -k3 "$work/runs" | tail -n 1 | cut -d' ' -f3)
    echo "$n $wall $cpu $rss" >>"$work/table"
done
echo "load after: $(cat /proc/loadavg)"
echo
awk 'BEGIN { printf "%6s %10s %10s %10s %14s %22s\n", "side", "grid", "wall s", "cpu s", "peak RSS MiB", "cpu / (N log2 N), rel." }
     { side[NR] = $1; wall[NR] = $2; cpu[NR] = $3; rss[NR] = $4
       N = (2 * $1) * (2 * $1); cost[NR] = $3 / (N * log(N) / log(2)); if ($1 == 2048) ref = cost[NR] }
     END { for (i = 1; i <= NR; ++i)
               printf "%6d %10s %10.3f %10.3f %14.1f %22.2f\n", side[i], (2 * side[i]) "^2",
                      wall[i], cpu[i], rss[i] / 1024, cost[i] / ref }' "$work/table"
