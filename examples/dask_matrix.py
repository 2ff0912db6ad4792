"""An origin-partitioned travel-time matrix on Dask: the network is built and
saved once; every worker loads the artifact memory-mapped once (the street
arrays stay in the file, shared by all workers of a machine through the page
cache) and computes the rows of its slice of origins; the client stacks the
slices.  Runs on a LocalCluster here; point `Client` at a scheduler to use
several machines (the artifact path must then be readable on each).

    python3 examples/dask_matrix.py [feed.zip] [date] [departure]

Needs dask.distributed (pip install "dask[distributed]")."""
import os
import pathlib
import sys
import tempfile

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]

def network(path):
    """The artifact at `path`, loaded memory-mapped once per worker (kept on
    the worker object, which lives as long as the worker process)."""
    import _pelmor
    from dask.distributed import get_worker

    worker = get_worker()
    if not hasattr(worker, "pelmor_networks"):
        worker.pelmor_networks = {}
    if path not in worker.pelmor_networks:
        worker.pelmor_networks[path] = _pelmor.TransportNetwork.load(path, mmap="auto")
    return worker.pelmor_networks[path]


def rows(path, origins, date, departure):
    """The matrix rows of `origins` (stop ids), computed on a worker."""
    return network(path).travel_time_matrix(origins, date, departure, workers=1)


def partitioned_matrix(client, path, origins, date, departure, parts):
    """The matrix of `origins` to every stop, one task per slice of origins."""
    slices = [list(s) for s in np.array_split(np.array(origins, dtype=object), parts) if len(s)]
    futures = [client.submit(rows, path, s, date, departure, pure=False) for s in slices]
    return np.vstack(client.gather(futures))


def main():
    import _pelmor
    from dask.distributed import Client, LocalCluster

    feed = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "data" / "fortaleza.zip")
    date = sys.argv[2] if len(sys.argv) > 2 else "2019-07-01"
    departure = sys.argv[3] if len(sys.argv) > 3 else "08:00:00"
    net = _pelmor.TransportNetwork.from_gtfs([feed])
    origins = [s[0] for s in net.stops][:200]
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "network.pelmor")
        net.save(path)
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True) as cluster, Client(cluster) as client:
            matrix = partitioned_matrix(client, path, origins, date, departure, parts=8)
    alone = net.travel_time_matrix(origins, date, departure)
    print(f"{matrix.shape[0]} origins x {matrix.shape[1]} stops on 2 workers; "
          f"equal to the one-process matrix: {np.array_equal(matrix, alone)}")


if __name__ == "__main__":
    main()
