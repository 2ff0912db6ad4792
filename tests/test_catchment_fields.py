"""Catchment fields of TransportNetwork: _catchment_walk_field against a
multi-source Dijkstra written here, _catchment_directed_field against the
per-vertex minimum of single-seed runs (its seeding rules: the first link
serving the mode, the stop range, the profile-restricted snap), and
_arrive_by_catchment_walk_field's (key, rides, slack) rule against a brute
force over its seeds; edge cases and refusals."""
import heapq
import math

import numpy as np
import pytest

import _pelmor
from gtfs_fixtures import load_network
from street_fixtures import ALL_MODES, BICYCLE, GRID, STOP_VERTICES, Grid, feed, midpoint, walking_arguments

SPEED = 1.3  # metres per second
FAR = (GRID.points[0][0] + 0.02, GRID.points[0][1])
MULTIMODAL = Grid(4, one_way={0, 3, 8, 13}, car=True)


@pytest.fixture(scope="module")
def walking(tmp_path_factory):
    net = load_network(tmp_path_factory.mktemp("walking"), feed())
    net.set_street_network(**walking_arguments())
    return net


def index(net, stop):
    return net._stop_indices([stop])[0]


def metres_from(seeds):
    """Multi-source Dijkstra over the grid's edges from (vertex, metres) seeds."""
    arcs = [[] for _ in GRID.points]
    for e, (a, b) in enumerate(GRID.edges):
        arcs[a].append((b, GRID.length(e)))
        arcs[b].append((a, GRID.length(e)))
    dist = {}
    heap = [(m, v) for v, m in seeds]
    heapq.heapify(heap)
    while heap:
        m, v = heapq.heappop(heap)
        if v in dist:
            continue
        dist[v] = m
        for w, length in arcs[v]:
            if w not in dist:
                heapq.heappush(heap, (m + length, w))
    return dist


def as_map(field):
    lats, lons, values = field
    assert lats.dtype == lons.dtype == values.dtype == np.float64 and len(lats) == len(lons) == len(values)
    out = {(lat, lon): v for lat, lon, v in zip(lats.tolist(), lons.tolist(), values.tolist())}
    assert len(out) == len(lats)  # a vertex once
    return out


def test_signatures():
    cls = _pelmor.TransportNetwork
    assert cls._catchment_walk_field.__text_signature__ == (
        "($self, origin, stop_costs, walking_speed, cutoff_seconds, max_snap_distance)")
    assert cls._catchment_directed_field.__text_signature__ == (
        "($self, origin, stop_costs, mode, cutoff_seconds, max_snap_distance)")
    assert cls._arrive_by_catchment_walk_field.__text_signature__ == (
        "($self, origin, stop_seeds, walking_speed, cutoff_seconds, max_snap_distance, workers=None)")


@pytest.mark.parametrize("origin_vertex", [None, 0, 6, 15])
@pytest.mark.parametrize("cutoff", [30.0, 95.0, 400.0])
def test_walk_field_equals_a_multi_source_dijkstra(walking, origin_vertex, cutoff):
    stop_costs = [(index(walking, "S2"), 12.5), (index(walking, "S4"), 40.0), (index(walking, "S2"), 70.0)]
    origin = FAR if origin_vertex is None else GRID.points[origin_vertex]
    got = as_map(walking._catchment_walk_field(origin, stop_costs, SPEED, cutoff, 10.0))
    seeds = [(STOP_VERTICES["S2"], 12.5 * SPEED), (STOP_VERTICES["S4"], 40.0 * SPEED)]
    if origin_vertex is not None:
        seeds.append((origin_vertex, 0.0))
    want = {GRID.points[v]: m / SPEED for v, m in metres_from(seeds).items() if m <= cutoff * SPEED}
    assert got.keys() == want.keys()
    for point, seconds in want.items():
        assert got[point] == pytest.approx(seconds, rel=1e-9, abs=1e-9)


def test_walk_field_edge_cases(walking):
    s2 = index(walking, "S2")
    # a vertex reached from the origin and from a stop keeps the earlier time
    both = as_map(walking._catchment_walk_field(GRID.points[5], [(s2, 30.0)], SPEED, 100.0, 10.0))
    assert both[GRID.points[5]] == 0.0
    # an origin between two vertices enters both at their share of the edge
    e = GRID.edges.index((0, 1))
    half = as_map(walking._catchment_walk_field(midpoint(GRID.points[0], GRID.points[1]), [], SPEED, 100.0, 10.0))
    assert half[GRID.points[0]] == pytest.approx(GRID.length(e) / 2 / SPEED, rel=1e-6)
    # no origin snap and no stop links: nothing; an index naming no stop, S5
    # without links and the stop count itself seed nothing and raise nothing
    stops = len(walking.stops)
    for costs in ([], [(index(walking, "S5"), 0.0)], [(stops, 0.0)], [(2**32 - 1, 0.0)]):
        assert [a.tolist() for a in walking._catchment_walk_field(FAR, costs, SPEED, 100.0, 10.0)] == [[], [], []]
    # the spreads refuse nothing: a bad speed or cutoff gives nothing, a bad
    # seed is dropped
    for speed, cutoff in [(0.0, 100.0), (math.nan, 100.0), (SPEED, -1.0), (SPEED, math.inf)]:
        assert len(walking._catchment_walk_field(GRID.points[0], [(s2, 0.0)], speed, cutoff, 10.0)[0]) == 0
    dropped = walking._catchment_walk_field(FAR, [(s2, -5.0), (s2, math.nan), (s2, 101.0)], SPEED, 100.0, 10.0)
    assert len(dropped[0]) == 0


def test_no_walking_graph_is_refused(tmp_path):
    net = load_network(tmp_path, feed())
    for call in (lambda: net._catchment_walk_field((0.0, 0.0), [], SPEED, 10.0, 10.0),
                 lambda: net._arrive_by_catchment_walk_field((0.0, 0.0), [], SPEED, 10.0, 10.0)):
        with pytest.raises(ValueError, match="^no street network installed; build the network with an OSM extract$"):
            call()
    with pytest.raises(ValueError, match="^no multimodal street graph is installed; build with street_modes=$"):
        net._catchment_directed_field((0.0, 0.0), [(10**6, 0.0)], "walk", 10.0, 10.0)


@pytest.fixture(scope="module")
def multimodal(tmp_path_factory):
    net = load_network(tmp_path_factory.mktemp("multimodal"), feed())
    net.set_multimodal_streets(["walk", "bicycle", "car"], **MULTIMODAL.arguments())
    return net


def minimum_of(fields):
    out = {}
    for field in fields:
        for point, seconds in field.items():
            out[point] = min(seconds, out.get(point, math.inf))
    return out


@pytest.mark.parametrize("mode", ["walk", "bicycle", "wheelchair"])
@pytest.mark.parametrize("cutoff", [20.0, 60.0, 500.0])
def test_directed_field_is_the_minimum_of_single_seed_runs(multimodal, mode, cutoff):
    ids = [index(multimodal, s) for s in ("S1", "S2", "S3", "S4", "S5")]
    costs = [(ids[1], 10.4567), (ids[3], 3.0009), (ids[4], 0.0), (ids[1], 5.5)]
    for origin in (GRID.points[6], midpoint(GRID.points[9], GRID.points[13]), FAR):
        got = as_map(multimodal._catchment_directed_field(origin, costs, mode, cutoff, 20.0))
        singles = [as_map(multimodal._catchment_directed_field(origin, [], mode, cutoff, 20.0))]
        singles += [as_map(multimodal._catchment_directed_field(FAR, [c], mode, cutoff, 20.0)) for c in costs]
        assert got == minimum_of(singles)
        # whole milliseconds: a seed starts at floor(seconds * 1000)
        for seconds in got.values():
            assert seconds * 1000 == pytest.approx(round(seconds * 1000), abs=1e-6)
    # S4's link is seeded at floor(3000.9) ms
    alone = as_map(multimodal._catchment_directed_field(FAR, [(ids[3], 3.0009)], mode, cutoff, 20.0))
    assert alone[GRID.points[STOP_VERTICES["S4"]]] == 3.0


def test_directed_field_checks(multimodal, tmp_path):
    stops = len(multimodal.stops)
    with pytest.raises(ValueError, match=f"^stop index {stops} is outside the network's stop range$"):
        multimodal._catchment_directed_field(FAR, [(0, 1.0), (stops, 1.0), (stops + 1, 1.0)], "walk", 10.0, 10.0)
    # the mode's errors come first
    with pytest.raises(ValueError, match="^the car is a street-only mode"):
        multimodal._catchment_directed_field(FAR, [(stops, 1.0)], "car", 10.0, 10.0)
    with pytest.raises(ValueError, match="^unknown street mode 'boat'; expected one of 'walk', 'bicycle'"):
        multimodal._catchment_directed_field(FAR, [(stops, 1.0)], "boat", 10.0, 10.0)
    # the origin snaps only to edges the profile may use: edge 0 closed to
    # bicycles leaves a point on it without a bicycle snap within 5 m
    forward = [ALL_MODES & ~BICYCLE if e == 0 else ALL_MODES for e in range(len(GRID.edges))]
    closed = load_network(tmp_path, feed())
    closed.set_multimodal_streets(["walk", "bicycle"], **GRID.arguments(access_forward=forward,
                                                                        access_reverse=forward))
    a, b = GRID.edges[0]
    on_edge = midpoint(GRID.points[a], GRID.points[b])
    assert len(closed._catchment_directed_field(on_edge, [], "walk", 60.0, 5.0)[0]) > 0
    assert len(closed._catchment_directed_field(on_edge, [], "bicycle", 60.0, 5.0)[0]) == 0
    assert len(closed._catchment_directed_field(on_edge, [], "bicycle", 60.0, 50.0)[0]) > 0


def arrive_by_reference(seeds, cutoff):
    """Per vertex the best label over the seeds (vertex, key, rides, slack):
    smallest key + metres / speed, then fewer rides, then the larger slack;
    its duration max(key - slack, 0)."""
    best = {}
    for vertex, key, rides, slack in seeds:
        if key * SPEED > cutoff * SPEED:
            continue
        for v, m in metres_from([(vertex, 0.0)]).items():
            k = key + m / SPEED
            if k > cutoff:
                continue
            label = (k, rides, -slack)
            if v not in best or label < best[v]:
                best[v] = label
    return {GRID.points[v]: max(k + s, 0.0) for v, (k, _, s) in best.items()}


@pytest.mark.parametrize("cutoff", [40.0, 150.0, 900.0])
def test_arrive_by_field_against_a_brute_force_over_seeds(walking, cutoff):
    ids = {s: index(walking, s) for s in STOP_VERTICES}
    stop_seeds = [
        (ids["S2"], 120.0, 2, 30.0),
        (ids["S2"], 120.0, 1, 10.0),   # same key: fewer rides win though the slack is smaller
        (ids["S3"], 60.0, 3, 90.0),    # slack above the key: duration 0 there
        (ids["S4"], 15.0, 1, 5.0),
        (ids["S4"], 15.0, 1, 7.5),     # same key and rides: the larger slack
    ]
    for destination in (GRID.points[0], FAR):
        got = as_map(walking._arrive_by_catchment_walk_field(destination, stop_seeds, SPEED, cutoff, 10.0))
        seeds = [(STOP_VERTICES[s], key, rides, slack)
                 for stop, key, rides, slack in stop_seeds for s in STOP_VERTICES if ids[s] == stop]
        if destination != FAR:
            seeds.append((0, 0.0, 0, 0.0))
        want = arrive_by_reference(seeds, cutoff)
        assert got.keys() == want.keys()
        for point, duration in want.items():
            assert got[point] == pytest.approx(duration, rel=1e-9, abs=1e-9)
    # S3's own vertex: key 60 - slack 90 gives 0
    alone = as_map(walking._arrive_by_catchment_walk_field(FAR, [(ids["S3"], 60.0, 3, 90.0)], SPEED, 100.0, 10.0))
    assert alone[GRID.points[STOP_VERTICES["S3"]]] == 0.0
    # seeds with a bad key or slack are dropped; results do not depend on workers
    bad = [(ids["S3"], -1.0, 1, 0.0), (ids["S3"], 10.0, 1, math.nan), (ids["S3"], 200.0, 1, 0.0)]
    assert len(walking._arrive_by_catchment_walk_field(FAR, bad, SPEED, 100.0, 10.0)[0]) == 0
    runs = [walking._arrive_by_catchment_walk_field(GRID.points[0], stop_seeds, SPEED, cutoff, 10.0, workers=w)
            for w in (None, 1, 4)]
    for run in runs[1:]:
        assert all(np.array_equal(x, y) for x, y in zip(runs[0], run))

