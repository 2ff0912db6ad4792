"""Rental and carried-vehicle transfer sets on the grid: the refusals of the
compute methods, bindings, tokens (pre + ride + post = edge seconds), the
sets dropped by footpath and multimodal installs, and the street-policy
queries over a computed rental set against a connection scan that takes
one edge of the set directly after a ride."""
import math

import pytest

from gtfs_fixtures import load_network
from street_fixtures import DATE, GRID, STOP_VERTICES, Grid, grid_feed

MULTIMODAL = Grid(4)
STOPS = list(STOP_VERTICES)
STOP_POINTS = {s: GRID.points[v] for s, v in STOP_VERTICES.items()}
FOOT = 10  # seconds of the footpaths between S2 and S3: faster than any ride


def feed():
    # T1 rides S1 -> S2, T2 leaves S3 a little later, T3 leaves S4 later still.
    return grid_feed(STOP_VERTICES, [("T1", [("S1", "08:00:00"), ("S2", "08:01:00")]),
                                     ("T2", [("S3", "08:03:00"), ("S1", "08:20:00")]),
                                     ("T3", [("S4", "08:04:00"), ("S2", "08:30:00")])])


def network(tmp_path, footpaths=()):
    net = load_network(tmp_path, feed())
    net.set_multimodal_streets(["walk", "bicycle", "e_scooter"], **MULTIMODAL.arguments())
    net.set_transfers(list(footpaths))
    return net


@pytest.fixture
def net(tmp_path):
    return network(tmp_path, [("S2", "S3", FOOT, 30.0), ("S3", "S2", FOOT, 30.0)])


def test_refusals_in_order(tmp_path, net):
    bare = load_network(tmp_path / "bare", feed())
    walk = "walking transfers are the installed set; mode transfers take a shared vehicle mode"
    budget = "max_seconds must be a positive, finite transfer budget"
    for target, args, message in [
        (bare, ("walk", 600.0), walk),
        (net, ("walk", 0.0), walk),
        (net, ("bicycle", 0.0), budget),
        (net, ("bicycle", math.nan), budget),
        (net, ("bicycle", math.inf), budget),
        (net, ("car", 600.0), "the car is a street-only mode"),
        (bare, ("bicycle", 600.0), "no multimodal street graph is installed; build with street_modes="),
    ]:
        with pytest.raises(ValueError) as caught:
            target._compute_mode_transfers(*args)
        assert str(caught.value).startswith(message)
    with pytest.raises(ValueError, match="walking needs no carriage; the carriage set takes the carried vehicle's mode"):
        net._compute_carriage_transfers("walk", 600.0)
    with pytest.raises(ValueError) as unknown:
        net._compute_mode_transfers("Walk", 600.0)
    assert "walking transfers" not in str(unknown.value)
    assert net._mode_transfer_binding is None and net._carriage_transfer_binding is None


def test_bindings_tokens_and_drops(net):
    generation = net._transfers_generation
    edges, tokens = net._compute_mode_transfers("bicycle", 600.0)
    assert net._transfers_generation == generation + 1
    assert net._mode_transfer_binding == ("bicycle", 600.0, edges, tokens)
    assert tokens > 0 and edges >= tokens
    seen = 0
    for a in STOPS:
        for b in STOPS:
            if a == b:
                continue
            token = net._mode_transfer_token(a, b)
            if token is None:
                continue
            seen += 1
            pickup, drop, ride_s, network_m, total_m, pre, post = token
            assert pickup in STOPS and drop in STOPS
            assert ride_s > 0 and total_m >= network_m > 0 and pre + ride_s + post <= 600
            assert (pre == 0) == (pickup == a) and (post == 0) == (drop == b)
            leg = net._mode_transfer_ride_leg(a, b)
            assert leg is not None and leg[3][:1] == b"\x01"
    assert seen == tokens
    with pytest.raises(KeyError):
        net._mode_transfer_token("S1", "nope")

    edges, rides = net._compute_carriage_transfers("bicycle", 600.0)
    assert net._transfers_generation == generation + 1
    assert net._carriage_transfer_binding == ("bicycle", 600.0, edges, rides)
    ride = net._carriage_ride_leg("S1", "S2", False)
    assert ride is not None and ride[3] is None and ride[1] > 0
    assert net._carriage_ride_leg("S2", "S3", True) is None  # the footpath is faster
    assert net._carriage_ride_leg("S1", "S2", True)[3][:1] == b"\x01"

    net.set_transfers([])
    assert net._mode_transfer_binding is None and net._carriage_transfer_binding is None
    assert net._transfers_generation == generation + 2
    net._compute_mode_transfers("bicycle", 600.0)
    net._compute_carriage_transfers("bicycle", 600.0)
    net.set_multimodal_streets(["walk", "bicycle"], **MULTIMODAL.arguments())
    assert net._mode_transfer_binding is None and net._carriage_transfer_binding is None


def test_wheelchair_keeps_one_token_per_edge(net):
    edges, tokens = net._compute_mode_transfers("wheelchair", 900.0)
    assert edges == tokens > 0
    token = net._mode_transfer_token("S1", "S2")
    assert token[5] == 0 and token[6] == 0


def test_policy_transfers_follow_the_binding(net):
    access = [("S1", 0)]
    with pytest.raises(ValueError) as missing:
        net._travel_times_with_access(access, DATE, "07:59:00", 3, transfer_mode=("bicycle", 600.0))
    assert str(missing.value) == ("street_policy transfers= needs the merged transfer set;" + " " * 18
                                  + "compute it with compute_mode_transfers(mode, budget)")
    net._compute_mode_transfers("bicycle", 600.0)
    for mode, budget in [("bicycle", 600.5), ("e_scooter", 600.0)]:
        with pytest.raises(ValueError) as bound:
            net._travel_times_with_access(access, DATE, "07:59:00", 3, transfer_mode=(mode, budget))
        assert str(bound.value) == (f"the computed mode-transfer set is bound to ('bicycle', 600 s), not"
                                    + " " * 18 + f"('{mode}', {600.5 if budget == 600.5 else 600} s); "
                                    "recompute with compute_mode_transfers")


def connection_scan(net, access, departure, edges):
    """Earliest arrivals with unlimited rides; one edge of `edges` is taken
    directly after each ride."""
    best = {s: departure + o for s, o in access}
    connections = [("S1", "S2", 8 * 3600, 8 * 3600 + 60, "T1"), ("S3", "S1", 8 * 3600 + 180, 8 * 3600 + 1200, "T2"),
                   ("S4", "S2", 8 * 3600 + 240, 8 * 3600 + 1800, "T3")]
    for a, b, dep, arr, _ in sorted(connections, key=lambda c: c[2]):
        if best.get(a, math.inf) <= dep:
            if arr < best.get(b, math.inf):
                best[b] = arr
            for (x, y), seconds in edges.items():
                if x == b and arr + seconds < best.get(y, math.inf):
                    best[y] = arr + seconds
    return {s: t - departure for s, t in best.items()}


def test_travel_times_over_the_rental_set_equal_a_connection_scan(net):
    net._compute_mode_transfers("bicycle", 600.0)
    net.compute_tbtr_transfers(DATE)
    edges = {}
    for a in STOPS:
        for b in STOPS:
            if a == b:
                continue
            token = net._mode_transfer_token(a, b)
            if token is not None:
                edges[(a, b)] = token[2] + token[5] + token[6]
            elif (a, b) in {("S2", "S3"), ("S3", "S2")}:
                edges[(a, b)] = FOOT
    mode = ("bicycle", 600.0)
    want = connection_scan(net, [("S1", 0)], 8 * 3600 - 60, edges)
    for router in ("raptor", "tbtr", "auto"):
        got = net._travel_times_with_access([("S1", 0)], DATE, "07:59:00", 3, router=router, transfer_mode=mode)
        assert got == want, router
        matrix = net._time_matrix_with_access([[("S1", 0)]], [[(s, 0)] for s in STOPS], DATE, "07:59:00", 3,
                                              router=router, transfer_mode=mode)
        assert matrix == [[want.get(s) for s in STOPS]], router


def test_cost_rows_count_the_rental_tokens_of_the_transfers_used(net):
    """Rental count, minutes, metres and grams of each cell equal the tokens
    of the transfers of the journey _route_with_access finds for it."""
    net.set_trip_distances([(t, [0.0, 1000.0], "shape_dist") for t in ("T1", "T2", "T3")])
    net._compute_mode_transfers("bicycle", 600.0)
    factor = 0.25  # grams per metre of network ride
    mode = ("bicycle", 600.0)
    points = [STOP_POINTS[s] for s in STOPS]
    access = [[(s, 0, 0.0, 0.0, 0.0, math.nan, 0.0, 0.0, False)] for s in STOPS]
    egress = [[(s, 0, 0.0, 0.0, 0.0, math.nan, 0.0, 0.0, False)] for s in STOPS]
    got = net._cost_matrix_with_access(access, egress, points, points, DATE, "07:59:00",
                                       [(t, 0.0) for t in ("T1", "T2", "T3")], 0.0, 3,
                                       transfer_mode=(*mode, factor))
    rental_seen = 0
    for k in range(len(got["from"])):
        a, b = STOPS[got["from"][k]], STOPS[got["to"][k]]
        journeys = net._route_with_access([(a, 0)], [(b, 0)], DATE, "07:59:00", 3, transfer_mode=mode)
        legs = min(journeys, key=lambda j: j["arrival_s"])["legs"] if journeys else []  # none: on foot
        tokens = [net._mode_transfer_token(leg["from_stop"], leg["to_stop"]) for leg in legs
                  if leg["type"] == "transfer"]
        tokens = [t for t in tokens if t is not None]
        rental_seen += len(tokens)
        assert got["rental_transfers"][k] == len(tokens)
        assert got["rental_minutes"][k] == sum(-(-t[2] // 60) for t in tokens)
        assert got["emissions"][k] == pytest.approx(sum(t[3] * factor for t in tokens))
    assert rental_seen > 0
