#!/bin/bash
# Times tiffexport writing every projection of a stack as the float pages of
# one TIFF file against numpy + tifffile doing the same job (read the XP
# file, round to float32, write a multi-page TIFF), side by side in one run,
# and prints the ratio of the medians of the wall times and of the processor
# times (which a busy machine disturbs less). Both are whole commands, from
# start to exit; the stack (default 1024 x 1024 x 100 doubles, 839 MB) is
# read once before timing, so it is in the page cache, and every run starts
# after a sync, so that the writeback of the file written before does not
# slow it. The two files are then read back with tifffile and compared
# sample by sample. Goal: at most 0.5 times the anchor.
#
#   bench/tiffexport/run.sh [runs] [work folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-5}
work=${2:-${TMPDIR:-/tmp}/tiffexport-bench}
python=/usr/bin/python3 # Debian's python3, which has numpy and tifffile
W=${W:-1024} H=${H:-1024} N=${N:-100}

if ! "$python" -c 'import numpy, tifffile' 2> /dev/null; then
    apt-get install -y -qq python3-tifffile > /dev/null
fi
cmake -S "$root" -B "$root/build-tiffexport-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$root/build-tiffexport-bench" -j 2 --target tiffexport > /dev/null
bin=$root/build-tiffexport-bench/bin
mkdir -p "$work"
cd "$work"

# The stack: smooth values with noise, as attenuation projections look.
"$python" - "$W" "$H" "$N" << 'PY'
import sys, numpy as np
w, h, n = map(int, sys.argv[1:])
rng = np.random.default_rng(1)
x = np.linspace(-1, 1, w)
with open("stack.xp", "wb") as f:
    f.write(b"%d\t%d\t%d\n" % (w, h, n))
    for p in range(n):
        block = np.exp(-(x[None, :] * 3) ** 2) * (1 + 0.1 * rng.standard_normal((h, w)))
        block.astype("<f8").tofile(f)
PY
cat stack.xp > /dev/null

cat > anchor.py << 'PY'
import sys, numpy as np, tifffile
source, target = sys.argv[1:]
with open(source, "rb") as f:
    w, h, n = map(int, f.readline().split())
    stack = np.fromfile(f, dtype="<f8", count=w * h * n).reshape(n, h, w)
tifffile.imwrite(target, stack.astype(np.float32), photometric="minisblack")
PY

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# time_shell NAME COMMAND: appends the wall time and the processor time
# (user + system) of one run to NAME.wall and NAME.cpu.
time_shell() {
    rm -f ours.tif anchor.tif
    sync
    local TIMEFORMAT='%3R %3U %3S'
    { time bash -c "$2" 2>&3; } 3>&2 2> times.txt
    awk '{print $1 >> "'"$1"'.wall"; print $2 + $3 >> "'"$1"'.cpu"}' times.txt
}

rm -f ./*.wall ./*.cpu
for ((i = 0; i < runs; i++)); do
    time_shell ours "'$bin/tiffexport' stack.xp ours.tif"
    time_shell anchor "'$python' anchor.py stack.xp anchor.tif"
done
# The last files of each, kept for the comparison.
"$bin/tiffexport" stack.xp ours.tif
"$python" anchor.py stack.xp anchor.tif

"$python" - << 'PY'
import numpy as np, tifffile
a = tifffile.imread("ours.tif", key=slice(None))
b = tifffile.imread("anchor.tif", key=slice(None))
assert a.dtype == b.dtype == np.float32 and a.shape == b.shape, (a.shape, b.shape)
assert np.array_equal(a.view(np.uint32), b.view(np.uint32)), "samples differ"
print("samples: the same %d pages of %d x %d floats in both files" % (a.shape[0], a.shape[2], a.shape[1]))
PY
printf 'stack %d x %d x %d doubles (%d MB), TIFF %d MB; median of %d runs\n' "$W" "$H" "$N" \
    $((W * H * N * 8 / 1000000)) $(($(stat -c %s ours.tif) / 1000000)) "$runs"
for kind in wall cpu; do
    ours=$(median < ours.$kind)
    anchor=$(median < anchor.$kind)
    awk -v o="$ours" -v a="$anchor" -v k="$kind" 'BEGIN {
        printf "%-4s tiffexport %.3f s   numpy + tifffile %.3f s   ratio %.2f\n", k, o, a, o / a }'
done
"$root/bench/machine.sh"
