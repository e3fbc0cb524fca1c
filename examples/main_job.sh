#!/bin/sh
# The suite's main job in the folder of one scan (its HIS files and the
# frame tables dark.tbl, incident.tbl and transmitted.tbl, whose paths are
# relative to that folder): the attenuation stack, the 0- and 180-degree
# projections, the centre of rotation. Leaves scan.xp, p000.xp, p180.xp and
# axis.txt there, and prints one summary line:
#   FOLDER<TAB>axis<TAB>COLUMN<TAB>shift<TAB>ROWS
# The suite's programs must be on PATH.
set -eu
attenbuild dark.tbl incident.tbl transmitted.tbl scan.xp
head -n 1 transmitted.tbl > first.tbl
tail -n 1 transmitted.tbl > last.tbl
attenbuild dark.tbl incident.tbl first.tbl p000.xp
attenbuild dark.tbl incident.tbl last.tbl p180.xp
axisfind p000.xp p180.xp 0.25 0.2 > axis.txt
printf '%s\taxis\t%s\tshift\t%s\n' "$(basename "$PWD")" \
    "$(awk 'NR == 1 { print $3 }' axis.txt)" "$(awk 'NR == 2 { print $3 }' axis.txt)"
