"""Times scikit-learn's PolynomialFeatures on a matrix written by run.R.

Usage: sklearn_bench.py FILE ROWS COLS DEGREE REPS [sparse | fill PLAN]
Prints one line: median seconds, output elements (or non-zeros), peak
extra resident bytes of one call.

With "fill PLAN", it times NumPy's own fill of tessary's columns instead:
np.multiply() of two columns into each column of a fresh np.empty() array
in Fortran order, for the column plan that run.R writes to PLAN (int32:
the count of pair columns, then their left and right factors, 0-based;
for degree 3, then the count of triples, their pair columns and factors).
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


def numpy_fill(x, plan_path, degree):
    plan = np.fromfile(plan_path, dtype=np.int32)
    t2 = plan[0]
    a2, b2 = plan[1:1 + t2], plan[1 + t2:1 + 2 * t2]
    if degree == 3:
        rest = plan[1 + 2 * t2:]
        t3 = rest[0]
        a3, b3 = rest[1:1 + t3], rest[1 + t3:1 + 2 * t3]

    def fill():
        x2 = np.empty((x.shape[0], t2), order="F")
        for c in range(t2):
            np.multiply(x[:, a2[c]], x[:, b2[c]], out=x2[:, c])
        if degree != 3:
            return x2
        x3 = np.empty((x.shape[0], t3), order="F")
        for c in range(t3):
            np.multiply(x2[:, a3[c]], x[:, b3[c]], out=x3[:, c])
        return (x2, x3)

    return fill


def main():
    path, n, p, degree, reps = sys.argv[1:6]
    n, p, degree, reps = int(n), int(p), int(degree), int(reps)
    mode = sys.argv[6] if len(sys.argv) > 6 else ""
    sparse = mode == "sparse"
    x = np.fromfile(path, dtype=np.float64).reshape((n, p), order="F")
    if sparse:
        import scipy.sparse as sp
        x = sp.csr_matrix(x)
    pf = PolynomialFeatures(degree=degree, include_bias=False, order="F")
    if mode == "fill":
        pf.fit_transform = lambda x, f=numpy_fill(x, sys.argv[7], degree): f()
    out = pf.fit_transform(x)  # warm-up
    size = (out.nnz if sparse else
            sum(o.size for o in out) if isinstance(out, tuple) else out.size)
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
