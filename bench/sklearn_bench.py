"""Times scikit-learn's PolynomialFeatures on a matrix written by run.R.

Usage: sklearn_bench.py FILE ROWS COLS DEGREE REPS [sparse]
Prints one line: median seconds, output elements (or non-zeros), peak
extra resident bytes of one call.
"""
import sys
import time

import numpy as np
from sklearn.preprocessing import PolynomialFeatures


def peak_reset():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    return 0


def main():
    path, n, p, degree, reps = sys.argv[1:6]
    n, p, degree, reps = int(n), int(p), int(degree), int(reps)
    sparse = len(sys.argv) > 6 and sys.argv[6] == "sparse"
    x = np.fromfile(path, dtype=np.float64).reshape((n, p), order="F")
    if sparse:
        import scipy.sparse as sp
        x = sp.csr_matrix(x)
    pf = PolynomialFeatures(degree=degree, include_bias=False, order="F")
    out = pf.fit_transform(x)  # warm-up
    size = out.nnz if sparse else out.size
    del out
    base = status("VmRSS:")
    peak_reset()
    out = pf.fit_transform(x)
    extra = status("VmHWM:") - base
    del out
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        out = pf.fit_transform(x)
        times.append(time.perf_counter() - t0)
        del out
    print(float(np.median(times)), size, extra)


if __name__ == "__main__":
    main()
