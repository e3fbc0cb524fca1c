#!/bin/sh
# Builds what the suite's main job needs and runs it on a simulated scan in
# the folder work/ of the project.
#
#   demo/run_demo.sh {width height projections seed}
#
# The default scan is 256 x 128 pixels, 181 projections, seed 1.
set -eu
if [ $# -ne 0 ] && [ $# -ne 4 ]; then
    echo "usage : demo.sh {width height projections seed}" >&2
    exit 1
fi
cd "$(dirname "$0")/.."
programs="attenbuild axisfind offsetmap offsetmap_fft frameinfo slicepick rowmoment rowderiv \
textpack textdump slicerecon pngdump axisfit projpick tiffexport h5info h5build scansim"
printf '[0] build the suite into build/bin\n'
mkdir -p build
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release &&
    cmake --build build --target $programs; } > build/demo-build.log 2>&1; then
    cat build/demo-build.log
    exit 1
fi
printf 'built: %s\n' "$programs"
# Each run starts from an empty work folder: files of an earlier, larger scan
# would otherwise be counted with this one's.
rm -rf work
exec sh demo/pipeline.sh build/bin work "$@"
