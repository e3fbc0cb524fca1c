#!/bin/bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs some of them, SECONDS each, two at a
# time at the lowest priority. Each run starts from a copy of the target's
# seed corpus and regression inputs, grows it in BUILD/corpus/TARGET, and
# writes findings to BUILD/findings/TARGET/; the last lines of each log
# (executions, findings) are printed at the end.
#
#   fuzz/run.sh SECONDS [TARGET ...]     (default: every target)
#   BUILD=dir fuzz/run.sh ...            (default build folder: build-fuzz)
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET ...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-fuzz}
targets=("$@")
((${#targets[@]})) || targets=(tiff stack his table text format h5)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DBUILD_FUZZERS=ON -DBUILD_TESTING=OFF > /dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}" > /dev/null

run_one() {
    local name=$1 corpus=$build/corpus/$1 findings=$build/findings/$1
    mkdir -p "$corpus" "$findings"
    cp -n "$root/fuzz/corpus/$name"/* "$root/fuzz/regressions/$name"/* "$corpus"/ 2>/dev/null || true
    local dict=()
    [ -f "$root/fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")
    # Inputs that fail print one line each; close_fd_mask=3 silences the
    # readers and keeps libFuzzer's and the sanitizers' reports.
    nice -n 19 "$build/bin/fuzz_$name" "$corpus" "${dict[@]}" -max_total_time="$seconds" \
        -close_fd_mask=3 -detect_leaks=0 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
        -artifact_prefix="$findings/" -print_final_stats=1 > "$build/$name.log" 2>&1
}

status=0
for ((i = 0; i < ${#targets[@]}; i += 2)); do
    pids=()
    for name in "${targets[@]:i:2}"; do
        run_one "$name" & pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
done
for name in "${targets[@]}"; do
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$name.log" | grep -o '[0-9]*$' || true)
    found=$(ls "$build/findings/$name" | wc -l)
    echo "fuzz_$name: ${execs:-?} executions in ${seconds} s, $found findings"
done
exit $status
