#!/bin/sh
# The suite's main job on a simulated scan: raw detector frames become
# attenuation projections, the 0- and 180-degree projections give the centre
# of rotation, the stack gives a sinogram and derived data sets; a second
# scan, whose axis leans, gives the axis of a row away from the middle; the
# first scan as one NXtomo HDF5 file goes through h5info and h5build to its
# centre and a slice; at the end what the suite found is set beside the truth
# the simulator used.
#
#   demo/pipeline.sh BIN_DIR WORK_DIR {width height projections seed}
#
# BIN_DIR holds the built programs (scansim and the tools); WORK_DIR receives
# the scan and every result. Each command is printed before it runs, as a user
# would type it inside WORK_DIR. Exits with status 1 when the axis or the
# vertical shift found differs from the truth, or the leaning axis's column
# at that row is 0.1 or more away from it.
set -eu

if [ $# -ne 2 ] && [ $# -ne 6 ]; then
    echo "usage : pipeline.sh BIN_DIR WORK_DIR {width height projections seed}" >&2
    exit 1
fi
bin=$(cd "$1" && pwd)
work=$2
shift 2
scan=${*:-256 128 181 1}
PATH=$bin:$PATH
export PATH
mkdir -p "$work"
cd "$work"

step_count=0
step() {
    step_count=$((step_count + 1))
    printf '\n[%d] %s\n' "$step_count" "$1"
}
# Prints a command line, then runs it through the shell.
run() {
    printf '$ %s\n' "$1"
    eval "$1"
}
# Same, keeping its standard output in a file as well: `run_into FILE COMMAND`.
run_into() {
    printf '$ %s\n' "$2"
    eval "$2" > "$1"
    cat "$1"
}
# The third number of line 1 or 2 of axisfind's report: the axis found, the
# vertical shift found. `found FILE LINE`
found() {
    awk -v line="$2" 'NR == line { print $3 }' "$1"
}
# True if both are numbers of the same value.
same() {
    [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 == b + 0) }'
}

step "simulate a scan: dark, incident-beam and sample frames as HIS files, three frame tables"
run_into scansim.txt "scansim . $scan"
truth_axis=$(awk '$1 == "truth" { print $3 }' scansim.txt)
truth_shift=$(awk '$1 == "truth" { print $5 }' scansim.txt)
width=$(printf '%s\n' "$scan" | awk '{ print $1 }')
height=$(printf '%s\n' "$scan" | awk '{ print $2 }')
projections=$(printf '%s\n' "$scan" | awk '{ print $3 }')
row=$((height / 2))
ls | awk '/\.(his|tbl)$/ { n[substr($0, length($0) - 2)]++ } END { printf "%d HIS files, %d frame tables\n", n["his"], n["tbl"] }'

step "look at the frames of a HIS file: width, height and pixel type per frame, total bytes on standard error"
run "frameinfo dark_start.his 2>&1"
printf 'file size: %s bytes\n' "$(wc -c < dark_start.his | tr -d ' ')"

step "attenuation projections: ln((I - D) / (S - D)) with dark and incident levels interpolated in time"
run "head -n 2 transmitted.tbl"
run "attenbuild dark.tbl incident.tbl transmitted.tbl scan.xp"
run "head -n 1 scan.xp"

step "centre of rotation from the 0- and 180-degree projections, through files"
run "head -n 1 transmitted.tbl > first.tbl"
run "tail -n 1 transmitted.tbl > last.tbl"
run "attenbuild dark.tbl incident.tbl first.tbl p000.xp"
run "attenbuild dark.tbl incident.tbl last.tbl p180.xp"
run_into axis_files.txt "axisfind p000.xp p180.xp 0.25 0.2 deviation.txt"

step "the centre to a fraction of a column, the vertical shift and the tilt of the axis"
run_into axisfit.txt "axisfit p000.xp p180.xp 0.25 0.2"

step "the same through one standard-input stream: the whole stack (its first projection is 0 degrees), then the 180-degree projection"
run_into axis_stream.txt "attenbuild dark.tbl incident.tbl last.tbl - | cat scan.xp - | axisfind - - 0.25 0.2"

step "sinogram of detector row $row"
run "slicepick scan.xp $row sinogram.bin"
run "head -n 1 sinogram.bin"

step "first moment of every detector row, and the row-wise derivative of the stack"
run "rowmoment scan.xp moments.bin"
run "head -n 1 moments.bin"
run "rowderiv scan.xp derivative.xp"
run "head -n 1 derivative.xp"

step "a small result as text: first moments of row $row at 0 and 180 degrees, about the detector centre"
run "cat first.tbl last.tbl > ends.tbl"
run "attenbuild dark.tbl incident.tbl ends.tbl $row $row ends.xp"
run "rowmoment ends.xp - | textdump - %.4f"
echo "(for an axis at the detector centre the two would be opposite; a negative sum puts it to the right)"

axis_files=$(found axis_files.txt 1)

step "pictures to check by eye: the sinogram, the deviation map, the slice at the axis found"
run "pngdump sinogram.bin sinogram.png"
# The map table, one line per shift with the horizontal shift running
# fastest, becomes an array file with a row per vertical shift, every shift
# drawn as 4 x 4 pixels. The window runs from the least deviation (black) to
# the 1st percentile (white): the best 1 % of the shifts in grey, a sharp
# dark spot at the best match on a white field.
run "awk -v k=4 'NR == 1 { lo = \$1 } { v[n++] = \$3 } END { w = 1 - 2 * lo; h = n / w; print w * k, h * k; for (y = 0; y < h * k; y++) for (x = 0; x < w * k; x++) print v[int(y / k) * w + int(x / k)] }' deviation.txt | textpack deviation.bin"
run_into window.txt "sort -g -k 3 deviation.txt | awk -v n=\"\$(wc -l < deviation.txt)\" 'NR == 1 { low = \$3 } NR == int(n / 100) + 1 { print low, \$3 }'"
run "pngdump deviation.bin \$(cat window.txt) deviation.png"
run "slicerecon sinogram.bin 180 $axis_files slice.bin"
run "pngdump slice.bin slice.png"

step "trial centres 2 and 1 columns either side of the axis found: arcs and doubled edges where the centre is wrong"
run "slicerecon sinogram.bin 180 $(awk -v a="$axis_files" 'BEGIN { print a - 2 }') $(awk -v a="$axis_files" 'BEGIN { print a + 2 }') 1 trials.xp"
run "for i in 0 1 2 3 4; do pngdump trials.xp \$i trial_\$i.png; done"

# A second scan whose axis leans by 2 degrees: axisfit's column C is that of
# the middle row (H - 1)/2, and row r turns about C + tan(T) (r - (H - 1)/2).
tilt_row=$((height * 3 / 16))
step "a leaning axis: a second scan tilted by 2 degrees; row $tilt_row turns about C + tan(T) ($tilt_row - (H - 1)/2), with C and T from axisfit"
run "scansim tilted $scan 7.5 2 2 > /dev/null"
run "cd tilted"
run "attenbuild dark.tbl incident.tbl transmitted.tbl scan.xp"
run "head -n 1 transmitted.tbl > first.tbl; tail -n 1 transmitted.tbl > last.tbl"
run "attenbuild dark.tbl incident.tbl first.tbl p000.xp"
run "attenbuild dark.tbl incident.tbl last.tbl p180.xp"
run_into axisfit.txt "axisfit p000.xp p180.xp 0.25 0.2"
run_into row_axis.txt "awk -v row=$tilt_row -v h=$height '\$1 == \"axis\" { c = \$2 } \$1 == \"tilt\" { t = \$2 * atan2(0, -1) / 180 } END { printf \"%.4f\\n\", c + sin(t) / cos(t) * (row - (h - 1) / 2) }' axisfit.txt"
row_axis=$(cat row_axis.txt)
middle_axis=$(awk '$1 == "axis" { print $2 }' axisfit.txt)
run "slicepick scan.xp $tilt_row sinogram_$tilt_row.bin"
run "slicerecon sinogram_$tilt_row.bin 180 $row_axis slice_$tilt_row.bin"
run "pngdump slice_$tilt_row.bin slice_$tilt_row.png"
echo "(the same row at the middle row's axis $middle_axis: doubled edges where the axis has moved)"
run "slicerecon sinogram_$tilt_row.bin 180 $middle_axis middle_axis.bin"
run "pngdump middle_axis.bin slice_${tilt_row}_middle_axis.png"
run "cd .."
tilt_truth=$(awk -v row="$tilt_row" -v h="$height" '$1 == "truth" { t = $7 * atan2(0, -1) / 180; printf "%.4f", $3 + sin(t) / cos(t) * (row - (h - 1) / 2) }' tilted/truth.txt)

step "the same scan as one NXtomo HDF5 file: what h5info finds, the projections by h5build, the centre and the slice"
run "mkdir -p h5"
run_into h5/scansim.txt "scansim h5 $scan h5"
run "h5info h5/scan.nxs"
run "h5info h5/scan.nxs angles | sed -n '1p;\$p'"
run "h5build h5/scan.nxs h5/scan.xp"
# The stack (its first projection is 0 degrees), then its last projection
# (180 degrees) picked out of it.
run_into axis_h5.txt "{ cat h5/scan.xp; projpick h5/scan.xp $((projections - 1)) -; } | axisfind - - 0.25 0.2"
axis_h5=$(found axis_h5.txt 1)
run "slicepick h5/scan.xp $row h5/sinogram.bin"
run "slicerecon h5/sinogram.bin 180 $axis_h5 h5/slice.bin"
run "pngdump h5/slice.bin h5/slice.png"

axis_stream=$(found axis_stream.txt 1)
shift_found=$(found axis_files.txt 2)
shift_stream=$(found axis_stream.txt 2)
shift_h5=$(found axis_h5.txt 2)
map_size=$(awk 'NR == 1 { lo = $1 } { if ($2 > dy) dy = $2 } END { printf "%d x %d", 1 - 2 * lo, 2 * dy + 1 }' deviation.txt)
sino_size=$(head -n 1 sinogram.bin | awk '{ printf "%d x %d", $1, $2 }')

printf '\n== summary\n'
printf '%-34s %10s %10s\n' "" found truth
printf '%-34s %10s %10s\n' "axis column (files)" "$axis_files" "$truth_axis"
printf '%-34s %10s %10s\n' "axis column (one stream)" "$axis_stream" "$truth_axis"
printf '%-34s %10s %10s\n' "axis column (HDF5 scan)" "$axis_h5" "$truth_axis"
printf '%-34s %10s %10s\n' "axis column (axisfit, sub-pixel)" "$(awk '$1 == "axis" { print $2 }' axisfit.txt)" "$truth_axis"
printf '%-34s %10s %10s\n' "vertical shift (files)" "$shift_found" "$truth_shift"
printf '%-34s %10s %10s\n' "vertical shift (one stream)" "$shift_stream" "$truth_shift"
printf '%-34s %10s %10s\n' "vertical shift (HDF5 scan)" "$shift_h5" "$truth_shift"
printf '%-34s %10s %10s\n' "vertical shift (axisfit)" "$(awk '$1 == "shift" { print $2 }' axisfit.txt)" "$truth_shift"
printf '%-34s %10s %10s\n' "axis tilt, degrees (axisfit)" "$(awk '$1 == "tilt" { print $2 }' axisfit.txt)" "$(awk '$1 == "truth" { print $7 }' scansim.txt)"
printf '%-34s %10s %10s\n' "tilted scan: tilt, degrees" "$(awk '$1 == "tilt" { print $2 }' tilted/axisfit.txt)" "$(awk '$1 == "truth" { print $7 }' tilted/truth.txt)"
printf '%-34s %10s %10s\n' "tilted scan: axis column, row $tilt_row" "$row_axis" "$tilt_truth"
awk -v w="$width" 'BEGIN {
    printf "(the detector centre is column %g; the sample rises by the shift from 0 to 180 degrees)\n", (w - 1) / 2 }'
printf 'sinogram of row %d (%s, a row per projection): %s\n' "$row" "$sino_size" "$work/sinogram.png"
printf 'deviation map (%s shifts, 4 x 4 pixels each; black = best match, white = all but the best 1 %%): %s\n' "$map_size" "$work/deviation.png"
printf 'slice of row %d of the HDF5 scan at the axis found there: %s\n' "$row" "$work/h5/slice.png"
printf 'slice of row %d at the axis found: %s; trial centres %s: %s\n' "$row" "$work/slice.png" \
    "$(awk -v a="$axis_files" 'BEGIN { printf "%g .. %g", a - 2, a + 2 }')" "$work/trial_0.png .. trial_4.png"
printf 'tilted scan, row %d at its own axis: %s; at the middle row'"'"'s axis: %s\n' "$tilt_row" \
    "$work/tilted/slice_$tilt_row.png" "$work/tilted/slice_${tilt_row}_middle_axis.png"
if same "$axis_files" "$truth_axis" && same "$axis_stream" "$truth_axis" &&
    same "$shift_found" "$truth_shift" && same "$shift_stream" "$truth_shift" &&
    awk -v a="$row_axis" -v b="$tilt_truth" 'BEGIN { d = a - b; exit !(a != "" && d * d < 0.01) }' &&
    same "$axis_h5" "$truth_axis" && same "$shift_h5" "$truth_shift"; then
    echo "result: the axis and the vertical shift found equal the truth"
    echo "        (and the leaning axis's column at row $tilt_row is within 0.1 of it)"
else
    echo "result: MISMATCH between what was found and the truth"
    exit 1
fi
