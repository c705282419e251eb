#!/usr/bin/env python3
"""A survey split into work units (channel-days), run as separate processes through GNU parallel on
this machine, across two stand-in "hosts" and as a job array, then merged: the merged store holds
the rows of one sequential run over all the files.

The records come from `noisesim week --days 2`, laid out as an SDS archive whose first day file
also holds the first records of the second day, so that a unit of the second day needs the file
of the day before.  Windows of 5000 s do not divide the day: the last window of each day reaches
into the next day's file.

Usage: parallel_cases.py --exe NOISESURVEY --noisesim NOISESIM --jobarray JOBARRAY_SH CASE
Exit status 77 (skipped) when a case needs GNU parallel and it is not installed.
"""
import argparse
import os
import shutil
import sqlite3
import subprocess
import sys

import run_cases
from run_cases import Failure, check, run_case

CHANNEL = "XX.WEEK.00.BHZ"
SETTINGS = ["--window", "5000"]
RECORD = 4096        # the generator's record length
MOVED = 24           # records of the second day (some 75 minutes) moved into the first day's file
SKIP = 77


def rows(store):
    """The set of a store's windows with their bands, run metadata (time written) aside."""
    return {(tuple(w[c] for c in run_cases.WINDOW_COLUMNS[:11]), tuple(w["bands"])) for w in run_cases.windows(store)}


def dump(store):
    """Everything a store holds, row ids and times of writing included."""
    db = sqlite3.connect("file:%s?mode=ro" % store, uri=True)
    text = list(db.iterdump())
    db.close()
    return text


class Env:
    def __init__(self, args, tmp):
        self.exe = args.exe
        self.noisesim = args.noisesim
        self.jobarray = args.jobarray
        self.tmp = tmp
        self.env = dict(os.environ, HOME=tmp)
        run_cases.NOISESURVEY = args.exe

    def path(self, *names):
        return os.path.join(self.tmp, *names)

    def ns(self, *args, expect=0, stdin=None):
        p = subprocess.run([self.exe] + list(args), capture_output=True, text=True, cwd=self.tmp, env=self.env,
                           input=stdin)
        if expect is not None and p.returncode != expect:
            raise Failure("noisesurvey %s: status %d, expected %d\nstdout:\n%s\nstderr:\n%s" % (
                " ".join(args), p.returncode, expect, p.stdout, p.stderr))
        return p

    def sh(self, args, **kw):
        p = subprocess.run(args, capture_output=True, text=True, cwd=self.tmp, env=kw.pop("env", self.env), **kw)
        if p.returncode != 0:
            raise Failure("%s: status %d\nstdout:\n%s\nstderr:\n%s" % (args[0], p.returncode, p.stdout, p.stderr))
        return p

    def week(self):
        """The two generated day files, the SDS archive "sds" made from them, and the store of one
        sequential run over the day files."""
        self.sh([self.noisesim, "week", "--days", "2", "week"])
        days = sorted(f for f in os.listdir(self.path("week")) if f.endswith(".mseed"))
        check(len(days) == 2, "day files %s" % days)
        first = open(self.path("week", days[0]), "rb").read()
        second = open(self.path("week", days[1]), "rb").read()
        folder = self.path("sds", "2024", "XX", "WEEK", "BHZ.D")
        os.makedirs(folder)
        open(os.path.join(folder, CHANNEL + ".D.2024.100"), "wb").write(first + second[:MOVED * RECORD])
        open(os.path.join(folder, CHANNEL + ".D.2024.101"), "wb").write(second[MOVED * RECORD:])
        self.day_files = [os.path.join("week", d) for d in days]
        self.ns("run", "--store", "sequential.sqlite", "--channel", CHANNEL, *SETTINGS, *self.day_files)
        self.sequential = rows(self.path("sequential.sqlite"))
        check(len(self.sequential) > 30, "%d windows in the sequential run" % len(self.sequential))

    def plan(self, *args):
        units = self.ns("plan", *SETTINGS, *args).stdout.splitlines()
        check(units, "no units planned")
        return units

    def merged_as_sequential(self, parts, merged):
        p = self.ns("merge", merged, *parts)
        check(rows(self.path(merged)) == self.sequential,
              "merged store differs from the sequential run:\nonly merged %s\nonly sequential %s" % (
                  sorted(w for w, _ in rows(self.path(merged)) - self.sequential),
                  sorted(w for w, _ in self.sequential - rows(self.path(merged)))))
        return p


def need_parallel():
    if shutil.which("parallel") is None:
        print("SKIPPED: GNU parallel is not installed (scripts/install-deps installs it)")
        sys.exit(SKIP)


# --- cases ---------------------------------------------------------------------------------------

def case_parallel_jobs(e):
    """plan over the archive, two jobs of GNU parallel each running a block of units into its own
    store, merge: the rows of the sequential run.  Merging the same stores again adds nothing and changes nothing, and a
    plan against the merged store has nothing left to do."""
    need_parallel()
    e.week()
    units = e.plan("--sds", "sds")
    # Three days: the window that starts before the first midnight and reaches into the data.
    check([u.split()[1] for u in units] == ["2024-04-08", "2024-04-09", "2024-04-10"], "units %s" % units)
    check(all(u.endswith(" sds:sds") for u in units), "units %s" % units)
    # As the README runs them: blocks of units through each process's standard input, one store a
    # process (here blocks of two, so that one process takes two units and one the third).
    e.sh(["parallel", "--will-cite", "-j2", "--pipe", "-N", "2", e.exe, "run", "--store", "part{#}.sqlite", *SETTINGS,
          "--units", "-"], input="\n".join(units) + "\n")
    parts = sorted(f for f in os.listdir(e.tmp) if f.startswith("part"))
    check(len(parts) == 2, "stores %s" % parts)
    e.merged_as_sequential(parts, "merged.sqlite")
    before = dump(e.path("merged.sqlite"))
    again = e.ns("merge", "merged.sqlite", *parts)
    check(all(" 0 windows added" in l and " 0 differ" in l for l in again.stdout.splitlines()), again.stdout)
    check(dump(e.path("merged.sqlite")) == before, "merging again changed the store")
    p = e.ns("plan", *SETTINGS, "--sds", "sds", "--store", "merged.sqlite")
    check(p.stdout == "" and "3 held" in p.stderr, "plan against the merged store: %s %s" % (p.stdout, p.stderr))


FAKE_SSH = r"""#!/bin/sh
# ssh stand-in: the host's command runs here through sh -c, in a folder of its own per host, with
# HOME and SHELL set as sshd sets them at login (parallel's worker on the host runs jobs in $SHELL).
while [ $# -gt 0 ]; do
  case "$1" in
    -[bcDEeFIiJLlmOopQRSWw]) shift 2 ;;
    --) shift; break ;;
    -*) shift ;;
    *) break ;;
  esac
done
host=$1; shift
[ "$1" = "--" ] && shift
echo "$host $*" >> "$HOSTS/log"
mkdir -p "$HOSTS/$host" && cd "$HOSTS/$host" || exit 255
HOME="$HOSTS/$host" SHELL=/bin/sh exec sh -c "$*"
"""


def case_parallel_hosts(e):
    """The same through --sshlogin with two "hosts" whose ssh is a local stand-in, as the README runs
    it: the archive goes over as a base file, the units through each job's standard input, each
    job's store comes back with --return and is cleaned up on the host; merged, the rows of the
    sequential run."""
    need_parallel()
    e.week()
    hosts = e.path("hosts")
    os.makedirs(hosts)
    ssh = e.path("fake-ssh")
    open(ssh, "w").write(FAKE_SSH)
    os.chmod(ssh, 0o755)
    units = e.plan("--sds", "sds")
    env = dict(e.env, HOSTS=hosts)
    e.sh(["parallel", "--will-cite", "--ssh", ssh, "--sshlogin", "1/hostA,1/hostB", "--pipe", "-N", "1",
          "--basefile", "sds", "--return", "part{#}.sqlite", "--cleanup",
          e.exe, "run", "--store", "part{#}.sqlite", *SETTINGS, "--units", "-"],
         input="\n".join(units) + "\n", env=env)
    parts = ["part%d.sqlite" % (i + 1) for i in range(len(units))]
    check(all(os.path.exists(e.path(p)) for p in parts), "returned stores %s" % os.listdir(e.tmp))
    log = open(os.path.join(hosts, "log")).read()
    for host in ("hostA", "hostB"):
        check(os.path.isdir(os.path.join(hosts, host, "sds")), "%s got no archive" % host)
        check(not any(f.startswith("part") for _, _, fs in os.walk(os.path.join(hosts, host)) for f in fs),
              "%s keeps returned files" % host)
        check(log.count(host + " ") > 2, "%s barely used:\n%s" % (host, log))
    e.merged_as_sequential(parts, "merged.sqlite")


def case_block_of_units(e):
    """One process runs a block of units into one store, as parallel --pipe hands them out: a unit
    of a day without files and a unit of a channel the response lacks fail alone (named, status 2)
    while the others are stored as one sequential run stores them; the response is read once and a
    note that holds for every unit is said once."""
    e.week()
    xml = os.path.join("week", "XX.WEEK.00.BHZ.xml")
    # The document's epoch starts at the first midnight: the window before it is not stored (status 1).
    e.ns("run", "--store", "sequential-xml.sqlite", "--channel", CHANNEL, "--stationxml", xml, *SETTINGS,
         *e.day_files, expect=1)
    units = e.plan("--sds", "sds")
    missing = CHANNEL + " 2024-05-01 sds:sds"
    lacking = "XX.WEEK.00.BHN 2024-04-09 " + e.day_files[0]
    block = [units[0], missing, lacking] + units[1:]
    p = e.ns("run", "--store", "block.sqlite", "--stationxml", xml, *SETTINGS, "--units", "-", expect=2,
             stdin="\n".join(block) + "\n")
    check(rows(e.path("block.sqlite")) == rows(e.path("sequential-xml.sqlite")),
          "the block's store differs from the sequential run")
    summaries = p.stdout.splitlines()
    check(len(summaries) == len(units) and all(CHANNEL + " 2024-04-" in l for l in summaries), p.stdout)
    check("2024-05-01" in p.stderr and "XX.WEEK.00.BHN" in p.stderr, p.stderr)
    q = e.ns("run", "--store", "plain.sqlite", *SETTINGS, "--units", "-", stdin="\n".join(units) + "\n")
    check(q.stderr.count("no response given") == 1, q.stderr)


def case_job_array(e):
    """share/survey/jobarray.sh with the task index of Slurm, PBS and Grid Engine picking a unit of
    a plan over the list of day files, among comment and blank lines that are not units; merged, the
    rows of the sequential run.  With JOBARRAY_BLOCK=2, ceil(3/2) tasks run the units in blocks
    into stores named by their units, the last block short; merged, the same rows.  Unit lines
    whose paths hold $, ` and \\ reach the program as written.  A task past the last unit or
    block, a task 0 of an array counted from 1, and a JOBARRAY_FIRST or JOBARRAY_BLOCK that is not
    a number are refused with status 2, and no unit is run."""
    e.week()
    units = e.plan(*e.day_files)
    text = "# plan of the week\n\n" + "\n# next\n  \n".join(units) + "\n\n"
    open(e.path("units.txt"), "w").write(text)
    clean = {k: v for k, v in e.env.items() if k not in ("SLURM_ARRAY_TASK_ID", "PBS_ARRAY_INDEX", "PBS_ARRAYID",
                                                         "SGE_TASK_ID", "JOBARRAY_FIRST", "JOBARRAY_BLOCK")}
    clean["NOISESURVEY"] = e.exe
    for n, var in zip(range(1, len(units) + 1), ("SLURM_ARRAY_TASK_ID", "PBS_ARRAY_INDEX", "SGE_TASK_ID")):
        e.sh([e.jobarray, "units.txt", "stores", *SETTINGS], env=dict(clean, **{var: str(n)}))
    parts = sorted(os.path.join("stores", f) for f in os.listdir(e.path("stores")))
    check(len(parts) == len(units) == 3, "stores %s for units %s" % (parts, units))
    e.merged_as_sequential(parts, "merged.sqlite")
    for n, var in ((1, "PBS_ARRAYID"), (2, "SLURM_ARRAY_TASK_ID")):
        e.sh([e.jobarray, "units.txt", "blocks", *SETTINGS], env=dict(clean, **{var: str(n), "JOBARRAY_BLOCK": "2"}))
    parts = sorted(os.listdir(e.path("blocks")))
    check(parts == ["units-1-2.sqlite", "units-3-3.sqlite"], "stores of blocks of 2: %s" % parts)
    e.merged_as_sequential([os.path.join("blocks", f) for f in parts], "merged-blocks.sqlite")
    # Numbered from 0, task 0 is the first unit, task 1 the second block.
    for block, name in (("1", "unit-1.sqlite"), ("2", "units-3-3.sqlite")):
        e.sh([e.jobarray, "units.txt", "zero" + block, *SETTINGS],
             env=dict(clean, SLURM_ARRAY_TASK_ID=str(int(block) - 1), JOBARRAY_FIRST="0", JOBARRAY_BLOCK=block))
        got = os.listdir(e.path("zero" + block))
        check(got == [name], "counted from 0, blocks of %s: %s" % (block, got))
    # Paths that a shell would expand: the units of a copy of the day files in such a folder.
    odd = "a$HOME`false`\\b"
    os.makedirs(e.path(odd))
    copies = [os.path.join(odd, os.path.basename(f)) for f in e.day_files]
    for f, c in zip(e.day_files, copies):
        shutil.copy(e.path(f), e.path(c))
    open(e.path("odd.txt"), "w").write("\n".join(e.plan(*copies)) + "\n")
    for n in (1, 2):
        e.sh([e.jobarray, "odd.txt", "odd", *SETTINGS], env=dict(clean, SGE_TASK_ID=str(n), JOBARRAY_BLOCK="2"))
    e.merged_as_sequential([os.path.join("odd", f) for f in sorted(os.listdir(e.path("odd")))], "merged-odd.sqlite")
    for task, first, block, says in (
            ("4", None, None, "fewer than 4 units"), ("0", None, None, "before the array's first task 1"),
            ("2", "x", None, "JOBARRAY_FIRST=x"), ("1", "-1", None, "JOBARRAY_FIRST=-1"),
            ("99999999999", None, None, "too large"),
            ("3", None, "2", "fewer than 5 units (task 3, blocks of 2 units)"),
            ("1", None, "0", "JOBARRAY_BLOCK=0 is not"), ("1", None, "x", "JOBARRAY_BLOCK=x is not"),
            ("1", None, "-2", "JOBARRAY_BLOCK=-2 is not"), ("1", None, "08", "JOBARRAY_BLOCK=08 is not"),
            ("1", None, "1234567890", "too large")):
        env = dict(clean, SLURM_ARRAY_TASK_ID=task)
        if first is not None:
            env["JOBARRAY_FIRST"] = first
        if block is not None:
            env["JOBARRAY_BLOCK"] = block
        p = subprocess.run([e.jobarray, "units.txt", "refused"], capture_output=True, text=True, cwd=e.tmp, env=env)
        check(p.returncode == 2 and says in p.stderr, "task %s first %s block %s: %d %s" % (
            task, first, block, p.returncode, p.stderr))
    check(not os.path.exists(e.path("refused")), "a refused task ran a unit")


def case_merge_conflict(e):
    """A window stored with other values in two stores is named on standard error, the status is
    1 and the output's row is kept; the windows that agree or are new are merged all the same."""
    e.week()
    day = [u for u in e.plan(*e.day_files) if " 2024-04-09 " in u][0]
    e.ns("run", "--store", "a.sqlite", *SETTINGS, "--unit", day)
    start = min(w["start"] for w in run_cases.windows(e.path("a.sqlite")) if w["state"] == "estimated")

    def changed(row):
        if row["start"] == start and row["band"] == 7:
            row["robust"] += 0.5

    # b.sqlite: the same windows in a store of layout 2, one value changed.
    run_cases.old_store(e.path("a.sqlite"), e.path("b.sqlite"), 2, changed)
    e.ns("merge", "out.sqlite", "a.sqlite")
    want = rows(e.path("out.sqlite"))
    p = e.ns("merge", "out.sqlite", "b.sqlite", expect=1)
    lines = [l for l in p.stderr.splitlines() if "differs" in l]
    check(len(lines) == 1 and "b.sqlite" in lines[0] and "(band 7)" in lines[0] and "2024-04-09T" in lines[0],
          "stderr: %s" % p.stderr)
    check(rows(e.path("out.sqlite")) == want, "the output's rows changed")
    check("1 differ" in p.stdout, p.stdout)


def case_plan_leaves_out_held(e):
    """A unit is left out when the store holds a window, under the same settings, at every window
    start where its records hold samples: a unit with one window missing is listed again, and
    other settings list every unit."""
    e.week()
    every = e.plan("--sds", "sds")
    e.ns("run", "--store", "s.sqlite", *SETTINGS, "--unit", every[1])
    table = [
        ("one unit run", [], [every[0], every[2]]),
        ("window of the first hour removed", ["DELETE FROM windows WHERE start = (SELECT min(start) FROM windows)"],
         every),
    ]
    for what, sql, want in table:
        db = sqlite3.connect(e.path("s.sqlite"))
        for s in sql:
            db.execute(s)
        db.commit()
        db.close()
        got = e.ns("plan", *SETTINGS, "--sds", "sds", "--store", "s.sqlite").stdout.splitlines()
        check(got == want, "%s: %s" % (what, got))
    got = e.ns("plan", "--window", "3600", "--sds", "sds", "--store", "s.sqlite").stdout.splitlines()
    check(len(got) == 2, "other settings: %s" % got)
    got = e.ns("plan", *SETTINGS, "--from", "2024-04-10", "--to", "2024-04-10", *e.day_files).stdout.splitlines()
    check(got == ["%s 2024-04-10 %s" % (CHANNEL, e.day_files[1])], "one day of the files: %s" % got)


def case_bad_units_refused(e):
    """Units and plans that cannot be done get one line naming the fault and status 2."""
    e.week()
    table = [
        (["run", "--store", "s.sqlite", "--unit", CHANNEL + " 2024-04-09"], "is not CHANNEL DAY"),
        (["run", "--store", "s.sqlite", "--unit", CHANNEL + " 2024-13-01 sds:sds"], "2024-13-01"),
        (["run", "--store", "s.sqlite", "--unit", "XX.WEEK.BHZ 2024-04-09 sds:sds"], "XX.WEEK.BHZ"),
        (["run", "--store", "s.sqlite", "--unit", CHANNEL + " 2024-05-01 sds:sds"], "no file of"),
        (["run", "--store", "s.sqlite", "--units", "missing.txt"], "missing.txt"),
        (["run", "--store", "s.sqlite", "--units", "-"], "standard input line 2"),
        (["run", "--store", "s.sqlite", "--units", "sds"], "is a folder"),
        (["run", "--store", "s.sqlite", "--units", "/dev/zero"], "not a file or a pipe"),
        (["run", "--store", "s.sqlite"], "needs files"),
        (["plan", "--sds", "nowhere"], "nowhere"),
        (["plan", "--sds", "sds", "--from", "2024-04-10", "--to", "2024-04-09"], "lies after"),
        (["plan", "--sds", "sds", *e.day_files], "either files or an archive"),
        (["plan", "--sds", "sds", "--window", "0"], "window length"),
    ]
    for args, says in table:
        p = e.ns(*args, expect=2, stdin="# units\nnot a unit\n")
        check(says in p.stderr, "%s: %s" % (args, p.stderr))
    check(not os.path.exists(e.path("s.sqlite")) or rows(e.path("s.sqlite")) == set(), "a refused run stored windows")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--noisesim", required=True)
    ap.add_argument("--jobarray", required=True)
    ap.add_argument("case", choices=sorted(CASES))
    args = ap.parse_args()
    return run_case(CASES, args.case, lambda tmp: Env(args, tmp), "survey_units_")


if __name__ == "__main__":
    sys.exit(main())
