#!/usr/bin/env python3
"""Builds the seed corpus of every fuzz target from the test fixtures and from the dialogues' inputs.

Usage: seeds.py OUTDIR      (writes OUTDIR/<target>/seed-*; the committed entries of fuzz/corpus/<target>/,
                             the reproducers of earlier findings, are copied in as well)

Each seed starts with the bytes its target takes off the front of an input (see the targets'
sources); the rest is a fixture as the routine meets it.
"""
import glob
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
TESTS = os.path.join(TOP, "tests")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def lines_of(paths, limit=400):
    out = []
    for p in paths:
        for line in read(p).split(b"\n"):
            if line and line not in out:
                out.append(line)
            if len(out) >= limit:
                return out
    return out


def main():
    out = sys.argv[1]
    seeds = {}

    def add(target, data):
        seeds.setdefault(target, []).append(data)

    stdins = sorted(glob.glob(os.path.join(TESTS, "scenarios", "*", "*", "stdin")))
    answers = lines_of(stdins)

    # List-directed reads: typed answers and the layer's worked examples, for a few item lists
    # (head: number of items - 1; then one byte per item: kind in the low 2 bits, text length above).
    plans = [bytes([0, 0]), bytes([1, 0, 1]), bytes([2, 0, 0, 0]), bytes([0, 3 | (63 << 2)]),
             bytes([7, 3 | (3 << 2), 3 | (3 << 2), 0, 0, 0, 0, 0, 1]), bytes([1, 1, 2])]
    examples = [b"1 2\n3 4\n", b"1,,3\n", b"1 /\n", b"2*5 7\n", b"3* 1\n", b"'it''s' \"q\"\n",
                b"5e-1 .5 1.0D3 -7\n", b"PFO II 94 2 15 6 5 30.5 94 2 15 6 25 0.0\n"]
    for i, line in enumerate(answers[:120] + examples):
        add("ldread", plans[i % len(plans)] + line + b"\n")

    # Formatted reads: the programs' layouts (head = 4*index) on records they meet.
    resp = sorted(glob.glob(os.path.join(TESTS, "data", "resp", "RESP.*")))
    resp += sorted(glob.glob(os.path.join(TESTS, "scenarios", "polezero", "*", "files", "Noise.DATA", "*")))
    resp_lines = lines_of(resp[:3], 60)
    known = {0: answers[:10], 3: [b"y", b"Yes", b""], 4: [b"12 34", b"5,6"], 5: [b"1234", b"12", b""],
             6: [b" 801 Data is not evenly spaced", b"abcd text"],
             7: [b"     3  ABCH58"], 8: [b"     3  ABCH58", b"    12  XYZZ 7"],
             9: [b"a\nb\nc"], 10: [b"1\n2\n3\n4\n5\n6\n7\n8\n9\n10"], 11: [b"1994,246"],
             12: [b" 2", b"-1"], 13: [l[51:64] for l in resp_lines[:20]],
             14: [l[15:43] for l in resp_lines[:20]], 15: [b"1994.0903   2100.0101"],
             16: [b"  6.28318      1.00000    "], 17: [b" 0.2670629      0.5298129      1.000000"],
             18: [b"  0.1250000         12"], 19: [b" 0.8100"]}
    for k, recs in known.items():
        for r in recs:
            add("fread", bytes([4 * k]) + r + b"\n")
    for layout, items, rec in [(b"(1x,g15.7,1x,i6)", b"ri", b"   0.1250000         12"),
                               (b"(8(i4,',',i3,',',i2,':',i2,';'))", b"iiii", b"1994, 46, 6: 5;"),
                               (b"(2(i3,1x),a)", b"iia5", b"  1   2 hello"),
                               (b"(t5,i3,tl2,f5.1)", b"ir", b"    123 45.6")]:
        add("fread", b"\x01" + layout + b"\n" + items + b"\n" + rec + b"\n")

    # Writers: the programs' layouts on chosen values (1, 0, 0.5, -1e7, NaN, infinity, a
    # denormal, 9999999, 12345678), list-directed records, and other layouts.
    vals = [1.0, 0.0, 0.5, -1.0e7, float("nan"), float("inf"), 1.0e-40, 9999999.0, 12345678.0]
    vbytes = b"".join(struct.pack(">f", x) for x in vals) * 8
    for k in range(12):
        add("format", bytes([4 * k]) + vbytes)
        add("format", bytes([4 * k]) + vbytes[4:])
    add("format", b"\x01" + b"\x00\x01\x03\x03\x01\n" + vbytes[:20] + b"n=\n" + b"x" * 51 + b"\n")
    add("format", b"\x02(1x,a,i5,3(f8.2,1x),e12.4e3,g10.3,/,'q''t')\n\x00\x01\x01\x01\x01\x01\x03\n" + vbytes)
    add("format", b"\x02(i10.8,tr2,f0.3,g0,es12.3,en12.3,sp,f6.1)\n\x00\x01\x01\x01\x01\x01\n" + vbytes)

    # SAC files: each real file as it is, for a capacity of 1000 samples, and cut shorter.
    for path in sorted(glob.glob(os.path.join(TESTS, "data", "sac", "*"))):
        if path.endswith(".md"):
            continue
        data = read(path)[:8192]
        add("rsac1", b"\x00" + struct.pack(">i", 1000) + b"\x00" + data)
        add("rsac1", b"\x00" + struct.pack(">i", 7) + b"\x01" + data[:700])

    # Message catalogues.
    add("catalogue", b"\x01\x00" + b"file name\n#42\n@801\n\x00" +
        b" 108 File does not exist:\n 114 Error reading file\n 801 Data is not evenly spaced\n")
    add("catalogue", b"\x00\x3c" + b"x\n\x00" + b"0801 " + b"t" * 160 + b"\n 801 second\nabcd bad\n")
    add("catalogue", b"\x02\x05" + (b"a" * 149 + b"\n") * 3 + b"\x00" +
        b"".join(b"%4d text %d\n" % (k, k) for k in range(1, 402)))

    # RESP files, read for one and for three epochs.
    for path in resp:
        add("rdfile", b"\x00" + read(path)[:40000])
        add("rdfile", b"\x02" + read(path)[:40000])

    # Window lists of the windowcut dialogues.
    for path in sorted(glob.glob(os.path.join(TESTS, "scenarios", "windowcut", "*", "files", "kestrel", "*"))):
        add("windowlist", b"\x01" + read(path)[:20000])

    # noisedens dialogues: the typed answers of its golden dialogues (names of the target's own
    # fixtures a.sac, b.sac, u.sac, f.flt, e.flt, or of missing files).
    for path in sorted(glob.glob(os.path.join(TESTS, "scenarios", "noisedens", "*", "stdin"))):
        add("dialogue", read(path)[:4000])
    add("dialogue", b"1\n16\n1 0.05\n3 0.5\n0\n99\nn\ny\nn\nn\n1\n1\nb.sac\n1000\n1\nsp.out\n")
    add("dialogue", b"0\n32\n1 0.1\n4 0.5\n1\n0\ny\n0.1 0.2\n0.3 0.5\ny\ny\n2\n1\na.sac\n200\nf.flt\n"
        b"2\nb.sac\n500\nu.sac\n100\ne.flt\n20\n")
    add("dialogue", b"1\n16\n1 0.5\n0\n99\nn\ny\nn\ny\n1\n1\nb.sac\n1000\n60\n1\nsp.out\n")

    # AR filter files.
    add("arfilter", b"0.5\n-0.25\n0.1\n")
    add("arfilter", b"")
    add("arfilter", b"".join(b"%.6f\n" % (0.0001 * (i % 7 - 3)) for i in range(600)))
    add("arfilter", b"1 2 3\n4,5\n/\nx\n6\n")

    # The hourly archive: tag lines and a record for observatory ABC, 1958 and 1965.
    rec = b"ABCH" + struct.pack(">f", 1200.0) + struct.pack(">h", 10)
    rec += b"".join(struct.pack(">h", 9999 if h % 5 == 0 else 250) for h in range(8784))
    tag58 = b"     1  XYZH58\n     2  ABCH57\n     1  ABCH58\n"
    add("obshours", bytes([0x00, 2]) + struct.pack(">i", 24) + b"ABC" + tag58 + b"\x00" + rec)
    add("obshours", bytes([0x02, 9]) + struct.pack(">i", 8760) + b"ABC" +
        b"     1  ABCZ\n" + b"\x00" + rec[:17530])

    # The response library's readers: every real RESP file and StationXML document and the
    # fixtures, for each channel choice (the first byte).
    for path in sorted(glob.glob(os.path.join(TESTS, "data", "resp", "*"))) + \
            sorted(glob.glob(os.path.join(TESTS, "instruments", "data", "*.resp"))):
        if not path.endswith(".md"):
            add("respfile", bytes([len(seeds.get("respfile", [])) % 4]) + read(path)[:40000])
    for path in sorted(glob.glob(os.path.join(TESTS, "data", "stationxml", "*.xml"))) + \
            sorted(glob.glob(os.path.join(TESTS, "instruments", "data", "*.xml"))):
        add("stationxml", bytes([len(seeds.get("stationxml", [])) % 4]) + read(path)[:40000])

    # The survey's miniSEED input: the real files, each with the head byte of its channel and one
    # of a window length, and the first records alone; a SAC file of the test channel.
    for head, name, window in ((0, "gaps.mseed", 239), (1, "IU_ULN_00_LH1_2015-07-18T02.mseed", 255),
                               (2, "IU.ANMO.00.BHZ.mseed", 39)):
        rec = read(os.path.join(TESTS, "data", "mseed", name))
        add("mseed_segments", bytes([head, window]) + rec)
        add("mseed_segments", bytes([head, window]) + rec[:2048])

    floats = [-12345.0] * 70
    floats[0], floats[5] = 0.01, 0.0
    ints = [-12345] * 40
    ints[0:7] = [2024, 60, 23, 59, 58, 250, 6]
    ints[9], ints[15], ints[35] = 64, 1, 1
    chars = bytearray(b"-12345  " * 24)
    chars[0:8], chars[160:168], chars[168:176] = b"TEST    ", b"HHZ     ", b"XX      "
    sac = struct.pack(">70f", *floats) + struct.pack(">40i", *ints) + bytes(chars) + \
        struct.pack(">64f", *[float(k % 7) for k in range(64)])
    add("mseed_segments", bytes([3, 7]) + sac)

    # psdcorr's inputs: spectrum records (even first byte) and pole-zero tables (odd).
    add("psdcorr_inputs", b"\x00" + b"   1.000000      0.2000000E-11  0.1000000E-11  0.5000000E-12  0.2000000E-11\n"
        b"   2.000000      0.2000000E-11  0.1000000E-11       NaN       0.2000000E-11\n")
    table = (b"2003.0312   2100.0101\n 1\n  1.00000     0.159155    \n  1000.00     0.159155    \n"
             b" 2\n -1.00000      1.00000    \n -1.00000     -1.00000    \n 0\n\n\n")
    for head in (1, 3, 5, 7):
        add("psdcorr_inputs", bytes([head]) + table + table.replace(b"2003.0312", b"2005.0601"))

    for target, items in seeds.items():
        d = os.path.join(out, target)
        os.makedirs(d, exist_ok=True)
        for i, data in enumerate(items):
            with open(os.path.join(d, "seed-%03d" % i), "wb") as f:
                f.write(data)
    for d in glob.glob(os.path.join(HERE, "corpus", "*")):
        dest = os.path.join(out, os.path.basename(d))
        os.makedirs(dest, exist_ok=True)
        for p in glob.glob(os.path.join(d, "*")):
            shutil.copy(p, dest)
    return 0


if __name__ == "__main__":
    sys.exit(main())
