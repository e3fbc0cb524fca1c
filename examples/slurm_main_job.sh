#!/bin/bash
# The main job of many scans as a Slurm job array: one task per scan folder
# below SCANS_DIR, one core each (the tools are single-threaded).
#
#   sbatch --array=0-$(($(ls -d scans/*/ | wc -l) - 1)) examples/slurm_main_job.sh scans
#
# Submit from any folder: SCANS_DIR is taken from there, and main_job.sh is
# the one beside this script. Each task runs main_job.sh in its scan folder
# and writes the summary line to summary.txt there, only when the job
# succeeds: a failed task leaves no summary.txt (its error is in the task's
# log), so that the scans without one are the ones to look at. Once the array
# is done,
#   cat scans/*/summary.txt > axes.txt
# collects every scan's line in one file.
#SBATCH --job-name=ctprep-main-job
#SBATCH --cpus-per-task=1
#SBATCH --mem=4G
#SBATCH --output=ctprep-%A_%a.log
set -euo pipefail

# The folder of this script. Slurm runs a copy of the script kept in its own
# spool folder, so under Slurm the path it was submitted with comes from the
# job's record; run by hand, the script's own path serves.
script_folder() {
    local submitted=""
    if [[ -n ${SLURM_JOB_ID:-} ]] && command -v scontrol > /dev/null; then
        submitted=$(scontrol show job "$SLURM_JOB_ID" 2> /dev/null |
            awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^Command=/) { print substr($i, 9); exit } }')
    fi
    if [[ -n $submitted && -f $submitted ]]; then
        dirname "$submitted"
    else
        dirname "${BASH_SOURCE[0]}"
    fi
}

main_job=$(cd "$(script_folder)" && pwd)/main_job.sh
[[ -f $main_job ]] || { echo "cannot find $main_job" >&2; exit 1; }
scans_dir=$(cd "${1:-scans}" && pwd)
mapfile -t scans < <(ls -d "$scans_dir"/*/)
scan=${scans[${SLURM_ARRAY_TASK_ID:?run as a job array (sbatch --array=...)}]}
cd "$scan"
rm -f summary.txt
sh "$main_job" > summary.txt.part || { rm -f summary.txt.part; exit 1; }
mv summary.txt.part summary.txt
