#!/bin/sh
# attenbuild on a scan of TIFF frames against the same scan in HIS frames:
# scansim writes both from one seed (1024 x 1024, 100 projections), the two
# stacks are checked equal, then hyperfine times both runs with the output to
# /dev/null; prints the medians and their ratio (goal <= 1.1).
#
#   bench/attenbuild/tiff.sh [WORKDIR]      RUNS (default 7) timed runs each
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-${TMPDIR:-/tmp}/attenbuild_tiff_bench}
runs=${RUNS:-7}
mkdir -p "$work"

cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/build" -j 2 --target attenbuild scansim >/dev/null
bin=$work/build/bin

if [ ! -f "$work/tiff/transmitted.tbl" ]; then
    nice "$bin/scansim" "$work/his" 1024 1024 100 1 >/dev/null
    nice "$bin/scansim" "$work/tiff" 1024 1024 100 1 tiff >/dev/null
fi
(cd "$work/his" && "$bin/attenbuild" dark.tbl incident.tbl transmitted.tbl ../his.xp)
(cd "$work/tiff" && "$bin/attenbuild" dark.tbl incident.tbl transmitted.tbl ../tiff.xp)
cmp "$work/his.xp" "$work/tiff.xp"
rm -f "$work/his.xp" "$work/tiff.xp"
cat "$work"/his/* "$work"/tiff/* >/dev/null

nice hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/tiff.json" \
    -n his "sh -c 'cd $work/his && $bin/attenbuild dark.tbl incident.tbl transmitted.tbl /dev/null'" \
    -n tiff "sh -c 'cd $work/tiff && $bin/attenbuild dark.tbl incident.tbl transmitted.tbl /dev/null'" \
    >/dev/null
/usr/bin/python3 - "$work/tiff.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
for name, r in results.items():
    print(f"{name:5s} median {r['median']:7.3f} s   cpu {r['user'] + r['system']:7.3f} s")
his, tiff = results["his"], results["tiff"]
print(f"tiff / his = {tiff['median'] / his['median']:.3f} wall,"
      f" {(tiff['user'] + tiff['system']) / (his['user'] + his['system']):.3f} cpu  (goal <= 1.1)")
PY
