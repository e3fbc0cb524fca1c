#!/bin/sh
# slicerecon against scikit-image's iradon (Debian's python3-skimage) on
# analytic phantom sinograms, W = 256 and 512, R = 181 to 721, with and
# without Poisson noise: RMS error against the true slice inside the
# reconstruction circle, times and their ratio, a uniform disc's mean
# (compare.py); recorded angles, jittered and over a partial range, against
# iradon given the same angles (angles.py). Then the two stages of one
# 512-wide slice from 721 projections timed apart, with the back-projection's
# rate (bp_rate.cpp), and pngdump on a 4096 x 4096 array beside numpy + Pillow doing the same.
#
#   bench/slicerecon/run.sh [runs]      (default 3; RUNS=... works too)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${1:-${RUNS:-3}}
work=$(mktemp -d "${TMPDIR:-/tmp}/slicerecon_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$root/build-bench-slicerecon
python=/usr/bin/python3  # Debian's, where python3-skimage lives

if ! $python -c 'import skimage, PIL' 2>/dev/null; then
    apt-get install -y python3-skimage python3-pil >/dev/null
fi

echo "building ..."
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target slicerecon pngdump suite_recon -j2 >/dev/null
${CXX:-g++} -std=c++20 -O2 -I"$root" "$here/bp_rate.cpp" "$build/recon/libsuite_recon.a" \
    "$build/common/libsuite_common.a" -o "$work/bp_rate"

echo "slicerecon against iradon (best of $runs runs each; ours as a whole process):"
(cd "$here" && $python compare.py "$build/bin/slicerecon" "$runs")

echo
echo "recorded angles (@FILE) against iradon given the same angles:"
(cd "$here" && $python angles.py "$build/bin/slicerecon")
"$root/bench/machine.sh"

echo
echo "one 512-wide slice from 721 projections, stage by stage (best of $runs):"
(cd "$here" && $python -c "
import phantom as ph
ph.write_array('$work/sg.bin', ph.sinogram(ph.shepp_like(512), 512, 721, 180.0, 256))")
mhz=$(awk -F: '/cpu MHz/ { printf "%.0f", $2; exit }' /proc/cpuinfo)
"$work/bp_rate" "$work/sg.bin" 180 256 "$runs" "${mhz:-2000}"
echo "  (what the core could do: an interpolation is one 16-byte load of two samples and a"
echo "   multiply-add, four pixels per AVX2 vector, four projections per pass: about 90"
echo "   instructions per 16 interpolations, 5.6 each; a core retiring 6 to 8 instructions"
echo "   per cycle at best needs 0.7 to 0.9 cycles for each)"

echo
echo "pngdump on a 4096 x 4096 array (default window), best of $runs:"
(cd "$here" && $python -c "
import numpy as np, phantom as ph
w = 4096; img = ph.image(ph.shepp_like(w), w, sub=1)
img += np.random.default_rng(1).normal(scale=0.0005, size=img.shape)
ph.write_array('$work/big.bin', img)")
best() {  # best wall seconds of $runs runs of the command
    i=0; b=
    while [ "$i" -lt "$runs" ]; do
        /usr/bin/time -f %e -o "$work/t" "$@" >/dev/null
        t=$(cat "$work/t"); b=$(awk -v a="$t" -v b="$b" 'BEGIN { print (b == "" || a < b) ? a : b }')
        i=$((i + 1))
    done
    echo "$b"
}
ours=$(best "$build/bin/pngdump" "$work/big.bin" "$work/ours.png")
theirs=$(best $python -c "
import numpy as np
from PIL import Image
with open('$work/big.bin', 'rb') as f:
    w, h = map(int, f.readline().split()); a = np.fromfile(f, '<f8', w * h).reshape(h, w)
lo, hi = np.percentile(a[np.isfinite(a)], [0.5, 99.5])
g = np.clip(np.floor(255 * (a - lo) / (hi - lo) + 0.5), 0, 255)
g[np.isnan(a)] = 0
Image.fromarray(g.astype(np.uint8)).save('$work/theirs.png', compress_level=1)")
echo "  pngdump $ours s   numpy + Pillow $theirs s   ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')"
$python -c "
import numpy as np
from PIL import Image
a = np.asarray(Image.open('$work/ours.png')); b = np.asarray(Image.open('$work/theirs.png'))
print('  pictures: %s, largest difference %d grey levels' % ('same size' if a.shape == b.shape else 'DIFFERENT SIZES', np.abs(a.astype(int) - b).max()))"
ls -l "$work/ours.png" "$work/theirs.png" | awk '{ printf "  %s %d bytes\n", $NF, $5 }' | sed "s|$work/||"
