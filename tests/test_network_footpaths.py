"""Footpath installers: set_transfers and set_transfer_arrays."""
import ctypes
import math
import warnings

import numpy as np
import pytest

import _pelmor
from gtfs_fixtures import basic_feed, write_feed

EDGES = [("S1", "S2", 120, 150.0), ("S2", "S1", 120, 150.0), ("S3", "S4", 60, 75.5), ("S1", "S1", 0, 0.0)]


@pytest.fixture
def net(tmp_path):
    return _pelmor.TransportNetwork.from_gtfs([write_feed(tmp_path / "f", basic_feed())])


def as_arrays(edges, stop_ids=("S4", "S3", "S2", "S1")):
    pos = {s: i for i, s in enumerate(stop_ids)}
    return (
        list(stop_ids),
        np.array([pos[e[0]] for e in edges], dtype=np.uint32),
        np.array([pos[e[1]] for e in edges], dtype=np.uint32),
        np.array([e[2] for e in edges], dtype=np.uint32),
        np.array([e[3] for e in edges], dtype=np.float64),
    )


def state(net):
    return net.transfer_count, net._transfers_generation


def edges_of(net):
    # The edge listing arrives with the edge-layer methods; before that only
    # the count is observable.
    return net._transfer_edges() if hasattr(net, "_transfer_edges") else None


def test_tuples_and_arrays_install_the_same_set(tmp_path, net):
    other = _pelmor.TransportNetwork.from_gtfs([write_feed(tmp_path / "g", basic_feed())])
    net.set_transfers(EDGES)
    other.set_transfer_arrays(*as_arrays(EDGES))
    assert state(net) == state(other) == (4, 1)
    assert edges_of(net) == edges_of(other)
    # Keywords work too, and every install raises the generation by one.
    net.set_transfers(footpaths=EDGES[:1])
    stop_ids, f, t, s, m = as_arrays(EDGES[:2])
    other.set_transfer_arrays(stop_ids=stop_ids, from_index=f, to_index=t, seconds=s, meters=m)
    assert state(net) == (1, 2) and state(other) == (2, 2)


def test_empty_inputs_install_an_empty_set(net):
    net.set_transfers(EDGES)
    net.set_transfers([])
    assert state(net) == (0, 2)
    empty_u32 = np.array([], dtype=np.uint32)
    net.set_transfer_arrays([], empty_u32, empty_u32, empty_u32, np.array([], dtype=np.float64))
    assert state(net) == (0, 3)


def test_duplicates_and_self_loops_pass(net):
    # A repeated pair is handed on as given; the footpath set keeps the
    # fastest edge of each pair.
    net.set_transfers([("S1", "S1", 0, 0.0), ("S1", "S2", 9, 2.0), ("S1", "S2", 5, 1.0)])
    assert net.transfer_count == 2
    # The same stop may sit at several positions of stop_ids.
    net.set_transfer_arrays(*as_arrays(EDGES, stop_ids=("S1", "S2", "S3", "S4", "S1")))
    assert net.transfer_count == 4


@pytest.mark.parametrize("meters", [-1.0, math.nan, math.inf, -math.inf, -1e-300])
def test_bad_lengths_are_refused_with_the_position(net, meters):
    net.set_transfers(EDGES)
    bad = EDGES[:2] + [("S1", "S2", 1, meters)] + EDGES[2:]
    with pytest.raises(ValueError, match="^footpath 2 has a negative or non-finite length$"):
        net.set_transfers(bad)
    with pytest.raises(ValueError, match="^footpath 2 has a negative or non-finite length$"):
        net.set_transfer_arrays(*as_arrays(bad))
    assert state(net) == (4, 1)


def test_negative_zero_length_is_accepted(net):
    net.set_transfers([("S1", "S2", 1, -0.0)])
    net.set_transfer_arrays(*as_arrays([("S1", "S2", 1, -0.0)]))
    assert state(net) == (1, 2)


def test_failed_install_keeps_the_previous_layer(net):
    net.set_transfers(EDGES)
    before = (state(net), edges_of(net))
    for bad in (
        [("S1", "S2", 1, 1.0), ("S1", "NOPE", 1, 1.0)],
        [("S1", "S2", 1, 1.0), ("S1", "S2", 1, -5.0)],
    ):
        with pytest.raises((KeyError, ValueError)):
            net.set_transfers(bad)
        assert (state(net), edges_of(net)) == before
    stop_ids, f, t, s, m = as_arrays(EDGES)
    f[3] = 4
    with pytest.raises(ValueError, match="^footpath 3 references a position outside stop_ids$"):
        net.set_transfer_arrays(stop_ids, f, t, s, m)
    assert (state(net), edges_of(net)) == before


@pytest.mark.parametrize(
    "footpaths,exc,match",
    [
        ("S1", TypeError, "footpaths"),
        ([["S1", "S2", 1, 1.0]], TypeError, "footpaths"),
        ([("S1", "S2", 1)], TypeError, "footpaths"),
        ([("S1", "S2", -1, 1.0)], OverflowError, "footpaths"),
        ([("S1", "S2", 2**32, 1.0)], OverflowError, "footpaths"),
        ([("S1", "S2", math.nan, 1.0)], TypeError, "footpaths"),
        ([("S1", "S2", 1.5, 1.0)], TypeError, "footpaths"),
        ([("S1", 2, 1, 1.0)], TypeError, "footpaths"),
        ([("S1", "S2", 1, "far")], TypeError, "footpaths"),
    ],
)
def test_set_transfers_argument_types(net, footpaths, exc, match):
    net.set_transfers(EDGES)
    with pytest.raises(exc, match=match):
        net.set_transfers(footpaths)
    assert state(net) == (4, 1)


def test_set_transfers_seconds_cover_the_whole_u32_range(net):
    net.set_transfers([("S1", "S2", 0, 0.0), ("S2", "S1", 2**32 - 1, 1.0)])
    assert net.transfer_count == 2


@pytest.mark.parametrize(
    "position,value,param",
    [
        (1, np.array([0, 1], dtype=np.int64), "from_index"),
        (2, np.array([0, 1], dtype=np.int32), "to_index"),
        (3, np.array([1.0, 2.0]), "seconds"),
        (4, np.array([1.0, 2.0], dtype=np.float32), "meters"),
        (4, np.array([1, 2], dtype=np.uint32), "meters"),
        (1, np.array([[0, 1]], dtype=np.uint32), "from_index"),
        (1, np.uint32(0), "from_index"),
        (3, [1, 2], "seconds"),
        (2, np.array([0, 1], dtype=">u4"), "to_index"),
        (0, "S1", "stop_ids"),
    ],
)
def test_set_transfer_arrays_argument_types(net, position, value, param):
    net.set_transfers(EDGES)
    args = list(as_arrays(EDGES[:2]))
    args[position] = value
    with pytest.raises(TypeError, match=f"'{param}'"):
        net.set_transfer_arrays(*args)
    assert state(net) == (4, 1)


def test_set_transfer_arrays_refusals_come_in_order(net):
    stop_ids, f, t, s, m = as_arrays(EDGES)
    strided = np.arange(8, dtype=np.uint32)[::2]
    short = s[:2]
    bad_m = m.copy()
    bad_m[0] = -1.0
    bad_f = f.copy()
    bad_f[0] = 99

    # Unknown stop id before a non-contiguous array.
    with pytest.raises(KeyError, match="unknown stop_id 'X'"):
        net.set_transfer_arrays(stop_ids + ["X"], strided, t, short, bad_m)
    # Non-contiguous before a length mismatch; any of the four arrays.
    for args in ([strided, t, short, m], [f, t, s, np.repeat(m, 2)[::2]]):
        with pytest.raises(TypeError, match="^The given array is not contiguous$"):
            net.set_transfer_arrays(stop_ids, *args)
    # Length mismatch before per-position checks.
    with pytest.raises(ValueError, match="^footpath arrays must all have the same length$"):
        net.set_transfer_arrays(stop_ids, bad_f, t, short, bad_m)
    # Per position: meters, then from, then to.
    with pytest.raises(ValueError, match="^footpath 0 has a negative or non-finite length$"):
        net.set_transfer_arrays(stop_ids, bad_f, t, s, bad_m)
    with pytest.raises(ValueError, match="^footpath 0 references a position outside stop_ids$"):
        net.set_transfer_arrays(stop_ids, bad_f, t, s, m)
    bad_t = t.copy()
    bad_t[2] = 4
    with pytest.raises(ValueError, match="^footpath 2 references a position outside stop_ids$"):
        net.set_transfer_arrays(stop_ids, f, bad_t, s, m)
    assert state(net) == (0, 0)


def test_fortran_ordered_and_read_only_arrays_are_accepted(net):
    stop_ids, f, t, s, m = as_arrays(EDGES)
    for a in (f, t, s, m):
        a.setflags(write=False)
    net.set_transfer_arrays(stop_ids, np.asfortranarray(f), t, s, m)
    assert state(net) == (4, 1)


def test_installers_refuse_while_the_network_is_borrowed(net):
    # A query or getter on another thread holds a shared borrow (counter > 0):
    # the installer fails at once and changes nothing.
    counter = ctypes.c_int64.from_address(id(net) + object.__basicsize__)
    counter.value = 1
    try:
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            net.set_transfers(EDGES)
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            net.set_transfer_arrays(*as_arrays(EDGES))
        assert counter.value == 1
    finally:
        counter.value = 0
    assert state(net) == (0, 0)
    net.set_transfers(EDGES)
    assert state(net) == (4, 1) and counter.value == 0


def test_documentation(net):
    cls = _pelmor.TransportNetwork
    assert cls.set_transfers.__text_signature__ == "($self, footpaths)"
    assert cls.set_transfers.__doc__.startswith("Install precomputed stop-to-stop transfers (footpaths).")
    assert cls.set_transfer_arrays.__text_signature__ == "($self, stop_ids, from_index, to_index, seconds, meters)"
    assert cls.set_transfer_arrays.__doc__.startswith("Install precomputed stop-to-stop transfers from flat arrays.")


OPEN = [("S1", "S2", 60, 70.0), ("S2", "S3", 30, 40.0), ("S3", "S4", 20, 25.0)]
CLOSED = OPEN + [("S1", "S3", 90, 110.0), ("S1", "S4", 110, 135.0), ("S2", "S4", 50, 65.0)]
OPEN_TEXT = (
    "footpaths are not transitively closed: 2 two-edge walks have no direct edge as fast (the first: "
    "'S1' -> 'S2' -> 'S3', 90 s), so some answers can come out later than the walks allow; install the "
    "shortest walk between every two stops the edges join"
)


@pytest.mark.parametrize("install", ["tuples", "arrays"])
def test_a_set_that_is_not_closed_warns_once_and_is_installed(net, install):
    def put(edges):
        if install == "tuples":
            net.set_transfers(edges)
        else:
            net.set_transfer_arrays(*as_arrays(edges))

    with pytest.warns(UserWarning) as caught:
        put(OPEN)
    assert [str(w.message) for w in caught] == [OPEN_TEXT]
    assert state(net) == (3, 1)
    # A closed set, one slower than the chain of two it replaces included, warns not.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        put(CLOSED)
        put([])
        put(CLOSED[:1] + [("S2", "S1", 60, 70.0)])  # a walk back to the origin is no chain
    slow = [e if e[:2] != ("S1", "S3") else ("S1", "S3", 91, 110.0) for e in CLOSED]
    with pytest.warns(UserWarning, match=r"1 two-edge walks .*'S1' -> 'S2' -> 'S3', 90 s"):
        put(slow)


def test_a_warning_turned_into_an_error_leaves_the_footpaths_unchanged(net):
    net.set_transfers(CLOSED)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="not transitively closed"):
            net.set_transfers(OPEN)
    assert state(net) == (6, 1)


def test_the_warning_is_also_a_log_record():
    from test_module import run_isolated

    out = run_isolated(f"""
        import sys, warnings
        sys.path.insert(0, {str(__import__('pathlib').Path(__file__).parent)!r})
        import _pelmor
        from gtfs_fixtures import basic_feed, write_feed
        import tempfile, pathlib
        net = _pelmor.TransportNetwork.from_gtfs([write_feed(pathlib.Path(tempfile.mkdtemp()) / "f", basic_feed())])
        records = []
        _pelmor.install_log_dispatch(records.append)
        _pelmor.set_log_level(30)
        with warnings.catch_warnings(record=True):
            warnings.simplefilter("always")
            net.set_transfers({OPEN!r})
        print(repr(records))
    """)
    import ast

    assert ast.literal_eval(out.strip().splitlines()[-1]) == [("pelmor.build", 30, OPEN_TEXT, None, None, None)]
