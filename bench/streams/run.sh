#!/bin/bash
# Times the stream tools against their anchors on the same data, side by
# side in one run, and prints the ratio of the medians of the wall times
# (and of the processor times, which a busy machine disturbs less):
#   slicepick, rowmoment  vs  cat stack > /dev/null        (file and pipe)
#   rowderiv              vs  a read/write copy to a new file (1 MiB
#                             buffer, read_write_copy.cpp), and dd bs=1M
#                             cat stack > new file         (file and pipe)
#   textdump              vs  numpy.savetxt(fmt='%f')      (4 million values)
#   textpack              vs  numpy.loadtxt                (4 million values)
# The stack (default 2000 x 300 x 120 doubles, 576 MB) is read once before
# timing, so it is in the page cache. Results are checked for equality too.
# cat copies one regular file to another inside the kernel (copy_file_range),
# without passing the data through its own memory; a tool that transforms
# the data cannot, so rowderiv's target is set against a plain read/write
# copy. (dd bs=1M is the same loop; right after cat's in-kernel copy of the
# same file it often runs three times slower, for reasons of the kernel's.)
#
# New files go to the work folder, or to the folder OUT names (OUT=/dev/shm
# for a file system in memory); every run starts after a sync, so that the
# writeback of the files written before does not slow it.
#
#   bench/streams/run.sh [runs] [work folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-5}
work=${2:-${TMPDIR:-/tmp}/stream-bench}
python=/usr/bin/python3  # the system python, which has numpy
W=2000 H=300 N=120
copy=${OUT:-$work}/copy.xp

cmake -S "$root" -B "$root/build-streams-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-streams-bench" -j 2 --target slicepick rowmoment rowderiv textpack textdump >/dev/null
g++ -O2 -o "$root/build-streams-bench/read_write_copy" "$root/bench/streams/read_write_copy.cpp"
bin=$root/build-streams-bench/bin
mkdir -p "$work"
cd "$work"

# Test data: a stack of smooth values with noise, and a 2000 x 2000 array.
"$python" - "$W" "$H" "$N" <<'EOF'
import sys, numpy as np
w, h, n = map(int, sys.argv[1:])
rng = np.random.default_rng(1)
with open('stack.xp', 'wb') as f:
    f.write(b'%d\t%d\t%d\n' % (w, h, n))
    x = np.linspace(-1, 1, w)
    for p in range(n):
        block = np.exp(-(x[None, :] * 3) ** 2) * (1 + 0.1 * rng.standard_normal((h, w)))
        block.astype('<f8').tofile(f)
with open('array.bin', 'wb') as f:
    f.write(b'2000\t2000\n')
    (rng.standard_normal(4000000) * 10 ** rng.uniform(-3, 4, 4000000)).astype('<f8').tofile(f)
EOF
cat stack.xp > /dev/null
"$bin/textdump" array.bin > array.txt

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# time_shell NAME COMMAND: appends the wall time and the processor time
# (user + system, all processes of the command) of one run to NAME.wall and
# NAME.cpu. The processor time does not count waiting for a busy machine.
time_shell() {
    rm -f "$copy"
    sync  # the writeback of the last file written does not slow this run
    local TIMEFORMAT='%3R %3U %3S'
    { time bash -c "$2" 2>&3; } 3>&2 2> times.txt
    awk '{print $1 >> "'"$1"'.wall"; print $2 + $3 >> "'"$1"'.cpu"}' times.txt
}

# time_python NAME CODE: the same for CODE, timed inside python.
time_python() {
    "$python" -c "
import time, numpy as np
a = np.fromfile('array.bin', dtype='<f8', offset=10)
t0, c0 = time.perf_counter(), time.process_time()
$2
print(time.perf_counter() - t0, time.process_time() - c0)" > times.txt
    awk '{print $1 >> "'"$1"'.wall"; print $2 >> "'"$1"'.cpu"}' times.txt
}

rm -f ./*.wall ./*.cpu
for ((i = 0; i < runs; i++)); do
    time_shell cat_null "cat stack.xp > /dev/null"
    time_shell slicepick "$bin/slicepick stack.xp 150 /dev/null"
    time_shell rowmoment "$bin/rowmoment stack.xp /dev/null"
    time_shell cat_copy "cat stack.xp > $copy"
    time_shell dd_copy "dd if=stack.xp of=$copy bs=1M status=none"
    time_shell rw_copy "$root/build-streams-bench/read_write_copy stack.xp $copy"
    time_shell rowderiv "$bin/rowderiv stack.xp $copy"
    time_shell pipe_cat_null "cat stack.xp | cat > /dev/null"
    time_shell pipe_slicepick "cat stack.xp | $bin/slicepick - 150 - > /dev/null"
    time_shell pipe_rowmoment "cat stack.xp | $bin/rowmoment - - > /dev/null"
    time_shell pipe_cat_copy "cat stack.xp | cat > $copy"
    time_shell pipe_rowderiv "cat stack.xp | $bin/rowderiv - - > $copy"
    time_shell textdump "$bin/textdump array.bin > dump.txt"
    time_python savetxt "np.savetxt('numpy.txt', a, fmt='%f')"
    time_shell textpack "$bin/textpack packed.bin < array.txt"
    time_python loadtxt "b = np.loadtxt('array.txt', skiprows=1)"
done
rm -f "$copy"

# The results are the same as the anchors'.
tail -n +2 dump.txt | cmp -s - numpy.txt || { echo "textdump and savetxt differ" >&2; exit 1; }
"$python" -c "
import numpy as np
b = np.loadtxt('array.txt', skiprows=1)
p = np.fromfile('packed.bin', dtype='<f8', offset=10)
assert np.array_equal(b, p), 'textpack and loadtxt differ'"

ratio() {  # ratio LABEL OURS ANCHOR_LABEL ANCHOR TARGET: ours / anchor, wall and processor
    local ours anchor ours_cpu anchor_cpu
    ours=$(median < "$2.wall")
    anchor=$(median < "$4.wall")
    ours_cpu=$(median < "$2.cpu")
    anchor_cpu=$(median < "$4.cpu")
    printf '%-25s %6.3f s  %-23s %6.3f s  ratio %5.2f (target %s)   cpu %6.3f / %6.3f s = %5.2f\n' \
        "$1" "$ours" "$3" "$anchor" "$(echo "$ours / $anchor" | bc -l)" "$5" \
        "$ours_cpu" "$anchor_cpu" "$(echo "$ours_cpu / $anchor_cpu" | bc -l)"
}
size=$(stat -c %s stack.xp)
echo "stack ${W} x ${H} x ${N} ($((size / 1000000)) MB) in the page cache, array of 4M values;"
echo "new files written to $(dirname "$copy") ($(stat -f -c %T "$(dirname "$copy")")); load $(cut -d' ' -f1-3 /proc/loadavg)"
"$root/bench/machine.sh"
echo "medians of $runs interleaved runs; ratio = our wall time / the anchor's"
ratio "slicepick file" slicepick "cat > /dev/null" cat_null "<= 1.3"
ratio "rowmoment file" rowmoment "cat > /dev/null" cat_null "<= 1.2"
ratio "rowderiv file > new file" rowderiv "read/write > new file" rw_copy "<= 1.2"
ratio "rowderiv file > new file" rowderiv "dd bs=1M > new file" dd_copy "(read/write copy)"
ratio "rowderiv file > new file" rowderiv "cat > new file" cat_copy "(in-kernel copy)"
ratio "cat | slicepick" pipe_slicepick "cat | cat > /dev/null" pipe_cat_null "<= 1.3"
ratio "cat | rowmoment" pipe_rowmoment "cat | cat > /dev/null" pipe_cat_null "<= 1.3"
ratio "cat | rowderiv > new file" pipe_rowderiv "cat | cat > new file" pipe_cat_copy "<= 1.3"
ratio "textdump" textdump "numpy savetxt fmt='%f'" savetxt "<= 0.1"
ratio "textpack" textpack "numpy loadtxt" loadtxt "<= 0.5"
