#!/usr/bin/python3
"""site_bench.py - the cost of noisesurvey html's static site (run by scripts/bench-site; never a
test): the made-up network of site_fixture over DAYS days (five channels, then one channel alone),
the time to write the site, its bytes per channel-year, and in headless Chromium (the same Selenium
set-up as tests/site/site_cases.py) the time from navigation to the drawn marker of the network
page, of a channel's page and of a recent day's view, the median of RUNS loads each (goal: 2 s).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "site"))
import site_cases  # noqa: E402


def folder_bytes(path):
    total = 0
    for root, _, files in os.walk(path):
        for f in files:
            total += os.path.getsize(os.path.join(root, f))
    return total


def build(args, work, only):
    fixture = os.path.join(work, "fixture-" + (only or "network"))
    cmd = [args.fixture, fixture, "--days", str(args.days)] + (["--only", only] if only else [])
    subprocess.run(cmd, check=True)
    site = os.path.join(fixture, "site")
    t = time.monotonic()
    subprocess.run([args.exe, "html", "--store", os.path.join(fixture, "store.sqlite"), "--out", site,
                    "--analysis", os.path.join(fixture, "analysis"), "--stationxml", os.path.join(fixture, "stations.xml")],
                   check=True, stdout=subprocess.DEVNULL)
    return site, time.monotonic() - t


def drawn_ms(b, url, runs):
    times = []
    for _ in range(runs):
        b.driver.get("about:blank")
        b.load(url)
        times.append(int(b.js("return document.documentElement.dataset.drawnMs")))
    return statistics.median(times), max(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--fixture", required=True)
    ap.add_argument("--days", type=int, default=365)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="site-bench-")
    os.makedirs(work, exist_ok=True)
    years = args.days / 365.0
    try:
        one, one_s = build(args, work, "QUIET")
        net, net_s = build(args, work, None)
        ch = os.path.join(one, "ch", "XX.QUIET..BHZ")
        per_year = (folder_bytes(one) - folder_bytes(os.path.join(one, "assets"))) / years
        print("days %d; site of one channel written in %.1f s, of five in %.1f s" % (args.days, one_s, net_s))
        print("bytes per channel-year: %.2f MB (the channel's folder %.2f MB, its share of data/ %.2f MB; budget 5 MB)" %
              (per_year / 1e6, folder_bytes(ch) / years / 1e6, folder_bytes(os.path.join(one, "data")) / years / 1e6))
        for name in sorted(os.listdir(ch)):
            p = os.path.join(ch, name)
            size = folder_bytes(p) if os.path.isdir(p) else os.path.getsize(p)
            print("  %-16s %8.0f kB per channel-year" % (name, size / years / 1e3))
        b = site_cases.Browser(work)
        try:
            q = lambda *p: "file://" + urllib.parse.quote(os.path.join(*p))
            days = sorted(os.listdir(os.path.join(ch, "day")))
            for what, url in [("network page (5 channels)", q(net, "index.html")),
                              ("channel page (one channel-year)", q(ch, "index.html")),
                              ("day view (a recent day)", q(ch, "day.html") + "#" + days[-1][:-3]),
                              ("day view (an older day)", q(ch, "day.html") + "#2024-03-01")]:
                med, worst = drawn_ms(b, url, args.runs)
                print("time to the drawn marker, %-32s median %5d ms, slowest %5d ms of %d loads" % (what + ":", med, worst, args.runs))
        finally:
            b.close()
    finally:
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
