#!/bin/sh
# jobarray.sh - one task of a batch system's job array runs one work unit of a noise survey, or a
# block of consecutive units, into a store of its own; `noisesurvey merge` adds the stores into one
# afterwards.
#
# Usage: jobarray.sh UNITS STOREDIR [noisesurvey run options...]
#   UNITS     the units, one per line, as `noisesurvey plan` writes them; blank lines and lines
#             starting with # are passed over, as `noisesurvey run --units` passes them over
#   STOREDIR  where the task's store goes: STOREDIR/unit-N.sqlite for the N-th unit, or
#             STOREDIR/units-A-B.sqlite for a block of the units A to B
# The task index comes from SLURM_ARRAY_TASK_ID (Slurm), PBS_ARRAY_INDEX (PBS Pro),
# PBS_ARRAYID (Torque) or SGE_TASK_ID (Grid Engine), counting from 1; for an array numbered from
# 0 set JOBARRAY_FIRST=0.  With JOBARRAY_BLOCK=K (default 1), task N runs the units (N-1)*K+1 to
# N*K of UNITS (fewer in the last block) one after another, through `noisesurvey run --units -`,
# into one store, so that a unit's process and store are not paid for each unit; the array then
# has ceil(units/K) tasks.  NOISESURVEY names the program (default: noisesurvey on PATH).  The exit
# status is noisesurvey's (the worst of the block's units); 2 for a wrong call (no task index, a
# task index before the first task or past the last unit or block, a JOBARRAY_FIRST or
# JOBARRAY_BLOCK that is not a number, an unreadable UNITS).
#
#   N=$(grep -cv '^[[:space:]]*\(#\|$\)' units.txt)     # the number of units
#   Slurm:  sbatch --array=1-$N jobarray.sh units.txt stores --stationxml net.xml
#           K=20; JOBARRAY_BLOCK=$K sbatch --array=1-$(( (N + K - 1) / K )) \
#               jobarray.sh units.txt stores --stationxml net.xml     # ceil(N/K) tasks
#   PBS:    qsub -J 1-N [-v JOBARRAY_BLOCK=K] -- jobarray.sh units.txt stores
#   SGE:    qsub -t 1-N [-v JOBARRAY_BLOCK=K] jobarray.sh units.txt stores
# To try it on one machine: scripts/install-deps --slurm installs Slurm and munge without starting
# their services; then, as root, munged, slurmctld and slurmd of a one-node cluster on 127.0.0.1
# run from a folder of their own (key, socket, slurm.conf with ProctrackType=proctrack/pgid and
# TaskPlugin=task/none, state), as the README's recipe and tests/survey/slurm_cases.py start them.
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
# A leading 0 would be read as octal by the shell's arithmetic.
block=${JOBARRAY_BLOCK:-1}
case $block in
  ''|*[!0-9]*|0*)
    echo "jobarray.sh: JOBARRAY_BLOCK=$block is not a number of units per task (1 or more)" >&2
    exit 2 ;;
esac
# Nine digits at most, so that the arithmetic below never overflows.
if [ ${#index} -gt 9 ] || [ ${#first} -gt 9 ] || [ ${#block} -gt 9 ]; then
  echo "jobarray.sh: task index $index, JOBARRAY_FIRST=$first or JOBARRAY_BLOCK=$block is too large" >&2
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
# The task's units, the a-th to the b-th: blank lines and comments are not units.  The file is read
# from standard input, so that no name can be taken for an option or an assignment.
a=$(((n - 1) * block + 1)) b=$((n * block))
lines=$(awk -v a="$a" -v b="$b" 'NF && $1 !~ /^#/ { if (++k >= a) print; if (k == b) exit }' < "$units") || exit 2
if [ -z "$lines" ]; then
  if [ "$block" -eq 1 ]; then
    echo "jobarray.sh: $units has fewer than $n units (task $index)" >&2
  else
    echo "jobarray.sh: $units has fewer than $a units (task $index, blocks of $block units)" >&2
  fi
  exit 2
fi
mkdir -p "$stores" || exit 2
if [ "$block" -eq 1 ]; then
  store=$stores/unit-$n.sqlite
else
  store=$stores/units-$a-$((a + $(printf '%s\n' "$lines" | wc -l) - 1)).sqlite
fi
# The units go in as a here-document, whose expanded text is not expanded again.
exec "${NOISESURVEY:-noisesurvey}" run --store "$store" --units - "$@" <<EOF
$lines
EOF
