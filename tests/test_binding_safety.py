"""The binding layer under hostile or unusual use: arguments whose conversion
runs Python code that changes them, NumPy buffers that are not aligned, and
an interpreter that shuts down while daemon threads are inside queries."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _pelmor
from gtfs_fixtures import basic_feed, write_feed

DATE = "2024-01-08"  # a Monday


@pytest.fixture
def feed_path(tmp_path):
    return write_feed(tmp_path / "feed", basic_feed())


@pytest.fixture
def net(feed_path):
    return _pelmor.TransportNetwork.from_gtfs([feed_path])


class Clears:
    """A number whose conversion empties the list it sits in, dropping the
    list's references to every item (the enclosing tuple included)."""

    def __init__(self, victim, value):
        self.victim, self.value = victim, value

    def _clear(self):
        self.victim.clear()
        # Fresh objects land in the memory the list's items just gave back.
        self.junk = [object() for _ in range(2000)]
        return self.value

    def __index__(self):
        return self._clear()

    def __float__(self):
        return float(self._clear())


def test_list_emptied_while_its_items_convert(net):
    footpaths = []
    footpaths.append(("S1", "S2", Clears(footpaths, 120), 150.0))
    footpaths.extend([("S2", "S3", 60, 80.0)] * 300)
    net.set_transfers(footpaths)
    # The item being converted completes; the list has no further items.
    assert net.transfer_count == 1

    percentiles = []
    percentiles.append(Clears(percentiles, 50))
    percentiles.extend([90.0] * 300)
    m = net.travel_time_percentiles(["S1"], DATE, "08:00:00", 600, percentiles)
    assert m.shape == (1, net.stop_count, 1)


def unaligned(values, dtype):
    """`values` as a one-dimensional array of `dtype` whose data starts one
    byte past an aligned address."""
    itemsize = np.dtype(dtype).itemsize
    raw = bytearray(itemsize * len(values) + 1)
    arr = np.frombuffer(raw, dtype=dtype, count=len(values), offset=1)
    arr[:] = values
    assert not arr.flags.aligned and arr.flags.c_contiguous
    return arr


def test_unaligned_arrays_install_as_aligned_ones(tmp_path, net):
    stop_ids = ["S1", "S2", "S3", "S4"]
    columns = ([0, 1, 2], [1, 2, 3], [120, 60, 30], [150.0, 80.0, 40.5])
    dtypes = (np.uint32, np.uint32, np.uint32, np.float64)
    net.set_transfer_arrays(stop_ids, *(unaligned(c, t) for c, t in zip(columns, dtypes)))
    reference = _pelmor.TransportNetwork.from_gtfs([write_feed(tmp_path / "ref", basic_feed())])
    reference.set_transfer_arrays(stop_ids, *(np.array(c, dtype=t) for c, t in zip(columns, dtypes)))
    assert net.transfer_count == reference.transfer_count == 3
    for origin in stop_ids:
        assert net.travel_times_from_stop(origin, DATE, "08:00:00") == reference.travel_times_from_stop(
            origin, DATE, "08:00:00"
        )
    with pytest.raises(ValueError, match="^footpath 1 has a negative or non-finite length$"):
        net.set_transfer_arrays(
            stop_ids, unaligned([0, 1], np.uint32), unaligned([1, 2], np.uint32),
            unaligned([1, 1], np.uint32), unaligned([1.0, -1.0], np.float64),
        )


SHUTDOWN_SCRIPT = """
import sys, threading, time
import _pelmor
net = _pelmor.TransportNetwork.from_gtfs([{path!r}])
if {logging}:
    _pelmor.install_log_dispatch(lambda record: time.sleep(0.002))
    _pelmor.set_log_level(10)
started = threading.Barrier(4)
def work():
    started.wait()
    while True:
        net.travel_time_matrix(["S1", "S2"] * 1000, "{date}", "08:00:00", workers={workers})
for _ in range(3):
    threading.Thread(target=work, daemon=True).start()
started.wait()
time.sleep(0.3)
print("leaving", flush=True)
"""


@pytest.mark.parametrize("logging", [False, True], ids=["quiet", "logging"])
@pytest.mark.parametrize("workers", [None, 2], ids=["shared-pool", "own-pool"])
def test_interpreter_exit_while_daemon_threads_query(feed_path, logging, workers):
    # Threads still inside a query when the interpreter shuts down must not
    # take the interpreter lock back (nor deliver records): the interpreter
    # would end them from inside C++ frames, aborting the process.
    code = SHUTDOWN_SCRIPT.format(path=feed_path, logging=logging, date=DATE, workers=workers)
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "leaving\n"
