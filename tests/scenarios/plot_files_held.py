#!/usr/bin/env python3
"""Two noisedens runs in one folder, both asking for quantile plots.

Run A answers up to the quantile-plot windows and waits at the data-format question.  From the
moment A has passed its plot-file check the files are A's: they exist, and a second run B asking
for plots is refused with status 1 without touching them.  A then finishes and writes its plots.
A third run C that ends at the end of its answers before the band phase leaves no plot file
behind, so the next run is not blocked.
Usage: plot_files_held.py --exe NOISEDENS --tools DIR --work DIR
"""
import argparse
import os
import selectors
import shutil
import subprocess
import sys
import tempfile

GUARD = 120  # seconds: only against a hang, never a timing assertion

SETTINGS = "0\n64\n4 0.5\n0\n99\ny\n0.1 0.5\n"
PIECES = "y\nn\nn\n1\n1\na.sac\n2000\n1\nsp.out\n"
FORMAT_PROMPT = b"Is the data SAC-binary format? (y or n)"
PLOTS = ("OQQPLT.DAT", "FQQPLT.DAT")


def read_until(proc, text):
    """Standard output of proc up to and including `text` (the prompt is flushed before A reads)."""
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    got = b""
    while text not in got:
        if not sel.select(timeout=GUARD):
            raise RuntimeError("no prompt from the first run; output so far: %r" % got)
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            raise RuntimeError("the first run ended early; output: %r" % got)
        got += chunk
    return got


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--tools", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="plot_files_held.", dir=args.work)
    env = dict(os.environ, SACAUX=work, LC_ALL="C")
    subprocess.run([os.path.join(os.path.abspath(args.tools), "mksac"), "--gen", "noise:3,1", "--count", "2000",
                    "a.sac"], cwd=work, check=True)
    exe = os.path.abspath(args.exe)
    failures = []

    def expect(cond, what):
        if not cond:
            failures.append(what)

    a = subprocess.Popen([exe], cwd=work, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    try:
        a.stdin.write(SETTINGS.encode())
        a.stdin.flush()
        read_until(a, FORMAT_PROMPT)
        for name in PLOTS:
            expect(os.path.exists(os.path.join(work, name)),
                   f"{name} does not exist once the plot question is answered")

        b = subprocess.run([exe], cwd=work, env=env, input=(SETTINGS + PIECES).encode(),
                           capture_output=True, timeout=GUARD)
        expect(b.returncode == 1, f"second run: status {b.returncode}, expected 1")
        expect(b"The quantile-plot file OQQPLT.DAT already exists" in b.stderr,
               f"second run: standard error {b.stderr!r}")
        expect(not os.path.exists(os.path.join(work, "sp.out")), "second run wrote a spectrum")

        out, err = a.communicate(PIECES.encode(), timeout=GUARD)
    finally:
        if a.poll() is None:
            a.kill()
            a.wait()
    expect(a.returncode == 0, f"first run: status {a.returncode}, standard error {err!r}")
    for name in PLOTS:
        path = os.path.join(work, name)
        first = open(path).readline() if os.path.exists(path) else ""
        # The first selected band: centre 0.1015625, a pool of 105 sections x 4 frequencies.
        expect(first.startswith("   0.1015625 "), f"first run's {name} starts {first!r}")

    for name in PLOTS + ("sp.out",):
        os.remove(os.path.join(work, name))
    c = subprocess.run([exe], cwd=work, env=env, input=SETTINGS.encode(), capture_output=True,
                       timeout=GUARD)
    expect(c.returncode == 2, f"run ending at the end of its answers: status {c.returncode}")
    for name in PLOTS:
        expect(not os.path.exists(os.path.join(work, name)),
               f"{name} left behind by the run that ended at the end of its answers")

    if failures:
        print("\n".join(failures))
        print(f"(work folder kept: {work})")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
