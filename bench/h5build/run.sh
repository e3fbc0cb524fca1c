#!/bin/sh
# h5build on a 2048 x 2048 NXtomo scan of 20 darks, 20 flats, 400
# projections and 20 flats (uint16, one frame per chunk), in the page cache,
# output to /dev/null: against attenbuild on the same frames as HIS files
# (one file a frame, the frame index as its time; attenbuild reads the same
# bytes and writes the same number of projections, its levels being single
# frames interpolated in time), and against a numpy + h5py script doing what
# h5build does (scan.py attenuate); then both on the same scan compressed
# with deflate level 1. Also the equality of h5build and the script on rows
# 0-63, and h5build's peak memory at 100 and 400 projections. Prints medians
# (hyperfine), processor times, the ratios and the machine's load.
#
#   bench/h5build/run.sh [WORKDIR]
#
# WORKDIR (default $TMPDIR/h5build_bench) keeps the generated data between
# runs: about 12 GB (the scan plain and deflated, the HIS files, and a
# 100-projection scan). RUNS (default 3) sets the timed runs of the tools,
# SCRIPT_RUNS (default 1) those of the numpy script (minutes each).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-${TMPDIR:-/tmp}/h5build_bench}
runs=${RUNS:-3}
script_runs=${SCRIPT_RUNS:-1}
python=/usr/bin/python3
scan="$python $here/scan.py"
data=$work/p400
small=$work/p100
mkdir -p "$data" "$small"

cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/build" -j 2 --target h5build attenbuild >/dev/null
bin=$work/build/bin

if [ ! -f "$data/t.tbl" ]; then
    echo "generating the 400-projection scan in $data"
    (cd "$data" && $scan generate . 2048 400)
fi
if [ ! -f "$small/scan.h5" ]; then
    echo "generating the 100-projection scan in $small"
    (cd "$small" && $scan generate . 2048 100 h5only)
fi
cd "$data"

echo "== equality on rows 0-63 (h5build against the script)"
"$bin/h5build" scan.h5 0 63 ours.xp
$scan attenuate scan.h5 script.xp 0 63
$scan compare ours.xp script.xp
rm -f ours.xp script.xp

echo "== peak memory of h5build (KiB)"
for set in "$small" "$data"; do
    /usr/bin/time -f "%M" -o "$work/peak.txt" "$bin/h5build" "$set/scan.h5" /dev/null
    echo "$(basename "$set"): $(cat "$work/peak.txt")"
done

"$root/bench/machine.sh"
echo "== load before: $(cat /proc/loadavg)"
cat scan.h5 frame_*.his > /dev/null
hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/plain.json" \
    -n h5build "$bin/h5build scan.h5 /dev/null" \
    -n attenbuild "$bin/attenbuild d.tbl i.tbl t.tbl /dev/null" >/dev/null
hyperfine -N --runs "$script_runs" --export-json "$work/plain_script.json" \
    -n script "$scan attenuate scan.h5 /dev/null" >/dev/null
cat scan_deflate.h5 > /dev/null
hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/deflate.json" \
    -n "h5build deflate" "$bin/h5build scan_deflate.h5 /dev/null" >/dev/null
hyperfine -N --runs "$script_runs" --export-json "$work/deflate_script.json" \
    -n "script deflate" "$scan attenuate scan_deflate.h5 /dev/null" >/dev/null
echo "== load after: $(cat /proc/loadavg)"

$python - "$work" <<'PY'
import json, sys
work = sys.argv[1]
wall, cpu = {}, {}
for name in ("plain", "plain_script", "deflate", "deflate_script"):
    for r in json.load(open(f"{work}/{name}.json"))["results"]:
        wall[r["command"]] = r["median"]
        cpu[r["command"]] = r["user"] + r["system"]
pixels = 2048 * 2048 * 400
for name in wall:
    print(f"{name:16s} median {wall[name]:8.2f} s  {wall[name] / pixels * 1e9:6.2f} ns/pixel"
          f"   cpu {cpu[name]:8.2f} s")
def ratio(a, b, goal):
    print(f"{a} / {b} = {wall[a] / wall[b]:.2f} wall, {cpu[a] / cpu[b]:.2f} cpu{goal}")
ratio("h5build", "attenbuild", "  (goal <= 1.1)")
ratio("h5build", "script", "  (goal <= 0.25)")
ratio("h5build deflate", "script deflate", "")
ratio("h5build deflate", "h5build", "")
PY
