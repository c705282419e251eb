"""scipy.signal.welch on the survey benchmark's decoded samples: every continuous run of the
channel-day (float64, as decoded), sections of the survey's length and step, its data window,
linear detrend.  Prints the processor time of the welch calls alone, the least of three passes:
"welch_cpu_s SECONDS sections N".

usage: welch_bench.py SAMPLES RUNS WINDOW NPERSEG STEP RATE
"""
import sys
import time

import numpy as np
from scipy import signal


def main():
    samples_path, runs_path, window_path = sys.argv[1:4]
    nperseg, step, rate = int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
    x = np.fromfile(samples_path, dtype=np.float64)
    window = np.fromfile(window_path, dtype=np.float64)
    runs = [tuple(int(v) for v in line.split()) for line in open(runs_path) if line.strip()]
    pieces = [x[at:at + count] for at, count in runs if count >= nperseg]
    sections = sum((len(p) - nperseg) // step + 1 for p in pieces)
    best = float("inf")
    for _ in range(3):
        spent = 0.0
        for p in pieces:
            t0 = time.process_time()
            signal.welch(p, fs=rate, window=window, nperseg=nperseg, noverlap=nperseg - step,
                         detrend="linear", scaling="density")
            spent += time.process_time() - t0
        best = min(best, spent)
    print(f"welch_cpu_s {best:.6f} sections {sections}")


if __name__ == "__main__":
    main()
