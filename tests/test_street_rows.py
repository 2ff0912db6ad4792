"""Street rows on the multimodal graph: one mode's seconds between a
coordinate and every stop's link (_street_access_seconds,
_street_egress_seconds) against the directed street products of a
StreetNetwork on the same arrays, the co-location rule under every kind of
budget, and the refusals."""
import math

import pytest

import _pelmor
from gtfs_fixtures import load_network
from street_fixtures import GRID, POINTS, STOP_VERTICES, Grid, feed

# One-way for walking only, so that access and egress differ on foot.
MULTIMODAL = Grid(4, one_way={0, 3, 8, 13}, car=True)
MODES = ["walk", "bicycle", "e_bike", "e_scooter", "wheelchair"]
STOPS = {s: GRID.points[v] for s, v in STOP_VERTICES.items()}
TOO_FAR = "coordinate too far from the multimodal street network"


@pytest.fixture(scope="module")
def streets():
    return _pelmor.StreetNetwork(**MULTIMODAL.arguments())


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    net = load_network(tmp_path_factory.mktemp("feed"), feed())
    net.set_multimodal_streets(["walk", "bicycle", "car"], **MULTIMODAL.arguments())
    return net


def rows(net, egress, point, mode, budget):
    method = net._street_egress_seconds if egress else net._street_access_seconds
    return method(point[0], point[1], mode, budget)


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("egress", [False, True])
def test_rows_equal_the_directed_products_to_each_stop(net, streets, mode, egress):
    for point in POINTS[:-1]:
        for budget in (40.0, 600.0):
            got = {stop: seconds for stop, seconds, *_ in rows(net, egress, point, mode, budget)}
            expected = {}
            for stop, at in STOPS.items():
                ends = (at, point) if egress else (point, at)
                seconds = streets.travel_time(*ends, mode, budget, 1600.0)
                if seconds is not None:
                    expected[stop] = seconds
            assert got == expected, (point, budget)


def test_rows_report_each_stop_link(net):
    out = rows(net, False, POINTS[16], "bicycle", 600.0)
    assert [r[0] for r in out] == ["S1", "S2", "S3", "S4"]  # stop order; S5 has no coordinate
    for stop, seconds, edge, fraction, connector in out:
        assert 0 <= edge < len(MULTIMODAL.edges) and fraction in (0.0, 1.0)  # stops stand on vertices
        assert connector == pytest.approx(0.0, abs=1e-6) and isinstance(seconds, int)


# S2 about 10 m off its street, inside a grid cell: from its own coordinate
# the street search needs two connectors to reach its link.
OFF_STREET = (STOPS["S2"][0] + 0.0001, STOPS["S2"][1] + 0.0001)


@pytest.fixture(scope="module")
def off_street(tmp_path_factory):
    files = feed()
    files["stops.txt"] = files["stops.txt"].replace(f"S2,{STOPS['S2'][0]!r},{STOPS['S2'][1]!r}",
                                                    f"S2,{OFF_STREET[0]!r},{OFF_STREET[1]!r}")
    net = load_network(tmp_path_factory.mktemp("feed"), files)
    net.set_multimodal_streets(["walk", "bicycle"], **MULTIMODAL.arguments())
    return net


# A stop on the coordinate takes 0 seconds exactly when the budget is usable
# (finite, not negative, -0.0 counting as 0), though the search itself does
# not reach its link in time; nothing is reached under an unusable budget.
@pytest.mark.parametrize("budget, colocated", [
    (-1.0, False), (-0.0, True), (0.0, True), (0.5, True), (math.inf, False), (-math.inf, False), (math.nan, False),
])
@pytest.mark.parametrize("egress", [False, True])
def test_colocation_and_budgets(off_street, budget, colocated, egress):
    out = rows(off_street, egress, OFF_STREET, "bicycle", budget)
    assert [(s, t) for s, t, *_ in out] == ([("S2", 0)] if colocated else [])
    if colocated:
        assert out[0][4] == pytest.approx(10.2, abs=0.1)  # the link's own connector


def test_the_colocated_stop_takes_0_and_a_usable_budget_reaches_the_others(off_street, streets):
    out = {s: t for s, t, *_ in rows(off_street, False, OFF_STREET, "walk", 600.0)}
    assert out["S2"] == 0 and set(out) == {"S1", "S2", "S3", "S4"}
    assert streets.travel_time(OFF_STREET, STOPS["S2"], "walk", 600.0, 1600.0) > 0


@pytest.mark.parametrize("mode, message", [
    ("car", "the car is a street-only mode; it cannot serve transit access or egress \u2014 park-and-ride rides "
            "street_policy=CarParkPolicy(...)"),
    ("boat", "unknown street mode 'boat'"),
])
def test_refused_modes(net, mode, message):
    with pytest.raises(ValueError, match=f"^{message.replace('(', '[(]').replace(')', '[)]').replace('.', '[.]')}"):
        rows(net, False, STOPS["S1"], mode, 600.0)


def test_a_coordinate_off_the_graph_is_too_far(net):
    far = POINTS[-1]
    for egress in (False, True):
        with pytest.raises(ValueError, match=f"^{TOO_FAR}$"):
            rows(net, egress, far, "walk", 600.0)


def test_no_multimodal_graph(tmp_path):
    plain = load_network(tmp_path, feed())
    with pytest.raises(ValueError, match="^no multimodal street graph is installed; build with street_modes=$"):
        plain._street_access_seconds(*STOPS["S1"], "walk", 600.0)


def test_signatures_and_argument_types(net):
    for name in ("_street_access_seconds", "_street_egress_seconds"):
        method = getattr(_pelmor.TransportNetwork, name)
        assert method.__text_signature__ == f"({name}$self, latitude, longitude, mode, max_seconds)".replace(
            f"({name}", "(")
        assert "(stop_id, seconds, link_edge, link_fraction" in method.__doc__.replace("``", "").replace("\n", " ")
    with pytest.raises(TypeError, match="argument 'mode'"):
        net._street_access_seconds(1.0, 2.0, 3, 600.0)
    with pytest.raises(TypeError, match="max_seconds"):
        net._street_access_seconds(1.0, 2.0, "walk")
