"""Arrive-by travel-time matrices and percentiles between coordinate points:
TransportNetwork._arrive_by_time_matrix_from_points checked cell by cell
against the latest departure the forward point matrix finds (leaving then
arrives by the deadline, one second later does not), and
_arrive_by_time_percentiles_from_points against the matrix at every mark."""
import ast
import pathlib

import numpy as np
import pytest

from gtfs_fixtures import load_network
from test_module import run_isolated
from street_fixtures import GRID, manhattan, vertex_link, walking_arguments  # noqa: F401 (fixture)

UNREACHED = 4294967295
DATE = "2024-03-04"
FAR = (GRID.points[0][0] + 0.02, GRID.points[0][1])  # about 2.2 km north of the grid

# Stops on the grid's vertices (G has no coordinate); local and express lines
# along the diagonal, two cross lines meeting it at B and C.
STOPS = {"A": 0, "B": 5, "C": 10, "D": 15, "E": 3, "F": 12}
LINES = {
    # route: (stops, minutes per hop, first departure, headway, trips)
    "L": ("ABCD", 2, "07:30", 10, 8),
    "X": ("AD", 4, "07:44", 20, 3),
    "K": ("ECF", 3, "07:33", 12, 6),
    "M": ("FBEG", 3, "07:38", 15, 5),
}


def minutes(hhmm):
    h, m = hhmm.split(":")
    return int(h) * 60 + int(m)


def clock(seconds):
    return f"{seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def lines_feed():
    stops = "".join(f"{s},{GRID.points[v][0]!r},{GRID.points[v][1]!r}\n" for s, v in STOPS.items())
    trips, times = [], []
    for route, (path, hop, first, headway, count) in LINES.items():
        for k in range(count):
            trip = f"{route}{k}"
            trips.append(f"{route},WK,{trip}\n")
            start = minutes(first) + k * headway
            for seq, stop in enumerate(path):
                t = clock((start + seq * hop) * 60)
                times.append(f"{trip},{t},{t},{stop},{seq + 1}\n")
    return {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA,A,http://a,UTC\n",
        "stops.txt": "stop_id,stop_lat,stop_lon\n" + stops + "G,,\n",
        "routes.txt": "route_id,agency_id,route_type\n" + "".join(f"{r},A,3\n" for r in LINES),
        "trips.txt": "route_id,service_id,trip_id\n" + "".join(trips),
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n" + "".join(times),
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WK,1,1,1,1,1,1,1,20240101,20241231\n",
    }


@pytest.fixture(scope="module")
def lines(tmp_path_factory):
    net = load_network(tmp_path_factory.mktemp("lines"), lines_feed())
    net.set_street_network(**walking_arguments(links=[vertex_link(s, v) for s, v in STOPS.items()]))
    return net


def midpoint(a, b):
    return ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)


POINTS = [GRID.points[v] for v in range(16)] + [midpoint(GRID.points[1], GRID.points[2]), FAR]
SLOW = {"walking_speed_kmph": 1.0}  # about 15 minutes corner to corner: the lines matter


def forward_arrivals(net, origin, destinations, departures, date, **kwargs):
    """Per departure (a list, one per destination) the forward arrival at
    each destination, None where unreached."""
    distinct = sorted(set(departures))
    rows = net.travel_time_matrix_from_points([origin], destinations, date, [clock(t) for t in distinct],
                                              **kwargs)["matrix"]
    at = {t: k for k, t in enumerate(distinct)}
    out = []
    for j, t in enumerate(departures):
        cell = int(rows[at[t], j])
        out.append(None if cell == UNREACHED else t + cell)
    return out


def arrive_by_reference(net, origins, destinations, deadline, horizon, date=DATE, max_transfers=7, **kwargs):
    """Per cell, from the forward point matrix alone: the latest departure L
    in [deadline - horizon, deadline] that arrives by the deadline (binary
    search; forward arrivals never decrease with the departure), checked to
    arrive by it and to miss it one second later; then the duration of the
    journey leaving at L with the fewest rides: the direct walk when it leaves
    exactly at L, else the earliest arrival under the smallest transfer limit
    that still arrives by the deadline."""
    walk = {k: v for k, v in kwargs.items() if k in ("walking_speed_kmph", "max_walking_time")}
    walks = net._walk_matrix(origins, destinations, **walk)
    out = np.full((len(origins), len(destinations)), UNREACHED, dtype=np.uint64)
    for i, origin in enumerate(origins):
        def arrives(departures, limit=max_transfers):
            got = forward_arrivals(net, origin, destinations, departures, date, max_transfers=limit, **kwargs)
            return [a is not None and a <= deadline for a in got], got

        lo = [deadline - horizon - 1] * len(destinations)  # below the horizon: "arrives"
        hi = [deadline + 1] * len(destinations)  # after the deadline: misses
        while any(h - l > 1 for l, h in zip(lo, hi)):
            mid = [(l + h) // 2 if h - l > 1 else l + 1 for l, h in zip(lo, hi)]
            ok, _ = arrives([max(m, 0) for m in mid])
            for j, (l, h) in enumerate(zip(lo, hi)):
                if h - l > 1:
                    if ok[j]:
                        lo[j] = mid[j]
                    else:
                        hi[j] = mid[j]
        found = [j for j in range(len(destinations)) if lo[j] >= deadline - horizon]
        if not found:
            continue
        latest = [lo[j] if j in found else deadline for j in range(len(destinations))]
        ok_now, _ = arrives(latest)
        ok_later, _ = arrives([t + 1 for t in latest])
        by_limit = [arrives(latest, limit)[1] for limit in range(max_transfers + 1)]
        for j in found:
            assert ok_now[j] and not ok_later[j], (i, j)
            w = walks[i][j]
            if w is not None and deadline - w[0] == latest[j]:
                out[i, j] = w[0]
                continue
            for arrivals in by_limit:
                if arrivals[j] is not None and arrivals[j] <= deadline:
                    out[i, j] = arrivals[j] - latest[j]
                    break
    return out


@pytest.mark.parametrize("deadline, max_transfers, kwargs", [
    ("08:05:00", 2, SLOW),
    ("08:21:30", 2, SLOW),
    ("08:21:30", 0, SLOW),
    ("07:58:10", 1, dict(SLOW, exclude_routes=["X"])),
    ("08:13:20", 2, dict(SLOW, exclude_stops=["C"], exclude_trips=["L3"])),
    ("08:30:00", 2, {}),
])
def test_latest_departure_arrives_by_the_deadline_and_a_second_later_does_not(lines, deadline, max_transfers,
                                                                                kwargs):
    got = lines._arrive_by_time_matrix_from_points(POINTS, POINTS, DATE, deadline, max_transfers, **kwargs)
    assert list(got) == ["matrix", "unsnapped_from", "unsnapped_to"]
    m = got["matrix"]
    assert m.dtype == np.uint32 and m.shape == (len(POINTS), len(POINTS)) and m.flags.c_contiguous
    t = minutes(deadline[:5]) * 60 + int(deadline[6:])
    want = arrive_by_reference(lines, POINTS, POINTS, t, 1500, max_transfers=max_transfers, **kwargs)
    np.testing.assert_array_equal(m, want)
    far = len(POINTS) - 1
    assert got["unsnapped_from"].tolist() == [far] and got["unsnapped_to"].tolist() == [far]
    assert (m[far] == UNREACHED).all() and (m[:, far] == UNREACHED).all()
    assert (np.diag(m)[:far] == 0).all()  # the direct walk of 0 seconds leaves at the deadline
    if kwargs:  # at the slow pace some cells ride, faster than on foot
        walks = lines._walk_matrix(POINTS[:far], POINTS[:far], walking_speed_kmph=1.0)
        assert any(m[i, j] < walks[i][j][0] for i in range(far) for j in range(far))


def nearest_rank(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * (len(values) - 1) + 0.5))]


@pytest.mark.parametrize("arrival, window, kwargs", [
    (8 * 3600 + 2 * 60 + 30, 900, SLOW),
    (7 * 3600 + 59 * 60, 61, dict(SLOW, max_transfers=1, exclude_stops=["C"])),
    (30, 180, {}),  # direct walks longer than the first marks' own clock values
])
def test_percentiles_agree_with_the_matrix_at_every_mark(lines, arrival, window, kwargs):
    percentiles = [0.0, 50.0, 100.0, 25.0, 90.0, 50.0]
    got = lines._arrive_by_time_percentiles_from_points(POINTS, POINTS, DATE, clock(arrival), window, percentiles,
                                                        **kwargs)
    assert list(got) == ["matrix", "unsnapped_from", "unsnapped_to"]
    m = got["matrix"]
    assert m.dtype == np.uint32 and m.shape == (len(POINTS), len(POINTS), len(percentiles))
    marks = range(arrival, arrival + window, 60)
    per_mark = np.stack([lines._arrive_by_time_matrix_from_points(POINTS, POINTS, DATE, clock(t), **kwargs)["matrix"]
                         for t in marks]).astype(np.uint64)
    want = np.array([[[nearest_rank(per_mark[:, i, j], p) for p in percentiles] for j in range(len(POINTS))]
                     for i in range(len(POINTS))])
    np.testing.assert_array_equal(m, want)
    assert len(np.unique(m[:, :, 0])) > 2 and (m[:, :, 1] == m[:, :, 5]).all()
    assert got["unsnapped_from"].tolist() == got["unsnapped_to"].tolist() == [len(POINTS) - 1]


def test_direct_walks_before_any_service(lines):
    """Before the first trip only the direct walk, placed to arrive exactly at
    the deadline, counts: not when it would have to start before midnight,
    and not from a point that does not snap; a point that snaps but reaches
    no stop is not unsnapped."""
    points = [GRID.points[0], GRID.points[1], GRID.points[5], GRID.points[15], FAR]
    walks = lines._walk_matrix(points, points)
    for deadline in (0, 50, 100, 400):
        got = lines._arrive_by_time_matrix_from_points(points, points, DATE, clock(deadline), max_walking_time=100.0)
        want = [[w[0] if w is not None and w[0] <= deadline and w[0] <= 100 else UNREACHED for w in row]
                for row in walks]
        assert got["matrix"].tolist() == want, deadline
        assert got["unsnapped_from"].tolist() == got["unsnapped_to"].tolist() == [4]
    assert got["matrix"][0, 1] < 100 < walks[0][3][0]
    linked = lines._link_walking_stops(points[1:2], 3.6, 1.0)
    assert linked == [[]]  # snapped, no stop within a second


def test_shapes_repeats_and_workers(lines):
    a, b = GRID.points[0], GRID.points[15]
    call = lines._arrive_by_time_matrix_from_points
    pct = lines._arrive_by_time_percentiles_from_points
    assert call([], [a], DATE, "08:10:00")["matrix"].shape == (0, 1)
    empty = call([a, b], [], DATE, "08:10:00")
    assert empty["matrix"].shape == (2, 0) and empty["unsnapped_to"].tolist() == []
    assert pct([a], [], DATE, "08:10:00", 120, [50.0])["matrix"].shape == (1, 0, 1)
    assert pct([], [b, b], DATE, "08:10:00", 120, [50.0, 10.0])["matrix"].shape == (0, 2, 2)
    m = call([a, b, a], [b, a, b], DATE, "08:10:00", **SLOW)["matrix"]
    np.testing.assert_array_equal(m[0], m[2])
    np.testing.assert_array_equal(m[:, 0], m[:, 2])
    one = call(POINTS, POINTS, DATE, "08:12:00", workers=1, **SLOW)
    many = call(POINTS, POINTS, DATE, "08:12:00", workers=3, **SLOW)
    for key in one:
        np.testing.assert_array_equal(one[key], many[key])
    one = pct(POINTS, POINTS, DATE, "08:00:00", 600, [10.0, 90.0], workers=1, **SLOW)["matrix"]
    many = pct(POINTS, POINTS, DATE, "08:00:00", 600, [10.0, 90.0], workers=4, **SLOW)["matrix"]
    np.testing.assert_array_equal(one, many)


def test_progress_counts_destinations(tmp_path):
    """Records come from a fresh interpreter: the log bridge is process-wide."""
    tests = pathlib.Path(__file__).parent
    out = run_isolated(f"""
        import sys
        sys.path.insert(0, {str(tests)!r})
        import _pelmor
        from gtfs_fixtures import load_network
        from test_arrive_by_points import DATE, POINTS, STOPS, lines_feed
        from test_network_streets import vertex_link, walking_arguments
        net = load_network({str(tmp_path)!r}, lines_feed())
        net.set_street_network(**walking_arguments(links=[vertex_link(s, v) for s, v in STOPS.items()]))
        records = []
        _pelmor.install_log_dispatch(records.append)
        _pelmor.set_log_level(10)
        net._arrive_by_time_matrix_from_points(POINTS, (POINTS * 3)[:39], DATE, '08:10:00', workers=2)
        records.append('split')
        net._arrive_by_time_percentiles_from_points(POINTS[:2], (POINTS * 3)[:40], DATE, '08:10:00', 120, [50.0])
        print(repr(records))
    """)
    records = ast.literal_eval(out.strip().splitlines()[-1])
    split = records.index("split")
    assert records[:split] == [("pelmor.matrix", 10, "arrive_by_time_matrix_from_points on 2 workers", None, None,
                                None)]
    rest = records[split + 1:]
    assert rest[0][:2] == ("pelmor.matrix", 10)
    assert rest[0][2].startswith("arrive_by_time_percentiles_from_points on ")
    label = "travel_time_matrix (arrive-by fold)"
    assert [r[5] for r in rest[1:]] == [(label, k, 40) for k in range(2, 41, 2)]


MATRIX_ARGS = dict(origins=[GRID.points[0]], destinations=[GRID.points[1]], date=DATE, deadline="08:00:00")
PERCENTILE_ARGS = dict(origins=[GRID.points[0]], destinations=[GRID.points[1]], date=DATE, arrival="08:00:00",
                       window=600, percentiles=[50.0])


@pytest.mark.parametrize("method, base, kwargs, message", [
    ("matrix", MATRIX_ARGS, {"exclude_stops": ["nope"], "walking_speed_kmph": 0.0}, "KeyError"),
    ("matrix", MATRIX_ARGS, {"walking_speed_kmph": 0.0, "origins": [(float("nan"), 0.0)]},
     "walking_speed_kmph must be a positive, finite number"),
    ("matrix", MATRIX_ARGS, {"max_walking_time": -1.0}, "max_walking_time must be a non-negative, finite number"),
    ("matrix", MATRIX_ARGS, {"destinations": [(0.0, 0.0), (0.0, float("inf"))], "deadline": "x"},
     "point 1 has non-finite coordinates"),
    ("matrix", MATRIX_ARGS, {"deadline": "8:00", "date": "x"}, "invalid time '8:00': expected HH:MM:SS"),
    ("matrix", MATRIX_ARGS, {"date": "2024-13-01"}, "invalid date '2024-13-01'"),
    ("percentiles", PERCENTILE_ARGS, {"window": 0, "exclude_stops": ["nope"]}, "window must be at least 1 second"),
    ("percentiles", PERCENTILE_ARGS, {"percentiles": [float("nan")]},
     r"percentiles must be finite and within \[0, 100\]"),
    ("percentiles", PERCENTILE_ARGS, {"percentiles": [], "walking_speed_kmph": 0.0}, "percentiles must not be empty"),
    ("percentiles", PERCENTILE_ARGS, {"exclude_stops": ["nope"], "walking_speed_kmph": 0.0}, "KeyError"),
    ("percentiles", PERCENTILE_ARGS, {"max_snap_distance": float("inf"), "arrival": "x"},
     "max_snap_distance must be a non-negative, finite number"),
    ("percentiles", PERCENTILE_ARGS, {"origins": [(float("nan"), 0.0)], "arrival": "x"},
     "point 0 has non-finite coordinates"),
    ("percentiles", PERCENTILE_ARGS, {"arrival": "x", "date": "x"}, "invalid time 'x': expected HH:MM:SS"),
    ("percentiles", PERCENTILE_ARGS, {"arrival": "1193046:28:00", "window": 16, "date": "x"},
     "the arrival window overflows the router clock; narrow it"),
    ("percentiles", PERCENTILE_ARGS, {"date": "2024-02-30"}, "invalid date '2024-02-30'"),
])
def test_refusals_in_check_order(lines, method, base, kwargs, message):
    call = getattr(lines, f"_arrive_by_time_{method}_from_points")
    args = dict(base, **kwargs)
    if message == "KeyError":
        with pytest.raises(KeyError):
            call(**args)
        return
    with pytest.raises(ValueError, match="^" + message):
        call(**args)


@pytest.mark.parametrize("method, args", [("matrix", MATRIX_ARGS), ("percentiles", PERCENTILE_ARGS)])
def test_needs_a_street_network_and_names_its_parameters(tmp_path, method, args):
    net = load_network(tmp_path, lines_feed())
    call = getattr(net, f"_arrive_by_time_{method}_from_points")
    with pytest.raises(ValueError, match="^no street network installed; build the network with an OSM extract$"):
        call(**dict(args, origins=[], destinations=[], walking_speed_kmph=0.0))
    with pytest.raises(KeyError):  # the exclusions come first
        call(**dict(args, exclude_stops=["nope"]))
    middle = "deadline" if method == "matrix" else "arrival, window, percentiles"
    assert call.__text_signature__ == (
        f"($self, origins, destinations, date, {middle}, max_transfers=7, exclude_routes=..., exclude_trips=..., "
        "exclude_stops=..., walking_speed_kmph=3.6, max_walking_time=7200.0, max_snap_distance=1600.0, workers=None)")
    assert call.__doc__.rstrip().endswith("Internal." if method == "percentiles" else "stabilises.")


# ---- Manhattan midtown with the subway -----------------------------------------------

MANHATTAN_DATE = "2026-06-02"


def test_manhattan_latest_departures_agree_with_the_forward_matrix(manhattan):  # noqa: F811
    """A small sample of points beside subway stations across the extract,
    every pair within a direct walk (so the forward matrix's walks through a
    stop never beat it)."""
    net, links, _ = manhattan
    where = {s: (lat, lon) for s, lat, lon in net.stops}
    stations = sorted({where[s] for s, *_ in links})
    sample = [(lat + 0.0007, lon - 0.0004) for lat, lon in stations[:: max(1, len(stations) // 8)]][:8]
    kwargs = dict(max_walking_time=7200.0)
    got = net._arrive_by_time_matrix_from_points(sample, sample, MANHATTAN_DATE, "08:30:00", 3, **kwargs)
    snapped = [i for i in range(len(sample)) if i not in got["unsnapped_from"].tolist()]
    walks = net._walk_matrix(sample, sample, **kwargs)
    assert len(snapped) > 5 and all(walks[i][j] is not None for i in snapped for j in snapped)
    want = arrive_by_reference(net, sample, sample, 8 * 3600 + 30 * 60, 7200, date=MANHATTAN_DATE, max_transfers=3,
                               **kwargs)
    np.testing.assert_array_equal(got["matrix"], want)
    assert sum(got["matrix"][i, j] < walks[i][j][0] for i in snapped for j in snapped) > 5  # the subway counts


@pytest.mark.parametrize("seed", range(6))
def test_random_grids_agree_with_forward_bisection(tmp_path, seed):
    """Random small timetables, footpaths and walking limits, each point
    walking to several stops: every cell is the forward reference's, the
    arrive-by journeys leave when the cell says, and between stops the
    latest departure arrives by the deadline while a second later misses."""
    from test_point_matrices import random_grid_network

    rng = np.random.default_rng(100 + seed)
    net, points = random_grid_network(tmp_path, rng)
    chosen = [points[int(k)] for k in rng.choice(25, size=6, replace=False)]
    deadline = 8 * 3600 + int(rng.integers(0, 900))
    walk = dict(max_walking_time=float(rng.choice([40.0, 70.0, 150.0])))
    m = net._arrive_by_time_matrix_from_points(chosen, chosen, DATE, clock(deadline), **walk)["matrix"]
    np.testing.assert_array_equal(m, arrive_by_reference(net, chosen, chosen, deadline, 2400, **walk))
    for i, a in enumerate(chosen):
        for j, b in enumerate(chosen):
            journeys = net.route_between_coordinates(a, b, DATE, clock(deadline), arrive_by=True, **walk)
            best = min(journeys, key=lambda k: (-k["departure_s"], k["rides"]), default=None)
            assert m[i, j] == (UNREACHED if best is None else best["arrival_s"] - best["departure_s"]), (i, j)

    stops = [f"S{k + 1}" for k in range(6)]
    r = net._arrive_by_time_matrix_with_access([[(o, 0)] for o in stops], [[(d, 0)] for d in stops], DATE,
                                               clock(deadline))
    column = {s: k for k, s in enumerate(s[0] for s in net.stops)}
    for i, o in enumerate(stops):
        for j, d in enumerate(stops):
            latest = int(r["departure"][i, j])
            if latest == UNREACHED or o == d:
                continue
            fwd = net.travel_time_matrix([o], DATE, [clock(latest), clock(latest + 1)], router="raptor")
            at, after = int(fwd[0, column[d]]), int(fwd[1, column[d]])
            assert at != UNREACHED and latest + at <= deadline, (o, d, latest)
            assert after == UNREACHED or latest + 1 + after > deadline, (o, d, latest)
