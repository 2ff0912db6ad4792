"""Street-only answers on the multimodal graph: the car drives to car-park
facilities (_car_park_drive_seconds) and the direct matrix of one street
mode (_multimodal_direct_matrix), each against the StreetNetwork products
on the same arrays, with the co-located points, the budgets and the
refusals."""
import math

import pytest

import _pelmor
from gtfs_fixtures import load_network
from street_fixtures import GRID, POINTS, Grid, feed, parse_wkb

MULTIMODAL = Grid(4, one_way={0, 3, 8, 13}, car=True)
NO_CAR_SIDE = "CarParkPolicy needs the multimodal car side; build with street_modes=(..., 'car')"
CAR_MODEL = ([2.0, 4.0, 6.0], [0, 1, 2] * 9, 0.5, 0.5, 1.0, 1.0)


@pytest.fixture(scope="module")
def streets():
    return _pelmor.StreetNetwork(**MULTIMODAL.arguments())


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    net = load_network(tmp_path_factory.mktemp("feed"), feed())
    net.set_multimodal_streets(["walk", "bicycle", "car"], **MULTIMODAL.arguments())
    return net


@pytest.mark.parametrize("mode", ["walk", "bicycle", "e_scooter", "wheelchair"])
@pytest.mark.parametrize("budget", [30.0, 600.0])
def test_the_direct_matrix_equals_the_street_network_matrix(net, streets, mode, budget):
    rows, unsnapped_from, unsnapped_to = net._multimodal_direct_matrix(POINTS, POINTS[::-1], mode, budget, workers=2)
    expected = streets.travel_time_matrix(POINTS, POINTS[::-1], mode, budget, 1600.0)
    assert rows == [[None if c == 4294967295 else int(c) for c in row] for row in expected["matrix"]]
    assert unsnapped_from == list(expected["unsnapped_from"]) == [len(POINTS) - 1]
    assert unsnapped_to == list(expected["unsnapped_to"]) == [0]
    assert rows[-1] == [None] * len(POINTS) and all(row[0] is None for row in rows)
    assert rows[3][len(POINTS) - 1 - 3] == 0  # a point to itself


@pytest.mark.parametrize("budget", [-1.0, math.inf, math.nan])
def test_an_unusable_budget_leaves_every_cell_empty(net, budget):
    rows, _, _ = net._multimodal_direct_matrix(POINTS[:3], POINTS[:3], "walk", budget)
    assert rows == [[None] * 3] * 3


def test_direct_matrix_edges(net):
    assert net._multimodal_direct_matrix([], POINTS, "walk", 60.0) == ([], [], [len(POINTS) - 1])
    with pytest.raises(ValueError, match="^the car is a street-only mode"):
        net._multimodal_direct_matrix(POINTS, POINTS, "car", 60.0)
    with pytest.raises(ValueError, match="^unknown street mode 'boat'"):
        net._multimodal_direct_matrix(POINTS, POINTS, "boat", 60.0)
    assert _pelmor.TransportNetwork._multimodal_direct_matrix.__text_signature__ == (
        "($self, origins, destinations, mode, max_seconds, workers=None)")


@pytest.mark.parametrize("car_model", [None, CAR_MODEL])
def test_car_park_drives_equal_the_street_network_legs(net, streets, car_model):
    origin = POINTS[16]
    facilities = POINTS[:16] + [POINTS[17]]
    got = net._car_park_drive_seconds(origin[0], origin[1], facilities, car_model, 15.0, 200.0, True)
    costs = streets.cost_matrix([origin], facilities, "car", 15.0, 200.0, True, car_model=car_model)
    expected = [None] * len(facilities)
    for k, j in enumerate(costs["to"]):
        expected[j] = (int(costs["travel_time_s"][k]), float(costs["network_distance"][k]),
                       float(costs["connector_distance"][k]), costs["geometry"][k])
    assert got == expected
    assert got[-1] is None and any(r is None for r in got[:16]) and any(r is not None for r in got)
    plain = net._car_park_drive_seconds(origin[0], origin[1], facilities, car_model, 15.0, 200.0, False)
    assert [r and r[:3] for r in plain] == [r and r[:3] for r in got] and all(r is None or r[3] is None for r in plain)


@pytest.mark.parametrize("budget", [-1.0, 0.0, math.nan, 600.0])
def test_a_facility_on_the_coordinate_is_reached_at_once(net, budget):
    at = POINTS[5]
    rows = net._car_park_drive_seconds(at[0], at[1], [at, POINTS[6]], None, budget, 200.0, True)
    assert rows[0][:3] == (0, 0.0, 0.0) and parse_wkb(rows[0][3]) == [(at[1], at[0])] * 2
    assert (rows[1] is None) == (budget != 600.0)


def test_car_park_refusals(net, tmp_path):
    at = POINTS[5]
    assert net._car_park_drive_seconds(at[0], at[1], [], None, 60.0, 200.0, False) == []
    with pytest.raises(ValueError, match="^coordinate too far from the car streets for park-and-ride access$"):
        net._car_park_drive_seconds(POINTS[-1][0], POINTS[-1][1], [], None, 60.0, 200.0, False)
    with pytest.raises(ValueError, match=r"^the car delay model carries one value per road-class group \(3\)$"):
        net._car_park_drive_seconds(at[0], at[1], [at], ([1.0, 2.0],) + CAR_MODEL[1:], 60.0, 200.0, False)
    with pytest.raises(TypeError, match="car_model"):
        net._car_park_drive_seconds(at[0], at[1], [at], (1.0,), 60.0, 200.0, False)
    bare = load_network(tmp_path / "bare", feed())
    with pytest.raises(ValueError, match=f"^{NO_CAR_SIDE.replace('(', '[(]').replace(')', '[)]').replace('.', '[.]')}$"):
        bare._car_park_drive_seconds(at[0], at[1], [at], None, 60.0, 200.0, False)
    bare.set_multimodal_streets(["walk"], **Grid(4).arguments())  # no car attributes
    with pytest.raises(ValueError, match="^CarParkPolicy needs the multimodal car side"):
        bare._car_park_drive_seconds(at[0], at[1], [at], None, 60.0, 200.0, False)
    assert _pelmor.TransportNetwork._car_park_drive_seconds.__text_signature__ == (
        "($self, latitude, longitude, facilities, car_model, max_seconds, max_snap_distance, geometries)")
