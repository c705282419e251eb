#!/usr/bin/env python3
"""Golden-dialogue runner: runs a real program in a fresh folder and compares what it wrote.

A scenario is a folder  tests/scenarios/<program>/<case>/  holding
  stdin           the typed answers (absent: empty input)
  files/          input files copied into the work folder before the run
  bin/            optional stand-in commands (a failing sort, say), put first on PATH
  hold_lock       optional empty file: the runner holds an exclusive flock on the work folder
                  while the program runs, as another run in the same folder would
  setup           optional bash script run in the work folder first; PATH starts with the test tools
                  folder, TESTDATA names tests/data, WORK the work folder
  env             optional lines KEY=VALUE ({work} stands for the work folder) or -KEY to unset;
                  by default SACAUX is the work folder
  tolerance       optional relative tolerance for numbers in standard output and files
  stdout-to       optional path of a device that takes standard output instead of the runner (for
                  instance /dev/full); standard output is then not compared
  expect/stdout   expected standard output (absent: must be empty)
  expect/stderr   expected standard error (absent: must be empty)
  expect/status   expected exit status (absent: 0)
  expect/files/   every file here must exist in the work folder with this content
  expect/absent   names of files (one a line) that must not exist after the run

Lines beginning with " Elapsed time = " are compared with every number replaced by '#'.
Usage: run.py --exe PROGRAM --case DIR [--tools DIR] [--testdata DIR] [--work DIR] [--update]
"""
import argparse
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile

NUM = re.compile(rb"[-+]?(?:\d+\.?\d*|\.\d+)(?:[EeDd][-+]?\d+)?|NaN|-?Infinity|-?Inf")


def normalise_time(data):
    out = []
    for line in data.split(b"\n"):
        if line.startswith(b" Elapsed time = "):
            line = re.sub(rb"[-+]?\d+\.?\d*(?:E[-+]\d+)?", b"#", line)
            line = re.sub(rb" +", b" ", line)
        out.append(line)
    return b"\n".join(out)


def numbers_close(a, b, tol):
    try:
        x = float(a.replace(b"D", b"E").replace(b"d", b"e"))
        y = float(b.replace(b"D", b"E").replace(b"d", b"e"))
    except ValueError:
        return a == b
    if x == y:
        return True
    if x != x or y != y:
        return False
    return abs(x - y) <= tol * max(abs(x), abs(y)) or abs(x - y) <= 1e-37


def same(expected, actual, tol):
    expected, actual = normalise_time(expected), normalise_time(actual)
    if expected == actual:
        return True
    if not tol:
        return False
    el, al = expected.split(b"\n"), actual.split(b"\n")
    if len(el) != len(al):
        return False
    for e, a in zip(el, al):
        if e == a:
            continue
        if len(e) != len(a):
            return False
        if NUM.sub(b"#", e) != NUM.sub(b"#", a):
            return False
        for x, y in zip(NUM.findall(e), NUM.findall(a)):
            if not numbers_close(x, y, tol):
                return False
    return True


def show_diff(name, expected, actual):
    sys.stdout.write(f"--- {name} differs\n")
    el = expected.decode("latin-1").split("\n")
    al = actual.decode("latin-1").split("\n")
    for i in range(max(len(el), len(al))):
        e = el[i] if i < len(el) else "<none>"
        a = al[i] if i < len(al) else "<none>"
        if e != a:
            sys.stdout.write(f"line {i + 1}:\n  expected: {e!r}\n  actual:   {a!r}\n")
    sys.stdout.write("--- full actual output:\n" + actual.decode("latin-1") + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--case", required=True)
    ap.add_argument("--tools", default="")
    ap.add_argument("--testdata", default="")
    ap.add_argument("--work", default="")
    ap.add_argument("--update", action="store_true")
    args = ap.parse_args()

    case = os.path.abspath(args.case)
    base = args.work or tempfile.gettempdir()
    os.makedirs(base, exist_ok=True)
    work = tempfile.mkdtemp(prefix=os.path.basename(case) + ".", dir=base)

    env = dict(os.environ)
    env["SACAUX"] = work
    if args.tools:
        env["PATH"] = os.path.abspath(args.tools) + os.pathsep + env.get("PATH", "")
    standins = os.path.join(case, "bin")
    if os.path.isdir(standins):
        env["PATH"] = standins + os.pathsep + env.get("PATH", "")
    env["TESTDATA"] = os.path.abspath(args.testdata) if args.testdata else ""
    env["WORK"] = work
    env["LC_ALL"] = "C"
    envfile = os.path.join(case, "env")
    if os.path.exists(envfile):
        for line in open(envfile, encoding="utf-8").read().splitlines():
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("-"):
                env.pop(line[1:], None)
            else:
                k, v = line.split("=", 1)
                env[k] = v.replace("{work}", work)

    files = os.path.join(case, "files")
    if os.path.isdir(files):
        shutil.copytree(files, work, dirs_exist_ok=True)
    setup = os.path.join(case, "setup")
    if os.path.exists(setup):
        r = subprocess.run(["bash", setup], cwd=work, env=env)
        if r.returncode != 0:
            print(f"setup failed with status {r.returncode}")
            return 1

    stdin_path = os.path.join(case, "stdin")
    stdin = open(stdin_path, "rb").read() if os.path.exists(stdin_path) else b""
    holder = None
    if os.path.exists(os.path.join(case, "hold_lock")):
        holder = os.open(work, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
    stdout_to = os.path.join(case, "stdout-to")
    out = subprocess.PIPE
    if os.path.exists(stdout_to):
        out = open(open(stdout_to).read().strip(), "wb")
    try:
        r = subprocess.run([os.path.abspath(args.exe)], input=stdin, cwd=work, env=env,
                           stdout=out, stderr=subprocess.PIPE, timeout=600)
    finally:
        if holder is not None:
            os.close(holder)

    tol = 0.0
    tolfile = os.path.join(case, "tolerance")
    if os.path.exists(tolfile):
        tol = float(open(tolfile).read().strip())

    expect = os.path.join(case, "expect")
    ok = True

    def check(name, actual, path, use_tol):
        nonlocal ok
        expected = open(path, "rb").read() if os.path.exists(path) else b""
        if args.update:
            if actual or os.path.exists(path):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                open(path, "wb").write(actual)
            return
        if not same(expected, actual, tol if use_tol else 0.0):
            show_diff(name, expected, actual)
            ok = False

    if out == subprocess.PIPE:
        check("stdout", r.stdout, os.path.join(expect, "stdout"), True)
    check("stderr", r.stderr, os.path.join(expect, "stderr"), False)
    status_path = os.path.join(expect, "status")
    want = int(open(status_path).read().strip()) if os.path.exists(status_path) else 0
    if args.update:
        if r.returncode != 0 or os.path.exists(status_path):
            os.makedirs(expect, exist_ok=True)
            open(status_path, "w").write(f"{r.returncode}\n")
    elif r.returncode != want:
        print(f"--- exit status {r.returncode}, expected {want}")
        ok = False

    efiles = os.path.join(expect, "files")
    if os.path.isdir(efiles):
        for root, _, names in os.walk(efiles):
            for n in names:
                rel = os.path.relpath(os.path.join(root, n), efiles)
                got = os.path.join(work, rel)
                if not os.path.exists(got):
                    print(f"--- expected file {rel} was not written")
                    ok = False
                    continue
                check(rel, open(got, "rb").read(), os.path.join(efiles, rel), True)
    absent = os.path.join(expect, "absent")
    if os.path.exists(absent) and not args.update:
        for n in open(absent).read().split():
            if os.path.exists(os.path.join(work, n)):
                print(f"--- file {n} exists but must not")
                ok = False

    if ok:
        shutil.rmtree(work, ignore_errors=True)
        return 0
    print(f"(work folder kept: {work})")
    return 1


if __name__ == "__main__":
    sys.exit(main())
