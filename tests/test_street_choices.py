"""Street choice reductions of a policy's modes: the time-only winner per
stop (_reduced_street_offsets, _reduced_street_rows) against a brute force
over every (mode, stop) and (seed, footpath) under the tie rule, the metres
split of the rows, the (seconds, grams) frontier (_pareto_street_rows) with
all grams 0 giving the time-only choice, and the refusals in order."""
import math
import random

import pytest

from gtfs_fixtures import load_network
from street_fixtures import GRID, POINTS, STOP_VERTICES, Grid, feed

MULTIMODAL = Grid(4, one_way={0, 3, 8, 13}, car=True)
STOP_IDS = ["S1", "S2", "S3", "S4"]
MODE_NAMES = ["walk", "bicycle", "e_bike", "e_scooter", "wheelchair"]
WALKING = {"walk", "wheelchair"}
STOPS = {s: GRID.points[v] for s, v in STOP_VERTICES.items()}


def network(directory, footpaths):
    net = load_network(directory, feed())
    net.set_multimodal_streets(["walk", "bicycle"], **MULTIMODAL.arguments())
    net.set_transfers(footpaths)
    return net


def random_case(rng):
    footpaths = [(a, b, rng.choice([0, 5, 30, 60, 200]), rng.choice([0.0, 40.0, 120.5]))
                 for a in STOP_IDS for b in STOP_IDS if a != b and rng.random() < 0.5]
    modes = []
    for _ in range(rng.randint(1, 4)):
        eligible = None if rng.random() < 0.6 else sorted(rng.sample(STOP_IDS, rng.randint(0, 3)))
        modes.append((rng.choice(MODE_NAMES), rng.choice([20.0, 45.0, 90.0, 600.0]), rng.random() < 0.4, eligible))
    excluded = sorted(rng.sample(STOP_IDS, rng.randint(0, 2))) if rng.random() < 0.3 else []
    return footpaths, modes, excluded, rng.choice(POINTS[:-1]), rng.random() < 0.5


def brute_force(net, point, egress, modes, excluded, footpaths):
    """Per stop: (seconds, mode, set of admissible via stops or {None})."""
    row_of = net._street_egress_seconds if egress else net._street_access_seconds
    directs = {s: [] for s in STOP_IDS}  # (seconds, paid, k)
    for k, (mode, budget, paid, eligible) in enumerate(modes):
        for stop, seconds, *_ in row_of(point[0], point[1], mode, budget):
            if stop in STOP_IDS and (eligible is None or stop in eligible) and stop not in excluded:
                directs[stop].append((seconds, int(paid), k))
    vehicle = {s: min((c for c in directs[s] if modes[c[2]][0] not in WALKING), default=None) for s in STOP_IDS}
    candidates = {s: [c + (None,) for c in directs[s]] for s in STOP_IDS}
    for a, b, seconds, _ in footpaths:
        target, seed = (a, b) if egress else (b, a)
        if target in excluded or vehicle[seed] is None:
            continue
        s, paid, k = vehicle[seed]
        candidates[target].append((s + seconds, paid, k, seed))
    out = {}
    for stop, found in candidates.items():
        if not found:
            continue
        key = min(c[:3] for c in found)
        tied = [c[3] for c in found if c[:3] == key]
        out[stop] = (key[0], modes[key[2]][0], {None} if None in tied else set(tied))
    return out


@pytest.mark.parametrize("seed", range(40))
def test_the_reduction_equals_a_brute_force_under_the_tie_rule(tmp_path, seed):
    rng = random.Random(seed)
    footpaths, modes, excluded, point, egress = random_case(rng)
    net = network(tmp_path, footpaths)
    expected = brute_force(net, point, egress, modes, excluded, footpaths)
    offsets = net._reduced_street_offsets(point[0], point[1], egress, modes, excluded)
    assert {r[0] for r in offsets} == set(expected)
    for stop, seconds, mode, edge, fraction, connector, via in offsets:
        want_seconds, want_mode, vias = expected[stop]
        assert (seconds, mode) == (want_seconds, want_mode) and via in vias, stop
    rows = net._reduced_street_rows(point[0], point[1], egress, modes, excluded)
    assert [(r[0], r[1], r[2], r[11]) for r in rows] == [(r[0], r[1], r[2], r[6]) for r in offsets]
    by_pair = {(a, b): (t, m) for a, b, t, m in footpaths}
    for stop, seconds, mode, vehicle_m, connector_m, walk_m, t_net, t_total, rental, vehicle_s, t_s, via in rows:
        transfer_s, transfer_m = (0, 0.0) if via is None else by_pair[(stop, via) if egress else (via, stop)]
        assert (t_net, t_total, rental, t_s) == (0.0, 0.0, False, 0)
        if mode in WALKING:
            assert vehicle_m == connector_m == 0.0 and walk_m >= transfer_m
        else:
            assert walk_m == transfer_m and vehicle_m >= 0.0 and connector_m >= -1e-9
        assert vehicle_s + transfer_s == seconds


@pytest.mark.parametrize("seed", range(20))
def test_all_grams_zero_give_the_time_only_choice(tmp_path, seed):
    rng = random.Random(100 + seed)
    footpaths, modes, excluded, point, egress = random_case(rng)
    net = network(tmp_path, footpaths)
    offsets = net._reduced_street_offsets(point[0], point[1], egress, modes, excluded)
    pareto = net._pareto_street_rows(point[0], point[1], egress, [m + (0.0,) for m in modes], excluded)
    assert [(r[0], r[1], r[3], r[4], r[5], r[6], r[10]) for r in pareto] == offsets
    assert all(r[2] == 0.0 for r in pareto)


@pytest.fixture
def plain(tmp_path):
    return network(tmp_path, [])


def test_equal_seconds_go_to_the_unpaid_mode_then_the_first_declared(plain):
    p = STOPS["S2"]
    same = [("bicycle", 600.0, True, None), ("e_bike", 600.0, False, None)]
    rows = plain._reduced_street_offsets(p[0], p[1], False, same)
    assert {r[2] for r in rows} == {"e_bike"}
    both_unpaid = [("e_bike", 600.0, False, None), ("bicycle", 600.0, False, None)]
    assert {r[2] for r in plain._reduced_street_offsets(p[0], p[1], False, both_unpaid)} == {"e_bike"}


def test_a_carried_bicycle_choice_beats_a_slower_walk_and_never_chains(tmp_path):
    # S1 -> S2 -> S3 footpaths: a bicycle eligible only at S1 reaches S2 by
    # its footpath, never S3 (two edges away); the walk serves S3 directly.
    net = network(tmp_path, [("S1", "S2", 60, 70.0), ("S2", "S3", 5, 7.0)])
    p = STOPS["S1"]
    modes = [("walk", 600.0, False, ["S2", "S3"]), ("bicycle", 600.0, False, ["S1"])]
    rows = {r[0]: r for r in net._reduced_street_rows(p[0], p[1], False, modes)}
    walk = {s: t for s, t, *_ in net._street_access_seconds(p[0], p[1], "walk", 600.0)}
    assert rows["S1"][1:3] == (0, "bicycle")
    assert walk["S2"] > 60  # so the carried choice is strictly faster
    assert rows["S2"][1:3] == (60, "bicycle") and rows["S2"][11] == "S1" and rows["S2"][9] == 0
    assert rows["S2"][5] == 70.0  # the footpath's metres are walked
    assert rows["S3"][2] == "walk" and rows["S3"][11] is None


def test_an_excluded_stop_has_no_choice_and_seeds_nothing(tmp_path):
    net = network(tmp_path, [("S1", "S2", 0, 0.0)])
    p = STOPS["S1"]
    modes = [("bicycle", 600.0, False, None)]
    rows = {r[0]: r for r in net._reduced_street_offsets(p[0], p[1], False, modes, ["S1"])}
    assert "S1" not in rows and rows["S2"][6] is None and {"S3", "S4"} <= set(rows)


def test_eligible_stops_empty_forbids_the_mode_and_none_leaves_it_free(plain):
    p = STOPS["S1"]
    rows = plain._reduced_street_offsets(p[0], p[1], False, [("walk", 600.0, False, []), ("bicycle", 600.0, False, None)])
    assert {r[2] for r in rows} == {"bicycle"}


def test_a_mode_that_does_not_snap_is_skipped_while_another_snaps(tmp_path):
    net = load_network(tmp_path, feed())
    # Scooters may use no street at all here.
    net.set_multimodal_streets(["walk"], **MULTIMODAL.arguments(access_forward=[1 | 2 | 16] * 24,
                                                                access_reverse=[1 | 2 | 16] * 24))
    p = STOPS["S1"]
    rows = net._reduced_street_offsets(p[0], p[1], False, [("e_scooter", 600.0, True, None), ("walk", 600.0, False, None)])
    assert {r[2] for r in rows} == {"walk"}
    with pytest.raises(ValueError, match="^coordinate too far from the multimodal street network for every policy mode$"):
        net._reduced_street_offsets(p[0], p[1], False, [("e_scooter", 600.0, True, None)])


def test_pareto_keeps_the_fast_bicycle_and_the_free_walk(plain):
    p = STOPS["S1"]
    modes = [("bicycle", 600.0, False, None, 150.0), ("walk", 600.0, False, None, 0.0)]
    rows = plain._pareto_street_rows(p[0], p[1], False, modes)
    by_stop = {}
    for r in rows:
        by_stop.setdefault(r[0], []).append(r)
    for stop in ("S2", "S3", "S4"):
        bicycle, walk = by_stop[stop]
        assert (bicycle[3], walk[3]) == ("bicycle", "walk") and bicycle[1] < walk[1]
        assert bicycle[2] == pytest.approx(bicycle[7] / 1000 * 150.0) and walk[2] == 0.0
    assert by_stop["S1"] == [("S1",) + by_stop["S1"][0][1:]] and by_stop["S1"][0][2] == 0.0  # on the coordinate


def test_pareto_with_an_unresolved_factor(plain):
    p = STOPS["S1"]
    modes = [("walk", 600.0, False, None, 0.0), ("bicycle", 600.0, False, None, math.nan)]
    rows = plain._pareto_street_rows(p[0], p[1], False, modes)
    for r in rows:
        if r[3] == "bicycle":
            assert math.isnan(r[2]) and r[1] < min(x[1] for x in rows if x[0] == r[0] and x[3] == "walk")
    # S1 stands on the coordinate: walking there takes 0 s, no NaN point survives.
    assert [r[3] for r in rows if r[0] == "S1"] == ["walk"]


@pytest.mark.parametrize("call, error, message", [
    (lambda n, p: n._reduced_street_offsets(p[0], p[1], False, [("walk", 60.0, False, ["nowhere"])]), KeyError,
     "unknown stop_id 'nowhere'"),
    (lambda n, p: n._reduced_street_offsets(p[0], p[1], False, [("walk", 60.0, False, ["nowhere"]), ("car", 60.0, False, None)]),
     KeyError, "nowhere"),
    (lambda n, p: n._reduced_street_offsets(p[0], p[1], False, [("walk", 60.0, False, None), ("car", 60.0, False, None)]),
     ValueError, "the car is a street-only mode"),
    (lambda n, p: n._reduced_street_offsets(p[0], p[1], False, []), ValueError,
     "coordinate too far from the multimodal street network for every policy mode"),
    (lambda n, p: n._reduced_street_rows(p[0], p[1], False, [("walk", 60.0, False, None)], ["nowhere"]), KeyError,
     "nowhere"),
    (lambda n, p: n._reduced_street_rows(p[0], p[1], False, [("walk", 60.0, False, None)], [], ("walk", 60.0)),
     ValueError, "needs the merged transfer set"),
    (lambda n, p: n._pareto_street_rows(p[0], p[1], False, [("walk", 60.0, False, None, 0.0)], [], ("walk", 60.0, 1.0)),
     ValueError, "needs the merged transfer set"),
    (lambda n, p: n._reduced_street_offsets(p[0], p[1], 1, [("walk", 60.0, False, None)]), TypeError, "egress"),
    (lambda n, p: n._reduced_street_offsets(p[0], p[1], False, [("walk", 60.0, False, None)], "S1"), TypeError,
     "exclude_stops"),
    (lambda n, p: n._pareto_street_rows(p[0], p[1], False, [("walk", 60.0, False, None)]), TypeError, "modes"),
])
def test_refusals_in_order(plain, call, error, message):
    with pytest.raises(error, match=message):
        call(plain, STOPS["S1"])


def test_signatures(plain):
    for name in ("_reduced_street_offsets", "_reduced_street_rows", "_pareto_street_rows"):
        assert getattr(plain, name).__text_signature__ == (
            "($self, latitude, longitude, egress, modes, exclude_stops=..., transfer_mode=None)")
