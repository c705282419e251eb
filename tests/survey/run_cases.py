#!/usr/bin/env python3
"""End-to-end cases of `noisesurvey run` on real and made-up records: the program is run as a user
runs it, in a fresh temporary folder, and the store it writes is read back with SQLite.

Usage: run_cases.py --exe NOISESURVEY --tools TESTTOOLS --data TESTDATA --noisesim NOISESIM --noisedens NOISEDENS CASE
"""
import argparse
import re
import bisect
import math
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

ULN = "IU_ULN_00_LH1_2015-07-18T02.mseed"
ULN_XML = "IU_ULN_00_LH1.xml"


def REPORT_STORE(store):
    """How report takes its store."""
    return ["--store", store]


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


class Env:
    def __init__(self, args, tmp):
        self.exe = args.exe
        self.tools = args.tools
        self.noisesim = args.noisesim
        self.noisedens = args.noisedens
        self.data = args.data
        self.tmp = tmp
        global NOISESURVEY
        NOISESURVEY = args.exe

    def mseed(self, name):
        return os.path.join(self.data, "mseed", name)

    def xml(self, name):
        return os.path.join(self.data, "stationxml", name)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def run(self, *args, expect=None, prefix=(), **kw):
        p = subprocess.run(list(prefix) + [self.exe, "run"] + list(args), capture_output=True, text=True,
                           cwd=self.tmp, **kw)
        if expect is not None and p.returncode != expect:
            raise Failure("status %d, expected %d\nstdout:\n%s\nstderr:\n%s" % (p.returncode, expect, p.stdout,
                                                                               p.stderr))
        return p


# The program the store helpers run, set by the Env of the case running.
NOISESURVEY = None

WINDOW_COLUMNS = ("channel", "settings", "start", "epoch", "end", "state", "sections", "coverage", "samples",
                  "rate", "units", "written", "digest", "seen")
BAND_COLUMNS = ("band", "freq", "period", "pool", "plain", "robust", "lower", "upper", "marks")
INTEGER_COLUMNS = {"start", "end", "sections", "samples", "written", "seen", "band", "pool", "marks"}
REAL_COLUMNS = {"coverage", "rate", "freq", "period", "plain", "robust", "lower", "upper"}
ESCAPES = {"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}


def unescape(field):
    """A text field of export's TSV as stored (its backslash escapes undone)."""
    return re.sub(r"\\(.)", lambda m: ESCAPES[m.group(1)], field)


def export_rows(store, *options):
    """The rows `noisesurvey export STORE OPTIONS` writes, of a store of any layout, as dicts of
    typed values; an empty number (a limit that is not a number, the band columns of a window
    without bands) is None, as SQL gives NULL."""
    p = subprocess.run([NOISESURVEY, "export", store, *options], capture_output=True, text=True)
    if p.returncode not in (0, 1):
        raise Failure("export %s: status %d\n%s" % (store, p.returncode, p.stderr))
    lines = p.stdout.split("\n")
    check(lines[-1] == "", "export's last line does not end")
    header = lines[0].split("\t")
    out = []
    for line in lines[1:-1]:
        row = {}
        for name, field in zip(header, line.split("\t"), strict=True):
            if name in INTEGER_COLUMNS or name in REAL_COLUMNS:
                row[name] = None if field == "" else int(field) if name in INTEGER_COLUMNS else float(field)
            else:
                row[name] = unescape(field)
        out.append(row)
    return out


def windows(store):
    """The windows of a store in order of start, each with its bands as tuples of BAND_COLUMNS,
    read through `noisesurvey export` so that every layout is read alike."""
    out = []
    for r in export_rows(store):
        key = tuple(r[c] for c in ("channel", "settings", "start", "epoch"))
        if not out or out[-1]["key"] != key:
            out.append(dict({c: r[c] for c in WINDOW_COLUMNS}, key=key, bands=[]))
        if r["band"] is not None:
            out[-1]["bands"].append(tuple(r[c] for c in BAND_COLUMNS))
    out.sort(key=lambda w: w["start"])
    return out


LAYOUT_1 = """
CREATE TABLE settings (hash TEXT PRIMARY KEY, text TEXT NOT NULL);
CREATE TABLE windows (id INTEGER PRIMARY KEY, channel TEXT NOT NULL, settings TEXT NOT NULL,
    start INTEGER NOT NULL, epoch TEXT NOT NULL, end INTEGER NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('estimated', 'constant', 'skipped')), sections INTEGER NOT NULL,
    coverage REAL NOT NULL, samples INTEGER NOT NULL, rate REAL NOT NULL, units TEXT NOT NULL,
    written INTEGER NOT NULL, UNIQUE (channel, settings, start, epoch));
CREATE TABLE bands (window INTEGER NOT NULL REFERENCES windows (id), band INTEGER NOT NULL,
    freq REAL NOT NULL, period REAL NOT NULL, pool INTEGER NOT NULL, plain REAL NOT NULL,
    robust REAL NOT NULL, lower REAL, upper REAL, marks INTEGER NOT NULL,
    PRIMARY KEY (window, band)) WITHOUT ROWID;
PRAGMA application_id = 1314083414;
"""


def old_store(source, path, layout, change=None):
    """Writes at `path` a store of layout 1 or 2, as earlier versions made them (the tables the
    manual page describes), holding the settings and the rows of the store `source` (None: empty);
    `change`, when given, may alter each row (a dict of export's columns) before it is written."""
    settings = []
    if source:
        src = sqlite3.connect("file:%s?mode=ro" % source, uri=True)
        settings = src.execute("SELECT hash, text FROM settings").fetchall()
        src.close()
    db = sqlite3.connect(path)
    db.executescript(LAYOUT_1 + ("ALTER TABLE windows ADD COLUMN digest TEXT NOT NULL DEFAULT '';"
                                 "ALTER TABLE windows ADD COLUMN seen INTEGER NOT NULL DEFAULT -1;" if layout == 2 else "")
                     + "PRAGMA user_version = %d;" % layout)
    db.executemany("INSERT INTO settings VALUES (?, ?)", settings)
    columns = WINDOW_COLUMNS if layout == 2 else WINDOW_COLUMNS[:-2]
    ids = {}
    for r in export_rows(source) if source else []:
        if change:
            change(r)
        key = tuple(r[c] for c in ("channel", "settings", "start", "epoch"))
        if key not in ids:
            ids[key] = db.execute("INSERT INTO windows (%s) VALUES (%s)" % (", ".join(columns), ", ".join("?" * len(columns))),
                                  [r[c] for c in columns]).lastrowid
        if r["band"] is not None:
            db.execute("INSERT INTO bands VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", [ids[key]] + [r[c] for c in BAND_COLUMNS])
    db.commit()
    db.close()


def hour(text):
    """Microseconds since 1970 of an ISO time 'YYYY-MM-DDThh:mm:ss' in UTC."""
    import calendar
    return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%S")) * 1000000


# --- cases ---------------------------------------------------------------------------------------

def case_real_record_corrected(e):
    """IU.ULN.00.LH1, 3 hours at 1 sample/s, with its StationXML: the two whole hours are estimated
    in (m/s^2)^2/Hz and lie between Peterson's models at the microseism peak; the partial hours at
    the ends are skipped for coverage."""
    store = e.path("uln.sqlite")
    p = e.run("--store", store, "--channel", "IU.ULN.00.LH1", "--stationxml", e.xml(ULN_XML), e.mseed(ULN),
              expect=0)
    w = windows(store)
    check([x["state"] for x in w] == ["skipped", "estimated", "estimated", "skipped"],
          "window states %s" % [x["state"] for x in w])
    check([x["units"] for x in w] == ["", "(m/s^2)^2/Hz", "(m/s^2)^2/Hz", ""], "units %s" % [x["units"] for x in w])
    check(w[1]["start"] == hour("2015-07-18T03:00:00"), "second window starts at %d" % w[1]["start"])
    est = w[1]
    check(est["units"] == "(m/s^2)^2/Hz", "units %s" % est["units"])
    check(est["sections"] == 18 and 0.97 < est["coverage"] <= 1, "sections %d coverage %g"
          % (est["sections"], est["coverage"]))
    check(est["epoch"].startswith("StationXML IU.ULN.00.LH1"), "epoch %s" % est["epoch"])
    # Microseism band (4-8 s): a quiet continental station lies between the low and high models,
    # about -165 to -110 dB.
    mic = [b for b in est["bands"] if 4 <= b[2] <= 8]
    check(mic and all(-170 < b[5] < -100 for b in mic), "microseism band values %s" % [b[5] for b in mic])
    # The digital stages' -3 dB point lies near 0.4 Hz: the bands above it, and only those, are
    # marked, the top of the spectrum.
    cut = [b[1] for b in est["bands"] if b[8] & 1]
    kept = [b[1] for b in est["bands"] if not b[8] & 1]
    check(cut and min(cut) > max(kept) and 0.35 < min(cut) < 0.5, "marked bands %s" % cut)
    for b in est["bands"]:
        check(b[6] <= b[5] <= b[7], "robust estimate outside its limits in band %d" % b[0])
        check(b[1] > 0 and abs(b[1] * b[2] - 1) < 1e-9, "band %d frequency and period" % b[0])
    check("IU.ULN.00.LH1: 2 windows estimated" in p.stdout, "summary: %s" % p.stdout)


def case_sac_copies_same_spectra(e):
    """The same samples as miniSEED and as SAC files (little-endian, cut into pieces of 40 minutes
    that do not follow the windows) give the same stored spectra."""
    prefix = e.path("uln")
    subprocess.run([os.path.join(e.tools, "mseedsac"), "--little", "--split", "2400", "IU.ULN.00.LH1", prefix,
                    e.mseed(ULN)], check=True)
    sacs = sorted(f for f in os.listdir(e.tmp) if f.endswith(".sac"))
    check(len(sacs) == 5, "SAC pieces %s" % sacs)
    a, b = e.path("mseed.sqlite"), e.path("sac.sqlite")
    e.run("--store", a, "--channel", "IU.ULN.00.LH1", "--stationxml", e.xml(ULN_XML), e.mseed(ULN), expect=0)
    e.run("--store", b, "--channel", "IU.ULN.00.LH1", "--stationxml", e.xml(ULN_XML), *reversed(sacs), expect=0)
    wa, wb = windows(a), windows(b)
    check(len(wa) == len(wb) == 4, "windows %d and %d" % (len(wa), len(wb)))
    for x, y in zip(wa, wb):
        check(x["start"] == y["start"] and x["state"] == y["state"] and x["sections"] == y["sections"],
              "window at %d differs" % x["start"])
        check(len(x["bands"]) == len(y["bands"]), "band counts differ")
        for p, q in zip(x["bands"], y["bands"]):
            for k in range(4, 8):
                check(abs(p[k] - q[k]) < 1e-6, "band %d column %d: %r vs %r" % (p[0], k, p[k], q[k]))


def case_gaps_sixty_second_windows(e):
    """gaps.mseed (200 samples/s, four segments across the turn of the year) in 60 s windows of
    10 s sections: no section lies across a gap, every window covers no more than the data it
    holds, and the summary reports the window time left uncovered."""
    store = e.path("gaps.sqlite")
    p = e.run("--store", store, "--channel", "BW.BGLD..EHE", "--window", "60", "--section", "10", "--coverage",
              "0", e.mseed("gaps.mseed"), expect=0)
    w = windows(store)
    # Segments after the time correction: 412, 824, 824 and 50668 samples with gaps of 2.065,
    # 2.065 and 4.125 s, from 2007-12-31T23:59:59.915.
    t0 = hour("2007-12-31T23:59:59") + 915000
    seg = []
    t = t0
    for n, gap in ((412, 2.065), (824, 2.065), (824, 4.125), (50668, 0)):
        seg.append((t, t + n * 5000))
        t += n * 5000 + int(round(gap * 1e6))
    check(w[0]["start"] == hour("2007-12-31T23:59:00"), "first window %d" % w[0]["start"])
    for x in w:
        lo, hi = x["start"], x["start"] + 60000000
        data = sum(max(0, min(b, hi) - max(a, lo)) for a, b in seg) / 60e6
        check(x["coverage"] <= data + 1e-9, "window %d covers %g of data %g" % (x["start"], x["coverage"], data))
    # The second window holds all three gaps; its sections lie in the runs between them.
    second = w[1]
    check(second["start"] == hour("2008-01-01T00:00:00"), "second window %d" % second["start"])
    check(0 < second["coverage"] < 0.95, "second window coverage %g" % second["coverage"])
    check("s of window time not covered by sections" in p.stdout, "summary: %s" % p.stdout)
    uncovered = float(p.stdout.split(" s of window time not covered")[0].split(";")[-1])
    check(uncovered > 2.065 + 2.065 + 4.125, "uncovered time %g s" % uncovered)


def case_coverage_skips_windows(e):
    """With the default share of 90 %, a window that holds a gap the sections cannot bridge is
    skipped and counted, and stored as skipped with no bands."""
    store = e.path("gaps.sqlite")
    p = e.run("--store", store, "--channel", "BW.BGLD..EHE", "--window", "60", "--section", "10",
              e.mseed("gaps.mseed"), expect=0)
    w = windows(store)
    skipped = [x for x in w if x["state"] == "skipped"]
    check(skipped and all(not x["bands"] for x in skipped), "skipped windows %s" % skipped)
    check("%d skipped" % len(skipped) in p.stdout, "summary: %s" % p.stdout)


def interrupted_input(e):
    """A record long enough to be killed in the middle of: the ULN hours cut into 60 s windows."""
    return ["--channel", "IU.ULN.00.LH1", "--window", "60", "--section", "30", "--stationxml", e.xml(ULN_XML),
            e.mseed(ULN)]


def rows(store):
    return [(x["start"], x["state"], x["sections"], x["coverage"], x["bands"]) for x in windows(store)]


def case_interrupted_run_resumes(e):
    """A run killed while it writes, then run again, stores the same rows as one uninterrupted run;
    the second run skips the windows already stored, and --replace recomputes them."""
    whole = e.path("whole.sqlite")
    e.run("--store", whole, *interrupted_input(e), expect=0)
    want = rows(whole)
    part = e.path("part.sqlite")
    killed_at = None
    for attempt in range(20):
        if os.path.exists(part):
            os.remove(part)
        proc = subprocess.Popen([e.exe, "run", "--store", part] + interrupted_input(e), cwd=e.tmp,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Kill it once some windows are committed, at a moment of its own choosing.
        while proc.poll() is None:
            try:
                db = sqlite3.connect("file:%s?mode=ro" % part, uri=True, timeout=0.05)
                n = db.execute("SELECT count(*) FROM windows").fetchone()[0]
                db.close()
            except sqlite3.Error:
                n = 0
            if n >= 3 + attempt:
                proc.send_signal(signal.SIGKILL)
                break
            time.sleep(0.001)
        proc.wait()
        if proc.returncode == -signal.SIGKILL:
            killed_at = n
            break
    check(killed_at is not None, "the run always ended before it could be killed")
    check(len(rows(part)) < len(want), "the killed run had stored every window")
    p = e.run("--store", part, *interrupted_input(e), expect=0)
    check(rows(part) == want, "resumed rows differ from an uninterrupted run")
    check("%d stored before" % killed_at <= p.stdout or " stored before" in p.stdout, p.stdout)
    stored_before = int(p.stdout.split(" stored before")[0].split()[-1])
    check(stored_before >= killed_at, "second run skipped %d windows, %d were stored" % (stored_before, killed_at))
    p = e.run("--store", part, "--replace", *interrupted_input(e), expect=0)
    check(" 0 stored before" in p.stdout, p.stdout)
    check(rows(part) == want, "replaced rows differ")


def case_finished_store_is_one_file(e):
    """A finished run leaves its store as one file, nothing beside it; that file alone, copied into a
    folder its reader cannot write, holds every window (no log needed)."""
    os.mkdir(e.path("run"))
    store = os.path.join(e.tmp, "run", "s.sqlite")
    e.run("--store", store, "--channel", "IU.ULN.00.LH1", "--window", "600", "--section", "300", e.mseed(ULN),
          expect=0)
    check(os.listdir(e.path("run")) == ["s.sqlite"], "beside the store: %s" % os.listdir(e.path("run")))
    os.mkdir(e.path("copy"))
    shutil.copy(store, e.path("copy"))
    os.chmod(e.path("copy"), 0o555)
    try:
        got = windows(os.path.join(e.tmp, "copy", "s.sqlite"))
    finally:
        os.chmod(e.path("copy"), 0o755)
    check(len(got) > 10 and got == windows(store), "the copy holds %d windows" % len(got))
    check(os.listdir(e.path("copy")) == ["s.sqlite"], "beside the copy: %s" % os.listdir(e.path("copy")))


def case_corrupt_record_named(e):
    """A record damaged in the middle of the file is named with its byte offset, the rest of the
    file is used, and the run ends with status 1."""
    src = open(e.mseed(ULN), "rb").read()
    bad = bytearray(src)
    bad[4096:4096 + 48] = b"\xff" * 48  # the fixed header of the ninth 512-byte record
    path = e.path("damaged.mseed")
    open(path, "wb").write(bad)
    store = e.path("d.sqlite")
    p = e.run("--store", store, "--channel", "IU.ULN.00.LH1", "--stationxml", e.xml(ULN_XML), path, expect=1)
    check("damaged.mseed" in p.stderr and "byte 4096" in p.stderr, "stderr: %s" % p.stderr)
    check(any(x["state"] == "estimated" for x in windows(store)), "no window estimated from the rest")


def case_bad_inputs_refused(e):
    """Bad input gets one clear line and a non-zero status, and nothing committed is lost."""
    store = e.path("s.sqlite")
    e.run("--store", store, "--channel", "IU.ULN.00.LH1", "--stationxml", e.xml(ULN_XML), e.mseed(ULN), expect=0)
    before = rows(store)

    # An unknown channel.
    p = e.run("--store", store, "--channel", "IU.ULN.00.LHZ", e.mseed(ULN))
    check(p.returncode != 0 and "no record of channel IU.ULN.00.LHZ" in p.stderr, p.stderr)

    # A response whose epoch covers no window.
    xml = open(e.xml(ULN_XML)).read()
    moved = e.path("moved.xml")
    open(moved, "w").write(re.sub(r'startDate="[0-9]{4}', 'startDate="2030', xml))
    p = e.run("--store", store, "--channel", "IU.ULN.00.LH1", "--stationxml", moved, e.mseed(ULN))
    check(p.returncode != 0 and "covers none of the" in p.stderr, p.stderr)

    # A response that names another channel only.
    p = e.run("--store", store, "--channel", "IU.ULN.00.LH1", "--stationxml", e.xml("IU_ANMO_00_BHZ.xml"),
              e.mseed(ULN))
    check(p.returncode != 0 and "no response of channel IU.ULN.00.LH1" in p.stderr, p.stderr)

    # Settings out of range.
    for args, says in ((["--section", "7200"], "section length"), (["--octave", "1/0"], "octave"),
                       (["--taper", "hann"], "taper"), (["--ranges", "4:0.2"], "0.5")):
        p = e.run("--store", store, "--channel", "IU.ULN.00.LH1", *args, e.mseed(ULN))
        check(p.returncode != 0 and says in p.stderr, "%s: %s" % (args, p.stderr))

    # A file that is not a store.
    text = e.path("notes.txt")
    open(text, "w").write("not a store\n" * 100)
    p = e.run("--store", text, "--channel", "IU.ULN.00.LH1", e.mseed(ULN))
    check(p.returncode != 0 and "notes.txt" in p.stderr, p.stderr)
    check(open(text).read() == "not a store\n" * 100, "the file was changed")
    check(rows(store) == before, "stored rows changed")


def case_store_not_writable(e):
    """A store the run cannot write is refused before any work, with one line, and keeps what it
    holds: opened by another user (permission bits do not stop root) or made read-only."""
    store = e.path("s.sqlite")
    e.run("--store", store, "--channel", "IU.ULN.00.LH1", "--window", "600", "--section", "300", e.mseed(ULN),
          expect=0)
    before = rows(store)
    os.chmod(store, 0o444)
    prefix = ()
    if os.geteuid() == 0:
        os.chmod(e.tmp, 0o755)
        prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
    p = e.run("--store", store, "--replace", "--channel", "IU.ULN.00.LH1", "--window", "600", "--section", "300",
              e.mseed(ULN), prefix=prefix)
    check(p.returncode != 0, "status %d" % p.returncode)
    lines = [l for l in p.stderr.splitlines() if l.strip()]
    check(any("s.sqlite" in l for l in lines), "stderr: %s" % p.stderr)
    check(p.stdout == "", "it worked anyway: %s" % p.stdout)
    os.chmod(store, 0o644)
    check(rows(store) == before, "stored rows changed")


def write_sac(path, samples, delta, year, jday, station, network, channel, b=0.0):
    """A big-endian SAC file of version 6 with the samples, the reference time at 00:00:00 of the
    day and its first sample at B seconds after it."""
    import struct
    floats = [-12345.0] * 70
    ints = [-12345] * 40
    floats[0] = delta
    floats[5] = b
    floats[6] = b + (len(samples) - 1) * delta
    ints[0:6] = [year, jday, 0, 0, 0, 0]
    ints[6] = 6               # NVHDR
    ints[9] = len(samples)    # NPTS
    ints[15] = 1              # IFTYPE: time series
    ints[35] = 1              # LEVEN
    chars = bytearray(b"-12345  " * 24)
    for slot, text in ((0, station), (20, channel), (21, network)):
        chars[8 * slot:8 * slot + 8] = text.encode().ljust(8)
    with open(path, "wb") as f:
        f.write(struct.pack(">70f", *floats) + struct.pack(">40i", *ints) + bytes(chars))
        f.write(struct.pack(">%df" % len(samples), *samples))


def case_constant_windows(e):
    """A window is constant when all its runs hold one value, across the gap between them, and
    not when a later run of it holds noise: at 1 sample/s, 600 s windows of 100 s sections, a
    run of 5.0 from 0 to 299 s and another from 400 to 899 s, then noise from 1000 to 1199 s."""
    import random
    rnd = random.Random(7)
    write_sac(e.path("a.sac"), [5.0] * 300, 1.0, 2024, 100, "FLAT", "XX", "BHZ")
    write_sac(e.path("b.sac"), [5.0] * 500, 1.0, 2024, 100, "FLAT", "XX", "BHZ", b=400.0)
    write_sac(e.path("c.sac"), [rnd.gauss(0, 1) for _ in range(200)], 1.0, 2024, 100, "FLAT", "XX", "BHZ",
              b=1000.0)
    store = e.path("flat.sqlite")
    p = e.run("--store", store, "--channel", "XX.FLAT..BHZ", "--window", "600", "--section", "100", "--coverage",
              "0", "a.sac", "b.sac", "c.sac", expect=0)
    w = windows(store)
    check([x["state"] for x in w] == ["constant", "estimated"], "windows %s" % w)
    check(not w[0]["bands"] and w[1]["bands"], "bands %s" % w)
    check("1 windows estimated, 1 constant" in p.stdout, "summary: %s" % p.stdout)


def case_agrees_with_noisedens(e):
    """One hour of mildly coloured noise at 10 samples/s (36000 samples, one noisedens piece) in
    1024-sample sections, mean kept, noisedens's band ranges: the stored plain averages of the bands
    kept equal noisedens's within 1e-5, the robust estimates and their limits within 1 %."""
    import random
    rnd = random.Random(20261216)
    x, prev = [], 0.0
    for _ in range(36000):
        prev = 0.5 * prev + rnd.gauss(0, 1) + 0.3
        x.append(prev)
    write_sac(e.path("noise.sac"), x, 0.1, 2024, 100, "AGREE", "XX", "BHZ")
    open(e.path("stdin"), "w").write("0\n1024\n1 0.02\n4 0.1\n16 0.5\n0\n99\nn\ny\nn\nn\n1\n1\nnoise.sac\n"
                                     "36000\n10\nsp.out\n")
    with open(e.path("stdin")) as answers:
        nd = subprocess.run([e.noisedens], stdin=answers, capture_output=True, text=True, cwd=e.tmp)
    check(nd.returncode == 0, "noisedens: %s" % nd.stderr)
    want = [[float(v) for v in l.split()] for l in open(e.path("sp.out")) if l.strip()]
    # The survey keeps the bands that sections of 102.4 s resolve: periods up to a sixth of them.
    want = [n for n in want if n[0] * 102.4 >= 6 * (1 - 1e-12)]
    # A store of layout 2 keeps the values exactly (layout 3 within 1/256 dB, 0.09 % of a power).
    store = e.path("agree.sqlite")
    old_store(None, store, 2)
    e.run("--store", store, "--channel", "XX.AGREE..BHZ", "--section", "102.4", "--keep-mean", "--ranges",
          "1:0.02,4:0.1,16:0.5", "noise.sac", expect=0)
    w = windows(store)
    check(len(w) == 1 and w[0]["state"] == "estimated" and w[0]["samples"] == 36000, "windows %s" % w)
    got = w[0]["bands"]
    check(len(got) == len(want) > 40, "%d bands against %d" % (len(got), len(want)))

    def rel(db, v):
        return abs(10 ** (db / 10) - v) / abs(v)
    for g, n in zip(got, want):
        check(abs(g[1] - n[0]) <= 1e-6 * n[0], "band %d frequency %r against %r" % (g[0], g[1], n[0]))
        check(rel(g[4], n[1]) <= 1e-5, "band %d plain %r against %r" % (g[0], 10 ** (g[4] / 10), n[1]))
        for k, name in ((5, "robust"), (6, "lower"), (7, "upper")):
            check(rel(g[k], n[k - 3]) <= 0.01, "band %d %s %r against %r" % (g[0], name, 10 ** (g[k] / 10),
                                                                          n[k - 3]))


def case_progress_line_on_a_terminal(e):
    """On a terminal, standard error carries a progress line (file, windows, samples per second,
    time left) that is cleared at the end; into a file or pipe, nothing of it."""
    if shutil.which("script") is None:
        print("script(1) is missing: the terminal case cannot run")
        return
    store = e.path("p.sqlite")
    cmd = " ".join("'%s'" % a for a in [e.exe, "run", "--store", store, "--channel", "IU.ULN.00.LH1", "--window",
                                        "60", "--section", "30", e.mseed(ULN)])
    # Every update drawn (not a quarter of a second apart), so that the case does not hang on the
    # machine's speed.
    env = dict(os.environ, NOISESURVEY_PROGRESS="0")
    p = subprocess.run(["script", "-qec", cmd + " >/dev/null", "/dev/null"], capture_output=True, cwd=e.tmp, env=env)
    out = p.stdout.decode()
    check(p.returncode == 0, "status %d: %s" % (p.returncode, out))
    lines = [l for l in out.split("\r") if l.startswith("\x1b[Kfile 1/1, ")]
    check(lines and all(" windows, " in l and "samples/s" in l for l in lines), "no progress line: %r" % out[:300])
    check(any(re.search(r"about [0-9]+:[0-9]{2} left", l) for l in lines), "no time left: %r" % lines[-3:])
    check(out.rstrip("\r\n").endswith("\r\x1b[K"), "the line is not cleared at the end: %r" % out[-80:])
    q = e.run("--store", e.path("q.sqlite"), "--channel", "IU.ULN.00.LH1", e.mseed(ULN), expect=0)
    check("\r" not in q.stderr and "samples/s" not in q.stderr, "progress into a pipe: %r" % q.stderr)


# --- the generated week ---------------------------------------------------------------------------

def read_tsv(path):
    """The rows of a TSV file after its comment lines, as lists of fields; the header first."""
    return [l.rstrip("\n").split("\t") for l in open(path) if l.strip() and not l.startswith("#")]


def iso_us(text):
    """Microseconds since 1970 of 'YYYY-MM-DDThh:mm:ss[.ffffff][Z]'."""
    import calendar
    text = text.rstrip("Z")
    frac = 0
    if "." in text:
        text, f = text.split(".")
        frac = int((f + "000000")[:6])
    return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%S")) * 1000000 + frac


def median(v):
    v = sorted(v)
    m = len(v)
    return v[m // 2] if m % 2 else (v[m // 2 - 1] + v[m // 2]) / 2


def power_mean_db(v):
    return 10 * math.log10(sum(10 ** (x / 10) for x in v) / len(v))


def case_week_survey(e):
    """The generated week through run and report: the median of the hourly robust estimates lies
    within 1 dB of the known background in at least 90 % of the bands below 0.8 times Nyquist,
    while the mean of the plain averages lies more than 3 dB above the background in the bands the
    transients touch; the storm and the daily cycle show at their times in the band-power series;
    the dead hour is flagged and the gap's hour skipped and counted."""
    week = e.path("week")
    subprocess.run([e.noisesim, "week", week], check=True, stdout=subprocess.DEVNULL)
    files = sorted(os.path.join(week, f) for f in os.listdir(week) if f.endswith(".mseed"))
    store = e.path("week.sqlite")
    p = e.run("--store", store, "--channel", "XX.WEEK.00.BHZ", "--stationxml",
              os.path.join(week, "XX.WEEK.00.BHZ.xml"), *files, expect=0)
    events = read_tsv(os.path.join(week, "events.tsv"))[1:]
    w = windows(store)
    by_start = {x["start"]: x for x in w}

    # The dead hour is flagged, the gap's hour skipped, both counted.
    dead = [iso_us(ev[1]) for ev in events if ev[0] == "dead_hour"]
    gap = [(iso_us(ev[1]), iso_us(ev[2])) for ev in events if ev[0] == "gap"]
    check(len(dead) == 1 and by_start[dead[0]]["state"] == "constant" and not by_start[dead[0]]["bands"],
          "dead hour %s" % dead)
    hour_us = 3600 * 1000000
    gap_hour = gap[0][0] // hour_us * hour_us
    check(by_start[gap_hour]["state"] == "skipped", "the gap's hour is %s" % by_start[gap_hour]["state"])
    check("1 constant (flagged), 1 skipped" in p.stdout, "summary: %s" % p.stdout)

    # The known background of each hour, at the band centres.
    bg = read_tsv(os.path.join(week, "background.tsv"))
    grid = [float(x) for x in bg[0][1:]]
    lgrid = [math.log(f) for f in grid]
    known = {iso_us(r[0]): [float(x) for x in r[1:]] for r in bg[1:]}

    def known_at(start, f):
        x = math.log(f)
        j = min(max(bisect.bisect_left(lgrid, x), 1), len(lgrid) - 1)
        a = (x - lgrid[j - 1]) / (lgrid[j] - lgrid[j - 1])
        v = known[start]
        return v[j - 1] + a * (v[j] - v[j - 1])

    est = [x for x in w if x["state"] == "estimated"]
    nyquist = est[0]["bands"] and 10.0
    bands = {}
    for x in est:
        for b in x["bands"]:
            bands.setdefault(b[0], {"freq": b[1], "robust": [], "plain": [], "known": []})
            bands[b[0]]["robust"].append(b[5])
            bands[b[0]]["plain"].append(b[4])
            bands[b[0]]["known"].append(known_at(x["start"], b[1]))
    compared = [b for b in bands.values() if grid[0] <= b["freq"] <= 0.8 * nyquist]
    close = [b for b in compared if abs(median(b["robust"]) - median(b["known"])) <= 1.0]
    check(len(compared) >= 70, "%d bands compared" % len(compared))
    check(len(close) >= 0.9 * len(compared), "median within 1 dB in %d of %d bands: %s" % (
        len(close), len(compared),
        [(round(b["freq"], 4), round(median(b["robust"]) - median(b["known"]), 2)) for b in compared
         if b not in close]))

    # The plain averages carry the earthquakes and glitches: their mean lies more than 3 dB above
    # the background averaged in power, in every band from 0.02 to 5 Hz that the storm's raised
    # background does not swamp.
    storm = [ev for ev in events if ev[0] == "storm"][0]
    lo, hi = (float(x) for x in re.search(r"([0-9.]+)-([0-9.]+) Hz", storm[3]).groups())
    touched = [b for b in bands.values() if 0.02 <= b["freq"] <= 5 and not lo <= b["freq"] <= hi]
    above = [b for b in touched if power_mean_db(b["plain"]) - power_mean_db(b["known"]) > 3]
    check(len(touched) >= 40 and len(above) == len(touched), "plain mean above by 3 dB in %d of %d bands" % (
        len(above), len(touched)))

    # The report's band-power series shows the storm and the daily cycle at their times.
    out = e.path("report")
    r = subprocess.run([e.exe, "report", *REPORT_STORE(store), "--channel", "XX.WEEK.00.BHZ", "--out", out,
                        "--no-plots"], capture_output=True, text=True)
    check(r.returncode == 0, "report: %s" % r.stderr)
    series = read_tsv(os.path.join(out, "robust", "bandpower.tsv"))
    head = series[0]
    col = {name: head.index(name) for name in ("5-10 s", "0.1-1 s")}
    t = {iso_us(row[0]): row for row in series[1:]}
    s0, s1 = iso_us(storm[1]), iso_us(storm[2])
    ramp = 6 * hour_us
    inside = [float(row[col["5-10 s"]]) for k, row in t.items() if s0 + ramp <= k < s1 - ramp]
    outside = [float(row[col["5-10 s"]]) for k, row in t.items() if k + hour_us <= s0 or k >= s1]
    check(median(inside) - median(outside) > 10, "storm: %g dB inside, %g outside" % (median(inside),
                                                                                       median(outside)))
    check(min(inside) > max(outside), "storm hours do not all stand out")
    peaks = [iso_us(ev[1]) for ev in events if ev[0] == "cultural_peak"]
    check(len(peaks) == 7, "cultural peaks %s" % peaks)
    for k in peaks:
        night = k + 12 * hour_us
        if k in t and night in t:
            rise = float(t[k][col["0.1-1 s"]]) - float(t[night][col["0.1-1 s"]])
            check(rise > 6, "daily cycle at %d: %g dB above the night" % (k, rise))


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main(cases=None, prefix="survey_run_"):
    """The command line of a file of cases that run the program with Env: its arguments, then one
    case."""
    cases = CASES if cases is None else cases
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--tools", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--noisesim", required=True)
    ap.add_argument("--noisedens", required=True)
    ap.add_argument("case", choices=sorted(cases))
    args = ap.parse_args()
    return run_case(cases, args.case, lambda tmp: Env(args, tmp), prefix)


def run_case(cases, name, make_env, prefix):
    """Runs one case in a fresh temporary folder, removed afterwards; prints its outcome and
    returns the exit status."""
    tmp = tempfile.mkdtemp(prefix=prefix)
    try:
        cases[name](make_env(tmp))
    except Failure as f:
        print("FAILED %s: %s" % (name, f))
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("ok %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
