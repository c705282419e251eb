#!/usr/bin/env python3
"""Cases of `noisesurvey` met by operators who try it as new users do: command lines, settings that
can never work, the summary line, rates at which no section fits, responses corrected after a run,
stores shared by runs and readers.  Each runs the real program in a fresh temporary folder.

Usage: trust_cases.py --exe NOISESURVEY --tools TESTTOOLS --data TESTDATA --noisesim NOISESIM
                      --noisedens NOISEDENS CASE
"""
import csv
import io
import math
import os
import random
import resource
import sqlite3
import shutil
import subprocess
import sys

import run_cases
from run_cases import ULN, ULN_XML, check, windows, write_sac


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
        # AddressSanitizer reserves terabytes of address space for itself: its builds run unbounded.
        if "ASAN_OPTIONS" not in os.environ:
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


def summary_count(text, what):
    """The number before `what` in a summary line."""
    return int(text.split(" " + what)[0].split(" ")[-1])


def case_response_change_recomputed(e):
    """A corrected response is never ignored.  Run again with the StationXML document reformatted
    (same values), every window is stored before; with the sensor's stage gain and the sensitivity
    doubled (same epoch), every window is estimated again, 6.02 dB lower, said once and counted;
    with the epoch's start moved, the rows of the old epoch key are replaced, not kept beside the
    new ones.  plan given the response lists the unit whose windows were corrected with another;
    merge given the response keeps the windows corrected with it."""
    xml = open(e.xml(ULN_XML)).read()
    reformatted = xml.replace("<Value>3.39571E9</Value>", "<Value>\n 3395710000.0 </Value>").replace("  ", " ")
    doubled = xml.replace("<Value>3.39571E9</Value>", "<Value>6.79142E9</Value>").replace(
        "<Value>2024.0</Value>", "<Value>4048.0</Value>")
    moved = xml.replace('<Channel locationCode="00" startDate="2013-09-29T00:00:00"',
                        '<Channel locationCode="00" startDate="2015-01-01T00:00:00"')
    check(doubled != xml and moved != xml, "the document's values were not found")
    for name, text in (("re.xml", reformatted), ("doubled.xml", doubled), ("moved.xml", moved)):
        open(e.path(name), "w").write(text)
    common = ["--channel", "IU.ULN.00.LH1", "--window", "1800", e.mseed(ULN)]
    e.run("--store", "s.sqlite", "--stationxml", e.xml(ULN_XML), *common, expect=0)
    first = windows(e.path("s.sqlite"))
    n = len(first)
    check(n == 7, "windows %d" % n)
    shutil.copy(e.path("s.sqlite"), e.path("original.sqlite"))

    p = e.run("--store", "s.sqlite", "--stationxml", "re.xml", *common, expect=0)
    check(summary_count(p.stdout, "stored before") == n and summary_count(p.stdout, "recomputed") == 0, p.stdout)

    p = e.run("--store", "s.sqlite", "--stationxml", "doubled.xml", *common, expect=0)
    check(summary_count(p.stdout, "recomputed") == n, p.stdout)
    check(p.stderr.count("differs from the one its stored windows were corrected with") == 1, p.stderr)
    again = windows(e.path("s.sqlite"))
    check(len(again) == n, "windows %d after the change" % len(again))
    for a, b in zip(first, again):
        check(a["state"] == b["state"] and len(a["bands"]) == len(b["bands"]), "window at %d changed" % a["start"])
        # The store keeps each value within 1/256 dB: their difference within twice that.
        for x, y in zip(a["bands"], b["bands"]):
            check(abs((x[5] - y[5]) - 20 * math.log10(2)) <= 2 / 256, "band %d: %r then %r" % (x[0], x[5], y[5]))
    p = e.run("--store", "s.sqlite", "--stationxml", "doubled.xml", *common, expect=0)
    check(summary_count(p.stdout, "stored before") == n, "a third run: %s" % p.stdout)

    # The plan, given the response the units will run with, lists the unit until it is done again.
    plan = subprocess.run([e.exe, "plan", "--window", "1800", "--store", "s.sqlite", "--stationxml", e.xml(ULN_XML),
                           e.mseed(ULN)], capture_output=True, text=True, cwd=e.tmp)
    check(plan.returncode == 0 and len(plan.stdout.splitlines()) == 1, "plan: %s %s" % (plan.stdout, plan.stderr))
    plan = subprocess.run([e.exe, "plan", "--window", "1800", "--store", "s.sqlite", "--stationxml", "doubled.xml",
                           e.mseed(ULN)], capture_output=True, text=True, cwd=e.tmp)
    check(plan.returncode == 0 and plan.stdout == "", "plan after: %s %s" % (plan.stdout, plan.stderr))

    # Merged with the original store: the response given decides; without one the output's rows
    # are kept, both named, status 1.
    for response, kept, status in (("doubled.xml", again, 0), (e.xml(ULN_XML), first, 0), (None, again, 1)):
        out = e.path("m.sqlite")
        shutil.copy(e.path("s.sqlite"), out)
        args = [e.exe, "merge", out, "original.sqlite"] + (["--stationxml", response] if response else [])
        m = subprocess.run(args, capture_output=True, text=True, cwd=e.tmp)
        check(m.returncode == status, "merge with %s: %d %s" % (response, m.returncode, m.stderr))
        check([w["bands"] for w in windows(out)] == [w["bands"] for w in kept], "merge with %s kept the other" % response)

    # The epoch's start moved: the rows under the old key go, in the same transactions.
    p = e.run("--store", "s.sqlite", "--stationxml", "moved.xml", *common, expect=0)
    check(summary_count(p.stdout, "recomputed") == n, p.stdout)
    moved_rows = windows(e.path("s.sqlite"))
    check(len(moved_rows) == n and all("2015-01-01" in w["epoch"] for w in moved_rows),
          "epochs %s" % [w["epoch"] for w in moved_rows])


def case_first_layout_store(e):
    """A store of the first layout (no response digests) stays usable: its windows are taken as made
    with the response given, said once; --replace recomputes them; upgrade converts it explicitly
    and a run never does."""
    common = ["--channel", "IU.ULN.00.LH1", "--window", "1800", "--stationxml", e.xml(ULN_XML), e.mseed(ULN)]
    e.run("--store", "new.sqlite", *common, expect=0)
    run_cases.old_store(e.path("new.sqlite"), e.path("s.sqlite"), 1)

    def layout(name="s.sqlite"):
        d = sqlite3.connect(e.path(name))
        v = d.execute("PRAGMA user_version").fetchone()[0]
        d.close()
        return v

    p = e.run("--store", "s.sqlite", *common, expect=0)
    check(summary_count(p.stdout, "stored before") == 7, p.stdout)
    check(p.stderr.count("taken as made with the response given") == 1, p.stderr)
    check(layout() == 1, "the run converted the store")
    p = e.run("--store", "s.sqlite", "--replace", *common, expect=0)
    check(summary_count(p.stdout, "windows estimated") == 6 and layout() == 1, p.stdout)
    u = subprocess.run([e.exe, "upgrade", "s.sqlite"], capture_output=True, text=True, cwd=e.tmp)
    check(u.returncode == 0 and layout() == 3, "upgrade: %d %s %s" % (u.returncode, u.stdout, u.stderr))
    p = e.run("--store", "s.sqlite", *common, expect=0)
    check(summary_count(p.stdout, "stored before") == 7, p.stdout)

    # A store of layout 2 is written as it is too, its values exactly.
    run_cases.old_store(e.path("new.sqlite"), e.path("two.sqlite"), 2)
    p = e.run("--store", "two.sqlite", *common, expect=0)
    check(summary_count(p.stdout, "stored before") == 7 and "taken as made" not in p.stderr, p.stdout + p.stderr)
    p = e.run("--store", "two.sqlite", "--replace", *common, expect=0)
    check(summary_count(p.stdout, "windows estimated") == 6 and layout("two.sqlite") == 2, p.stdout)
    exact, packed = windows(e.path("two.sqlite")), windows(e.path("new.sqlite"))
    check([w["start"] for w in exact] == [w["start"] for w in packed], "windows %s" % exact)
    for x, y in zip(exact, packed):
        for a, b in zip(x["bands"], y["bands"]):
            check(a[:4] == b[:4] and a[8] == b[8] and all(within(a[i], b[i]) for i in range(4, 8)),
                  "band %s of layout 2 against %s of layout 3" % (a, b))


def within(a, b, bound=1.0 / 256):
    """Whether a band value of layout 3 lies within the stated bound of the one it was written from
    (a missing limit only for a missing one)."""
    return a == b or (a is not None and b is not None and abs(a - b) <= bound)


def case_export_of_every_layout(e):
    """export writes the rows of a store of layout 2 as SQL reads them (a missing limit, and the band
    columns of a window without bands, empty); after upgrade the same rows, the band values within
    1/256 dB, and of layout 1 with digest "" and seen -1.  --windows, --csv, --channel, --settings,
    --from and --to select; a selection of nothing exits with 1, a bad time with 2."""
    two = e.path("two.sqlite")
    shutil.copy(os.path.join(e.data, "survey", "layout2.sqlite"), two)
    db = sqlite3.connect(two)
    want = db.execute("SELECT w.channel, w.settings, w.start, w.epoch, w.end, w.state, w.sections, w.coverage, "
                      "w.samples, w.rate, w.units, w.written, w.digest, w.seen, b.band, b.freq, b.period, b.pool, "
                      "b.plain, b.robust, b.lower, b.upper, b.marks FROM windows w LEFT JOIN bands b ON "
                      "b.window = w.id ORDER BY w.channel, w.settings, w.start, w.written, b.band").fetchall()
    db.close()
    columns = run_cases.WINDOW_COLUMNS + run_cases.BAND_COLUMNS
    rows = [tuple(r[c] for c in columns) for r in run_cases.export_rows(two)]
    check(len(want) == 21 and rows == want, "export\n%s\nSQL\n%s" % (rows, want))
    text = subprocess.run([e.exe, "export", two], capture_output=True, text=True).stdout.splitlines()
    check(text[0] == "\t".join(columns), "header %s" % text[0])
    check(any(line.endswith("\t-136.77\t-139.77\t\t\t2") for line in text), "no band without limits")
    check(any("\t-inf\t" in line for line in text), "no infinite value")
    csv_rows = list(csv.reader(io.StringIO(subprocess.run([e.exe, "export", "--csv", two], capture_output=True,
                                                          text=True).stdout)))
    check(csv_rows == [line.split("\t") for line in text], "CSV rows differ from TSV rows")

    u = subprocess.run([e.exe, "upgrade", two], capture_output=True, text=True)
    check(u.returncode == 0, "upgrade: %s" % u.stderr)
    got = [tuple(r[c] for c in columns) for r in run_cases.export_rows(two)]
    check(len(got) == len(want), "%d rows after upgrade" % len(got))
    values = [columns.index(c) for c in ("plain", "robust", "lower", "upper")]
    for g, w in zip(got, want):
        check(all(g[i] == w[i] for i in range(len(columns)) if i not in values), "%s after upgrade: %s" % (w, g))
        check(all(within(g[i], w[i]) for i in values), "values %s after upgrade: %s" % (w, g))
    check(any(g != w for g, w in zip(got, want)), "no value changed by the upgrade's steps")

    one = e.path("one.sqlite")
    shutil.copy(os.path.join(e.data, "survey", "layout1.sqlite"), one)
    got = run_cases.export_rows(one)
    check(len(got) == 9 and all(r["digest"] == "" and r["seen"] == -1 for r in got), "layout 1: %s" % got)

    def starts(*options):
        return [(r["channel"], r["start"], r.get("band")) for r in run_cases.export_rows(two, *options)]

    day = 1704067200000000
    hour = 3600000000
    table = [
        (["--windows"], [("XX.OTHER.00.BHZ", day, None)] + [("XX.TEST.00.BHZ", day + k * hour, None)
                                                               for k in range(5)]),
        (["--windows", "--channel", "XX.O*"], [("XX.OTHER.00.BHZ", day, None)]),
        (["--channel", "XX.OTHER.00.BHZ", "--settings", "s2"], [("XX.OTHER.00.BHZ", day, b) for b in (1, 2, 3)]),
        (["--windows", "--settings", "s1", "--from", "2024-01-01T02:00", "--to", "2024-01-01T04:00"],
         [("XX.TEST.00.BHZ", day + 2 * hour, None), ("XX.TEST.00.BHZ", day + 3 * hour, None)]),
        (["--windows", "--channel", "XX.TEST.00.BHZ", "--to", "2024-01-01"],
         [("XX.TEST.00.BHZ", day + k * hour, None) for k in range(5)]),
        (["--channel", "XX.NONE.*"], []),
    ]
    for options, expected in table:
        check(starts(*options) == expected, "%s: %s" % (options, starts(*options)))
        width = 14 if "--windows" in options else 23
        check(all(len(r) == width for r in run_cases.export_rows(two, *options)), "%s: columns" % options)
    for options, status in ((["--channel", "XX.NONE.*"], 1), (["--from", "yesterday"], 2),
                            (["--from", "2024-01-02", "--to", "2024-01-01"], 2)):
        p = subprocess.run([e.exe, "export", two, *options], capture_output=True, text=True)
        check(p.returncode == status and p.stderr.count("\n") == 1, "%s: %d %s" % (options, p.returncode, p.stderr))
    p = subprocess.run([e.exe, "export", e.path("missing.sqlite")], capture_output=True, text=True)
    check(p.returncode == 2 and "missing.sqlite" in p.stderr and p.stdout == "", "missing store: %s" % p.stderr)


def case_windows_done_again_when_records_grow(e):
    """A day still arriving: the last window of a part of the record is stored as skipped; when the
    rest arrives, plan lists the unit again and the run estimates that window again (counted), after
    which plan lists nothing.  A window whose only records are damaged is stored as skipped (named,
    status 1), so that plan does not list its unit for ever."""
    data = open(e.mseed(ULN), "rb").read()
    rec = 512
    open(e.path("part.mseed"), "wb").write(data[:20 * rec])
    common = ["--channel", "IU.ULN.00.LH1", "--window", "1800"]

    def plan(f):
        return subprocess.run([e.exe, "plan", "--window", "1800", "--store", "s.sqlite", f], capture_output=True,
                              text=True, cwd=e.tmp)

    e.run("--store", "s.sqlite", *common, "part.mseed", expect=0)
    part = {w["start"]: w["state"] for w in windows(e.path("s.sqlite"))}
    check(list(part.values())[-1] == "skipped", "part: %s" % part)
    check(plan("part.mseed").stdout == "", "the part is done: %s" % plan("part.mseed").stdout)
    open(e.path("whole.mseed"), "wb").write(data)
    check(len(plan("whole.mseed").stdout.splitlines()) == 1, "the unit is not to do again")
    p = e.run("--store", "s.sqlite", *common, "whole.mseed", expect=0)
    check(summary_count(p.stdout, "estimated again as their records grew") == 1, p.stdout)
    whole = {w["start"]: w["state"] for w in windows(e.path("s.sqlite"))}
    last_part = max(part)
    check(whole[last_part] == "estimated", "the grown window: %s" % whole)
    check(plan("whole.mseed").stdout == "", "still to do: %s" % plan("whole.mseed").stdout)

    # Three records in a row with their samples damaged, headers intact: the 5-minute windows that
    # lie inside them hold no readable sample.
    bad = bytearray(data)
    for k in (10, 11, 12):
        bad[k * rec + 80:(k + 1) * rec] = bytes(range(256)) * 1 + bytes(rec - 80 - 256)
    open(e.path("bad.mseed"), "wb").write(bytes(bad))
    p = e.run("--store", "b.sqlite", "--channel", "IU.ULN.00.LH1", "--window", "300", "--section", "100",
              "bad.mseed", expect=1)
    check("corrupt record" in p.stderr and "hold no sample that could be read" in p.stderr, p.stderr)
    unread = [w for w in windows(e.path("b.sqlite")) if w["samples"] == 0]
    check(unread and all(w["state"] == "skipped" for w in unread), "windows %s" % windows(e.path("b.sqlite")))
    q = subprocess.run([e.exe, "plan", "--window", "300", "--section", "100", "--store", "b.sqlite", "bad.mseed"],
                       capture_output=True, text=True, cwd=e.tmp)
    check(q.stdout == "", "plan lists the damaged unit: %s %s" % (q.stdout, q.stderr))


def blockette(kind, body):
    return "%03d%04d" % (kind, 7 + len(body)) + body


def control_records(seq, kind, payload, reclen=512):
    """Control records of one kind holding the payload, continued ('*') across records."""
    out, at = [], 0
    while at == 0 or at < len(payload):
        head = "%06d%s%s" % (seq + len(out), kind, " " if at == 0 else "*")
        out.append((head + payload[at:at + reclen - 8]).ljust(reclen).encode())
        at += reclen - 8
    return out


def case_seed_volume_read_as_data(e):
    """A full SEED volume (a dataless volume's control headers, then the data records) is read as a
    data file: the control headers are passed over and counted in the summary, never named as
    corrupt; the windows are those of the data alone; its own responses, unused, are said so when
    no response is given; plan lists its unit."""
    station = (blockette(50, "ULN  +47.865000+107.053000+1610.0000010000Ulaanbaatar~0013210102013,272~~NIU") +
               blockette(52, "00LH10000001~001002+47.865000+107.053000+1610.0  0.0  0.0  0.00001"
                             "+1.0000E+00+1.0000E-04    ~2013,272~~N") +
               blockette(53, "A001002+1.00000E+00+5.00000E-02 0  1-1.00000E+00+0.00000E+00+0.00000E+00+0.00000E+00") +
               blockette(58, "0+3.39571E+09+5.00000E-02 0"))
    controls = (control_records(1, "V", blockette(10, " 2.4092015,199~2015,199~2015,199,12:00~NOISEKIT~ULN~") +
                                blockette(11, "001ULN  000003")) +
                control_records(2, "A", blockette(30, "Steim2 Integer Compression Format~0001100~") +
                                blockette(34, "001M/S~Velocity~")) +
                control_records(3, "S", station))
    open(e.path("volume.seed"), "wb").write(b"".join(controls) + open(e.mseed(ULN), "rb").read())
    common = ["--channel", "IU.ULN.00.LH1", "--window", "1800"]
    e.run("--store", "plain.sqlite", *common, "--stationxml", e.xml(ULN_XML), e.mseed(ULN), expect=0)
    p = e.run("--store", "volume.sqlite", *common, "--stationxml", e.xml(ULN_XML), "volume.seed", expect=0)
    check("records (0 repeated), 3 control headers" in p.stdout, p.stdout)
    check("corrupt" not in p.stderr and "not used" not in p.stderr, p.stderr)
    check([w["bands"] for w in windows(e.path("volume.sqlite"))] == [w["bands"] for w in windows(e.path("plain.sqlite"))],
          "the volume's windows differ from the data's")
    p = e.run("--store", "counts.sqlite", *common, "volume.seed", expect=0)
    check(p.stderr.count("were not used") == 1, p.stderr)
    q = subprocess.run([e.exe, "plan", "--window", "1800", "volume.seed"], capture_output=True, text=True, cwd=e.tmp)
    check(q.returncode == 0 and q.stdout == "IU.ULN.00.LH1 2015-07-18 volume.seed\n" and "corrupt" not in q.stderr,
          "plan: %d %s %s" % (q.returncode, q.stdout, q.stderr))


def case_response_notes_said(e):
    """What the response owes its operator is said once per run: a stated sensitivity ten times the
    stage gains' product; epochs that overlap; an epoch that changes inside a window."""
    xml = open(e.xml(ULN_XML)).read()
    common = ["--channel", "IU.ULN.00.LH1", "--window", "1800", e.mseed(ULN)]
    open(e.path("tenfold.xml"), "w").write(xml.replace("<Value>3.39571E9</Value>", "<Value>3.39571E10</Value>"))
    p = e.run("--store", "a.sqlite", "--stationxml", "tenfold.xml", *common, expect=0)
    check(p.stderr.count("the stage gains multiply to") == 1, p.stderr)

    start = xml.index('<Channel locationCode="00"')
    end = xml.index("</Channel>") + len("</Channel>")
    channel = xml[start:end]
    first = channel.replace('endDate="2599-12-31T23:59:59"', 'endDate="2015-07-18T03:15:00"')
    second = channel.replace('startDate="2013-09-29T00:00:00"', 'startDate="2015-07-18T03:15:00"')
    open(e.path("split.xml"), "w").write(xml[:start] + first + second + xml[end:])
    p = e.run("--store", "b.sqlite", "--stationxml", "split.xml", *common, expect=0)
    check(p.stderr.count("changes inside the window") == 1 and "2015-07-18T03:00:00" in p.stderr, p.stderr)
    check("overlap" not in p.stderr, p.stderr)
    epochs = sorted({w["epoch"] for w in windows(e.path("b.sqlite"))})
    check(len(epochs) == 2, "epochs %s" % epochs)

    overlapping = channel.replace('startDate="2013-09-29T00:00:00"', 'startDate="2015-01-01T00:00:00"')
    open(e.path("twice.xml"), "w").write(xml[:start] + channel + overlapping + xml[end:])
    p = e.run("--store", "c.sqlite", "--stationxml", "twice.xml", *common, expect=0)
    check(p.stderr.count("overlap") == 1, p.stderr)


def case_dead_and_stuck_hours(e):
    """A digitiser that repeats its last value from 01:10 or from 01:30, a step between two stuck
    values and an exact ramp: the sections that are flat once their mean and trend are removed are
    left out and counted, a window left with too little is skipped and one with nothing else is
    flagged constant; no value that is not a number reaches the store, the run ends with status 0
    and so does the next.  Samples at another rate inside a window are counted and said."""
    rate, hour = 10.0, 36000

    def write(name, x):
        write_sac(e.path(name + ".sac"), x, 1 / rate, 2024, 100, "DEAD", "XX", "BHZ")
        return name + ".sac"

    base = noise(3 * hour, 11)
    cases = {
        "stuck_0110": (base[:hour + 4200] + [base[hour + 4199]] * (2 * hour - 4200), ["estimated", "skipped", "constant"]),
        "stuck_0130": (base[:hour + 18000] + [base[hour + 17999]] * (2 * hour - 18000), ["estimated", "skipped", "constant"]),
        "step": ([5.0] * (hour // 2) + [9.0] * (hour // 2) + base[hour:], ["skipped", "estimated", "estimated"]),
        "ramp": ([0.25 * k for k in range(hour)] + base[hour:], ["constant", "estimated", "estimated"]),
    }
    for name, (x, states) in cases.items():
        f = write(name, x)
        p = e.run("--store", name + ".sqlite", "--channel", "XX.DEAD..BHZ", f, expect=0)
        check("flat once their mean and trend were removed" in p.stderr or name == "ramp", "%s: %s" % (name, p.stderr))
        e.run("--store", name + ".sqlite", "--channel", "XX.DEAD..BHZ", f, expect=0)
        w = windows(e.path(name + ".sqlite"))
        check([x["state"] for x in w] == states, "%s: %s" % (name, [x["state"] for x in w]))
        check(all(b[5] is not None and math.isfinite(b[5]) for x in w for b in x["bands"]), "%s: values" % name)

    # Half an hour at 10 samples/s, then half an hour at 20: the second half's samples are left out
    # of the window and said.
    write_sac(e.path("slow.sac"), noise(18000, 12), 0.1, 2024, 100, "RATE", "XX", "BHZ")
    write_sac(e.path("fast.sac"), noise(36000, 13), 0.05, 2024, 100, "RATE", "XX", "BHZ", b=1800.0)
    p = e.run("--store", "rate.sqlite", "--channel", "XX.RATE..BHZ", "--coverage", "0.4", "slow.sac", "fast.sac",
              expect=0)
    check("36000 samples at another rate" in p.stderr, p.stderr)


def case_small_pools_warned(e):
    """Windows of 30 minutes hold 7 sections: the robust values of the longest periods read more
    than half a decibel low, which a run says once; --debias corrects them (a setting of its own,
    named in the settings text) and says nothing; hourly windows say nothing either."""
    common = ["--channel", "IU.ULN.00.LH1", "--stationxml", e.xml(ULN_XML), e.mseed(ULN)]
    p = e.run("--store", "a.sqlite", "--window", "1800", *common, expect=0)
    check(p.stderr.count("read up to") == 1 and "--debias" in p.stderr, p.stderr)
    p = e.run("--store", "b.sqlite", "--window", "1800", "--debias", *common, expect=0)
    check("read up to" not in p.stderr, p.stderr)
    check(any(t.endswith(" debias=on") for _, t in settings_rows(e.path("b.sqlite"))), settings_rows(e.path("b.sqlite")))
    raw, fixed = windows(e.path("a.sqlite")), windows(e.path("b.sqlite"))
    est = [(x, y) for x, y in zip(raw, fixed) if x["state"] == "estimated"]
    check(est and all(y["bands"][0][5] > x["bands"][0][5] + 0.5 for x, y in est), "the longest period not raised")
    check(all(abs(y["bands"][0][2] - x["bands"][0][2]) == 0 for x, y in est), "bands differ")
    p = e.run("--store", "c.sqlite", *common, expect=0)
    check("read up to" not in p.stderr, p.stderr)


def case_damaged_store_refused(e):
    """A store with garbled pages is refused by run, plan and merge, each with one line, the file left
    as it was; a folder given as the store is named as a folder."""
    common = ["--channel", "IU.ULN.00.LH1", "--window", "600", "--section", "300", e.mseed(ULN)]
    e.run("--store", "s.sqlite", *common, expect=0)
    data = bytearray(open(e.path("s.sqlite"), "rb").read())
    page = 4096
    check(len(data) > 4 * page, "store of %d bytes" % len(data))
    data[2 * page:3 * page] = bytes([0x5a]) * page
    open(e.path("s.sqlite"), "wb").write(bytes(data))
    p = e.run("--store", "s.sqlite", *common, expect=2)
    check("damaged" in p.stderr and p.stdout == "", p.stderr)
    q = subprocess.run([e.exe, "plan", "--window", "600", "--section", "300", "--store", "s.sqlite", e.mseed(ULN)],
                       capture_output=True, text=True, cwd=e.tmp)
    check(q.returncode == 2 and "damaged" in q.stderr and q.stdout == "", "plan: %d %s" % (q.returncode, q.stderr))
    m = subprocess.run([e.exe, "merge", "out.sqlite", "s.sqlite"], capture_output=True, text=True, cwd=e.tmp)
    check(m.returncode == 2 and "damaged" in m.stderr, "merge: %d %s" % (m.returncode, m.stderr))
    check(open(e.path("s.sqlite"), "rb").read() == bytes(data), "the damaged store was changed")
    os.mkdir(e.path("folder"))
    p = e.run("--store", "folder", *common, expect=2)
    check("is a folder" in p.stderr, p.stderr)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


if __name__ == "__main__":
    sys.exit(run_cases.main(CASES, "survey_trust_"))
