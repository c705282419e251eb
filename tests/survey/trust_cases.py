#!/usr/bin/env python3
"""Cases of `noisesurvey` met by operators who try it as new users do: command lines, settings that
can never work, the summary line, rates at which no section fits, responses corrected after a run,
stores shared by runs and readers.  Each runs the real program in a fresh temporary folder.

Usage: trust_cases.py --exe NOISESURVEY --tools TESTTOOLS --data TESTDATA --noisesim NOISESIM
                      --noisedens NOISEDENS CASE
"""
import os
import random
import resource
import sqlite3
import subprocess
import sys

import run_cases
from run_cases import ULN, check, windows, write_sac


def settings_rows(store):
    db = sqlite3.connect("file:%s?mode=ro" % store, uri=True)
    rows = db.execute("SELECT hash, text FROM settings ORDER BY text").fetchall()
    db.close()
    return rows


def noise(n, seed):
    rnd = random.Random(seed)
    return [rnd.gauss(0, 100) for _ in range(n)]


# --- cases ---------------------------------------------------------------------------------------

def case_command_lines(e):
    """Every usage error exits 2 with the usage line; --help exits 0; files of one channel need no
    --channel, files of several name them."""
    for args in ([], ["bogus"], ["run", "--store"], ["run", "--nonsense", "--store", "s.sqlite", "x"],
                 ["report"], ["plan", "--window"], ["merge"], ["run", "--store", "s.sqlite"]):
        p = subprocess.run([e.exe] + args, capture_output=True, text=True, cwd=e.tmp)
        check(p.returncode == 2, "%s: status %d" % (args, p.returncode))
        check("Usage: noisesurvey" in p.stderr and "--help" in p.stderr, "%s: %s" % (args, p.stderr))
        check(p.stdout == "", "%s wrote on standard output: %s" % (args, p.stdout))
    for args in (["--help"], ["run", "--help"], ["report", "--help"], ["plan", "--help"], ["merge", "--help"]):
        p = subprocess.run([e.exe] + args, capture_output=True, text=True, cwd=e.tmp)
        check(p.returncode == 0 and "Usage:" in p.stdout, "%s: %d %s" % (args, p.returncode, p.stderr))
    p = subprocess.run([e.exe, "run", "--help"], capture_output=True, text=True)
    check("several channels" in p.stdout, "run --help does not say when --channel is needed:\n" + p.stdout)

    # One channel in the files: taken from them, said on standard error.
    p = e.run("--store", "one.sqlite", "--window", "1800", e.mseed(ULN), expect=0)
    check("IU.ULN.00.LH1" in p.stderr and "the only one" in p.stderr, p.stderr)
    check(len(windows(e.path("one.sqlite"))) == 7, "windows %s" % windows(e.path("one.sqlite")))
    # Several: refused, naming them.
    write_sac(e.path("other.sac"), noise(4000, 1), 1.0, 2015, 199, "OTHR", "XX", "LHZ")
    p = e.run("--store", "two.sqlite", e.mseed(ULN), "other.sac", expect=2)
    check("several channels" in p.stderr and "IU.ULN.00.LH1" in p.stderr and "XX.OTHR..LHZ" in p.stderr, p.stderr)
    check(not os.path.exists(e.path("two.sqlite")), "a refused run made a store")


def case_settings_refused_clearly(e):
    """Settings that can never work are refused before any work, each with a message that says
    what is wrong; settings that differ get different hashes."""
    table = [
        (["--window", "3600.0004"], "3600.0004 s is not a whole number of milliseconds"),
        (["--window", "1e15"], "longer than the longest window"),
        (["--window", "-5"], "must be positive"),
        (["--window", "600", "--section", "600"], "holds no section"),
        (["--coverage", "1"], "can never be met"),
        (["--coverage", "1.5"], "not within 0..1"),
    ]
    for args, says in table:
        p = e.run("--store", "s.sqlite", "--channel", "IU.ULN.00.LH1", *args, e.mseed(ULN), expect=2)
        check(says in p.stderr, "%s: %s" % (args, p.stderr))
        check(p.stdout == "", "%s: %s" % (args, p.stdout))
    # The default settings keep the text, and so the hash, of the stores written before.
    e.run("--store", "d.sqlite", "--channel", "IU.ULN.00.LH1", e.mseed(ULN), expect=0)
    check(settings_rows(e.path("d.sqlite")) == [
        ("2bab5924dbe5611f", "window_s=3600 section_s=600 taper=4pi mean=removed bands=octave 1/8 scale=iqr "
                             "robustness=computed coverage=0.9")], "default settings %s" % settings_rows(e.path("d.sqlite")))
    # Two windows that "%g" prints alike are two settings.
    for w in ("1000001", "1000002"):
        e.run("--store", "w.sqlite", "--channel", "IU.ULN.00.LH1", "--window", w, "--section", "600", "--coverage",
              "0", e.mseed(ULN), expect=0)
    texts = [t for _, t in settings_rows(e.path("w.sqlite"))]
    check(len(texts) == 2 and "window_s=1000001 " in texts[0] and "window_s=1000002 " in texts[1], "settings %s" % texts)


def case_summary_counts_windows_with_samples(e):
    """Two files seven months apart: the hours between them hold no sample and are counted as
    such, not as window time that no section covered."""
    write_sac(e.path("a.sac"), noise(7200, 2), 1.0, 2015, 1, "GAP", "XX", "LHZ")
    write_sac(e.path("b.sac"), noise(7200, 3), 1.0, 2015, 213, "GAP", "XX", "LHZ")
    p = e.run("--store", "s.sqlite", "--channel", "XX.GAP..LHZ", "a.sac", "b.sac", expect=0)
    check("4 windows estimated" in p.stdout, p.stdout)
    uncovered = float(p.stdout.split(" s of window time not covered")[0].split("; ")[-1])
    check(uncovered < 4 * 3600 * 0.1, "uncovered window time %g s: %s" % (uncovered, p.stdout))
    check("5086 without samples" in p.stdout, p.stdout)


def case_rates_without_sections(e):
    """A channel at a rate where a section cannot hold two samples (0.001 samples/s), or at a rate
    whose section would need far more memory than the window's few samples (1e4 samples/s, 96
    samples, too few for a section): its windows are stored as skipped (the first said once), and
    the run goes on to the end within a small address space.  A rate no seismic channel has (1e5
    samples/s) is named and its records left out."""
    write_sac(e.path("slow.sac"), noise(100, 4), 1000.0, 2015, 100, "SLOW", "XX", "LHZ")
    write_sac(e.path("fast.sac"), noise(96, 5), 1e-4, 2015, 100, "FAST", "XX", "HHZ")
    write_sac(e.path("absurd.sac"), noise(96, 5), 1e-5, 2015, 100, "ABSD", "XX", "HHZ")

    def small():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

    def run(name, channel):
        return subprocess.run([e.exe, "run", "--store", name + ".sqlite", "--channel", channel, name + ".sac"],
                              capture_output=True, text=True, cwd=e.tmp, preexec_fn=small)

    for name, channel, skipped, notes in (("slow", "XX.SLOW..LHZ", 28, 1), ("fast", "XX.FAST..HHZ", 1, 0)):
        p = run(name, channel)
        check(p.returncode == 0, "%s: status %d\n%s" % (name, p.returncode, p.stderr))
        check("%d skipped" % skipped in p.stdout, "%s: %s" % (name, p.stdout))
        check(p.stderr.count("stored as skipped") == notes, "%s: %s" % (name, p.stderr))
        w = windows(e.path(name + ".sqlite"))
        check(len(w) == skipped and all(x["state"] == "skipped" for x in w), "%s: %s" % (name, w))
    p = run("absurd", "XX.ABSD..HHZ")
    check(p.returncode == 2 and "absurd.sac" in p.stderr and "not a usable rate" in p.stderr, p.stderr)


def case_plan_lines_run_can_use(e):
    """plan writes only unit lines that run reads back as they were meant: records whose channel
    code holds a control character or a line end, or starts with #, are named and left out
    (status 1); a file named sds:NAME is written ./sds:NAME, not read as an archive.  A plan over a
    folder that is not an archive's root, or of channels it does not hold, is refused (status 2)
    instead of reporting nothing to do."""
    n = 7200
    write_sac(e.path("good.sac"), noise(n, 6), 1.0, 2015, 100, "GOOD", "XX", "LHZ")
    write_sac(e.path("sds:odd.sac"), noise(n, 7), 1.0, 2015, 100, "ODD", "XX", "LHZ")
    write_sac(e.path("ctl.sac"), noise(n, 8), 1.0, 2015, 100, "A\x01B", "XX", "LHZ")
    write_sac(e.path("nl.sac"), noise(n, 9), 1.0, 2015, 100, "A\nB", "XX", "LHZ")
    write_sac(e.path("hash.sac"), noise(n, 10), 1.0, 2015, 100, "HASH", "#X", "LHZ")
    p = subprocess.run([e.exe, "plan", "good.sac", "sds:odd.sac", "ctl.sac", "nl.sac", "hash.sac"],
                       capture_output=True, text=True, cwd=e.tmp)
    check(p.returncode == 1, "plan: status %d\n%s" % (p.returncode, p.stderr))
    check(p.stdout.splitlines() == ["XX.GOOD..LHZ 2015-04-10 good.sac", "XX.ODD..LHZ 2015-04-10 ./sds:odd.sac"],
          "units:\n%s" % p.stdout)
    for code in ("XX.A B..LHZ", "#X.HASH..LHZ"):
        check(code in p.stderr, "%s not named:\n%s" % (code, p.stderr))
    check(p.stderr.count("left out") == 3, p.stderr)
    r = subprocess.run([e.exe, "run", "--store", "s.sqlite", "--units", "-"], input=p.stdout, capture_output=True,
                       text=True, cwd=e.tmp)
    check(r.returncode == 0, "run of the plan: %d\n%s" % (r.returncode, r.stderr))
    check(len(windows(e.path("s.sqlite"))) == 4, "windows %s" % windows(e.path("s.sqlite")))

    # An archive's year folder given as its root, and channels the archive does not hold.
    folder = e.path(os.path.join("sds", "2015", "XX", "GOOD", "LHZ.D"))
    os.makedirs(folder)
    os.rename(e.path("good.sac"), os.path.join(folder, "XX.GOOD..LHZ.D.2015.100"))
    def plan(*args):
        return subprocess.run([e.exe, "plan", *args], capture_output=True, text=True, cwd=e.tmp)

    q = plan("--sds", "sds")
    check(q.returncode == 0 and q.stdout == "XX.GOOD..LHZ 2015-04-10 sds:sds\n", "%d %s %s" % (q.returncode, q.stdout,
                                                                                             q.stderr))
    for args, says in ((["--sds", os.path.join("sds", "2015")], "its root?"),
                       (["--sds", "sds", "--channel", "XX.BAD..*"], "none of the 1 day files")):
        q = plan(*args)
        check(q.returncode == 2 and says in q.stderr and q.stdout == "", "%s: %d %s" % (args, q.returncode, q.stderr))


def case_store_shared(e):
    """A reader inside a transaction since before a run (an sqlite3 shell, a long report) makes the
    run wait, said once, not fail; two runs into one store at once store every window once and their
    summaries add up to what is stored; the store is one file when they are done."""
    import threading
    import time
    store = e.path("s.sqlite")
    args = ["--store", store, "--channel", "IU.ULN.00.LH1", "--window", "600", "--section", "300", e.mseed(ULN)]
    e.run(*args[:-1], "--coverage", "0.5", e.mseed(ULN), expect=0)
    db = sqlite3.connect(store, isolation_level=None, check_same_thread=False)
    db.execute("BEGIN")
    db.execute("SELECT count(*) FROM windows").fetchone()
    ended = threading.Timer(8.0, lambda: db.execute("COMMIT"))
    ended.start()
    t0 = time.time()
    p = e.run(*args, expect=0)
    ended.join()
    db.close()
    check(time.time() - t0 >= 7.0, "the run did not wait for the reader")
    check(p.stderr.count("waiting for another process") == 1, p.stderr)

    two = e.path("two.sqlite")
    procs = [subprocess.Popen([e.exe, "run"] + args[:1] + [two] + args[2:], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, cwd=e.tmp) for _ in range(2)]
    outs = [pr.communicate() for pr in procs]
    check(all(pr.returncode == 0 for pr in procs), "statuses %s: %s" % ([pr.returncode for pr in procs], outs))
    w = windows(two)
    check(len(w) == len({x["start"] for x in w}) == 19, "windows %d" % len(w))

    def count(text, what):
        return int(text.split(" " + what)[0].split(" ")[-1])

    estimated = sum(count(out, "windows estimated") for out, _ in outs)
    skipped = sum(count(out, "skipped (") for out, _ in outs)
    before = sum(count(out, "stored before") for out, _ in outs)
    check(estimated == sum(x["state"] == "estimated" for x in w) and skipped == sum(x["state"] == "skipped" for x in w),
          "summaries %s for %d windows" % ([o for o, _ in outs], len(w)))
    check(estimated + skipped + before == 2 * len(w), "summaries %s" % [o for o, _ in outs])
    check(sorted(os.listdir(e.tmp)) == sorted(["s.sqlite", "two.sqlite"]), "files left: %s" % os.listdir(e.tmp))


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


if __name__ == "__main__":
    sys.exit(run_cases.main(CASES, "survey_trust_"))
