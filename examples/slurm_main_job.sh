#!/bin/bash
# The main job of many scans as a Slurm job array: one task per scan folder
# below SCANS_DIR, one core each (the tools are single-threaded).
#
#   sbatch --array=0-$(($(ls -d scans/*/ | wc -l) - 1)) examples/slurm_main_job.sh scans
#
# Submit from the project folder (or wherever examples/ is). Each task runs
# examples/main_job.sh in its scan folder and writes the summary line to
# summary.txt there; once the array is done,
#   cat scans/*/summary.txt > axes.txt
# collects every scan's axis in one file.
#SBATCH --job-name=ctprep-main-job
#SBATCH --cpus-per-task=1
#SBATCH --mem=4G
#SBATCH --output=ctprep-%A_%a.log
set -euo pipefail
scans_dir=$(cd "${1:-scans}" && pwd)
examples=${SLURM_SUBMIT_DIR:-$PWD}/examples
mapfile -t scans < <(ls -d "$scans_dir"/*/)
scan=${scans[${SLURM_ARRAY_TASK_ID:?run as a job array (sbatch --array=...)}]}
cd "$scan"
sh "$examples/main_job.sh" > summary.txt
