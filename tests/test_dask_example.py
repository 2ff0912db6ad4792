"""The Dask example: an origin-partitioned matrix computed by workers that
each load the saved network memory-mapped equals the one-process matrix bit
for bit.  Skipped without dask.distributed."""
import importlib.util
import pathlib

import numpy as np
import pytest

import _pelmor

pytest.importorskip("dask.distributed")

ROOT = pathlib.Path(__file__).resolve().parents[1]


def example():
    spec = importlib.util.spec_from_file_location("dask_matrix", ROOT / "examples" / "dask_matrix.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_partitioned_matrix_equals_the_one_process_matrix(tmp_path):
    from dask.distributed import Client, LocalCluster

    net = _pelmor.TransportNetwork.from_gtfs([str(ROOT / "data" / "fortaleza.zip")])
    origins = [s[0] for s in net.stops][:60]
    path = str(tmp_path / "fortaleza.pelmor")
    net.save(path)
    module = example()
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        matrix = module.partitioned_matrix(client, path, origins, "2019-07-01", "08:00:00", parts=5)
    alone = net.travel_time_matrix(origins, "2019-07-01", "08:00:00")
    assert matrix.dtype == alone.dtype and np.array_equal(matrix, alone)
