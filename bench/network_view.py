#!/usr/bin/python3
"""network_view.py - the cost of the network view on a store of many channel-years (run by
scripts/bench-network-view; never a test).

noisesim's network scenario is surveyed for a year (scripts/network-demo --days 366: six channels,
hourly windows), and its store is copied under COPIES network codes (XN, XA, XB, ...; the same
windows, other channel names) and merged into one store of 6 x COPIES channel-years.  On that store
each step runs as its own process, timed from outside: wall and processor seconds and the peak
resident memory of the process, from the operating system's accounting of the finished child
(wait4), the median of RUNS runs:
  metrics   noisesurvey metrics (metrics.tsv)
  changes   noisesurvey changes (changes.tsv, dead.tsv, attention.tsv)
  grid      noisesurvey grid without pictures (grid.tsv), then with them (gnuplot)
  site      noisesurvey html --analysis (the site from the files above)
  html      noisesurvey html making the analysis itself
and the site's bytes per channel-year.  With --browser the time to the network page's and to a
channel page's drawn marker in headless Chromium is measured as bench/site_bench.py does.
"""
import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
NETWORKS = ["XN", "XA", "XB", "XC", "XD", "XE", "XF", "XG", "XH", "XI"]


def run_measured(cmd, env=None):
    """Runs cmd with its output thrown away; returns (wall s, cpu s, peak MB, status)."""
    t = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 3):
        sys.exit("%s exited with %d: %s" % (" ".join(cmd), code, err[-2000:]))
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024.0, code


def folder_bytes(path):
    return sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(path) for f in fs)


def build_store(args, work):
    """The surveyed year copied under args.copies network codes and merged; returns (store,
    zones file, channel-years)."""
    demo = os.path.join(work, "year")
    if not os.path.exists(os.path.join(demo, "survey.sqlite")):
        env = dict(os.environ, NOISESIM=args.noisesim, NOISESURVEY=args.exe)
        subprocess.run([os.path.join(HERE, "..", "scripts", "network-demo"), "--days", str(args.days), demo],
                       check=True, env=env, stdout=subprocess.DEVNULL)
    copies = []
    zones = os.path.join(work, "zones.txt")
    with open(os.path.join(demo, "net", "zones.tsv")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f][1:]
    with open(zones, "w") as z:
        for net in NETWORKS[:args.copies]:
            for channel, zone in rows:
                z.write("%s=%s\n" % (net + channel[2:], zone))
            copy = os.path.join(work, "copy-%s.sqlite" % net)
            shutil.copyfile(os.path.join(demo, "survey.sqlite"), copy)
            db = sqlite3.connect(copy)
            db.execute("UPDATE series SET channel = ? || substr(channel, 3)", (net,))
            db.commit()
            db.close()
            copies.append(copy)
    store = os.path.join(work, "network.sqlite")
    if os.path.exists(store):
        os.remove(store)
    subprocess.run([args.exe, "merge", store] + copies, check=True, stdout=subprocess.DEVNULL)
    for c in copies:
        os.remove(c)
    return store, zones, 6 * args.copies * args.days / 365.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--exe", required=True, help="noisesurvey")
    ap.add_argument("--noisesim", required=True)
    ap.add_argument("--days", type=int, default=366)
    ap.add_argument("--copies", type=int, default=4, help="network codes the surveyed year is copied under")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--browser", action="store_true", help="also the time to the pages' drawn marker")
    ap.add_argument("--work", help="folder kept between calls (the survey is made once)")
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="network-view-")
    os.makedirs(work, exist_ok=True)
    try:
        store, zones, years = build_store(args, work)
        print("store: %d channels, %.1f channel-years of hourly windows, %.0f MB" %
              (6 * args.copies, years, os.path.getsize(store) / 1e6))
        out = os.path.join(work, "analysis")
        common = ["--store", store, "--zones", zones]
        steps = [
            ("metrics", [args.exe, "metrics"] + common + ["--out", out]),
            ("changes", [args.exe, "changes"] + common + ["--out", out]),
            ("grid (no pictures)", [args.exe, "grid"] + common + ["--out", out, "--no-plots"]),
            ("grid (pictures)", [args.exe, "grid"] + common + ["--out", out]),
            ("site from the files", [args.exe, "html", "--store", store, "--analysis", out, "--out",
                                     os.path.join(work, "site")]),
            ("html (its own analysis)", [args.exe, "html"] + common + ["--out", os.path.join(work, "site2")]),
        ]
        print("%-26s %10s %10s %10s   (median of %d runs)" % ("step", "wall s", "cpu s", "peak MB", args.runs))
        for name, cmd in steps:
            got = [run_measured(cmd) for _ in range(args.runs)]
            print("%-26s %10.2f %10.2f %10.1f" % (name, statistics.median(g[0] for g in got),
                                                 statistics.median(g[1] for g in got),
                                                 statistics.median(g[2] for g in got)))
        site = os.path.join(work, "site")
        print("site: %.1f MB, %.2f MB per channel-year" % (folder_bytes(site) / 1e6,
                                                             (folder_bytes(site) - folder_bytes(os.path.join(site, "assets"))) / years / 1e6))
        if args.browser:
            sys.path.insert(0, os.path.join(HERE, "..", "tests", "site"))
            import site_cases  # noqa: E402
            b = site_cases.Browser(work)
            try:
                q = lambda *p: "file://" + urllib.parse.quote(os.path.join(*p))
                for what, url in [("network page (%d channels)" % (6 * args.copies), q(site, "index.html")),
                                  ("channel page (a channel-year)", q(site, "ch", "XN.BERL.00.BHZ", "index.html"))]:
                    ms = []
                    for _ in range(args.runs):
                        b.driver.get("about:blank")
                        b.load(url)
                        ms.append(int(b.js("return document.documentElement.dataset.drawnMs")))
                    print("time to the drawn marker, %-34s median %5d ms, slowest %5d ms" %
                          (what + ":", statistics.median(ms), max(ms)))
            finally:
                b.close()
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
