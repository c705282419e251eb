#!/usr/bin/env python3
"""What a survey of a network costs, step by step, and what a network of 100 channels over 10 years
would cost.

Builds an SDS archive with `noisesim archive` (by default 30 channel-days at 100 samples/s, HHZ, and
300 at 1 sample/s, LHZ: a few distinct days written again under other channel names), then for each
rate: plans it, runs the units through GNU parallel in blocks (`--pipe -N`) on two cores and on one,
runs them once more one process per unit (the form of earlier READMEs) for comparison, and merges; then
reports every channel (with the images) from the merged store.  Where a Slurm cluster answers (`sinfo`),
the units also run as a job array through share/survey/jobarray.sh (its wall time only: the tasks are
not this process's children).  Prints the processor time per channel-day of each step, the wall time on
two cores against one, the bytes of the merged store per channel-day, and the projection.

Usage: network_cost.py --noisesurvey EXE --noisesim EXE [--jobarray SH] [--work DIR] [--keep]
       [--fast-days N --fast-channels N --slow-days N --slow-channels N] [--block N]
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def peak_child_kib():
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss


def timed(args, cwd, stdin=None, check=True):
    """Runs a command; returns (processor seconds of it and its children, wall seconds, stdout)."""
    cpu0, t0 = children_cpu(), time.monotonic()
    p = subprocess.run(args, cwd=cwd, input=stdin, capture_output=True, text=True)
    wall, cpu = time.monotonic() - t0, children_cpu() - cpu0
    if check and p.returncode != 0:
        sys.exit("network_cost: %s: status %d\n%s%s" % (" ".join(args[:3]), p.returncode, p.stdout[-2000:],
                                                         p.stderr[-2000:]))
    return cpu, wall, p.stdout


def slurm_running():
    if shutil.which("sinfo") is None or shutil.which("sbatch") is None:
        return False
    p = subprocess.run(["sinfo", "-h", "-o", "%T"], capture_output=True, text=True)
    return p.returncode == 0 and any(s.strip() in ("idle", "mixed") for s in p.stdout.splitlines())


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--noisesurvey", required=True)
    ap.add_argument("--noisesim", required=True)
    ap.add_argument("--jobarray", default=None)
    ap.add_argument("--work", default=None, help="folder of the archive and stores (default: a temporary one)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("--fast-channels", type=int, default=3)
    ap.add_argument("--fast-days", type=int, default=10)
    ap.add_argument("--slow-channels", type=int, default=10)
    ap.add_argument("--slow-days", type=int, default=30)
    ap.add_argument("--block", type=int, default=50, help="units per process (parallel --pipe -N)")
    a = ap.parse_args()
    ns, sim = os.path.abspath(a.noisesurvey), os.path.abspath(a.noisesim)
    if shutil.which("parallel") is None:
        sys.exit("network_cost: GNU parallel is missing (scripts/install-deps installs it)")
    work = a.work or tempfile.mkdtemp(prefix="network-cost-")
    os.makedirs(work, exist_ok=True)
    classes = [("HHZ", 100.0, a.fast_channels, a.fast_days), ("LHZ", 1.0, a.slow_channels, a.slow_days)]
    rows = []
    results = {}
    for cha, sps, channels, days in classes:
        n = channels * days
        sds = os.path.join(work, "sds")
        cpu, wall, _ = timed([sim, "archive", "--channels", str(channels), "--days", str(days), "--sps", "%g" % sps,
                              "--cha", cha, sds], work)
        rows.append(("%s archive (%d channel-days at %g samples/s)" % (cha, n, sps), cpu, wall, n))
        cpu, wall, units = timed([ns, "plan", "--sds", "sds", "--channel", "XX.*.00." + cha], work)
        check_units = [u for u in units.splitlines() if u.strip()]
        rows.append(("%s plan" % cha, cpu, wall, n))
        r = {"n": n, "sps": sps, "units": len(check_units)}
        # Blocks of at most --block units, and at least two blocks a core, so that two cores share the work.
        block = max(1, min(a.block, -(-len(check_units) // 4)))
        for jobs in (2, 1):
            out = os.path.join(work, "%s-j%d" % (cha, jobs))
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            cpu, wall, _ = timed(["parallel", "--will-cite", "-j%d" % jobs, "--pipe", "-N", str(block), ns, "run",
                                  "--store", os.path.join(out, "part{#}.sqlite"), "--units", "-"], work,
                                 stdin=units)
            rows.append(("%s run, blocks of %d units, parallel -j%d" % (cha, block, jobs), cpu, wall, n))
            r["run_cpu_j%d" % jobs], r["run_wall_j%d" % jobs] = cpu, wall
        out = os.path.join(work, "%s-each" % cha)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        cpu, wall, _ = timed(["parallel", "--will-cite", "-j2", ns, "run", "--store",
                              os.path.join(out, "unit{#}.sqlite"), "--unit", "{}"], work, stdin=units)
        rows.append(("%s run, a process per unit, parallel -j2" % cha, cpu, wall, n))
        r["each_cpu"] = cpu
        seq = os.path.join(work, "%s-seq.sqlite" % cha)
        if os.path.exists(seq):
            os.remove(seq)
        cpu = wall = 0.0
        for c in range(1, channels + 1):
            folder = os.path.join(sds, "2024", "XX", "S%03d" % c, cha + ".D")
            files = sorted(os.path.join(folder, f) for f in os.listdir(folder))
            c1, w1, _ = timed([ns, "run", "--store", seq, *files], work)
            cpu, wall = cpu + c1, wall + w1
        rows.append(("%s run, one process per channel (the floor)" % cha, cpu, wall, n))
        r["seq_cpu"] = cpu
        merged = os.path.join(work, "%s-merged.sqlite" % cha)
        if os.path.exists(merged):
            os.remove(merged)
        parts = sorted(os.path.join(work, "%s-j2" % cha, f) for f in os.listdir(os.path.join(work, "%s-j2" % cha)))
        cpu, wall, _ = timed([ns, "merge", merged, *parts], work)
        rows.append(("%s merge (%d stores)" % (cha, len(parts)), cpu, wall, n))
        r["bytes"] = os.path.getsize(merged)
        cpu = wall = 0.0
        for c in range(1, channels + 1):
            c1, w1, _ = timed([ns, "report", "--store", merged, "--channel", "XX.S%03d.00.%s" % (c, cha), "--out",
                               os.path.join(work, "report-%s-%d" % (cha, c))], work)
            cpu, wall = cpu + c1, wall + w1
        rows.append(("%s report with images, every channel" % cha, cpu, wall, n))
        r["report_cpu"] = cpu
        if a.jobarray and slurm_running():
            out = os.path.join(work, "%s-slurm" % cha)
            shutil.rmtree(out, ignore_errors=True)
            with open(os.path.join(work, "%s-units.txt" % cha), "w") as f:
                f.write(units)
            tasks = (len(check_units) + block - 1) // block
            env = dict(os.environ, NOISESURVEY=ns, JOBARRAY_BLOCK=str(block))
            t0 = time.monotonic()
            p = subprocess.run(["sbatch", "--wait", "--array=1-%d" % tasks, "--export=ALL", "-o", "/dev/null",
                                os.path.abspath(a.jobarray), "%s-units.txt" % cha, out], cwd=work, env=env,
                               capture_output=True, text=True)
            wall = time.monotonic() - t0
            if p.returncode == 0:
                rows.append(("%s run as a Slurm job array (%d tasks), wall only" % (cha, tasks), float("nan"), wall, n))
            else:
                print("network_cost: the Slurm job array failed: %s" % p.stderr.strip(), file=sys.stderr)
        results[cha] = r

    print("\n| step | channel-days | processor s | per channel-day (ms) | wall s |")
    print("|---|---|---|---|---|")
    for what, cpu, wall, n in rows:
        per = "-" if cpu != cpu else "%.1f" % (1000 * cpu / n)
        print("| %s | %d | %s | %s | %.2f |" % (what, n, "-" if cpu != cpu else "%.2f" % cpu, per, wall))
    print("\n| rate | blocks against a process per channel | a process per unit against it | "
          "wall, two cores against one | merged store per channel-day |")
    print("|---|---|---|---|---|")
    for cha, r in results.items():
        print("| %g samples/s | %.2f | %.2f | %.2f | %.1f KB |" % (
            r["sps"], r["run_cpu_j2"] / r["seq_cpu"], r["each_cpu"] / r["seq_cpu"],
            r["run_wall_j2"] / r["run_wall_j1"], r["bytes"] / r["n"] / 1000))
    days = 100 * 3652.5
    print("\nProjection to 100 channels over 10 years (%d channel-days), from the blocks on this machine:" % days)
    print("| if every channel ran at | plan + run + merge + report, processor-hours | merged store |")
    print("|---|---|---|")
    for cha, r in results.items():
        per = sum(cpu for what, cpu, wall, n in rows
                  if what.startswith(cha + " ") and ("plan" in what or "merge" in what or "report" in what or
                                                    "parallel -j2" in what and "blocks" in what)) / r["n"]
        print("| %g samples/s | %.1f | %.2f GB |" % (r["sps"], per * days / 3600, r["bytes"] / r["n"] * days / 1e9))
    if not a.keep and not a.work:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("\nwork folder: %s" % work)


if __name__ == "__main__":
    main()
