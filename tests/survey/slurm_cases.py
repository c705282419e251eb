#!/usr/bin/env python3
"""share/survey/jobarray.sh run by a real Slurm: a one-node cluster of the Debian packages (munged,
slurmctld and slurmd) started here, as root, in a temporary folder of its own with its own
configuration, munge key, socket and ports on 127.0.0.1; the units of a small archive submitted as
job arrays, one unit per task and a block of units per task, merged and compared with one
sequential run; then a unit that fails inside the array fails `sbatch --wait`, and planning again
lists it.

Every process the test starts, and every process they start (the job steps of slurmd), is stopped
by its process id when the test ends, also after a failure, an interrupt or its own time limit;
the daemons die with the test even when it is killed outright.

Usage: slurm_cases.py --exe NOISESURVEY --noisesim NOISESIM --jobarray JOBARRAY_SH
Exit status 77 (skipped, the reason printed) outside CI when Slurm or munge is not installed
(scripts/install-deps --slurm installs them) or the test does not run as root; with CI=true it
never skips.
"""
import argparse
import ctypes
import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from parallel_cases import Env, SETTINGS
from run_cases import Failure, check

SKIP = 77
PROGRAMS = ("munged", "slurmctld", "slurmd", "sbatch", "sinfo", "scancel")
LIMIT = 120          # seconds the whole test may take before it stops itself and cleans up
CPUS = 8             # the node's processors, as many as the test's concurrent tasks
READY = 30           # seconds the node may take to come up idle
STOPS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGALRM)   # end the test, cleanup first
PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36

libc = ctypes.CDLL(None, use_errno=True)


class Stop(Exception):
    """A signal that ends the test: cleanup runs, then the test fails."""


def on_signal(signum, frame):
    raise Stop("stopped by signal %d" % signum)


def die_with(parent):
    """What a child runs before exec: it is killed when the test dies, whatever kills it (and
    ends at once if the test died before it could ask)."""
    def arm():
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:
            os._exit(1)
    return arm


def free_ports(n):
    """n TCP ports of 127.0.0.1 that are free now."""
    socks = []
    for _ in range(n):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        socks.append(s)
    ports = [s.getsockname()[1] for s in socks]
    for s in socks:
        s.close()
    return ports


class Cluster:
    """munged, slurmctld and slurmd in the foreground, children of this process, with their
    configuration, key, sockets, state and logs under one folder."""

    def __init__(self, top):
        self.top = top
        self.daemons = {}         # name -> Popen
        self.node = "noisekit"

    def path(self, *names):
        return os.path.join(self.top, *names)

    def start(self):
        for d in ("munge", "state", "spool", "log"):
            os.makedirs(self.path(d))
        os.chmod(self.path("munge"), 0o755)
        key = self.path("munge", "munge.key")
        fd = os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, os.urandom(1024))
        os.close(fd)
        self.socket = self.path("munge", "munge.socket")
        self.spawn("munged", ["munged", "--foreground", "--socket", self.socket, "--key-file", key,
                              "--pid-file", self.path("munge", "munged.pid"),
                              "--log-file", self.path("log", "munged.log"),
                              "--seed-file", self.path("munge", "munged.seed")])
        self.wait_for(lambda: os.path.exists(self.socket), 10, "munged's socket")
        ctl_port, node_port = free_ports(2)
        host = socket.gethostname().split(".")[0]
        self.conf = conf = self.path("slurm.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "ClusterName=noisekit",
                "SlurmctldHost=%s(127.0.0.1)" % host,
                "SlurmctldPort=%d" % ctl_port,
                "SlurmdPort=%d" % node_port,
                "SlurmUser=root",
                "SlurmdUser=root",
                "AuthType=auth/munge",
                "CredType=cred/munge",
                "AuthInfo=socket=%s" % self.socket,
                "StateSaveLocation=%s" % self.path("state"),
                "SlurmdSpoolDir=%s" % self.path("spool"),
                "SlurmctldPidFile=%s" % self.path("slurmctld.pid"),
                "SlurmdPidFile=%s" % self.path("slurmd.pid"),
                "ProctrackType=proctrack/pgid",
                "TaskPlugin=task/none",
                "JobAcctGatherType=jobacct_gather/none",
                "AccountingStorageType=accounting_storage/none",
                "SwitchType=switch/none",
                "MpiDefault=none",
                "SchedulerType=sched/builtin",
                "SchedulerParameters=batch_sched_delay=0,sched_min_interval=0",
                "SelectType=select/cons_tres",
                "SelectTypeParameters=CR_CPU",
                "ReturnToService=2",
                "MailProg=/bin/true",
                # Eight tasks at once whatever the machine: they are short, and sbatch --wait
                # looks at its job at growing intervals (after some 2, 10 and 42 s).
                "SlurmdParameters=config_overrides",
                "NodeName=%s NodeHostname=%s NodeAddr=127.0.0.1 CPUs=%d State=UNKNOWN" % (self.node, host, CPUS),
                "PartitionName=test Nodes=%s Default=YES MaxTime=INFINITE State=UP" % self.node,
                ""]))
        self.env = dict(os.environ, SLURM_CONF=conf)
        self.spawn("slurmctld", ["slurmctld", "-D", "-c", "-f", conf])
        self.spawn("slurmd", ["slurmd", "-D", "-N", self.node, "-f", conf])
        self.wait_for(self.idle, READY, "the node to come up idle")

    def spawn(self, name, args):
        # In the foreground the daemons log to their standard error.
        log = open(self.path("log", name + ".out"), "w")
        self.daemons[name] = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                              cwd=self.top, preexec_fn=die_with(os.getpid()))
        log.close()

    def idle(self):
        p = subprocess.run(["sinfo", "-h", "-N", "-o", "%N %t"], capture_output=True, text=True, env=self.env)
        return p.returncode == 0 and p.stdout.split() == [self.node, "idle"]

    def wait_for(self, ready, seconds, what):
        end = time.monotonic() + seconds
        while not ready():
            for name, p in self.daemons.items():
                if p.poll() is not None:
                    raise Failure("%s ended with status %d while waiting for %s\n%s" % (name, p.returncode, what,
                                                                                     self.logs()))
            if time.monotonic() > end:
                raise Failure("no %s after %d s\n%s" % (what, seconds, self.logs()))
            time.sleep(0.2)

    def logs(self):
        out = []
        for f in sorted(os.listdir(self.path("log"))):
            text = open(self.path("log", f), errors="replace").read()
            out.append("--- %s (last lines)\n%s" % (f, "".join(text.splitlines(True)[-30:])))
        return "\n".join(out)

    def stop(self):
        """Cancels the jobs, stops the daemons and every process left of their jobs, each by its
        id; returns what is still running afterwards (nothing, when all went well)."""
        if "slurmctld" in self.daemons and self.daemons["slurmctld"].poll() is None:
            try:
                subprocess.run(["scancel", "--full", "--user", "root"], env=self.env, capture_output=True, timeout=10)
            except subprocess.TimeoutExpired:
                pass
        for name in ("slurmd", "slurmctld", "munged"):
            p = self.daemons.get(name)
            if p is None:
                continue
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        # Job steps and their processes, orphaned by slurmd and so handed to this process, and
        # reaped here (those that ended are zombies until then).
        for _ in range(3):
            left = children()
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                try:
                    os.waitpid(pid, 0)
                except ChildProcessError:
                    pass
        return [p.pid for p in self.daemons.values() if p.poll() is None] + children()


def children():
    """The ids of this process's children, ended ones not yet reaped included, from /proc."""
    me = os.getpid()
    out = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            stat = open("/proc/%s/stat" % d).read()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == me:
            out.append(int(d))
    return out


class Array:
    """`sbatch --wait` of the job-array script over a units file: blocks of `block` units in
    ceil(units/block) tasks, their stores in STOREDIR `stores`, the output of task N in
    `stores`-N.out.  sbatch looks at its job at growing intervals, so the arrays that do not
    depend on each other are submitted together."""

    def __init__(self, e, c, units, stores, block):
        self.e, self.c, self.stores, self.block = e, c, stores, block
        n = len([l for l in open(e.path(units)) if l.strip()])
        self.tasks = math.ceil(n / block)
        self.started = time.monotonic()
        # The variables go with the job from sbatch's environment: --export=ALL,JOBARRAY_BLOCK=K
        # does the same but delays the tasks' start by seconds on Slurm 22.05.
        self.proc = subprocess.Popen(["sbatch", "--wait", "--array=1-%d" % self.tasks, "--chdir", e.tmp,
                                      "--output", e.path("%s-%%a.out" % stores), e.jobarray, units, stores, *SETTINGS],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=e.tmp,
                                     env=dict(e.env, SLURM_CONF=c.conf, NOISESURVEY=e.exe, JOBARRAY_BLOCK=str(block)),
                                     preexec_fn=die_with(os.getpid()))

    def wait(self, status=0):
        """Waits for sbatch, whose status must be `status` (the highest of the tasks'); the stores
        the tasks wrote."""
        said = self.proc.communicate()[0]
        print("%s: %d tasks, blocks of %d, %.1f s" % (self.stores, self.tasks, self.block,
                                                     time.monotonic() - self.started))
        check(self.proc.returncode == status, "sbatch --array=1-%d, blocks of %d: status %d, expected %d\n%s\n%s" % (
            self.tasks, self.block, self.proc.returncode, status, said, self.c.logs()))
        folder = self.e.path(self.stores)
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def case_job_arrays(e, c):
    """The units of the archive as an array of one unit per task and as an array of blocks of two
    units (ceil(3/2) tasks, the last block short); each merged, the rows of the sequential run.
    Beside them, the units of the day files, the first one naming a file that is not there: the
    array's status is the worst of its tasks', the 2 of that unit (not the last task's 0), whose
    task's output names the file; planning again against the merged stores lists that unit, and an
    array of it (one block larger than the units) completes the survey."""
    e.week()
    units = e.plan("--sds", "sds")
    check(len(units) == 3, "units %s" % units)
    open(e.path("units.txt"), "w").write("\n".join(units) + "\n")
    files = e.plan(*e.day_files)
    first = files[0].split()
    check(len(first) == 3, "the first unit %s" % files[0])
    open(e.path("files.txt"), "w").write("\n".join([" ".join(first[:2] + ["week/moved.mseed"])] + files[1:]) + "\n")
    arrays = [Array(e, c, "units.txt", "one", 1), Array(e, c, "units.txt", "two", 2),
              Array(e, c, "files.txt", "failed", 1)]

    for a, names in zip(arrays, (["unit-1.sqlite", "unit-2.sqlite", "unit-3.sqlite"],
                                 ["units-1-2.sqlite", "units-3-3.sqlite"])):
        got = a.wait()
        check(got == names, "blocks of %d: stores %s" % (a.block, got))
        e.merged_as_sequential([os.path.join(a.stores, f) for f in got], "%s.sqlite" % a.stores)

    got = arrays[2].wait(status=2)
    said = open(e.path("failed-1.out")).read()
    check("week/moved.mseed" in said, "the failed task's output does not name the file:\n%s" % said)
    e.ns("merge", "resumed.sqlite", *[os.path.join("failed", f) for f in got])
    again = e.ns("plan", *SETTINGS, "--store", "resumed.sqlite", *e.day_files).stdout.splitlines()
    check(again == files[:1], "planned again: %s, expected %s" % (again, files[:1]))
    open(e.path("again.txt"), "w").write(again[0] + "\n")
    got = Array(e, c, "again.txt", "again", 2).wait()
    check(got == ["units-1-1.sqlite"], "stores %s" % got)
    e.merged_as_sequential([os.path.join("again", f) for f in got], "resumed.sqlite")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--noisesim", required=True)
    ap.add_argument("--jobarray", required=True)
    args = ap.parse_args()
    ci = os.environ.get("CI") == "true"
    missing = [p for p in PROGRAMS if shutil.which(p) is None]
    why = None
    if missing:
        why = "%s not installed (scripts/install-deps --slurm installs Slurm and munge)" % ", ".join(missing)
    elif os.geteuid() != 0:
        why = "the test starts Slurm's daemons and needs root"
    if why:
        if ci:
            print("FAILED: %s, and CI never skips this test" % why)
            return 1
        print("SKIPPED: " + why)
        return SKIP
    for s in STOPS:
        signal.signal(s, on_signal)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1)
    signal.alarm(LIMIT)
    started = time.monotonic()
    tmp = tempfile.mkdtemp(prefix="survey_slurm_")
    os.chmod(tmp, 0o755)
    c = Cluster(os.path.join(tmp, "cluster"))
    status = 0
    try:
        try:
            c.start()
            print("cluster up after %.1f s" % (time.monotonic() - started))
            work = os.path.join(tmp, "work")
            os.makedirs(work)
            case_job_arrays(Env(args, work), c)
        finally:
            signal.alarm(0)
            for s in STOPS:
                signal.signal(s, signal.SIG_IGN)
            left = c.stop()
        check(not left, "processes left after the cleanup: %s" % left)
    except (Failure, Stop) as f:
        print("FAILED: %s" % f)
        status = 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%s after %.1f s" % ("ok" if status == 0 else "failed", time.monotonic() - started))
    return status


if __name__ == "__main__":
    sys.exit(main())
