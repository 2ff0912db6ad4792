"""Street legs rebuilt in full: _multimodal_leg against the directed rows'
seconds to the same link (access and egress), the link token's refusals as
one table, zero legs, walks between points and from a car park, footpath
edges with their shapes and transfer modes, and direct legs."""
import math

import pytest

from gtfs_fixtures import load_network
from street_fixtures import DATE, FAR, GRID, POINTS, STOP_VERTICES, Grid, feed, parse_wkb, walking_arguments

MULTIMODAL = Grid(4, one_way={0, 3, 8, 13})
MODES = ["walk", "bicycle", "e_scooter", "wheelchair"]


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    net = load_network(tmp_path_factory.mktemp("feed"), feed(), [("S1", "S2", 120, 90.0), ("S2", "S3", 60, 45.0)])
    net.set_multimodal_streets(["walk", "bicycle"], **MULTIMODAL.arguments())
    net.set_street_network(**walking_arguments())
    return net


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("egress", [False, True])
def test_multimodal_leg_seconds_equal_the_row_to_that_link(net, mode, egress):
    row_of = net._street_egress_seconds if egress else net._street_access_seconds
    checked = 0
    for point in POINTS[:17]:
        for stop, seconds, edge, fraction, connector in row_of(point[0], point[1], mode, 900.0):
            leg = net._multimodal_leg(point[0], point[1], mode, stop, edge, fraction, connector, egress, 900.0, True)
            assert leg is not None and leg[0] == seconds, (point, stop)
            line = parse_wkb(leg[3])
            assert len(line) >= 2
            if seconds == 0 and point == GRID.points[STOP_VERTICES[stop]]:
                assert leg[:3] == (0, 0.0, 0.0) and line[0] == line[1]
            checked += 1
    assert checked > 20


def test_link_token_refusals(net):
    edges = len(MULTIMODAL.edges)
    p = POINTS[1]
    for edge, fraction, connector, message in [
        (edges, 0.5, 0.0, f"street link edge {edges} is out of range for the multimodal graph"),
        (0, 1.5, 0.0, "street link fraction 1.5 is not a position in [0, 1]"),
        (0, math.nan, 0.0, "street link fraction NaN is not a position in [0, 1]"),
        (0, 0.5, -1.0, "street link connector -1 is not a finite non-negative distance"),
        (0, 0.5, math.inf, "street link connector inf is not a finite non-negative distance"),
    ]:
        with pytest.raises(ValueError) as caught:
            net._multimodal_leg(p[0], p[1], "walk", "S1", edge, fraction, connector, False, 900.0, False)
        assert str(caught.value) == message
    # -0.0 passes as a connector.
    assert net._multimodal_leg(p[0], p[1], "walk", "S1", 0, 0.0, -0.0, False, 900.0, False) is not None
    with pytest.raises(ValueError, match="the stop has no coordinates to rebuild the street leg from"):
        net._multimodal_leg(p[0], p[1], "walk", "S5", edges, 1.5, 0.0, False, 900.0, False)
    with pytest.raises(ValueError, match="coordinate too far from the multimodal street network"):
        net._multimodal_leg(FAR[0], FAR[1], "walk", "S1", 0, 0.0, 0.0, False, 900.0, False)
    with pytest.raises(ValueError, match="street-only mode"):
        net._multimodal_leg(p[0], p[1], "car", "S1", 0, 0.0, 0.0, False, 900.0, False)
    with pytest.raises(OverflowError):
        net._multimodal_leg(p[0], p[1], "walk", "S1", -1, 0.0, 0.0, False, 900.0, False)


def test_zero_legs_need_a_usable_budget(net):
    at = GRID.points[STOP_VERTICES["S1"]]
    assert net._multimodal_leg(at[0], at[1], "walk", "S1", 0, 0.0, 0.0, False, 0.0, False) == (0, 0.0, 0.0, None)
    for budget in (-1.0, math.inf, math.nan):
        assert net._multimodal_leg(at[0], at[1], "walk", "S1", 0, 0.0, 0.0, False, budget, False) is None
        assert net._multimodal_direct_leg(at, at, "walk", budget, False) is None
    assert net._multimodal_direct_leg(at, at, "walk", -0.0, True)[:3] == (0, 0.0, 0.0)
    assert net._multimodal_direct_leg(at, FAR, "walk", 900.0, False) is None
    leg = net._multimodal_direct_leg(POINTS[0], POINTS[15], "bicycle", 900.0, True)
    assert leg[0] > 0 and leg[1] > 0 and parse_wkb(leg[3])[0] == (POINTS[0][1], POINTS[0][0])
    assert net._multimodal_direct_leg(POINTS[0], POINTS[15], "bicycle", 1.0, False) is None


def test_walks_between_points_and_from_car_parks(net):
    a, b = POINTS[1], POINTS[14]
    assert net._walk_between(a[0], a[1], a[0], a[1], 50.0, True)[:2] == (0.0, 0.0)
    assert net._walk_between(a[0], a[1], a[0], a[1], 50.0, False) == (0.0, 0.0, None)
    assert net._walk_between(FAR[0], FAR[1], FAR[0], FAR[1], 50.0, True) is None
    network_m, connector_m, wkb = net._walk_between(a[0], a[1], b[0], b[1], 50.0, True)
    assert network_m > 0 and connector_m >= 0 and len(parse_wkb(wkb)) >= 2
    walk = net._car_park_walk_leg(a[0], a[1], "S4", 50.0, False)
    assert walk is not None and walk[2] is None and walk[0] > 0
    assert net._car_park_walk_leg(a[0], a[1], "S5", 50.0, False) is None
    assert net._car_park_walk_leg(FAR[0], FAR[1], "S4", 50.0, False) is None
    with pytest.raises(KeyError):
        net._car_park_walk_leg(a[0], a[1], "nope", 50.0, False)


def test_transfer_legs(net, tmp_path):
    seconds, meters, wkb = net._transfer_leg("S1", "S2", True)
    assert (seconds, meters) == (120, 90.0) and len(parse_wkb(wkb)) >= 2
    assert net._transfer_leg("S1", "S2", False) == (120, 90.0, None)
    assert net._transfer_leg("S2", "S1", True) is None
    with pytest.raises(ValueError, match="needs the merged transfer set"):
        net._transfer_leg("S1", "S2", False, transfer_mode=("bicycle", 600.0))
    bare = load_network(tmp_path, feed(), [("S1", "S2", 120, 90.0)])
    with pytest.raises(ValueError, match="no street network installed"):
        bare._walk_between(0.0, 0.0, 0.0, 0.0, 50.0, False)
    assert bare._transfer_leg("S1", "S2", True) == (120, 90.0, None)
