#!/usr/bin/env python3
"""Compares the spectrum files of golden dialogues that must agree with each other.

Each golden dialogue pins one run; this check ties runs together: the same coloured noise estimated
as it stands, prewhitened by a fitted filter, and whitened beforehand and corrected with the given
filter must give the same spectrum within the scatter of the estimates.
Usage: crosscheck.py REL_TOL FILE FILE [FILE...]   (compares every file with the first)
"""
import sys


def columns(path):
    rows = []
    for line in open(path):
        if line.strip():
            rows.append([float(x) for x in line.split()])
    return rows


def main():
    tol = float(sys.argv[1])
    ref = columns(sys.argv[2])
    ok = True
    for other in sys.argv[3:]:
        rows = columns(other)
        if len(rows) != len(ref):
            print(f"{other}: {len(rows)} bands, {sys.argv[2]}: {len(ref)}")
            ok = False
            continue
        for i, (a, b) in enumerate(zip(ref, rows), start=1):
            if a[0] != b[0]:
                print(f"{other}: band {i} at frequency {b[0]}, expected {a[0]}")
                ok = False
            for col, name in ((1, "plain average"), (2, "robust estimate")):
                if abs(b[col] - a[col]) > tol * abs(a[col]):
                    print(f"{other}: band {i} {name} {b[col]} differs from {a[col]} by more than {tol:g}")
                    ok = False
    print("agree" if ok else "disagree")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
