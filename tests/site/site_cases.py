#!/usr/bin/python3
"""site_cases.py - the static site of noisesurvey html tested in a real browser: headless Chromium
driven through Selenium (Debian's chromium, chromium-driver and python3-selenium) on the made-up
network of site_fixture.

Cases (one per run, named on the command line):
  full        the site with the analysis files and the stations' places: every page loads with no
              console error and no failed request, every link and image resolves, the network table
              sorts and starts in the order of attention (the stationary channel last), each channel
              page shows each of its changes, the day view draws a recent day's windows and an older
              day's summary; screenshots of the network page and of a channel page are kept
  store_only  the site of the store alone: the pages load and draw, and say what they lack
  scenario    noisesim's network scenario surveyed as an operator does (scripts/network-demo: plan,
              GNU parallel, merge, metrics, changes, grid, html): every injected change found
              within a day of its start (a drift within five) and 1 dB of its size (a drift's slope
              within 20 %) and classed right, the dead days dead, nothing else but the network's
              own; the channels in the order of attention with the stationary one last, the
              network's own changes listed on the network page, each
              channel page showing its changes; screenshots of the network page and of a channel
              page (scenario-network.png, scenario-channel.png)

Outside CI a missing browser, driver or Selenium skips the case (status 77) with the reason; with
CI=true it fails instead.  The browser is started with its own fresh profile folder and stopped by
the driver; the driver's process is then checked to be gone and ended by its id if it is not.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"
ATTENTION_ORDER = ["XX.DEAD.00.BHZ", "XX.STEP.00.BHZ", "XX.DRIFT.00.HHZ", "XX.LOUD.00.BHZ", "XX.QUIET..BHZ"]


def skip_or_fail(why):
    if os.environ.get("CI") == "true":
        print("FAIL: " + why + " (CI=true: the browser test never skips)")
        sys.exit(1)
    print("SKIP: " + why)
    sys.exit(SKIP)


def check(cond, what):
    if not cond:
        raise AssertionError(what)


class Browser:
    """Headless Chromium through chromedriver, with a fresh profile; every page is loaded through
    load(), which waits for the page's drawn marker and gathers console errors and failed
    requests."""

    def __init__(self, work):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.profile = tempfile.mkdtemp(prefix="profile-", dir=work)
        opts = webdriver.ChromeOptions()
        for flag in ["--headless", "--no-sandbox", "--disable-background-networking", "--disable-component-update",
                     "--disable-gpu", "--user-data-dir=" + self.profile, "--window-size=1400,1000"]:
            opts.add_argument(flag)
        opts.binary_location = CHROMIUM
        opts.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        self.service = Service(DRIVER)
        self.driver = webdriver.Chrome(service=self.service, options=opts)
        self.driver.set_page_load_timeout(60)
        # The browser's own start page comes and goes before the first page of the site.
        self.driver.get("about:blank")
        time.sleep(0.5)
        self.urls = {}
        self.problems()
        self.driver.get_log("browser")

    def problems(self):
        """Console messages of level SEVERE or WARNING and requests that failed or left the
        machine since the last call."""
        out = [m["message"] for m in self.driver.get_log("browser") if m["level"] in ("SEVERE", "WARNING")]
        urls = self.urls
        for entry in self.driver.get_log("performance"):
            m = json.loads(entry["message"])["message"]
            p = m.get("params", {})
            if m["method"] == "Network.requestWillBeSent":
                url = p["request"]["url"]
                urls[p["requestId"]] = url
                if url.startswith(("http:", "https:", "ws:", "wss:")):
                    out.append("a request leaves the machine: " + url)
            elif m["method"] == "Network.loadingFailed":
                url = urls.get(p["requestId"], "(a request of the browser's own: %s)" % p.get("type"))
                if not url.startswith("chrome"):
                    out.append("failed request " + url + ": " + p.get("errorText", ""))
        return out

    def load(self, url, marker_wait=30):
        self.driver.get(url)
        self.wait_drawn(marker_wait)
        got = self.problems()
        check(not got, url + ": " + "; ".join(got))

    def wait_drawn(self, seconds=30):
        end = time.time() + seconds
        while time.time() < end:
            if self.driver.execute_script("return document.documentElement.dataset.drawn") == "1":
                return
            time.sleep(0.05)
        raise AssertionError(self.driver.current_url + ": the page never set its drawn marker")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def close(self):
        pid = self.service.process.pid if self.service.process else None
        try:
            self.driver.quit()
        finally:
            if pid is not None:
                try:
                    os.kill(pid, 0)
                    os.kill(pid, signal.SIGKILL)  # the driver we started, by its id
                except ProcessLookupError:
                    pass


def file_of(url):
    """The file a file:// URL names, without its query and fragment."""
    u = urllib.parse.urlparse(url)
    return urllib.parse.unquote(u.path)


def links_resolve(b, site):
    """Every link, image, script and style sheet of the page names a file of the site that exists;
    every image has drawn."""
    refs = b.js("""return [].concat(
        [...document.querySelectorAll('a[href]')].map(a => ['a', new URL(a.getAttribute('href'), document.baseURI).href]),
        [...document.querySelectorAll('img')].map(i => ['img', i.src, i.complete && i.naturalWidth > 0]),
        [...document.querySelectorAll('script[src]')].map(s => ['script', s.src]),
        [...document.querySelectorAll('link[href]')].filter(l => l.rel !== 'icon').map(l => ['link', l.href]));""")
    for kind, url, *ok in refs:
        check(url.startswith("file://"), "%s %s is not a file of the site" % (kind, url))
        path = file_of(url)
        check(os.path.isfile(path), "%s %s names a missing file" % (kind, url))
        check(os.path.realpath(path).startswith(os.path.realpath(site) + os.sep), "%s %s lies outside the site" % (kind, url))
        if kind == "img":
            check(ok[0], "image %s did not draw" % url)
        if kind == "a" and "day.html#" in url:
            day = urllib.parse.urlparse(url).fragment
            check(len(day) == 10, "day link %s names no day" % url)
    return len(refs)


def table_channels(b):
    return b.js("return [...document.querySelectorAll('#channel-table tbody tr')].map(r => r.dataset.channel)")


def click_heading(b, column):
    b.driver.find_element("css selector", "#channel-table th[data-column='%s']" % column).click()


def run_fixture(args, work):
    fixture = os.path.join(work, "fixture")
    shutil.rmtree(fixture, ignore_errors=True)
    subprocess.run([args.fixture, fixture], check=True)
    return fixture


def make_site(args, fixture, site, extra):
    cmd = [args.exe, "html", "--store", os.path.join(fixture, "store.sqlite"), "--out", site, "--recent-days", "7"] + extra
    r = subprocess.run(cmd, capture_output=True, text=True)
    print(r.stdout + r.stderr, end="")
    check(r.returncode == 0, "noisesurvey html exited with %d" % r.returncode)
    return r


def changes_of(fixture):
    out = {}
    with open(os.path.join(fixture, "analysis", "changes.tsv")) as f:
        head = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(head, line.rstrip("\n").split("\t")))
            out.setdefault(row["channel"], []).append(row["first_day"])
    return out


def case_full(args, work, b):
    fixture = run_fixture(args, work)
    site = os.path.join(work, "site")
    make_site(args, fixture, site, ["--analysis", os.path.join(fixture, "analysis"),
                                    "--stationxml", os.path.join(fixture, "stations.xml")])
    url = "file://" + urllib.parse.quote(os.path.join(site, "index.html"))

    # The network page: the order of attention, sorting, the heat map, the map.
    b.load(url)
    links_resolve(b, site)
    b.driver.set_window_size(1400, min(6000, b.js("return document.body.scrollHeight") + 50))
    b.driver.save_screenshot(os.path.join(args.out, "site-network.png"))
    b.driver.set_window_size(1400, 1000)
    order = table_channels(b)
    check(order == ATTENTION_ORDER, "order of attention %s, expected %s" % (order, ATTENTION_ORDER))
    groups = b.js("return [...document.querySelectorAll('#channel-table tbody tr')].map(r => r.dataset.group)")
    check(groups == ["dead", "change", "change", "above", "ok"], "groups %s" % groups)
    click_heading(b, "sta")
    stations = [c.split(".")[1] for c in table_channels(b)]
    check(stations == sorted(stations), "sorted by station: %s" % stations)
    click_heading(b, "sta")
    check([c.split(".")[1] for c in table_channels(b)] == sorted(stations, reverse=True), "sorted by station the other way")
    click_heading(b, "above")
    check(table_channels(b)[0] == "XX.LOUD.00.BHZ", "the loudest first when sorted by the share above the NHNM")
    click_heading(b, "dead")
    check(table_channels(b)[0] == "XX.DEAD.00.BHZ", "the dead channel first when sorted by dead days")
    click_heading(b, "rank")
    check(table_channels(b) == ATTENTION_ORDER, "# gives the order of attention back")
    attention = b.js("return [...document.querySelectorAll('#attention-table tbody tr')].map(r => r.dataset.channel)")
    check(attention == ["XX.DEAD.00.BHZ", "XX.STEP.00.BHZ", "XX.DRIFT.00.HHZ", "XX.LOUD.00.BHZ"], "attention list %s" % attention)
    check(b.js("return document.querySelectorAll('#map-svg [data-station]').length") == 5, "five stations on the map")
    check(b.js("return !!document.getElementById('heat-canvas')"), "the heat map is drawn")
    b.js("const s = document.getElementById('heat-band'); s.value = '3'; s.dispatchEvent(new Event('change'));")
    check(b.js("return document.getElementById('heat-canvas').getAttribute('aria-label')").endswith("20-100 s"),
          "the heat map follows the band chosen")
    check(not b.problems(), "no error after sorting and choosing a band")

    # Each channel's page: its changes in the list and on the band levels, its links and images.
    changes = changes_of(fixture)
    for channel in ATTENTION_ORDER:
        page = "file://" + urllib.parse.quote(os.path.join(site, "ch", channel, "index.html"))
        b.load(page)
        links_resolve(b, site)
        listed = b.js("return [...document.querySelectorAll('#change-table tbody tr')].map(r => r.dataset.firstDay)")
        marked = b.js("return [...document.querySelectorAll('#bandpower-chart .change-mark')].map(g => g.dataset.firstDay)")
        want = sorted(changes.get(channel, []))
        check(sorted(listed) == want, "%s lists the changes %s, expected %s" % (channel, listed, want))
        check(sorted(marked) == want, "%s marks the changes %s on its band levels, expected %s" % (channel, marked, want))
        check(b.js("return document.querySelectorAll('#percentile-chart path').length") > 3, channel + ": percentiles drawn")
        check(b.js("return document.querySelectorAll('#grid-chart rect').length") == 7 * 24, channel + ": weekday grid drawn")
        check(b.js("return document.querySelectorAll('#calendar a').length") >= 37, channel + ": every day reachable")
        if channel == "XX.STEP.00.BHZ":
            check(b.js("return document.querySelectorAll('#bandpower-chart .epoch-mark').length") == 1,
                  "the new response epoch is marked")
            b.driver.set_window_size(1400, min(6000, b.js("return document.body.scrollHeight") + 50))
            b.driver.save_screenshot(os.path.join(args.out, "site-channel.png"))
            b.driver.set_window_size(1400, 1000)

    # The day view: a recent day's windows, a click on another window, an older day's summary.
    day = "file://" + urllib.parse.quote(os.path.join(site, "ch", "XX.STEP.00.BHZ", "day.html")) + "#2024-04-08"
    b.load(day)
    links_resolve(b, site)
    check(b.js("return document.querySelectorAll('#window-table tbody tr').length") == 24, "24 windows on 2024-04-08")
    first = b.js("return document.querySelector('#day-chart text').textContent")
    check("2024-04-07 22:00:00 UTC" in first and "00:00 local" in first, "the first window of the local date: " + first)
    check(len(b.js("return document.getElementById('selected-robust').getAttribute('d')")) > 200, "the window's spectrum is drawn")
    b.driver.find_elements("css selector", "#window-table tbody tr")[5].click()
    check("2024-04-08 03:00:00 UTC" in b.js("return document.querySelector('#day-chart text').textContent"),
          "a click draws another window")
    b.driver.find_element("id", "prev-day").click()
    b.wait_drawn()
    check(b.js("return document.querySelectorAll('#window-table tbody tr').length") == 24, "the day before, by its link")
    b.load(day.replace("#2024-04-08", "#2024-03-10"))
    check(b.js("return document.getElementById('day-heading').textContent") == "The day's summary", "an old day as a summary")
    check(b.js("return document.querySelectorAll('#day-chart path').length") >= 2, "the summary is drawn")
    dead = "file://" + urllib.parse.quote(os.path.join(site, "ch", "XX.DEAD.00.BHZ", "day.html")) + "#2024-04-09"
    b.load(dead)
    check("No estimated window" in b.js("return document.getElementById('spectra').textContent"), "a dead day says so")
    check(b.js("return document.querySelectorAll('#window-table tbody tr.win-constant').length") == 24,
          "a dead day lists its constant windows")


def case_store_only(args, work, b):
    fixture = run_fixture(args, work)
    site = os.path.join(work, "site")
    make_site(args, fixture, site, ["--no-analysis"])
    b.load("file://" + urllib.parse.quote(os.path.join(site, "index.html")))
    links_resolve(b, site)
    text = b.js("return document.body.textContent")
    check("without --stationxml" in text, "the map says it has no coordinates")
    check("without analysis files" in text, "the page says it has no analysis")
    check(len(table_channels(b)) == 5, "every channel listed")
    check(table_channels(b)[0] == "XX.DEAD.00.BHZ", "the channel without an estimated window on its last day first")
    for channel in ATTENTION_ORDER:
        b.load("file://" + urllib.parse.quote(os.path.join(site, "ch", channel, "index.html")))
        links_resolve(b, site)
        b.load("file://" + urllib.parse.quote(os.path.join(site, "ch", channel, "day.html")))


SCENARIO_ORDER = ["XN.ISTB.00.LHZ", "XN.REYK.00.LHZ", "XN.MINS.00.LHZ", "XN.BERL.00.BHZ", "XN.MOSC.00.LHZ",
                  "XN.ALGR.00.LHZ"]


def tsv(path):
    with open(path) as f:
        head = f.readline().rstrip("\n").split("\t")
        return [dict(zip(head, line.rstrip("\n").split("\t"))) for line in f if line.strip()]


def days_apart(a, b):
    import datetime
    return abs((datetime.date.fromisoformat(a) - datetime.date.fromisoformat(b)).days)


def scenario_found(work):
    """The analysis of the surveyed scenario against its truth."""
    truth = tsv(os.path.join(work, "net", "truth.tsv"))
    changes = [c for c in tsv(os.path.join(work, "analysis", "changes.tsv")) if c["class"] != "network"]
    dead = tsv(os.path.join(work, "analysis", "dead.tsv"))
    used = set()

    def find(what, channel, day, within, cls, kind=None):
        got = [i for i, c in enumerate(changes) if c["channel"] == channel and c["class"] == cls
               and (kind is None or c["kind"] == kind) and days_apart(c["first_day"], day) <= within]
        check(got, "%s: no change of class %s within %d days of %s; found %s" % (what, cls, within, day, changes))
        used.update(got)
        return changes[got[0]]

    for t in truth:
        what = "%s %s %s" % (t["kind"], t["channel"], t["first_day"])
        if t["kind"] == "gain":
            c = find(what, t["channel"], t["first_day"], 1, "gain")
            check(abs(float(c["size_db"]) - float(t["size_db"])) <= 1, what + ": size " + c["size_db"])
            import datetime
            right = (datetime.date.fromisoformat(t["last_day"]) + datetime.timedelta(days=1)).isoformat()
            c = find(what + " put right", t["channel"], right, 1, "gain")
            check(abs(float(c["size_db"]) + float(t["size_db"])) <= 1, what + " put right: size " + c["size_db"])
        elif t["kind"] in ("cultural", "step"):
            c = find(what, t["channel"], t["first_day"], 1, "cultural" if t["kind"] == "cultural" else "channel", "step")
            check(abs(float(c["size_db"]) - float(t["size_db"])) <= 1, what + ": size " + c["size_db"])
        elif t["kind"] == "drift":
            c = find(what, t["channel"], t["first_day"], 5, "channel", "drift")
            slope, want = float(c["slope_db_per_30d"]), float(t["slope_db_per_30d"])
            check(abs(slope - want) <= 0.2 * want, what + ": slope %g dB per 30 days" % slope)
        elif t["kind"] == "dead":
            check([(d["channel"], d["first_day"], d["last_day"]) for d in dead] ==
                  [(t["channel"], t["first_day"], t["last_day"])], what + ": dead stretches %s" % dead)
    extra = [c for i, c in enumerate(changes) if i not in used]
    check(not extra, "changes that the truth does not hold: %s" % extra)


def case_scenario(args, work, b):
    env = dict(os.environ, NOISESIM=args.noisesim, NOISESURVEY=args.exe)
    r = subprocess.run([args.network_demo, "--jobs", "2", work], env=env, capture_output=True, text=True)
    print(r.stdout + r.stderr, end="")
    check(r.returncode == 0, "network-demo exited with %d" % r.returncode)
    scenario_found(work)
    site = os.path.join(work, "site")
    b.load("file://" + urllib.parse.quote(os.path.join(site, "index.html")))
    links_resolve(b, site)
    order = table_channels(b)
    check(order == SCENARIO_ORDER, "order of attention %s, expected %s" % (order, SCENARIO_ORDER))
    b.driver.set_window_size(1400, min(6000, b.js("return document.body.scrollHeight") + 50))
    b.driver.save_screenshot(os.path.join(args.out, "scenario-network.png"))
    b.driver.set_window_size(1400, 1000)
    network = sorted(c["first_day"] for c in tsv(os.path.join(work, "analysis", "changes.tsv")) if c["channel"] == "*")
    listed = b.js("return [...document.querySelectorAll('#network-change-table tbody tr')].map(r => r.dataset.firstDay)")
    check(network and sorted(listed) == network, "the network's own changes %s, expected %s" % (listed, network))
    changes = {}
    for c in tsv(os.path.join(work, "analysis", "changes.tsv")):
        changes.setdefault(c["channel"], []).append(c["first_day"])
    for channel in SCENARIO_ORDER:
        b.load("file://" + urllib.parse.quote(os.path.join(site, "ch", channel, "index.html")))
        links_resolve(b, site)
        listed = b.js("return [...document.querySelectorAll('#change-table tbody tr')].map(r => r.dataset.firstDay)")
        want = sorted(changes.get(channel, []))
        check(sorted(listed) == want, "%s lists the changes %s, expected %s" % (channel, listed, want))
        if channel == "XN.REYK.00.LHZ":
            # The page's top: its changes, density, spectrogram and band levels.
            b.driver.set_window_size(1400, min(3000, b.js("return document.body.scrollHeight") + 50))
            b.driver.save_screenshot(os.path.join(args.out, "scenario-channel.png"))
            b.driver.set_window_size(1400, 1000)
    b.load("file://" + urllib.parse.quote(os.path.join(site, "ch", "XN.BERL.00.BHZ", "day.html")) + "#2024-07-29")
    check(b.js("return document.querySelectorAll('#window-table tbody tr').length") == 24, "24 windows on a recent day")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--fixture", required=True)
    ap.add_argument("--out", required=True, help="folder of the screenshots and the work")
    ap.add_argument("--noisesim", help="noisesim, for the scenario")
    ap.add_argument("--network-demo", help="scripts/network-demo, for the scenario")
    ap.add_argument("case", choices=["full", "store_only", "scenario"])
    args = ap.parse_args()
    for path, what in [(CHROMIUM, "chromium"), (DRIVER, "chromium-driver")]:
        if not os.access(path, os.X_OK):
            skip_or_fail("no %s (%s): scripts/install-deps installs it" % (what, path))
    try:
        import selenium  # noqa: F401
    except ImportError:
        skip_or_fail("no python3-selenium: scripts/install-deps installs it")
    os.makedirs(args.out, exist_ok=True)
    work = os.path.join(args.out, "work-" + args.case)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    b = Browser(work)
    try:
        {"full": case_full, "store_only": case_store_only, "scenario": case_scenario}[args.case](args, work, b)
    except AssertionError as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        b.close()
    print("ok: " + args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
