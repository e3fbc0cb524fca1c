#!/bin/sh
# Benchmarks of offsetmap and offsetmap_fft, built with the flags of the
# Release build.
#   scan: offsetmap's scan against a plain one-shift-at-a-time loop, two
#         512 x 512 images, shifts -32 .. 32; the maps must be byte for byte
#         equal, and the tool's output equal to both. Goal: 4 times the pair
#         throughput of the plain loop or more.
#   fft:  offsetmap_fft against the same map through FFTW (libfftw3-dev and
#         libtiff-dev, one thread, FFTW_MEASURE plans from wisdom made by an
#         untimed first run), two 2048 x 2048 16-bit images, shifts -256 .. 256;
#         values equal within 1e-9 relative. Goal: at most 2 times FFTW's time.
#         Both are timed as whole runs: reading the images, the map, printing.
# Usage: bench/offsetmap/run.sh [scan|fft|all] [RUNS]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
what=${1:-all}
runs=${2:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/offsetmap_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
build="$work/build"
flags="-std=c++20 -O3 -DNDEBUG -Wall -Wextra -I$root"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target offsetmap offsetmap_fft >/dev/null

if [ "$what" = scan ] || [ "$what" = all ]; then
    echo "== offsetmap scan: 512 x 512, shifts -32 .. 32"
    ${CXX:-g++} $flags -ffp-contract=off "$here/scan_bench.cpp" "$root/tools/offsetmap/scan.cpp" \
        -o "$work/scan_bench"
    "$work/scan_bench" "$work" "$runs"
    "$build/bin/offsetmap" "$work/a.tif" 12.5 0.25 "$work/b.tif" -3 0.2505 -32 -32 32 32 > "$work/tool.txt"
    cmp "$work/tool.txt" "$work/plain.txt" && echo "offsetmap output   byte for byte equal to the plain loop's"
fi

if [ "$what" = fft ] || [ "$what" = all ]; then
    echo "== offsetmap_fft: 2048 x 2048, shifts -256 .. 256"
    ${CXX:-g++} $flags "$here/fftw_map.cpp" -ltiff -lfftw3 -lm -o "$work/fftw_map"
    ${CXX:-g++} $flags "$here/make_images.cpp" -o "$work/make_images"
    "$work/make_images" 2048 "$work/p.tif" "$work/q.tif"
    "$work/fftw_map" --wisdom "$work/wisdom" "$work/p.tif" 0 1 "$work/q.tif" 0 1 -256 -256 256 256 > /dev/null
    # Wall-clock and processor (user + system) seconds of each run.
    i=0
    : > "$work/times"
    while [ $i -lt "$runs" ]; do
        /usr/bin/time -a -o "$work/times" -f "tool %e %U %S" "$build/bin/offsetmap_fft" \
            "$work/p.tif" 0 1 "$work/q.tif" 0 1 -256 -256 256 256 > "$work/tool.txt"
        /usr/bin/time -a -o "$work/times" -f "fftw %e %U %S" "$work/fftw_map" --wisdom "$work/wisdom" \
            "$work/p.tif" 0 1 "$work/q.tif" 0 1 -256 -256 256 256 > "$work/fftw.txt"
        i=$((i + 1))
    done
    python3 - "$work/tool.txt" "$work/fftw.txt" "$work/times" <<'PY'
import statistics, sys
tool = [l.split('\t') for l in open(sys.argv[1])]
ref = [l.split('\t') for l in open(sys.argv[2])]
assert len(tool) == len(ref) == 513 * 513, (len(tool), len(ref))
worst = 0.0
for a, b in zip(tool, ref):
    assert a[:2] == b[:2], (a, b)
    x, y = float(a[2]), float(b[2])
    worst = max(worst, abs(x - y) / abs(y))
    # Both printed with six decimals: a unit of the last place is allowed.
    if abs(x - y) > 1e-9 * abs(y) + 1e-6: sys.exit("values differ by more than 1e-9 relative")
times = {"tool": [], "fftw": []}
for line in open(sys.argv[3]):
    name, wall, user, system = line.split()
    times[name].append((float(wall), float(user) + float(system)))
def median(name, i): return statistics.median(t[i] for t in times[name])
print("lines              %d, smallest value %.3f" % (len(tool), min(float(b[2]) for b in ref)))
print("worst relative difference %.2g (both printed with six decimals)" % worst)
print("                   wall s   processor s")
print("offsetmap_fft      %6.3f   %6.3f" % (median("tool", 0), median("tool", 1)))
print("FFTW reference     %6.3f   %6.3f" % (median("fftw", 0), median("fftw", 1)))
print("time ratio         %6.2f   %6.2f  (medians of %d runs)" % (
    median("tool", 0) / median("fftw", 0), median("tool", 1) / median("fftw", 1), len(times["tool"])))
PY
fi
