#!/bin/sh
# attenbuild's cost as the scan grows: 10, 100 and 400 transmitted frames of
# 2048 x 2048 (4 dark, 4 incident; 40 distinct transmitted files, listed again
# in the longer tables), output to /dev/null. Prints the median wall time of
# several runs, the time per projection and the peak resident memory
# (/usr/bin/time -f %M), which should all stay flat.
#
#   bench/attenbuild/scale.sh [WORKDIR]      RUNS (default 3) runs each
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-${TMPDIR:-/tmp}/attenbuild_scale}
runs=${RUNS:-3}
mkdir -p "$work/data"

cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/build" -j 2 --target attenbuild >/dev/null
bin=$work/build/bin

cd "$work/data"
if [ ! -f t.tbl ]; then
    echo "generating frames in $work/data"
    /usr/bin/python3 "$here/reference.py" generate . 2048 4 4 400 40
fi
cat d.tbl i.tbl t.tbl | cut -d' ' -f1 | sort -u | xargs cat >/dev/null

"$root/bench/machine.sh"
echo "load before: $(cat /proc/loadavg)"
echo "transmitted  median s  ms/projection  peak RSS MiB"
for count in 10 100 400; do
    head -n "$count" t.tbl > "t$count.tbl"
    for run in $(seq "$runs"); do
        /usr/bin/time -f "%e %M" -o "$work/time.txt" "$bin/attenbuild" d.tbl i.tbl "t$count.tbl" /dev/null
        cat "$work/time.txt"
    done | sort -n | awk -v n="$count" '{ t[NR] = $1; m[NR] = $2 }
        END { k = int((NR + 1) / 2); rss = 0; for (i = 1; i <= NR; ++i) if (m[i] > rss) rss = m[i]
              printf "%11d  %8.3f  %13.2f  %12.1f\n", n, t[k], t[k] / n * 1000, rss / 1024 }'
done
echo "load after: $(cat /proc/loadavg)"
