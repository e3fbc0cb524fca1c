#!/bin/bash
# Builds the TIFF reader's fuzz target (clang, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for SECONDS at the lowest priority,
# one process. The corpus starts from the TIFF fixtures (strips and tiles of
# every compression, Deflate included) and the saved regression inputs and
# grows in BUILD/tiff_fuzz_corpus; findings are written to
# BUILD/tiff_fuzz_findings/.
#
#   tiff/fuzz/run.sh SECONDS [BUILD]      (BUILD defaults to build-tiff-fuzz)
set -euo pipefail
seconds=${1:?usage: tiff/fuzz/run.sh SECONDS [BUILD]}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$root/build-tiff-fuzz}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DBUILD_FUZZERS=ON -DBUILD_TESTING=OFF > /dev/null
cmake --build "$build" --target tiff_fuzz -j2

corpus=$build/tiff_fuzz_corpus
findings=$build/tiff_fuzz_findings
mkdir -p "$corpus" "$findings"
cp -n "$root"/tests/fixtures/tiff/*.tif "$corpus"/
if compgen -G "$root/tests/fixtures/tiff/regressions/*" > /dev/null; then
    cp -n "$root"/tests/fixtures/tiff/regressions/* "$corpus"/
fi

# Every input that fails prints one line on standard error; close_fd_mask=2
# silences them and keeps the sanitizers' reports.
exec nice -n 19 "$build/bin/tiff_fuzz" "$corpus" \
    -dict="$root/tiff/fuzz/tiff.dict" -max_total_time="$seconds" -close_fd_mask=2 \
    -artifact_prefix="$findings/" -print_final_stats=1 -rss_limit_mb=2048
