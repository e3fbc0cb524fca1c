#!/bin/sh
# The suite's main job in the folder of one scan (its HIS or TIFF frame
# files and the frame tables dark.tbl, incident.tbl and transmitted.tbl,
# whose paths are relative to that folder): the attenuation stack, the 0- and
# 180-degree projections, the centre of rotation. Leaves scan.xp, p000.xp,
# p180.xp, axis.txt (axisfind's report) and axisfit.txt (axisfit's) there,
# and prints one summary line:
#   FOLDER<TAB>axis<TAB>COLUMN<TAB>shift<TAB>ROWS<TAB>fitaxis<TAB>COLUMN<TAB>fitshift<TAB>ROWS<TAB>tilt<TAB>DEGREES<TAB>status<TAB>STATUS
# axisfind's half-column answer first, then axisfit's sub-pixel axis column,
# vertical shift, tilt and status. The suite's programs must be on PATH.
set -eu
attenbuild dark.tbl incident.tbl transmitted.tbl scan.xp
head -n 1 transmitted.tbl > first.tbl
tail -n 1 transmitted.tbl > last.tbl
attenbuild dark.tbl incident.tbl first.tbl p000.xp
attenbuild dark.tbl incident.tbl last.tbl p180.xp
axisfind p000.xp p180.xp 0.25 0.2 > axis.txt
axisfit p000.xp p180.xp 0.25 0.2 > axisfit.txt
# axisfit's report is read by the labels of its lines: "axis C sC STATUS",
# "shift S sS", "tilt T sT"; the lines of its bands are not needed here.
fitted() {
    awk -v label="$1" -v field="$2" '$1 == label { print $field; exit }' axisfit.txt
}
printf '%s\taxis\t%s\tshift\t%s\tfitaxis\t%s\tfitshift\t%s\ttilt\t%s\tstatus\t%s\n' \
    "$(basename "$PWD")" \
    "$(awk 'NR == 1 { print $3 }' axis.txt)" "$(awk 'NR == 2 { print $3 }' axis.txt)" \
    "$(fitted axis 2)" "$(fitted shift 2)" "$(fitted tilt 2)" "$(fitted axis 4)"
