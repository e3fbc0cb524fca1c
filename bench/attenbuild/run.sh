#!/bin/sh
# attenbuild against a vectorised numpy equivalent and against its I/O floor
# (iofloor: reading the same input files and writing the same number of
# output bytes with plain read and write calls), on 2048 x 2048 frames
# (4 dark, 4 incident, 40 transmitted) in the page cache, the output written
# to /dev/null, to a file and to a file in memory (tmpfs); the same dark and
# incident frames as bursts (averaged levels) against single-frame levels;
# frameinfo on a file of 1000 frames against cat of the file. Prints medians of several runs
# (hyperfine), the ratios and the machine's load before and after.
#
#   bench/attenbuild/run.sh [WORKDIR]
#
# WORKDIR (default $TMPDIR/attenbuild_bench) keeps the generated data, about
# 400 MB, between runs; the equality check and the runs to a file write
# 1.3 GB stacks there and remove them. RUNS (default 5) sets the number of
# timed runs, TRANSMITTED (default 40) the transmitted frames.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-${TMPDIR:-/tmp}/attenbuild_bench}
runs=${RUNS:-5}
transmitted=${TRANSMITTED:-40}
python=/usr/bin/python3
reference="$python $here/reference.py"
data=$work/data_t$transmitted
mkdir -p "$data"

cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/build" -j 2 --target attenbuild frameinfo >/dev/null
bin=$work/build/bin
${CXX:-g++} -std=c++20 -O3 -o "$work/logcost" "$here/logcost.cpp"
${CXX:-g++} -std=c++20 -O2 -o "$work/iofloor" "$here/iofloor.cpp"

cd "$data"
if [ ! -f t.tbl ]; then
    echo "generating frames in $data"
    $reference generate . 2048 4 4 "$transmitted" "$transmitted"
fi
if [ ! -f walk.his ]; then $reference frames walk.his 1000 512 100; fi
# The files in the order attenbuild reads them, a file listed twice read twice.
inputs=$(cat d.tbl i.tbl t.tbl | cut -d' ' -f1)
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

"$root/bench/machine.sh"
echo "== load before: $(cat /proc/loadavg)"
# Outputs: none, a file on the disk's file system, and a file in memory
# (tmpfs). Before each run the file is removed and the disk synced, so that
# no run pays for the truncation or the writeback of the last one's output.
shm=/dev/shm/attenbuild_bench_$$.xp
targets="/dev/null $data/out.bin"
if [ -d /dev/shm ]; then targets="$targets $shm"; fi
for target in $targets; do
    prepare=true
    if [ "$target" != /dev/null ]; then prepare="sh -c 'rm -f $target; sync'"; fi
    hyperfine -N --runs "$runs" --warmup 1 --prepare "$prepare" \
        --export-json "$work/atten_$(basename "$target").json" \
        -n attenbuild "$bin/attenbuild d.tbl i.tbl t.tbl $target" \
        -n numpy "$reference attenuate d.tbl i.tbl t.tbl $target" \
        -n iofloor "$work/iofloor $target $bytes $(echo $inputs)" >/dev/null
done
rm -f "$data/out.bin" "$shm"
echo "== load after: $(cat /proc/loadavg)"
"$work/logcost"

echo "== bursts: the same dark and incident frames, each half of a table at one time"
# d.tbl and i.tbl hold two frames at the start and two at the end, at
# distinct times: levels of single frames, the 16-bit path. The burst
# tables give each pair one time: two levels averaged from two frames each,
# the mean path. Both read the same files; "cat levels" is what reading
# the dark and incident frames costs.
awk 'NR % 2 == 0 { $2 = t } { t = $2; print }' d.tbl > d_burst.tbl
awk 'NR % 2 == 0 { $2 = t } { t = $2; print }' i.tbl > i_burst.tbl
head -n 1 t.tbl > t_one.tbl
"$bin/attenbuild" d_burst.tbl i_burst.tbl t.tbl ours.xp
$reference attenuate d_burst.tbl i_burst.tbl t.tbl numpy.xp
echo "bursts against numpy: $($reference compare ours.xp numpy.xp)"
rm -f ours.xp numpy.xp
levels=$(cat d.tbl i.tbl | cut -d' ' -f1)
hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/bursts.json" \
    -n "frames, 1 projection" "$bin/attenbuild d.tbl i.tbl t_one.tbl /dev/null" \
    -n "bursts, 1 projection" "$bin/attenbuild d_burst.tbl i_burst.tbl t_one.tbl /dev/null" \
    -n "frames, $transmitted projections" "$bin/attenbuild d.tbl i.tbl t.tbl /dev/null" \
    -n "bursts, $transmitted projections" "$bin/attenbuild d_burst.tbl i_burst.tbl t.tbl /dev/null" \
    -n "cat levels" "sh -c 'cat $(echo $levels) > /dev/null'" >/dev/null
$python - "$work/bursts.json" "$transmitted" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
wall = {r["command"]: r["median"] for r in results}
cpu = {r["command"]: r["user"] + r["system"] for r in results}
for name in wall:
    print(f"{name:26s} median {wall[name] * 1000:8.1f} ms   cpu {cpu[name] * 1000:8.1f} ms")
n = sys.argv[2]
for what, table in (("averaging (1 projection)", "1 projection"),
                     (f"with {n} projections", f"{n} projections")):
    extra_wall = wall[f"bursts, {table}"] - wall[f"frames, {table}"]
    extra_cpu = cpu[f"bursts, {table}"] - cpu[f"frames, {table}"]
    print(f"bursts - frames, {what}: {extra_wall * 1000:.1f} ms wall, {extra_cpu * 1000:.1f} ms cpu"
          f"  (reading the level frames: {wall['cat levels'] * 1000:.1f} ms)")
PY

echo "== frameinfo on $(du -h walk.his | cut -f1) of 1000 frames"
hyperfine -N --runs "$runs" --warmup 2 --export-json "$work/walk.json" \
    -n "frameinfo file" "$bin/frameinfo walk.his" \
    -n "frameinfo stdin" "sh -c '$bin/frameinfo - < walk.his'" \
    -n "cat file" "sh -c 'cat walk.his > /dev/null'" >/dev/null 2>&1

$python - "$work/walk.json" "$transmitted" "$work/atten_null.json" "/dev/null" \
    "$work/atten_out.bin.json" "a file" "$work/atten_$(basename "$shm").json" "a file in tmpfs" <<'PY'
import json, sys
# Wall-clock medians, and the processor time (user + system, mean) beside
# them, which a busy machine disturbs less.
def load(path):
    results = json.load(open(path))["results"]
    return ({r["command"]: r["median"] for r in results},
            {r["command"]: r["user"] + r["system"] for r in results})
import os
pixels = 2048 * 2048 * int(sys.argv[2])
for path, target in zip(sys.argv[3::2], sys.argv[4::2]):
    if not os.path.exists(path):
        continue
    wall, cpu = load(path)
    print(f"-- output to {target}")
    for name in wall:
        print(f"{name:16s} median {wall[name]:8.3f} s  {wall[name] / pixels * 1e9:6.2f} ns/pixel"
              f"   cpu {cpu[name]:8.3f} s  {cpu[name] / pixels * 1e9:6.2f} ns/pixel")
    print(f"attenbuild / numpy   = {wall['attenbuild'] / wall['numpy']:.2f} wall,"
          f" {cpu['attenbuild'] / cpu['numpy']:.2f} cpu  (goal <= 0.4)")
    print(f"attenbuild / iofloor = {wall['attenbuild'] / wall['iofloor']:.2f} wall,"
          f" {cpu['attenbuild'] / cpu['iofloor']:.2f} cpu  (goal <= 2)")
wall, cpu = load(sys.argv[1])
for name in wall:
    print(f"{name:16s} median {wall[name] * 1000:8.2f} ms   cpu {cpu[name] * 1000:8.2f} ms")
print(f"cat / frameinfo file = {wall['cat file'] / wall['frameinfo file']:.1f} wall,"
      f" {cpu['cat file'] / cpu['frameinfo file']:.1f} cpu")
PY
