"""Decay-weighted opportunity sums against a vectorised NumPy evaluation of
the same formula, in the same process.

    cmake --build build/<dir> --target _pelmor
    python3 bench/aggregate_bench.py [--build build/<dir>] [--origins N] [--destinations N]

Prints, in one run, for a random time matrix (default 5,000 x 20,000, a
quarter of the cells unreached), 4 opportunity fields, 3 budgets and the
exponential decay: aggregate_opportunity_sums on all cores and on one worker,
each as a ratio of the NumPy time (goals <= 0.25 and <= 1.0), and the largest
difference between the two results relative to the largest sum.
"""
import argparse
import time

import numpy as np

from bench_feed import ROOT, best_time, load_pelmor

UNREACHED = 4294967295
FIELDS = 4
BUDGETS = [1800.0, 2700.0, 3600.0]
HALF_LIFE = 900.0
# Origins per block of the NumPy evaluation, to bound its temporaries.
BLOCK = 250


def numpy_sums(matrix, opportunities, budgets, half_life):
    """The sums of every origin: weight exp(t * -ln 2 / h) where t <= C,
    times the opportunity table, per budget."""
    table = np.asarray(opportunities, dtype=np.float64).reshape(matrix.shape[1], FIELDS)
    out = np.empty((matrix.shape[0], len(budgets) * FIELDS))
    for start in range(0, matrix.shape[0], BLOCK):
        block = matrix[start:start + BLOCK]
        t = block.astype(np.float64)
        t[block == UNREACHED] = np.inf
        weight = np.exp((t * -0.6931471805599453) / half_life)
        for b, c in enumerate(budgets):
            out[start:start + BLOCK, b * FIELDS:(b + 1) * FIELDS] = np.where(t <= c, weight, 0.0) @ table
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "x"))
    parser.add_argument("--origins", type=int, default=5000)
    parser.add_argument("--destinations", type=int, default=20000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    pelmor = load_pelmor(args.build)

    rng = np.random.default_rng(2026)
    matrix = rng.integers(0, 5400, size=(args.origins, args.destinations), dtype=np.uint32)
    matrix[rng.random(matrix.shape) < 0.25] = UNREACHED
    opportunities = rng.integers(0, 200, size=args.destinations * FIELDS).astype(np.float64).tolist()

    def ours(workers):
        return lambda: pelmor.aggregate_opportunity_sums(matrix, opportunities, FIELDS, BUDGETS, "exponential",
                                                         HALF_LIFE, workers=workers)

    t_numpy, expected = best_time(lambda: numpy_sums(matrix, opportunities, BUDGETS, HALF_LIFE), args.repeats)
    t_all, got = best_time(ours(None), args.repeats)
    t_one, got_one = best_time(ours(1), args.repeats)
    assert np.array_equal(got, got_one)
    spread = float(np.max(np.abs(got - expected)) / np.max(np.abs(expected)))

    print(f"matrix {args.origins} x {args.destinations}, {len(BUDGETS)} budgets x {FIELDS} fields, exponential decay")
    print(f"numpy vectorised          {t_numpy:8.3f} s")
    print(f"pelmor, all cores ({pelmor._probe_workers()})   {t_all:8.3f} s   ratio {t_all / t_numpy:.3f} (goal <= 0.25)")
    print(f"pelmor, one worker        {t_one:8.3f} s   ratio {t_one / t_numpy:.3f} (goal <= 1.0)")
    print(f"largest difference / largest sum: {spread:.1e}")


if __name__ == "__main__":
    start = time.perf_counter()
    main()
    print(f"benchmark run {time.perf_counter() - start:.1f} s")
