#!/bin/sh
# jobarray.sh - one task of a batch system's job array runs one work unit of a noise survey into
# a store of its own; `noisesurvey merge` adds the stores into one afterwards.
#
# Usage: jobarray.sh UNITS STOREDIR [noisesurvey run options...]
#   UNITS     the units, one per line, as `noisesurvey plan` writes them
#   STOREDIR  where the task's store goes: STOREDIR/unit-N.sqlite for line N
# The task index comes from SLURM_ARRAY_TASK_ID (Slurm), PBS_ARRAY_INDEX (PBS Pro),
# PBS_ARRAYID (Torque) or SGE_TASK_ID (Grid Engine) and picks line N of UNITS, counting from 1;
# for an array numbered from 0 set JOBARRAY_FIRST=0.  NOISESURVEY names the program (default:
# noisesurvey on PATH).  The exit status is noisesurvey's; 2 for a wrong call.
#
#   Slurm:  sbatch --array=1-$(wc -l < units.txt) jobarray.sh units.txt stores --stationxml net.xml
#   PBS:    qsub -J 1-N -- jobarray.sh units.txt stores
#   SGE:    qsub -t 1-N jobarray.sh units.txt stores
set -u
if [ $# -lt 2 ]; then
  echo "usage: jobarray.sh UNITS STOREDIR [noisesurvey run options...]" >&2
  exit 2
fi
units=$1 stores=$2
shift 2
index=${SLURM_ARRAY_TASK_ID:-${PBS_ARRAY_INDEX:-${PBS_ARRAYID:-${SGE_TASK_ID:-}}}}
case $index in
  ''|*[!0-9]*)
    echo "jobarray.sh: no task index (SLURM_ARRAY_TASK_ID, PBS_ARRAY_INDEX, PBS_ARRAYID or SGE_TASK_ID)" >&2
    exit 2 ;;
esac
line=$((index - ${JOBARRAY_FIRST:-1} + 1))
unit=$(sed -n "${line}p" "$units") || exit 2
if [ -z "$unit" ]; then
  echo "jobarray.sh: $units has no line $line (task $index)" >&2
  exit 2
fi
mkdir -p "$stores" || exit 2
exec "${NOISESURVEY:-noisesurvey}" run --store "$stores/unit-$line.sqlite" --unit "$unit" "$@"
