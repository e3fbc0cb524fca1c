#!/bin/sh
# attenbuild against a vectorised numpy equivalent and against cat of its
# inputs, on 2048 x 2048 frames (4 dark, 4 incident, 100 transmitted) in the
# page cache; frameinfo on a file of 1000 frames against cat of the file.
# Prints medians of several runs (hyperfine) and the ratios.
#
#   bench/attenbuild/run.sh [WORKDIR]
#
# WORKDIR (default $TMPDIR/attenbuild_bench) keeps the generated data, about
# 1.4 GB, between runs; the equality check writes two 3.2 GB stacks there
# and removes them. RUNS (default 5) sets the number of timed runs.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-${TMPDIR:-/tmp}/attenbuild_bench}
runs=${RUNS:-5}
python=/usr/bin/python3
reference="$python $here/reference.py"
mkdir -p "$work/data"

cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/build" -j 2 --target attenbuild frameinfo >/dev/null
bin=$work/build/bin
${CXX:-g++} -std=c++20 -O3 -o "$work/logcost" "$here/logcost.cpp"

cd "$work/data"
if [ ! -f t.tbl ]; then
    echo "generating frames in $work/data"
    $reference generate . 2048 4 4 100 100
fi
if [ ! -f walk.his ]; then $reference frames walk.his 1000 512 100; fi
inputs=$(ls dark_*.his incident_*.his transmitted_*.his)
cat $inputs walk.his >/dev/null

echo "== equality (one run each, output to files)"
start=$(date +%s.%N)
"$bin/attenbuild" d.tbl i.tbl t.tbl ours.xp
mid=$(date +%s.%N)
$reference attenuate d.tbl i.tbl t.tbl numpy.xp
end=$(date +%s.%N)
bytes=$(stat -c %s ours.xp)
$reference compare ours.xp numpy.xp
rm -f ours.xp numpy.xp
zero_start=$(date +%s.%N)
head -c "$bytes" /dev/zero > zero.bin
zero_end=$(date +%s.%N)
rm -f zero.bin
echo "to files: attenbuild $(echo "$mid - $start" | bc) s, numpy $(echo "$end - $mid" | bc) s," \
    "writing the same $bytes bytes of zeros $(echo "$zero_end - $zero_start" | bc) s"

echo "== attenbuild, output to /dev/null"
hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/atten.json" \
    -n attenbuild "$bin/attenbuild d.tbl i.tbl t.tbl /dev/null" \
    -n numpy "$reference attenuate d.tbl i.tbl t.tbl /dev/null" \
    -n cat "sh -c 'cat $(echo $inputs) > /dev/null'" >/dev/null
"$work/logcost"

echo "== frameinfo on $(du -h walk.his | cut -f1) of 1000 frames"
hyperfine -N --runs "$runs" --warmup 2 --export-json "$work/walk.json" \
    -n "frameinfo file" "$bin/frameinfo walk.his" \
    -n "frameinfo stdin" "sh -c '$bin/frameinfo - < walk.his'" \
    -n "cat file" "sh -c 'cat walk.his > /dev/null'" >/dev/null 2>&1

$python - "$work/atten.json" "$work/walk.json" <<'PY'
import json, sys
# Wall-clock medians, and the processor time (user + system, mean) beside
# them, which a busy machine disturbs less.
def load(path):
    results = json.load(open(path))["results"]
    return ({r["command"]: r["median"] for r in results},
            {r["command"]: r["user"] + r["system"] for r in results})
wall, cpu = load(sys.argv[1])
pixels = 2048 * 2048 * 100
for name in wall:
    print(f"{name:16s} median {wall[name]:8.3f} s  {wall[name] / pixels * 1e9:6.2f} ns/pixel"
          f"   cpu {cpu[name]:8.3f} s  {cpu[name] / pixels * 1e9:6.2f} ns/pixel")
print(f"numpy / attenbuild  = {wall['numpy'] / wall['attenbuild']:.2f} wall,"
      f" {cpu['numpy'] / cpu['attenbuild']:.2f} cpu  (goal >= 2)")
print(f"attenbuild / cat    = {wall['attenbuild'] / wall['cat']:.2f} wall,"
      f" {cpu['attenbuild'] / cpu['cat']:.2f} cpu")
wall, cpu = load(sys.argv[2])
for name in wall:
    print(f"{name:16s} median {wall[name] * 1000:8.2f} ms   cpu {cpu[name] * 1000:8.2f} ms")
print(f"cat / frameinfo file = {wall['cat file'] / wall['frameinfo file']:.1f} wall,"
      f" {cpu['cat file'] / cpu['frameinfo file']:.1f} cpu")
PY
