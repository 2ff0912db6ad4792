"""TransportNetwork._cost_matrix_with_access: travel times against
_time_matrix_with_access on the same reduced street rows, the street
attribution of the rows' shares on a table of worked sums, the direct
street alternative against a brute-force time rule over the multimodal
direct matrix, the walking rows' lines and fares, and the refusals in their
order."""
import math

import numpy as np
import pytest

import _pelmor
from gtfs_fixtures import load_network
from street_fixtures import DATE, FAR, GRID, POINTS, STOP_VERTICES, Grid, feed
from test_cost_matrix import parse_multi
from test_cost_matrix_from_points import DISTANCES, POLYLINES, POSITIONS, RULE

NAN = float("nan")
NO_STOP = 4294967295
MULTIMODAL = Grid(4, one_way={0, 3, 8, 13}, car=True)
# Short budgets, so that most pairs need the trip.
MODES = [("walk", 60.0, False, None), ("bicycle", 25.0, False, None), ("e_scooter", 25.0, True, None)]
# Grams per passenger-km of each mode's vehicle; walking has none.
MODE_FACTORS = {"walk": NAN, "bicycle": 0.0, "e_scooter": 35.0}
FACTORS = [("T", 80.0)]
KEYS = ["from", "to", "travel_time_s", "rides", "transit_distance", "walk_distance", "emissions", "fare",
        "street_distance", "access_stop", "egress_stop", "rental_transfers", "rental_minutes", "unsnapped_from",
        "unsnapped_to"]


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    net = load_network(tmp_path_factory.mktemp("feed"), feed())
    net.set_multimodal_streets(["walk", "bicycle", "car"], **MULTIMODAL.arguments())
    net.set_trip_distances(DISTANCES)
    net.set_leg_geometries(POLYLINES, POSITIONS)
    return net


def policy_rows(net, point, egress):
    """The reduced rows of `point` as the method takes them, from _reduced_street_rows."""
    try:
        rows = net._reduced_street_rows(point[0], point[1], egress, MODES)
    except ValueError:  # off the multimodal graph
        return []
    return [(stop, seconds, vn, vc, walk, MODE_FACTORS[mode], tn, tt, rental)
            for stop, seconds, mode, vn, vc, walk, tn, tt, rental, *_ in rows]


ORIGINS = [POINTS[v] for v in (0, 3, 6, 9, 12, 16)] + [FAR]
DESTINATIONS = [POINTS[v] for v in (15, 3, 10, 9, 5, 16)] + [FAR]


@pytest.fixture(scope="module")
def rows(net):
    return ([policy_rows(net, p, False) for p in ORIGINS], [policy_rows(net, p, True) for p in DESTINATIONS])


def call(net, access, egress, origins=ORIGINS, destinations=DESTINATIONS, departure="07:58:00", factors=FACTORS,
         **kw):
    return net._cost_matrix_with_access(access, egress, origins, destinations, DATE, departure, factors,
                                        kw.pop("walk_budget", 300.0), kw.pop("max_transfers", 3), **kw)


def cells(got):
    """{(from, to): row index}; no cell has two rows."""
    out = {}
    for k, cell in enumerate(zip(got["from"].tolist(), got["to"].tolist())):
        assert cell not in out
        out[cell] = k
    return out


def test_travel_times_equal_the_time_matrix_on_the_same_rows(net, rows):
    access, egress = rows
    assert any(access) and any(egress) and not access[-1]
    got = call(net, access, egress, workers=2)
    assert list(got) == KEYS
    for key in ("from", "to", "travel_time_s", "rides", "access_stop", "egress_stop", "rental_transfers",
                "rental_minutes", "unsnapped_from", "unsnapped_to"):
        assert got[key].dtype == np.uint32, key
    for key in ("transit_distance", "walk_distance", "emissions", "fare", "street_distance"):
        assert got[key].dtype == np.float64, key
    assert len(got["unsnapped_from"]) == len(got["unsnapped_to"]) == 0
    times = net._time_matrix_with_access([[r[:2] for r in a] for a in access], [[r[:2] for r in e] for e in egress],
                                         DATE, "07:58:00", 3, router="raptor")
    found = {cell: int(got["travel_time_s"][k]) for cell, k in cells(got).items()}
    expected = {(i, j): t for i, row in enumerate(times) for j, t in enumerate(row) if t is not None}
    assert found == expected and len(found) > 4
    assert any(got["rides"] > 0) and any(got["street_distance"] > 0) and any(got["emissions"] > 0)
    for i in set(got["from"].tolist()):
        at = got["from"] == i
        assert list(got["to"][at]) == sorted(got["to"][at])
    # Without factors a ridden row's grams are unresolved; one without rides keeps its street grams.
    unfactored = call(net, access, egress, factors=[])
    ridden = unfactored["rides"] > 0
    assert np.isnan(unfactored["emissions"][ridden]).all()
    np.testing.assert_array_equal(unfactored["emissions"][~ridden], got["emissions"][~ridden])
    assert not np.isnan(got["emissions"][~ridden]).any()
    assert _pelmor.TransportNetwork._cost_matrix_with_access.__text_signature__ == (
        "($self, access_rows, egress_rows, origins, destinations, date, departure, factors, walk_budget, "
        "max_transfers, exclude_routes=..., exclude_trips=..., exclude_stops=..., geometries=False, "
        "transfer_mode=None, direct_mode=None, fares=None, workers=None)")


def share(vehicle_network_m=0.0, vehicle_connector_m=0.0, walk_m=0.0, factor=NAN, transfer_network_m=0.0,
          transfer_total_m=0.0, transfer_rental=False):
    return (vehicle_network_m, vehicle_connector_m, walk_m, factor, transfer_network_m, transfer_total_m,
            transfer_rental)


# (access share, egress share, added grams, added street metres, added walked metres)
WORKED = [
    (share(), share(), 0.0, 0.0, 0.0),
    (share(walk_m=75.0), share(), 0.0, 0.0, 75.0),
    (share(2000.0, 35.0, 120.0, 100.0), share(), 200.0, 2035.0, 120.0),
    (share(), share(2000.0, 35.0, 120.0, 100.0), 200.0, 2035.0, 120.0),
    (share(1500.0, 20.0, 30.0, 10.0), share(walk_m=40.0), 15.0, 1520.0, 70.0),
    (share(transfer_network_m=800.0, transfer_total_m=950.0, transfer_rental=True), share(), 0.0, 950.0, 0.0),
    (share(0.0, 12.0, factor=NAN), share(), 0.0, 12.0, 0.0),
    (share(10.0, factor=NAN), share(), NAN, 10.0, 0.0),
]


@pytest.mark.parametrize("access_share, egress_share, grams, street, walk", WORKED)
def test_attribution_adds_the_worked_sums(net, access_share, egress_share, grams, street, walk):
    """From S1 (60 s) riding T to S4 (30 s); a duplicate of S1 earlier in the
    list seeds too but gives up its share to the later row."""
    origins, destinations = [POINTS[0]], [POINTS[15]]
    bare = call(net, [[("S1", 60) + share()]], [[("S4", 30) + share()]], origins, destinations)
    got = call(net, [[("S1", 50) + share(9e9, 9e9, 9e9, 1.0), ("S1", 60) + access_share]],
               [[("S4", 30) + egress_share]], origins, destinations)
    assert len(bare["to"]) == len(got["to"]) == 1
    assert got["travel_time_s"][0] == bare["travel_time_s"][0] == 5 * 60 + 30  # T leaves S1 at 08:00, S4 08:03
    assert got["rides"][0] == 1
    np.testing.assert_equal(got["emissions"][0], bare["emissions"][0] + grams)
    assert got["street_distance"][0] == pytest.approx(street)
    assert got["walk_distance"][0] == pytest.approx(bare["walk_distance"][0] + walk)
    assert (got["access_stop"][0], got["egress_stop"][0]) == (0, 3)
    assert (got["rental_transfers"][0], got["rental_minutes"][0]) == (0, 0)
    assert math.isnan(got["fare"][0])


def brute_force_fold(base, walks, rental):
    """Rule T per cell: {(i, j): ("walk", seconds) or ("ride", base row index)}."""
    out = {cell: ("ride", k) for cell, k in cells(base).items()}
    for i, row in enumerate(walks):
        for j, w in enumerate(row):
            if w is None:
                continue
            k = out.get((i, j), (None, None))[1]
            if k is None:
                out[(i, j)] = ("walk", w)
                continue
            t, ridden = int(base["travel_time_s"][k]), base["rides"][k] != 0 or rental[i]
            if w < t or (w == t and ridden):
                out[(i, j)] = ("walk", w)
    return out


@pytest.mark.parametrize("mode, budget", [("walk", 300.0), ("bicycle", 120.0), ("walk", math.nan)])
def test_the_direct_fold_equals_the_time_rule(net, rows, mode, budget):
    access, egress = rows
    # Origin 1 reaches its stops on a rental: its rows count as ridden.
    access = [list(a) for a in access]
    access[1] = [r[:8] + (True,) for r in access[1]]
    base = call(net, access, egress, walk_budget=budget)
    got = call(net, access, egress, walk_budget=budget, direct_mode=mode, fares=RULE)
    walks, unsnapped_from, unsnapped_to = net._multimodal_direct_matrix(ORIGINS, DESTINATIONS, mode, budget)
    assert list(got["unsnapped_from"]) == unsnapped_from == [len(ORIGINS) - 1]
    assert list(got["unsnapped_to"]) == unsnapped_to == [len(DESTINATIONS) - 1]
    # Equal snapped coordinates walk 0 s here even under an unusable budget.
    for i, o in enumerate(ORIGINS):
        for j, d in enumerate(DESTINATIONS):
            if o == d and i not in unsnapped_from and j not in unsnapped_to:
                walks[i][j] = 0
    expected = brute_force_fold(base, walks, [False, True] + [False] * (len(ORIGINS) - 2))
    found = cells(got)
    assert set(found) == set(expected)
    kinds = set()
    for cell, (kind, value) in expected.items():
        k = found[cell]
        kinds.add(kind)
        if kind == "walk":
            assert got["travel_time_s"][k] == value
            assert (got["rides"][k], got["access_stop"][k], got["egress_stop"][k]) == (0, NO_STOP, NO_STOP)
            assert (got["emissions"][k], got["fare"][k], got["street_distance"][k], got["transit_distance"][k]) == (
                0.0, 0.0, 0.0, 0.0)
        else:
            for key in ("travel_time_s", "rides", "walk_distance", "street_distance", "access_stop"):
                assert got[key][k] == base[key][value], key
            assert got["fare"][k] == (2.5 if got["rides"][k] else 0.0)
    assert kinds == {"walk", "ride"}
    for i in set(got["from"].tolist()):
        at = got["from"] == i
        assert list(got["to"][at]) == sorted(got["to"][at])
    # Co-located points walk 0 s whatever the budget.
    for i, j in ((1, 1), (3, 3), (5, 5)):
        assert got["travel_time_s"][found[(i, j)]] == 0 and got["walk_distance"][found[(i, j)]] == 0.0


def test_walked_metres_and_lines_follow_the_street(net):
    off_street = (POINTS[5][0] + 0.0001, POINTS[5][1] + 0.0001)  # about 10 m into a grid cell
    origins, destinations = [POINTS[0], POINTS[5], off_street], [POINTS[2], POINTS[5], off_street]
    got = call(net, [[]] * 3, [[]] * 3, origins, destinations, direct_mode="walk", geometries=True)
    streets = _pelmor.StreetNetwork(**MULTIMODAL.arguments())
    costs = streets.cost_matrix(origins, destinations, "walk", 300.0, 1600.0, True)
    found, expected = cells(got), {(int(i), int(j)): k for k, (i, j) in enumerate(zip(costs["from"], costs["to"]))}
    assert set(found) == set(expected) and {(0, 0), (1, 1), (1, 2), (2, 1), (2, 2)} <= set(found)
    assert got["walk_distance"][found[(1, 2)]] > 10.0 and got["walk_distance"][found[(2, 2)]] == 0.0
    for cell, k in found.items():
        e = expected[cell]
        assert got["travel_time_s"][k] == costs["travel_time_s"][e]
        assert got["walk_distance"][k] == pytest.approx(costs["network_distance"][e] + costs["connector_distance"][e])
        assert math.isnan(got["fare"][k])
    line = parse_multi(got["geometry"][found[(0, 0)]])
    assert len(line) == 1 and line[0][0] == (POINTS[0][1], POINTS[0][0]) and line[0][-1] == (POINTS[2][1],
                                                                                              POINTS[2][0])
    assert parse_multi(got["geometry"][found[(1, 1)]]) == [[(POINTS[5][1], POINTS[5][0])] * 2]
    plain = call(net, [[]] * 3, [[]] * 3, origins, destinations, direct_mode="walk")
    assert "geometry" not in plain and list(plain["travel_time_s"]) == list(got["travel_time_s"])


def test_empty_inputs(net):
    got = call(net, [], [], [], [])
    assert list(got) == KEYS and all(len(v) == 0 for v in got.values())
    got = call(net, [[]], [[("S4", 0) + share()]], [POINTS[0]], [POINTS[15]], direct_mode="walk", walk_budget=-1.0)
    assert len(got["to"]) == 0
    far = call(net, [[("S1", 0) + share()]], [[("S4", 0) + share()]], [FAR], [FAR])
    assert len(far["to"]) == 1 and len(far["unsnapped_from"]) == len(far["unsnapped_to"]) == 0


def test_refusals_in_their_order(net, tmp_path):
    one = [[("S1", 0) + share()]]
    with pytest.raises(ValueError, match="^reduced rows and coordinates must align$"):
        call(net, [], [[("nope", 0) + share()]], [POINTS[0]], [POINTS[1]])
    with pytest.raises(ValueError, match="^stop exclusions do not combine with street_policy transfers= yet"):
        call(net, one, one, [POINTS[0]], [POINTS[1]], transfer_mode=("bicycle", 300.0, 0.05), exclude_stops=["x"])
    with pytest.raises(KeyError, match="unknown stop_id 'x'"):  # walk passes the guard
        call(net, one, one, [POINTS[0]], [POINTS[1]], transfer_mode=("walk", 300.0, 0.05), exclude_stops=["x"])
    with pytest.raises(ValueError, match="needs the merged transfer set"):
        call(net, one, one, [POINTS[0]], [POINTS[1]], transfer_mode=("wheelchair", 300.0, 0.0), exclude_stops=["S2"])
    with pytest.raises(ValueError, match="^point 0 has non-finite coordinates$"):
        call(net, [[("nope", 0) + share()]], one, [(NAN, 0.0)], [POINTS[1]])
    with pytest.raises(ValueError, match="^invalid time"):
        call(net, [[("nope", 0) + share()]], one, [POINTS[0]], [POINTS[1]], departure="8")
    with pytest.raises(KeyError, match="unknown stop_id 'nope'"):
        call(net, one, [[("nope", 0) + share()]], [POINTS[0]], [POINTS[1]], direct_mode="car")
    with pytest.raises(ValueError, match="^the car is a street-only mode"):
        call(net, one, one, [POINTS[0]], [POINTS[1]], direct_mode="car")
    with pytest.raises(ValueError, match="^unknown street mode 'boat'"):
        call(net, one, one, [POINTS[0]], [POINTS[1]], direct_mode="boat")
    with pytest.raises(TypeError, match="exclude_stops"):
        call(net, one, one, [POINTS[0]], [POINTS[1]], exclude_stops="S1")
    with pytest.raises(TypeError, match="access_rows"):
        call(net, [[("S1", 0, 1.0)]], one, [POINTS[0]], [POINTS[1]])
    with pytest.raises(OverflowError, match="max_transfers"):
        call(net, one, one, [POINTS[0]], [POINTS[1]], max_transfers=256)
    bare = load_network(tmp_path, feed())
    with pytest.raises(ValueError, match="^no trip distances installed"):
        call(bare, one, one, [POINTS[0]], [POINTS[1]], direct_mode="walk")
    bare.set_trip_distances(DISTANCES)
    with pytest.raises(ValueError, match="^no multimodal street graph is installed; build with street_modes=$"):
        call(bare, one, one, [POINTS[0]], [POINTS[1]], direct_mode="walk")
