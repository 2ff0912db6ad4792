"""TransportNetwork._accessibility_from_stops and _stop_indices: opportunity
sums from origin stops equal travel_time_matrix's cells at the destination
stops fed to aggregate_opportunity_sums, bit for bit, on RAPTOR, TBTR and
the whole-day ULTRA arm, for any worker count; the size of the result is
checked before any search; refusals in order."""
import numpy as np
import pytest

import _pelmor
from accessibility_fixtures import D, random_exclusions, random_feed, seeded
from gtfs_fixtures import load_network, two_feeds, write_feed
from street_fixtures import vertex_link, walking_arguments
from test_arrive_by_points import STOPS, lines_feed

WALKING = {"walking_speed_kmph": 3.6, "max_walking_time": 7200.0, "max_snap_distance": 1600.0}
DECAYS = [("step", None), ("linear", 600.0), ("linear_cutoff", None), ("exponential", 300.0), ("logistic", 120.0)]


def accessibility(net, origins, destinations, opportunities, fields, budgets, decay="step", decay_param=None,
                  date=D, departure="07:40:00", max_transfers=7, router="auto", exclude_routes=(), exclude_trips=(),
                  exclude_stops=(), workers=None, **walking):
    w = dict(WALKING, **walking)
    return net._accessibility_from_stops(origins, destinations, opportunities, fields, budgets, decay, decay_param,
                                         date, departure, max_transfers, router, list(exclude_routes),
                                         list(exclude_trips), list(exclude_stops), w["walking_speed_kmph"],
                                         w["max_walking_time"], w["max_snap_distance"], workers=workers)


def reference(net, origins, destinations, opportunities, fields, budgets, decay="step", decay_param=None, date=D,
              departure="07:40:00", max_transfers=7, router="auto", exclude_routes=(), exclude_trips=(),
              exclude_stops=(), **walking):
    matrix = net.travel_time_matrix(origins, date, departure, max_transfers, router, list(exclude_routes),
                                    list(exclude_trips), list(exclude_stops), **dict(WALKING, **walking))
    columns = net._stop_indices(destinations)
    return _pelmor.aggregate_opportunity_sums(matrix[:, columns], opportunities, fields, budgets, decay, decay_param)


@pytest.fixture(scope="module")
def lines(tmp_path_factory):
    net = load_network(tmp_path_factory.mktemp("lines"), lines_feed())
    net.set_street_network(**walking_arguments(links=[vertex_link(s, v) for s, v in STOPS.items()]))
    return net


def test_signatures():
    cls = _pelmor.TransportNetwork
    assert cls._accessibility_from_stops.__text_signature__ == (
        "($self, from_stops, destination_stops, opportunities, fields, budgets, decay, decay_param, date, departure, "
        "max_transfers, router, exclude_routes, exclude_trips, exclude_stops, walking_speed_kmph, max_walking_time, "
        "max_snap_distance, workers=None)")
    assert cls._stop_indices.__text_signature__ == "($self, stops)"


def random_case(rng, stops):
    destinations = [rng.choice(stops) for _ in range(rng.randint(0, 8))]  # a stop twice counts twice
    fields = rng.randint(1, 3)
    opportunities = [float(rng.choice([0, 1, 2.5, 7, 1e3])) for _ in range(len(destinations) * fields)]
    budgets = [float(rng.choice([60, 300, 900, 1800, 3600, 5400])) for _ in range(rng.randint(1, 3))]
    decay, decay_param = rng.choice(DECAYS)
    return destinations, opportunities, fields, budgets, decay, decay_param


@pytest.mark.parametrize("seed", range(24))
@pytest.mark.parametrize("router", ["raptor", "tbtr"])
def test_random_timetables_equal_the_matrix_fed_to_the_aggregation(tmp_path, seed, router):
    rng = seeded(seed)
    files, stops, footpaths = random_feed(rng)
    net = load_network(tmp_path, files, footpaths)
    for _ in range(3):
        args = random_case(rng, stops)
        kwargs = dict(departure=rng.choice(["00:00:00", "00:20:00", "07:20:00", "07:45:00"]),
                      max_transfers=rng.randint(0, 3), router=router)
        if router == "raptor":
            kwargs.update(random_exclusions(rng, files, stops))
        got = accessibility(net, stops, *args, **kwargs)
        want = reference(net, stops, *args, **kwargs)
        assert got.dtype == np.float64 and got.shape == want.shape == (len(stops), len(args[3]) * args[2])
        assert got.tobytes() == want.tobytes()


def test_the_whole_day_ultra_arm_and_workers(tmp_path):
    net = load_network(tmp_path, lines_feed())
    net.set_street_network(**walking_arguments(links=[vertex_link(s, v) for s, v in STOPS.items()]))
    origins = list(STOPS) + ["A"]
    destinations = list(STOPS) + ["G"]
    opportunities = [float(i + 1) for i in range(len(destinations) * 2)]
    budgets = [300.0, 900.0, 1800.0]
    plain = accessibility(net, origins, destinations, opportunities, 2, budgets, "linear", 300.0)
    net.compute_ultra_shortcuts()
    for router in ("auto", "raptor"):
        for walking in ({}, {"max_walking_time": 300.0}, {"walking_speed_kmph": 6.0}):
            got = accessibility(net, origins, destinations, opportunities, 2, budgets, "linear", 300.0,
                                router=router, **walking)
            want = reference(net, origins, destinations, opportunities, 2, budgets, "linear", 300.0, router=router,
                             **walking)
            assert got.tobytes() == want.tobytes()
    # the door-to-door arm walks between stops the bare feed has no
    # footpaths for: its sums differ from the plain search's
    assert not np.array_equal(accessibility(net, origins, destinations, opportunities, 2, budgets, "linear", 300.0),
                              plain)
    runs = [accessibility(net, origins, destinations, opportunities, 2, budgets, "exponential", 200.0, workers=w)
            for w in (None, 1, 8)]
    assert runs[0].tobytes() == runs[1].tobytes() == runs[2].tobytes()


def test_shapes_duplicates_and_unreached(lines):
    empty = accessibility(lines, [], ["A"], [1.0, 2.0], 2, [600.0, 1200.0, 1800.0])
    assert empty.shape == (0, 6) and empty.dtype == np.float64
    # no destinations: rows of zeros
    assert accessibility(lines, ["A", "B"], [], [], 3, [600.0]).tolist() == [[0.0] * 3] * 2
    # a destination twice counts twice; G (only line M serves it) counts
    # nowhere without M
    once = accessibility(lines, ["A"], ["D"], [5.0], 1, [3600.0], exclude_routes=["M"])
    twice = accessibility(lines, ["A"], ["D", "D", "G"], [5.0, 5.0, 100.0], 1, [3600.0], exclude_routes=["M"])
    assert once.tolist() == [[5.0]] and twice.tolist() == [[10.0]]


def test_a_result_too_large_is_refused_before_any_search(lines):
    # 4 x 2^62 cells wrap to 0 in 64 bits: nothing else bounds them without
    # destinations.  Every later argument is bad as well.
    for origins, budgets, fields in [(4, 1, 2**62), (2**20, 2**10, 2**40), (2, 1, 2**60)]:
        with pytest.raises(MemoryError, match=f"^opportunity sums of {origins} origins x {budgets} budgets x "
                                              f"{fields} fields cannot be held$"):
            accessibility(lines, ["nowhere"] * origins, [], [], fields, [600.0] * budgets, departure="bad",
                          router="bad", date="bad")


def test_refusals_in_order(lines):
    good = dict(origins=["A"], destinations=["B"], opportunities=[1.0], fields=1, budgets=[600.0], decay="step",
                decay_param=None, departure="07:40:00", router="auto", exclude_stops=[], date=D)
    bad = dict(decay="Linear", fields=0, destinations=["nowhere"], departure="25:00",
               router="dijkstra", origins=["nowhere2"], date="bad", exclude_stops=["nowhere3"])
    expected = [
        ("decay", ValueError, 'unknown decay "Linear": the decay functions are step, linear, linear_cutoff, '
                              'exponential, logistic'),
        ("fields", ValueError, "fields must be at least 1"),
        ("destinations", KeyError, "unknown stop_id 'nowhere'"),
        ("departure", ValueError, "invalid time '25:00': expected HH:MM:SS"),
        ("router", ValueError, "router must be 'auto', 'raptor', or 'tbtr', not \"dijkstra\""),
        ("origins", KeyError, "unknown stop_id 'nowhere2'"),
        ("date", ValueError, "invalid date 'bad'"),
        ("exclude_stops", KeyError, "unknown stop_id 'nowhere3'"),
    ]
    for k, (name, error, message) in enumerate(expected):
        kwargs = dict(good)
        kwargs.update({n: bad[n] for n, *_ in expected[k:]})
        with pytest.raises(error) as err:
            accessibility(lines, **kwargs)
        assert message in str(err.value), name


def test_stop_indices(tmp_path, lines):
    ids = [s[0] for s in lines.stops]
    assert lines._stop_indices(ids[::-1]) == list(range(len(ids)))[::-1]
    assert lines._stop_indices([]) == []
    with pytest.raises(KeyError, match="unknown stop_id 'nowhere'"):
        lines._stop_indices(["A", "nowhere"])
    first, second = two_feeds()
    merged = _pelmor.TransportNetwork.from_gtfs([write_feed(tmp_path / "a", first), write_feed(tmp_path / "b", second)])
    assert merged._stop_indices(["0:S1", "1:S1", "S9"]) == [0, 2, 3]
    with pytest.raises(KeyError) as err:
        merged._stop_indices(["S1"])
    assert err.value.args[0] == "stop_id 'S1' occurs in several feeds; qualify it as '<feed_index>:S1'"
