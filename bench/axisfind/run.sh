#!/bin/sh
# axisfind against the same overlap-normalised RMSD map computed with FFTW
# (single thread, FFTW_MEASURE plans from wisdom files made in an untimed
# warm-up run): two 2048 x 2048 projections, Rx = 0.25, Ry = 0.1, which is a
# 4096 x 4096 transform grid. Every program reads the same two XP files and
# prints the same two report lines; all are timed as whole processes.
#
#   fftw       the map as an FFTW user would write it: real-to-complex and
#              complex-to-real 2D transforms of the padded arrays, box
#              spectra in closed form (fftw_rmsd.cpp). The anchor.
#   same-fftw  axisfind's own code with FFTW doing its transforms
#              (fft_fftw.cpp linked in place of the fft/ library): the same
#              algorithm, so its ratio to axisfind is the transforms' speed.
#
#   bench/axisfind/run.sh [runs]      (default 5; RUNS=... works too)
#
# Prints each run, the medians, the ratios of the medians (wall clock and
# CPU time), the peak resident memory, and how far the maps lie apart.
# FFTW (libfftw3-dev) is a dependency of this benchmark only.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${1:-${RUNS:-5}}
work=$(mktemp -d "${TMPDIR:-/tmp}/axisfind_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$root/build-bench-axisfind

if ! dpkg -s libfftw3-dev >/dev/null 2>&1; then
    apt-get install -y libfftw3-dev >/dev/null
fi

echo "building ..."
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target axisfind suite_correlation -j2 >/dev/null
cxx=${CXX:-g++}
$cxx -std=c++20 -O2 "$here/make_projections.cpp" -o "$work/make_projections"
$cxx -std=c++20 -O3 -DNDEBUG "$here/fftw_rmsd.cpp" -lfftw3 -lm -o "$work/fftw_rmsd"
common=$(ls "$root"/common/*.cpp "$root"/correlation/*.cpp "$root"/projection/*.cpp)
# shellcheck disable=SC2086
$cxx -std=c++20 -O3 -DNDEBUG -I"$root" "$root/tools/axisfind/main.cpp" \
    "$here/fft_fftw.cpp" $common -lfftw3 -lm -o "$work/axisfind_fftw"
$cxx -std=c++20 -O3 -DNDEBUG -I"$root" "$here/rmsd_map.cpp" \
    "$build/correlation/libsuite_correlation.a" "$build/fft/libsuite_fft.a" \
    "$build/common/libsuite_common.a" -o "$work/rmsd_map"

echo "making two 2048 x 2048 projections (axis at column 1030.5, rows moved by 3) ..."
"$work/make_projections" 2048 2048 1030.5 3 "$work/0.bin" "$work/180.bin"

echo "planning FFTW (untimed) ..."
"$work/fftw_rmsd" "$work/0.bin" "$work/180.bin" 0.25 0.1 "$work/fftw.map" "$work/wisdom" \
    >"$work/fftw.out" 2>/dev/null
FFTW_WISDOM=$work/wisdom.same "$work/axisfind_fftw" "$work/0.bin" "$work/180.bin" 0.25 0.1 \
    >"$work/same.out"

# One timed run: prints wall seconds, CPU seconds and peak resident KB.
timed() {
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/run.out" 2>/dev/null
    awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time"
}

: >"$work/ours"
: >"$work/theirs"
: >"$work/same"
export FFTW_WISDOM="$work/wisdom.same"
i=1
while [ "$i" -le "$runs" ]; do
    ours=$(timed "$build/bin/axisfind" "$work/0.bin" "$work/180.bin" 0.25 0.1)
    cp "$work/run.out" "$work/axisfind.out"
    theirs=$(timed "$work/fftw_rmsd" "$work/0.bin" "$work/180.bin" 0.25 0.1 - "$work/wisdom")
    same=$(timed "$work/axisfind_fftw" "$work/0.bin" "$work/180.bin" 0.25 0.1)
    echo "$ours" >>"$work/ours"
    echo "$theirs" >>"$work/theirs"
    echo "$same" >>"$work/same"
    echo "run $i: axisfind $ours   fftw $theirs   same-fftw $same   (wall s, cpu s, peak KB)"
    i=$((i + 1))
done

median() {  # column $2 of file $1
    sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ow=$(median "$work/ours" 1); oc=$(median "$work/ours" 2); om=$(median "$work/ours" 3)
tw=$(median "$work/theirs" 1); tc=$(median "$work/theirs" 2); tm=$(median "$work/theirs" 3)
sw=$(median "$work/same" 1); sc=$(median "$work/same" 2); sm=$(median "$work/same" 3)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "median wall:  axisfind $ow s   fftw $tw s   same-fftw $sw s"
echo "median cpu:   axisfind $oc s   fftw $tc s   same-fftw $sc s"
echo "ratio axisfind / fftw:       wall $(ratio "$ow" "$tw")   cpu $(ratio "$oc" "$tc")"
echo "ratio axisfind / same-fftw:  wall $(ratio "$ow" "$sw")   cpu $(ratio "$oc" "$sc")"
echo "peak memory:  axisfind $((om / 1024)) MB   fftw $((tm / 1024)) MB   same-fftw $((sm / 1024)) MB" \
     "(projections 64 MB + grid 256 MB + map 3 MB)"
if cmp -s "$work/axisfind.out" "$work/fftw.out" && cmp -s "$work/axisfind.out" "$work/same.out"; then
    echo "report lines: identical"
else
    echo "report lines DIFFER:"; cat "$work/axisfind.out" "$work/fftw.out" "$work/same.out"
fi
"$work/rmsd_map" "$work/0.bin" "$work/180.bin" 0.25 0.1 "$work/ours.map" "$work/fftw.map"
