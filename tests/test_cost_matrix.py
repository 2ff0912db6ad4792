"""TransportNetwork.travel_cost_matrix: the costs of a hand-costed two-ride
journey (metres, emissions, fares, pieces, ridden shapes), travel times
against travel_time_matrix on the hand feed and on real feeds, worker-count
independence, the door-to-door arm over whole-day ULTRA shortcuts, and the
argument refusals."""
import math
import random
import struct
import warnings

import numpy as np
import pytest

import _pelmor
from feed_distances import crow_fly_distances
from feed_footpaths import station_footpaths
from gtfs_fixtures import hm, load_network
from street_fixtures import Grid, parse_wkb, stations_feed, vertex_link

UNREACHED = 4294967295
NAN = float("nan")
DATE = "2024-01-10"  # a Wednesday: the weekday service runs

# A 08:00 -> B 08:10 on R1 (trip T1, 1000 m); footpath B -> C 120 s, 150 m;
# C 08:20 -> D 08:30 -> E 08:40 on R2 (trip T2, 2000 m then 3000 m more);
# A 08:50 -> E 09:00 on R1 (trip T3, 4000 m), for later departures.
FEED = {
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA,A,http://a.example,UTC\n",
    "stops.txt": "stop_id,stop_lat,stop_lon\nA,10.0,20.0\nB,10.0,20.01\nC,10.0,20.02\nD,10.0,20.03\nE,10.0,20.04\n",
    "routes.txt": "route_id,agency_id,route_type\nR1,A,3\nR2,A,0\n",
    "trips.txt": "route_id,service_id,trip_id\nR1,WK,T1\nR2,WK,T2\nR1,WK,T3\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
    "T1,08:00:00,08:00:00,A,1\nT1,08:10:00,08:10:00,B,2\n"
    "T2,08:20:00,08:20:00,C,1\nT2,08:30:00,08:30:00,D,2\nT2,08:40:00,08:40:00,E,3\n"
    "T3,08:50:00,08:50:00,A,1\nT3,09:00:00,09:00:00,E,2\n",
    "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
    "WK,1,1,1,1,1,0,0,20240101,20240131\n",
}
DISTANCES = [("T1", [0.0, 1000.0], "shape_dist"), ("T2", [0.0, 2000.0, 5000.0], "shape_dist"),
             ("T3", [0.0, 4000.0], "shape_dist")]
POLYLINES = [([20.0, 20.005, 20.01], [10.0, 10.001, 10.0], [0.0, 1.0, 2.0]),
             ([20.02, 20.03, 20.035, 20.04], [10.0, 10.0, 10.002, 10.0], [0.0, 1.0, 1.5, 2.0]),
             ([20.0, 20.04], [10.0, 10.0], [0.0, 1.0])]
POSITIONS = [("T1", 0, [0.0, 2.0]), ("T2", 1, [0.0, 1.0, 2.0]), ("T3", 2, [0.0, 1.0])]
FACTORS = [("T1", 100.0), ("T2", 50.0), ("T3", 10.0)]
RULE = {"route_type": [0, 1], "route_fare": [2.0, 3.0], "unlimited_transfers": [False, False],
        "allow_same_route": [False, False], "pair_fare": [NAN, 4.0, NAN, NAN], "max_discounted_transfers": 1,
        "transfer_allowance": 3600.0, "fare_cap": NAN}
ZONE = {"stop_zone": [0, 0, 1, 1, 2], "products": [(2.5, 0b011, 3600.0, 2), (6.0, 0b111, 7200.0, 3)]}


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    n = load_network(tmp_path_factory.mktemp("costs"), FEED, footpaths=[("B", "C", 120, 150.0)])
    n.set_trip_distances(DISTANCES)
    n.set_leg_geometries(POLYLINES, POSITIONS)
    return n


def index(net):
    return {s[0]: i for i, s in enumerate(net.stops)}


def by_target(net, result, row_from=0):
    """{stop id: {column: value}} of the rows of request `row_from` (piece columns left out)."""
    names = [s[0] for s in net.stops]
    out = {}
    for r in np.flatnonzero(result["from"] == row_from):
        out[names[result["to"][r]]] = {k: v[r] for k, v in result.items() if not k.startswith("piece_")}
    return out


def parse_multi(data):
    """The LineStrings of a little-endian WKB MultiLineString, each as parse_wkb gives it."""
    order, kind, n = struct.unpack_from("<BII", data)
    assert (order, kind) == (1, 5)
    lines, at = [], 9
    for _ in range(n):
        (count,) = struct.unpack_from("<I", data, at + 5)
        size = 9 + 16 * count
        lines.append(parse_wkb(data[at:at + size]))
        at += size
    assert at == len(data)
    return lines


# ---- one hand-costed journey ----


def test_rows_of_the_hand_feed(net):
    got = by_target(net, net.travel_cost_matrix(["A"], DATE, "07:58:00", FACTORS))
    # stop: (travel time, rides, transit metres, walk metres, grams)
    expected = {
        "A": (0, 0, 0.0, 0.0, 0.0),
        "B": (720, 1, 1000.0, 0.0, 100.0),
        "C": (840, 1, 1000.0, 150.0, 100.0),
        "D": (1920, 2, 3000.0, 150.0, 100.0 + 100.0),
        "E": (2520, 2, 6000.0, 150.0, 100.0 + 250.0),
    }
    assert set(got) == set(expected)
    for stop, (tt, rides, transit, walk, grams) in expected.items():
        row = got[stop]
        assert (row["travel_time_s"], row["rides"]) == (tt, rides), stop
        assert (row["transit_distance"], row["walk_distance"]) == (transit, walk), stop
        assert row["emissions"] == pytest.approx(grams), stop
        assert math.isnan(row["fare"]), stop


def test_column_set_and_dtypes(net):
    base = net.travel_cost_matrix(["A"], DATE, "07:58:00", FACTORS)
    assert list(base) == ["from", "to", "travel_time_s", "rides", "transit_distance", "walk_distance", "emissions",
                          "fare"]
    assert [base[k].dtype for k in base] == [np.uint32] * 4 + [np.float64] * 4
    full = net.travel_cost_matrix(["A"], DATE, "07:58:00", FACTORS, geometries=True, pieces=True)
    assert list(full)[8:] == ["geometry", "access_stop", "piece_offsets", "piece_kind", "piece_stop", "piece_other",
                              "piece_seconds"]
    assert [full[k].dtype for k in list(full)[9:]] == [np.uint32, np.uint64, np.uint8, np.uint32, np.uint32,
                                                      np.uint32]
    # No origin at all: every column empty, one offset.
    empty = net.travel_cost_matrix([], DATE, "07:58:00", FACTORS, geometries=True, pieces=True)
    assert all(len(empty[k]) == 0 for k in empty if k != "piece_offsets")
    assert empty["piece_offsets"].tolist() == [0] and empty["geometry"] == []


def test_pieces_of_the_two_ride_journey(net):
    i = index(net)
    got = net.travel_cost_matrix(["A"], DATE, "07:58:00", FACTORS, to_stops=["E", "A", "C"], pieces=True)
    assert got["to"].tolist() == [i["E"], i["A"], i["C"]]
    assert got["access_stop"].tolist() == [i["A"]] * 3
    offsets = got["piece_offsets"].tolist()
    pieces = list(zip(got["piece_kind"].tolist(), got["piece_stop"].tolist(), got["piece_other"].tolist(),
                      got["piece_seconds"].tolist()))
    # E: the footpath, the wait for T2 at C (08:20 - 08:12), the wait for T1 at A (08:00 - 07:58).
    assert pieces[offsets[0]:offsets[1]] == [(2, i["B"], i["C"], 120), (3, i["C"], 0, 480), (3, i["A"], 0, 120)]
    assert offsets[1] == offsets[2]  # the origin itself has no pieces
    assert pieces[offsets[2]:offsets[3]] == [(2, i["B"], i["C"], 120), (3, i["A"], 0, 120)]
    assert offsets[3] == len(pieces)


@pytest.mark.parametrize("factor", [NAN, math.inf])
def test_a_trip_without_a_finite_factor_makes_emissions_nan_and_keeps_the_row(net, factor):
    got = by_target(net, net.travel_cost_matrix(["A"], DATE, "07:58:00", [("T1", 100.0), ("T2", factor)]))
    assert set(got) == set("ABCDE")
    assert [got[s]["emissions"] for s in "ABC"] == [0.0, 100.0, 100.0]
    assert math.isnan(got["D"]["emissions"]) and math.isnan(got["E"]["emissions"])
    assert got["E"]["transit_distance"] == 6000.0
    # A trip no factor names counts as without a factor too.
    assert math.isnan(by_target(net, net.travel_cost_matrix(["A"], DATE, "07:58:00", [("T1", 1.0)]))["E"]["emissions"])


# Negative fares are fare tables' own values, taken as given: a negative base
# fare or pair price lowers the total, a negative cap caps every journey, and a
# negative zone price makes buying a ticket per leg the cheapest cover.
FARES = [
    pytest.param(RULE, None, id="rule"),
    pytest.param(ZONE, {"B": 2.5, "C": 2.5, "D": 2.5, "E": 6.0}, id="zone"),
    pytest.param(dict(RULE, route_type=[0, 4294967295]), None, id="untyped"),
    pytest.param(dict(RULE, route_fare=[-2.0, 3.0], pair_fare=[NAN, -4.0, NAN, NAN]), None, id="negative rule fares"),
    pytest.param(dict(RULE, fare_cap=-1.0), None, id="negative cap"),
    pytest.param(dict(ZONE, products=[(-2.5, 0b011, 3600.0, 2), (6.0, 0b111, 7200.0, 3)]),
                 {"B": -2.5, "C": -2.5, "D": -5.0, "E": 3.5}, id="negative zone price"),
]


@pytest.mark.parametrize("fares, zone_fares", FARES)
def test_fares_equal_the_probe_on_the_same_boardings(net, fares, zone_fares):
    route = {r[0]: k for k, r in enumerate(net.routes)}
    got = by_target(net, net.travel_cost_matrix(["A"], DATE, "07:58:00", FACTORS, fares=fares))
    boardings = {"B": [("R1", hm(8, 0))], "C": [("R1", hm(8, 0))],
                 "D": [("R1", hm(8, 0)), ("R2", hm(8, 20))], "E": [("R1", hm(8, 0)), ("R2", hm(8, 20))]}
    assert got["A"]["fare"] == 0.0  # no ride, no fare
    if zone_fares is None:
        for stop, legs in boardings.items():
            expected = net._fare_probe(fares, [(route[r], t) for r, t in legs])
            assert got[stop]["fare"] == expected or (math.isnan(expected) and math.isnan(got[stop]["fare"])), stop
    else:
        # Zone fares read the boarding and alighting stops: A and B lie in
        # zone 0, C and D in zone 1, E in zone 2.
        assert {stop: got[stop]["fare"] for stop in zone_fares} == zone_fares


def test_geometries_are_the_ridden_leg_shapes(net):
    got = net.travel_cost_matrix(["A"], DATE, "07:58:00", FACTORS, geometries=True)
    names = [s[0] for s in net.stops]
    shapes = {names[t]: parse_multi(g) for t, g in zip(got["to"], got["geometry"])}
    first = list(zip(POLYLINES[0][0], POLYLINES[0][1]))
    second = list(zip(POLYLINES[1][0], POLYLINES[1][1]))
    assert shapes["A"] == []  # no ride: a MultiLineString without parts
    assert shapes["B"] == shapes["C"] == [first]
    assert shapes["D"] == [first, second[:2]]
    assert shapes["E"] == [first, second]


# ---- travel times against the travel-time matrix ----


def assert_times_match_the_matrix(net, origins, date, departures, **kwargs):
    """Every reached cell of travel_time_matrix has exactly one row with its
    time, and no row answers an unreached cell."""
    matrix = net.travel_time_matrix(origins, date, departures, **kwargs)
    got = net.travel_cost_matrix(origins, date, departures, [], **kwargs)
    cells = np.full(matrix.shape, UNREACHED, dtype=np.uint32)
    seen = np.zeros(matrix.shape, dtype=np.int64)
    cells[got["from"], got["to"]] = got["travel_time_s"]
    np.add.at(seen, (got["from"], got["to"]), 1)
    assert seen.max(initial=0) <= 1
    np.testing.assert_array_equal(cells, matrix)
    return got


def test_times_equal_the_matrix_on_the_hand_feed_in_slot_form(net):
    origins = ["A", "B", "C"]
    departures = ["07:58:00", "08:15:00"]
    got = assert_times_match_the_matrix(net, origins, DATE, departures)
    # Request k = slot * 3 + origin position: C at the second departure is 5.
    assert 5 in got["from"].tolist() and got["from"].max() == 5
    assert got["from"].tolist() == sorted(got["from"].tolist())


@pytest.fixture(scope="module", params=[("mta-subway.zip", "2026-06-02"), ("fortaleza.zip", "2019-07-01")],
                ids=["mta-subway", "fortaleza"])
def real(request, real_feed):
    name, date = request.param
    feed = real_feed(name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        n = _pelmor.TransportNetwork.from_gtfs([str(feed)])
    n.set_transfers(station_footpaths(feed))
    n.set_trip_distances(crow_fly_distances(feed, n))
    return n, date


def assert_same_rows(a, b):
    assert list(a) == list(b)
    for key in a:
        if key == "geometry":
            assert a[key] == b[key]
        else:
            np.testing.assert_array_equal(a[key], b[key], err_msg=key)


def test_trip_based_rows_equal_raptors_on_the_hand_feed(net):
    kwargs = dict(factors=FACTORS, fares=RULE, geometries=True, to_stops=["E", "D", "A", "C", "B", "E"])
    departures = ["07:58:00", "08:15:00", "08:45:00"]
    raptor = net.travel_cost_matrix(["A", "B", "C"], DATE, departures, router="raptor", **kwargs)
    assert len(raptor["from"]) > 10
    assert_same_rows(net.travel_cost_matrix(["A", "B", "C"], DATE, departures, router="tbtr", **kwargs), raptor)


@pytest.mark.parametrize("router", ["raptor", "tbtr"])
def test_times_equal_the_matrix_on_real_feeds(real, router):
    net, date = real
    ids = [s[0] for s in net.stops]
    origins = random.Random(7).sample(ids, 25)
    got = assert_times_match_the_matrix(net, origins, date, ["07:30:00", "17:45:00"], router=router)
    assert len(got["to"]) > 2 * len(origins)
    # One factor for every trip: the grams follow the ridden metres.
    factor = 37.5
    costed = net.travel_cost_matrix(origins, date, "07:30:00", [(t, factor) for t in net.trip_ids], router=router)
    np.testing.assert_allclose(costed["emissions"], costed["transit_distance"] / 1000.0 * factor, rtol=1e-12)
    assert (costed["transit_distance"][costed["rides"] == 0] == 0.0).all()
    assert (costed["transit_distance"][costed["rides"] > 0] > 0.0).all()


def test_trip_based_rows_equal_raptors_on_real_feeds(real):
    net, date = real
    origins = random.Random(11).sample([s[0] for s in net.stops], 40)
    kwargs = dict(factors=[(t, 21.0) for t in net.trip_ids[::3]])
    raptor = net.travel_cost_matrix(origins, date, ["06:40:00", "18:10:00"], router="raptor", **kwargs)
    assert_same_rows(net.travel_cost_matrix(origins, date, ["06:40:00", "18:10:00"], router="tbtr", **kwargs), raptor)


def test_rows_do_not_depend_on_workers(real):
    net, date = real
    origins = [s[0] for s in net.stops][::7]
    kwargs = dict(factors=[(t, 12.0) for t in net.trip_ids[::2]], pieces=True)
    base = net.travel_cost_matrix(origins, date, ["08:00:00", "12:00:00"], workers=1, **kwargs)
    other = net.travel_cost_matrix(origins, date, ["08:00:00", "12:00:00"], workers=8, **kwargs)
    assert list(base) == list(other)
    for key in base:
        np.testing.assert_array_equal(base[key], other[key], err_msg=key)


# ---- the door-to-door arm over whole-day ULTRA shortcuts ----

GRID = Grid(8)
# Stop -> grid vertex; N has no coordinate, U stands 2.2 km off the grid.
VERTICES = {"A": 0, "B": 7, "C": 15, "D": 63, "E": 56}
ULTRA_DATE = "2024-03-04"


def ultra_feed():
    # R1 A 08:00 -> B 08:01; B to C is one block, walked only as a shortcut.
    return stations_feed(GRID, VERTICES, [
        ("R1", "T1", [("A", "08:00:00"), ("B", "08:01:00")]),
        ("R2", "T2", [("C", "08:03:00"), ("D", "08:10:00"), ("N", "08:12:00"), ("U", "08:14:00")])])


@pytest.fixture
def ultra(tmp_path):
    n = load_network(tmp_path, ultra_feed())
    a = GRID.arguments()
    streets = {k: a[k] for k in ("vertex_count", "edges", "coordinate_offsets", "longitudes", "latitudes")}
    streets["stop_links"] = [vertex_link(s, v, GRID) for s, v in VERTICES.items()]
    n.set_street_network(**streets)
    n.set_trip_distances([("T1", [0.0, 700.0], "shape_dist"), ("T2", [0.0, 900.0, 1200.0, 3000.0], "shape_dist")])
    n.compute_ultra_shortcuts()
    return n


def test_door_to_door_rows_walk_the_shortcut(ultra):
    kwargs = dict(max_walking_time=60.0)
    got = by_target(ultra, ultra.travel_cost_matrix(["A"], ULTRA_DATE, "08:00:00", [("T1", 10.0)], **kwargs))
    times = ultra.travel_time_matrix(["A"], ULTRA_DATE, "08:00:00", **kwargs)[0]
    i = index(ultra)
    # U's coordinate does not snap and N has none: both are reached at the
    # stop itself, with the time matrix's arrival.
    assert set(got) == {"A", "B", "C", "D", "N", "U"}
    for stop in got:
        assert got[stop]["travel_time_s"] == times[i[stop]], stop
    assert (got["D"]["rides"], got["D"]["transit_distance"]) == (2, 1600.0)
    # The shortcut from B to C is walked: its metres count, and T2 has no factor.
    assert 0.0 < got["D"]["walk_distance"] < 200.0
    assert got["B"]["walk_distance"] == 0.0 and got["B"]["emissions"] == 7.0
    assert math.isnan(got["D"]["emissions"])
    # Pieces keep the plain stop search: the shortcut walk is out of reach.
    plain = by_target(ultra, ultra.travel_cost_matrix(["A"], ULTRA_DATE, "08:00:00", [], pieces=True, **kwargs))
    assert set(plain) == {"A", "B"}
    # An origin without a coordinate boards at its stop over the footpaths.
    mixed = ultra.travel_cost_matrix(["N", "A"], ULTRA_DATE, "08:11:00", [], **kwargs)
    assert by_target(ultra, mixed, 0)["U"]["travel_time_s"] == 180
    with pytest.raises(ValueError, match="^max_walking_time must be a non-negative, finite number$"):
        ultra.travel_cost_matrix(["A"], ULTRA_DATE, "08:00:00", [], max_walking_time=-1.0)


def test_lists_that_match_nothing_keep_the_door_to_door_arm(ultra):
    def rows(**kwargs):
        return by_target(ultra, ultra.travel_cost_matrix(["A"], ULTRA_DATE, "08:00:00", [], max_walking_time=60.0,
                                                         **kwargs))

    door_to_door = rows()
    assert door_to_door["D"]["travel_time_s"] == 600
    got = rows(exclude_routes=["NOPE"], exclude_trips=["nope"])
    assert got.keys() == door_to_door.keys()
    for stop in got:
        assert got[stop]["travel_time_s"] == door_to_door[stop]["travel_time_s"], stop
    # A list that does mask something closes the arm: the shortcut is gone.
    assert "D" not in rows(exclude_stops=["U"])


# ---- refusals ----


@pytest.fixture
def bare(tmp_path):
    return load_network(tmp_path, FEED)


REFUSALS = [
    # (label, kwargs, exception, message); the checks run in this order.
    ("router text", dict(router="fast"), ValueError, "router must be 'auto', 'raptor', or 'tbtr', not \"fast\""),
    ("router before pieces", dict(router="x", pieces=True), ValueError, None),
    ("tbtr with exclusions", dict(router="tbtr", exclude_trips=["T1"]), ValueError,
     "route/trip/stop exclusions require router='raptor'"),
    ("geometries before stops", dict(geometries=True, from_stops=["nope"]), ValueError,
     "no leg geometries installed; build the network with leg geometries enabled"),
    ("fares before stops", dict(fares={"stop_zone": [0]}, from_stops=["nope"]), ValueError,
     "the fare tables' stop_zone must cover every stop"),
    ("fares key", dict(fares={k: v for k, v in RULE.items() if k != "fare_cap"}), ValueError,
     'fare tables are missing "fare_cap"'),
    ("fares type", dict(fares=[1]), TypeError, None),
    ("origin id", dict(from_stops=["nope"]), KeyError, None),
    ("destination id", dict(to_stops=["A", "nope"]), KeyError, None),
    ("departure before date", dict(departure="8:00", date="bad"), ValueError, "invalid time '8:00': expected HH:MM:SS"),
    ("no departures", dict(departure=[]), ValueError, "departure names no moments"),
    ("date", dict(date="2024-13-01"), ValueError, None),
    ("excluded stop id", dict(exclude_stops=["nope"]), KeyError, None),
    ("factors type", dict(factors=[("T1", "x")]), TypeError, "factors"),
    ("max_transfers width", dict(max_transfers=256), OverflowError, "max_transfers"),
    ("workers width", dict(workers=-1), OverflowError, "workers"),
    ("pieces type", dict(pieces=1), TypeError, "pieces"),
]


@pytest.fixture(scope="module")
def unshaped(tmp_path_factory):
    """The hand feed with trip distances but no leg geometries."""
    n = load_network(tmp_path_factory.mktemp("unshaped"), FEED)
    n.set_trip_distances(DISTANCES)
    return n


@pytest.mark.parametrize("label, kwargs, exception, message", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals(net, unshaped, label, kwargs, exception, message):
    args = dict(from_stops=["A"], date=DATE, departure="08:00:00", factors=FACTORS)
    args.update(kwargs)
    target = unshaped if kwargs.get("geometries") else net
    with pytest.raises(exception) as e:
        target.travel_cost_matrix(**args)
    if message is not None:
        assert message in str(e.value)


def test_trip_distances_are_required_and_pieces_run_raptor(bare, net):
    with pytest.raises(ValueError, match="^no trip distances installed; build the network with trip distances"):
        bare.travel_cost_matrix(["A"], DATE, "08:00:00", FACTORS)
    # With pieces, "tbtr" (even with exclusions) runs RAPTOR.
    got = net.travel_cost_matrix(["A"], DATE, "07:58:00", FACTORS, router="tbtr", pieces=True, exclude_trips=["T2"])
    assert sorted(by_target(net, got)) == ["A", "B", "C", "E"]  # E by T3 alone
    # "auto" with a stored trip-based set for the date runs TBTR: the same rows.
    net.compute_tbtr_transfers(DATE)
    auto = net.travel_cost_matrix(["A"], DATE, "07:58:00", FACTORS)
    raptor = net.travel_cost_matrix(["A"], DATE, "07:58:00", FACTORS, router="raptor")
    for key in raptor:
        np.testing.assert_array_equal(auto[key], raptor[key])


@pytest.mark.parametrize("router", ["tbtr", "auto"])
def test_lists_that_match_nothing_are_no_exclusions(net, router):
    nothing = dict(exclude_routes=["NOPE"], exclude_trips=["nope"])
    free = net.travel_cost_matrix(["A", "B"], DATE, "07:58:00", FACTORS, router=router)
    got = net.travel_cost_matrix(["A", "B"], DATE, "07:58:00", FACTORS, router=router, **nothing)
    assert list(got) == list(free) and len(free["to"]) > 2
    for key in free:
        np.testing.assert_array_equal(got[key], free[key], err_msg=key)


def test_signature(net):
    assert net.travel_cost_matrix.__text_signature__ == (
        "($self, from_stops, date, departure, factors, max_transfers=7, to_stops=None, router=\"auto\", "
        "exclude_routes=..., exclude_trips=..., exclude_stops=..., walking_speed_kmph=3.6, max_walking_time=7200.0, "
        "max_snap_distance=1600.0, geometries=False, fares=None, pieces=False, workers=None)")
