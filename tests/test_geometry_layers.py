"""Geometry layers of TransportNetwork: set_trip_distances, set_leg_geometries,
distance_provenance_counts and _route_geometries."""
import math
import warnings

import pytest

import _pelmor
from gtfs_fixtures import _clean, basic_feed, two_feeds, write_feed

TransportNetwork = _pelmor.TransportNetwork

TIERS = ["shape_dist", "shape_linref", "osm_relation", "map_matched", "crow_fly"]


def build(*paths):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return TransportNetwork.from_gtfs(list(paths))


@pytest.fixture
def basic(tmp_path):
    net = build(write_feed(tmp_path / "basic", basic_feed()))
    # Timetable order the messages below rely on: T1 = 0, T2 = 1 (pattern
    # S1-S2-S3), T3 = 2 (pattern S3-S4).
    assert net._trip_bikes_allowed() == [True, False, None]
    return net


def full_distances(tier="shape_dist"):
    return [("T1", [0.0, 100.0, 250.0], tier), ("T2", [0.0, 100.0, 250.0], tier), ("T3", [0.0, 80.0], tier)]


# Polylines for the basic feed: 0 runs along S1-S2-S3 with an extra bend,
# 1 runs along S3-S4.
POLYLINES = [
    ([20.0, 20.005, 20.01, 20.02], [10.0, 10.006, 10.01, 10.02], [0.0, 1.0, 2.0, 3.0]),
    ([20.02, 20.03], [10.02, 10.03], [0.0, 10.0]),
]


def full_positions():
    return [("T1", 0, [0.0, 2.0, 3.0]), ("T2", 0, [0.0, 2.0, 3.0]), ("T3", 1, [0.0, 10.0])]


# ---- validation ------------------------------------------------------------------

DISTANCE_REFUSALS = [
    pytest.param([], "3 trip(s) were given no distances", id="empty-list"),
    pytest.param(full_distances()[:2], "1 trip(s) were given no distances", id="one-missing"),
    pytest.param(
        full_distances()[:2] + [("T3", [0.0, 1.0], "Shape_Dist")],
        "unknown distance provenance 'Shape_Dist'",
        id="unknown-provenance",
    ),
    pytest.param(
        [("T1", [0.0, 1.0], "bogus")] + full_distances()[1:],
        "unknown distance provenance 'bogus'",
        id="provenance-checked-before-stop-count",
    ),
    pytest.param(
        [("T1", [0.0, 100.0], "shape_dist")] + full_distances()[1:],
        "trip index 0 has 2 distances but its pattern has 3 stops",
        id="stop-count",
    ),
    pytest.param(
        [("T2", [0.0, 10.0, 9.0], "crow_fly")] + full_distances()[::2],
        "trip index 1 has a decreasing or non-finite distance at position 2",
        id="decreasing",
    ),
    pytest.param(
        [("T2", [0.0, math.nan, 5.0], "crow_fly")] + full_distances()[::2],
        "trip index 1 has a decreasing or non-finite distance at position 1",
        id="nan",
    ),
    pytest.param(
        [("T2", [0.0, 1.0, math.inf], "crow_fly")] + full_distances()[::2],
        "trip index 1 has a decreasing or non-finite distance at position 2",
        id="infinite",
    ),
    pytest.param(
        [("T2", [0.0, 1.0, 1e39], "crow_fly")] + full_distances()[::2],
        "trip index 1 has a decreasing or non-finite distance at position 2",
        id="beyond-float-range",
    ),
    pytest.param(
        full_distances() + [("T3", [0.0, 5.0], "map_matched")],
        "trip index 2 was given distances twice",
        id="duplicate",
    ),
]


@pytest.mark.parametrize("distances, message", DISTANCE_REFUSALS)
def test_trip_distance_refusals(basic, distances, message):
    with pytest.raises(ValueError) as info:
        basic.set_trip_distances(distances)
    assert str(info.value) == message
    assert basic.distance_provenance_counts == {}


LEG_REFUSALS = [
    pytest.param(POLYLINES + [([1.0], [1.0], [0.0])], full_positions(), "polyline 2 is malformed", id="one-vertex"),
    pytest.param([([1.0, 2.0], [1.0], [0.0, 1.0])], [], "polyline 0 is malformed", id="uneven-lists"),
    pytest.param([([1.0, math.nan], [1.0, 2.0], [0.0, 1.0])], [], "polyline 0 is malformed", id="nan-coordinate"),
    pytest.param(
        [POLYLINES[0], ([1.0, 2.0, 3.0], [1.0, 2.0, 3.0], [0.0, 2.0, 1.0])], [], "polyline 1 is malformed",
        id="decreasing-measure",
    ),
    pytest.param(
        POLYLINES, full_positions()[:2] + [("T3", 2, [0.0, 10.0])],
        "trip index 2 references a polyline out of range (2 polylines)", id="polyline-out-of-range",
    ),
    pytest.param(
        POLYLINES, [("T1", 0, [0.0, 3.0])] + full_positions()[1:], "trip index 0 has invalid stop positions",
        id="position-count",
    ),
    pytest.param(
        POLYLINES, [("T1", 0, [0.0, 2.0, 1.0])] + full_positions()[1:], "trip index 0 has invalid stop positions",
        id="decreasing-position",
    ),
    pytest.param(
        POLYLINES, [("T1", 0, [-2e-6, 1.0, 3.0])] + full_positions()[1:], "trip index 0 has invalid stop positions",
        id="below-polyline",
    ),
    pytest.param(
        POLYLINES, [("T1", 0, [0.0, 1.0, 3.1])] + full_positions()[1:], "trip index 0 has invalid stop positions",
        id="beyond-polyline",
    ),
    pytest.param(
        POLYLINES, full_positions() + [("T2", 1, [0.0, 1.0, 2.0])], "trip index 1 was given positions twice",
        id="duplicate",
    ),
    pytest.param(POLYLINES, full_positions()[1:], "1 trip(s) were given no positions", id="one-missing"),
    pytest.param([], [], "3 trip(s) were given no positions", id="nothing"),
]


@pytest.mark.parametrize("polylines, trips, message", LEG_REFUSALS)
def test_leg_geometry_refusals(basic, polylines, trips, message):
    before = basic._route_geometries()
    with pytest.raises(ValueError) as info:
        basic.set_leg_geometries(polylines, trips)
    assert str(info.value) == message
    assert basic._route_geometries() == before


@pytest.mark.parametrize(
    "call, exception, pattern",
    [
        (lambda n: n.set_trip_distances("T1"), TypeError, "argument 'distances'"),
        (lambda n: n.set_trip_distances([["T1", [0.0], "crow_fly"]]), TypeError, "argument 'distances'"),
        (lambda n: n.set_trip_distances([("T1", [0.0], "crow_fly", 1)]), TypeError, "argument 'distances'"),
        (lambda n: n.set_trip_distances([("T1", ["0"], "crow_fly")]), TypeError, "argument 'distances'"),
        (lambda n: n.set_trip_distances([(1, [0.0], "crow_fly")]), TypeError, "argument 'distances'"),
        (lambda n: n.set_trip_distances(), TypeError, "missing required argument 'distances'"),
        (lambda n: n.set_leg_geometries([], [("T1", -1, [0.0])]), OverflowError, "argument 'trips'"),
        (lambda n: n.set_leg_geometries([], [("T1", 2**32, [0.0])]), OverflowError, "argument 'trips'"),
        (lambda n: n.set_leg_geometries([], [("T1", 1.0, [0.0])]), TypeError, "argument 'trips'"),
        # polylines is extracted before trips
        (lambda n: n.set_leg_geometries([(1.0, [], [])], [("T1", -1, [0.0])]), TypeError, "argument 'polylines'"),
        (lambda n: n.set_leg_geometries(polylines=[], trips=None), TypeError, "argument 'trips'"),
    ],
)
def test_argument_types(basic, call, exception, pattern):
    with pytest.raises(exception, match=pattern):
        call(basic)


def test_largest_polyline_index_is_range_checked_not_refused(basic):
    with pytest.raises(ValueError, match=r"^trip index 0 references a polyline out of range \(2 polylines\)$"):
        basic.set_leg_geometries(POLYLINES, [("T1", 2**32 - 1, [0.0, 1.0, 2.0])] + full_positions()[1:])


# ---- accepted values ---------------------------------------------------------------


def test_distances_install_and_count(basic):
    assert basic.distance_provenance_counts == {}
    with pytest.raises(AttributeError):
        basic.distance_provenance_counts = {"shape_dist": 3}
    basic.set_trip_distances(
        [("T1", [0.0, 10.0, 10.0], "osm_relation"), ("T2", [5.0, 6.0, 7.0], "osm_relation"), ("T3", [0, 1], "crow_fly")]
    )
    counts = basic.distance_provenance_counts
    assert counts == {"osm_relation": 2, "crow_fly": 1}
    assert all(type(v) is int for v in counts.values())


@pytest.mark.parametrize("tier", TIERS)
def test_every_tier_text_is_accepted(basic, tier):
    basic.set_trip_distances(full_distances(tier))
    assert basic.distance_provenance_counts == {tier: 3}


def test_entries_for_unknown_trips_are_ignored_unchecked(basic):
    basic.set_trip_distances(full_distances() + [("NOPE", [math.nan], "not a tier"), ("t1", [], "")])
    assert basic.distance_provenance_counts == {"shape_dist": 3}


def test_distances_equal_in_single_precision_pass(basic):
    # 100 + 1e-9 > 100 as a double, equal once stored as a 32-bit float.
    rows = full_distances()
    rows[0] = ("T1", [0.0, 100.0 + 1e-9, 100.0], "shape_dist")
    basic.set_trip_distances(rows)
    assert basic.distance_provenance_counts == {"shape_dist": 3}


def test_positions_within_tolerance_pass(basic):
    basic.set_leg_geometries(POLYLINES, [("T1", 0, [-0.5e-6, 1.0, 3.0 + 0.5e-6])] + full_positions()[1:])
    assert [m for m, _, _ in basic._route_geometries()[0]] == [1]


def test_failed_install_keeps_previous_layer_and_success_replaces_it(basic):
    basic.set_trip_distances(full_distances("shape_dist"))
    with pytest.raises(ValueError, match="given no distances"):
        basic.set_trip_distances(full_distances("crow_fly")[1:])
    with pytest.raises(ValueError, match="unknown distance provenance"):
        basic.set_trip_distances(full_distances("crow-fly"))
    assert basic.distance_provenance_counts == {"shape_dist": 3}
    basic.set_trip_distances(full_distances("map_matched"))
    assert basic.distance_provenance_counts == {"map_matched": 3}

    basic.set_leg_geometries(POLYLINES, full_positions())
    installed = basic._route_geometries()
    with pytest.raises(ValueError, match="malformed"):
        basic.set_leg_geometries([([0.0], [0.0], [0.0])], [])
    assert basic._route_geometries() == installed
    # A new install replaces the old layer as a whole.
    basic.set_leg_geometries([POLYLINES[1], POLYLINES[0]], [("T1", 1, [0, 2, 3]), ("T2", 1, [0, 2, 3]), ("T3", 0, [0, 10])])
    assert basic._route_geometries() == installed  # same polylines, same route components
    basic.set_leg_geometries(
        [([20.0, 20.01, 20.02], [10.0, 10.01, 10.02], [0.0, 1.0, 2.0]), POLYLINES[1]],
        [("T1", 0, [0, 1, 2]), ("T2", 0, [0, 1, 2]), ("T3", 1, [0, 10])],
    )
    assert basic._route_geometries()[0] == [(2, [20.0, 20.01, 20.02], [10.0, 10.01, 10.02])]


def test_installers_leave_the_other_layers_alone(basic):
    basic.set_transfers([("S1", "S2", 60, 70.0)])
    before = (basic.transfer_count, basic._transfers_generation, basic._streets_generation)
    basic.set_trip_distances(full_distances())
    basic.set_leg_geometries(POLYLINES, full_positions())
    with pytest.raises(ValueError):
        basic.set_trip_distances([])
    assert (basic.transfer_count, basic._transfers_generation, basic._streets_generation) == before
    # Each layer is independent of the other.
    assert basic.distance_provenance_counts == {"shape_dist": 3}
    basic.set_leg_geometries(POLYLINES, full_positions())
    assert basic.distance_provenance_counts == {"shape_dist": 3}
    if hasattr(basic, "mcultra_window"):
        assert basic.mcultra_window is None


# ---- trip ids naming several timetable trips, quarantined trips, several feeds ----


def frequency_feed():
    """basic_feed plus FQ (R2, S3-S4) run every 10 minutes from 06:00 to
    06:30, and TONE, a trip with one stop time that the build quarantines."""
    feed = basic_feed()
    feed["trips.txt"] += _clean("""
        R2,WK,FQ,,
        R1,WK,TONE,,
    """)
    feed["stop_times.txt"] += _clean("""
        FQ,06:00:00,06:00:00,S3,1
        FQ,06:05:00,06:05:00,S4,2
        TONE,11:00:00,11:00:00,S1,1
    """)
    feed["frequencies.txt"] = _clean("""
        trip_id,start_time,end_time,headway_secs
        FQ,06:00:00,06:30:00,600
    """)
    return feed


def test_one_entry_covers_every_run_of_a_frequency_trip(tmp_path):
    net = build(write_feed(tmp_path / "f", frequency_feed()))
    runs = net.trip_count - 3
    assert runs >= 2 and "TONE" not in net.trip_ids
    rows = full_distances("shape_dist") + [("FQ", [0.0, 500.0], "crow_fly"), ("TONE", [0.0], "bogus")]
    net.set_trip_distances(rows)
    assert net.distance_provenance_counts == {"shape_dist": 3, "crow_fly": runs}

    with pytest.raises(ValueError, match=r"^trip index \d+ was given distances twice$"):
        net.set_trip_distances(rows + [("FQ", [0.0, 500.0], "crow_fly")])
    with pytest.raises(ValueError, match=rf"^{runs} trip\(s\) were given no distances$"):
        net.set_trip_distances(full_distances())

    net.set_leg_geometries(POLYLINES, full_positions() + [("FQ", 1, [0.0, 10.0]), ("TONE", 7, [])])
    with pytest.raises(ValueError, match=rf"^{runs} trip\(s\) were given no positions$"):
        net.set_leg_geometries(POLYLINES, full_positions())


def test_several_feeds_take_qualified_trip_ids(tmp_path):
    first, second = two_feeds()
    net = build(write_feed(tmp_path / "a", first), write_feed(tmp_path / "b", second))
    with pytest.raises(ValueError, match=r"^2 trip\(s\) were given no distances$"):
        net.set_trip_distances([("T1", [0.0, 1.0], "shape_dist")])
    net.set_trip_distances([("0:T1", [0.0, 1.0], "shape_dist"), ("1:T1", [0.0, 2.0], "shape_linref")])
    assert net.distance_provenance_counts == {"shape_dist": 1, "shape_linref": 1}
    net.set_leg_geometries([([1.0, 1.1], [1.0, 1.1], [0.0, 1.0])], [("0:T1", 0, [0, 1]), ("1:T1", 0, [0, 1])])


def test_network_without_trips_takes_empty_layers(tmp_path):
    feed = basic_feed()
    feed["stop_times.txt"] = _clean("""
        trip_id,arrival_time,departure_time,stop_id,stop_sequence
        T1,08:00:00,08:00:00,S1,1
    """)
    net = build(write_feed(tmp_path / "f", feed))
    assert net.trip_count == 0
    net.set_trip_distances([("T1", [0.0, 1.0], "not a tier")])
    assert net.distance_provenance_counts == {}
    net.set_leg_geometries([], [("T1", 3, [])])
    assert net._route_geometries() == [[], []]


# ---- _route_geometries ---------------------------------------------------------------


def route_feed():
    """basic_feed plus T4 on R1 over S1-S3 only (a second, two-stop pattern
    of R1) and route R3 without trips."""
    feed = basic_feed()
    feed["routes.txt"] += "R3,A1,3,Line Three,0\n"
    feed["trips.txt"] += "R1,WK,T4,,\n"
    feed["stop_times.txt"] += _clean("""
        T4,10:00:00,10:00:00,S1,1
        T4,10:30:00,10:30:00,S3,2
    """)
    return feed


CHAIN_R1 = (2, [20.0, 20.01, 20.02], [10.0, 10.01, 10.02])
CHAIN_R1_SHORT = (2, [20.0, 20.02], [10.0, 10.02])
CHAIN_R2 = (2, [20.02, 20.03], [10.02, 10.03])


def test_route_geometries_without_legs_are_stop_chains(tmp_path):
    net = build(write_feed(tmp_path / "f", route_feed()))
    assert net.pattern_count == 3
    comps = net._route_geometries()
    assert len(comps) == len(net.routes) == 3
    assert sorted(comps[0]) == sorted([CHAIN_R1, CHAIN_R1_SHORT])
    assert comps[1] == [CHAIN_R2]
    assert comps[2] == []
    mask, lons, lats = comps[1][0]
    assert type(mask) is int and all(type(v) is float for v in lons + lats)


def test_pattern_with_a_stop_lacking_coordinates_is_left_out(tmp_path):
    feed = route_feed()
    feed["stops.txt"] = feed["stops.txt"].replace("S4,,10.03,20.03,0", "S4,,,,0")
    net = build(write_feed(tmp_path / "f", feed))
    comps = net._route_geometries()
    assert sorted(comps[0]) == sorted([CHAIN_R1, CHAIN_R1_SHORT])
    assert comps[1] == [] and comps[2] == []


def test_route_geometries_with_legs_mark_shape_lines_and_stop_chains(tmp_path):
    net = build(write_feed(tmp_path / "f", route_feed()))
    order = net._trip_bikes_allowed()
    assert len(order) == 4
    shape = ([20.0, 20.004, 20.01, 20.015, 20.02], [10.0, 10.003, 10.01, 10.016, 10.02], [0.0, 1.0, 2.0, 3.0, 4.0])
    on_stops = ([20.0, 20.01 + 5e-10, 20.02], [10.0, 10.01, 10.02 - 5e-10], [0.0, 1.0, 2.0])
    off_stops = ([20.02, 20.03 + 1e-8], [10.02, 10.03], [0.0, 1.0])
    r2_chain = ([20.02, 20.03], [10.02, 10.03], [0.0, 1.0])
    polylines = [on_stops, off_stops, shape, r2_chain]
    trips = [
        ("T1", 0, [0.0, 1.0, 2.0]),  # vertices on its stops -> 2
        ("T4", 0, [0.0, 2.0]),  # same polyline, two-stop pattern -> 1
        ("T2", 2, [0.0, 2.0, 4.0]),  # a real shape -> 1
        ("T3", 3, [0.0, 1.0]),  # R2 on its stops -> 2
    ]
    net.set_leg_geometries(polylines, trips)
    comps = net._route_geometries()
    assert comps == [
        [(3, on_stops[0], on_stops[1]), (1, shape[0], shape[1])],
        [(2, r2_chain[0], r2_chain[1])],
        [],
    ]
    # A vertex 1e-8 degrees off its stop is no longer on it.
    net.set_leg_geometries(polylines, trips[:3] + [("T3", 1, [0.0, 1.0])])
    assert net._route_geometries()[1] == [(1, off_stops[0], off_stops[1])]


# ---- documentation ---------------------------------------------------------------------


def test_signatures_and_documentation():
    cls = TransportNetwork
    assert cls.set_trip_distances.__text_signature__ == "($self, distances)"
    assert cls.set_leg_geometries.__text_signature__ == "($self, polylines, trips)"
    assert cls._route_geometries.__text_signature__ == "($self)"
    assert cls.set_trip_distances.__doc__.startswith("Install per-trip cumulative travel distances.")
    assert cls.set_leg_geometries.__doc__.startswith("Install per-trip leg geometries.")
    assert cls._route_geometries.__doc__.startswith("Per-route geometry components for ``routes_gdf``, aligned with")
    assert cls.distance_provenance_counts.__doc__.startswith("Number of trips per distance-provenance tier, empty before")
    for doc in (cls.set_trip_distances.__doc__, cls.set_leg_geometries.__doc__):
        assert "quarantined" in doc and "every" in doc and "covered" in doc
    assert "EPSG:4326" in cls.set_leg_geometries.__doc__ and "non-decreasing" in cls.set_leg_geometries.__doc__
