#!/bin/sh
# jobarray.sh - one task of a batch system's job array runs one work unit of a noise survey into
# a store of its own; `noisesurvey merge` adds the stores into one afterwards.
#
# Usage: jobarray.sh UNITS STOREDIR [noisesurvey run options...]
#   UNITS     the units, one per line, as `noisesurvey plan` writes them; blank lines and lines
#             starting with # are passed over, as `noisesurvey run --units` passes them over
#   STOREDIR  where the task's store goes: STOREDIR/unit-N.sqlite for the N-th unit
# The task index comes from SLURM_ARRAY_TASK_ID (Slurm), PBS_ARRAY_INDEX (PBS Pro),
# PBS_ARRAYID (Torque) or SGE_TASK_ID (Grid Engine) and picks the N-th unit of UNITS, counting
# from 1; for an array numbered from 0 set JOBARRAY_FIRST=0.  NOISESURVEY names the program
# (default: noisesurvey on PATH).  The exit status is noisesurvey's; 2 for a wrong call (no task
# index, a task index before the first or after the last unit, an unreadable UNITS).
#
#   N=$(grep -cv '^[[:space:]]*\(#\|$\)' units.txt)     # the number of units
#   Slurm:  sbatch --array=1-$N jobarray.sh units.txt stores --stationxml net.xml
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
first=${JOBARRAY_FIRST:-1}
case $first in
  ''|*[!0-9]*)
    echo "jobarray.sh: JOBARRAY_FIRST=$first is not the array's first task index (0 or 1)" >&2
    exit 2 ;;
esac
# Nine digits at most, so that the arithmetic below never overflows.
if [ ${#index} -gt 9 ] || [ ${#first} -gt 9 ]; then
  echo "jobarray.sh: task index $index or JOBARRAY_FIRST=$first is too large" >&2
  exit 2
fi
n=$((index - first + 1))
if [ "$n" -lt 1 ]; then
  echo "jobarray.sh: task $index comes before the array's first task $first (set JOBARRAY_FIRST)" >&2
  exit 2
fi
if [ ! -f "$units" ] || [ ! -r "$units" ]; then
  echo "jobarray.sh: cannot read the units file $units" >&2
  exit 2
fi
# The N-th unit: blank lines and comments are not units.  The file is read from standard input,
# so that no name can be taken for an option or an assignment.
unit=$(awk -v n="$n" 'NF && $1 !~ /^#/ { if (++k == n) { print; exit } }' < "$units") || exit 2
if [ -z "$unit" ]; then
  echo "jobarray.sh: $units has fewer than $n units (task $index)" >&2
  exit 2
fi
mkdir -p "$stores" || exit 2
exec "${NOISESURVEY:-noisesurvey}" run --store "$stores/unit-$n.sqlite" --unit "$unit" "$@"
