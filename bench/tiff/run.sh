#!/bin/bash
# Loading a 4096 x 4096 16-bit image written by tiffcp uncompressed, with LZW,
# with LZW and the differencing predictor, with PackBits, with Deflate (with
# and without the predictor), and in tiles: ReadTiff beside libtiff's
# TIFFReadEncodedStrip or TIFFReadEncodedTile, median of RUNS runs each, and
# the ratio. libtiff may inflate Deflate data with libdeflate where it was
# built with it; the libtiff-zlib column asks it for zlib, which ReadTiff
# uses, so that its ratio compares the readers and not the inflaters. The picture is a smooth field with
# detector-like noise (seeded).
#
# Needs: g++, libtiff-dev, libtiff-tools, ImageMagick, numpy for /usr/bin/python3.
#   bench/tiff/run.sh [RUNS]      (default 9)
set -euo pipefail
runs=${1:-9}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$root/build-tiff-bench
mkdir -p "$work"

g++ -O3 -DNDEBUG -std=c++20 -Wall -Wextra -I"$root" -o "$work/tiff_bench" \
    "$root/bench/tiff/tiff_bench.cpp" "$root"/tiff/*.cpp \
    "$root"/common/error.cpp "$root"/common/progress.cpp -ltiff -lz

if [ ! -f "$work/t64_zip.tif" ]; then
    /usr/bin/python3 - "$work/picture.raw" <<'PY'
import sys
import numpy as np
n = 4096
y, x = np.mgrid[0:n, 0:n].astype(np.float64)
field = 24000 + 12000 * np.sin(x / 350.0) * np.cos(y / 520.0) + 6000 * np.exp(-((x - 2100) ** 2 + (y - 1900) ** 2) / 8e5)
noise = np.random.default_rng(1).normal(0, 40, (n, n))
np.clip(field + noise, 0, 65535).astype('<u2').tofile(sys.argv[1])
PY
    convert -size 4096x4096 -depth 16 -endian LSB gray:"$work/picture.raw" -compress None "$work/im.tif"
    tiffcp -c none "$work/im.tif" "$work/none.tif"
    tiffcp -c lzw "$work/im.tif" "$work/lzw.tif"
    tiffcp -c lzw:2 "$work/im.tif" "$work/lzw2.tif"
    tiffcp -c packbits "$work/im.tif" "$work/packbits.tif"
    tiffcp -c zip "$work/im.tif" "$work/zip.tif"
    tiffcp -c zip:2 "$work/im.tif" "$work/zip2.tif"
    tiffcp -t -w 256 -l 256 -c none "$work/im.tif" "$work/t256_none.tif"
    tiffcp -t -w 256 -l 256 -c lzw:2 "$work/im.tif" "$work/t256_lzw2.tif"
    tiffcp -t -w 256 -l 256 -c zip:2 "$work/im.tif" "$work/t256_zip2.tif"
    tiffcp -t -w 64 -l 64 -c zip "$work/im.tif" "$work/t64_zip.tif"
    rm -f "$work/picture.raw" "$work/im.tif"
fi

cd "$work"
"$root/bench/machine.sh"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
nice ./tiff_bench "$runs" none.tif lzw.tif lzw2.tif packbits.tif zip.tif zip2.tif \
    t256_none.tif t256_lzw2.tif t256_zip2.tif t64_zip.tif
