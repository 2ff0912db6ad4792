"""Street walks on journey legs: access, egress, transfer and walk-only legs
carry their walked street path (WKB line, edge pieces, metres) from the
walking graph, checked against the graph's own edge layer."""
import math

import pytest

from gtfs_fixtures import load_network
from street_fixtures import DATE, GRID, grid_feed, midpoint, parse_wkb, polyline_meters, vertex_link, walking_arguments

# Stop -> grid vertex; S5 has no coordinate and S6 no link to the streets.
VERTICES = {"S1": 0, "S2": 5, "S3": 10, "S4": 15, "S6": 12}
LINKS = [vertex_link(s, v) for s, v in VERTICES.items() if s != "S6"]
FOOTPATHS = [("S2", "S3", 120, 60.0), ("S4", "S5", 60, 30.0), ("S4", "S6", 60, 30.0)]
SLOW = dict(walking_speed_kmph=0.2)  # riding beats the direct walk across the grid

WALK_KEYS = ["departure_s", "arrival_s", "distance_m", "distance_provenance", "geometry", "street_edges",
             "street_meters"]
KEYS = {
    "access": ["type", "to_stop"] + WALK_KEYS,
    "egress": ["type", "from_stop"] + WALK_KEYS,
    "transfer": ["type", "from_stop", "to_stop"] + WALK_KEYS,
    "walk": ["type"] + WALK_KEYS,
}


def feed():
    """T1 rides S1 -> S2 at 08:00, T2 rides S3 -> S4 at 08:05."""
    return grid_feed(VERTICES, [("T1", [("S1", "08:00:00"), ("S2", "08:02:00")]),
                                ("T2", [("S3", "08:05:00"), ("S4", "08:08:00")])])


@pytest.fixture(scope="module")
def bare(tmp_path_factory):
    return load_network(tmp_path_factory.mktemp("bare"), feed(), FOOTPATHS)


@pytest.fixture(scope="module")
def walking(tmp_path_factory):
    net = load_network(tmp_path_factory.mktemp("walks"), feed(), FOOTPATHS)
    net.set_street_network(**walking_arguments(LINKS))
    return net


def on_edge(point, a, b):
    """Whether `point` lies on the straight edge a-b, to within 1e-9 degree."""
    (x, y), (x0, y0), (x1, y1) = point, a, b
    dx, dy = x1 - x0, y1 - y0
    t = min(1.0, max(0.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - x0 - t * dx, y - y0 - t * dy) < 1e-9


def check_street_walk(leg, start, end, layer, on_street=True):
    """The leg's line runs from `start` to `end` ((latitude, longitude)); its
    length is "street_meters".  With both ends on the streets, the edge
    pieces chain edge to edge from the edge under `start` to the one under
    `end`, and their walked shares add up to "street_meters" as well."""
    assert list(leg) == KEYS[leg["type"]]
    line = parse_wkb(leg["geometry"])
    assert line[0] == (start[1], start[0]) and line[-1] == (end[1], end[0])
    assert polyline_meters(line) == pytest.approx(leg["street_meters"], rel=1e-4, abs=0.01)
    pieces = leg["street_edges"]
    assert pieces and all(isinstance(e, int) and 0.0 <= share <= 1.0 for e, share in pieces)
    assert all(share == 1.0 for _, share in pieces[1:-1])
    ends = [((xs[0], ys[0]), (xs[-1], ys[-1])) for xs, ys, *_ in layer]
    for (e, _), (f, _) in zip(pieces, pieces[1:]):
        assert set(ends[e]) & set(ends[f]), (e, f)
    if on_street:
        assert on_edge(line[0], *ends[pieces[0][0]]) and on_edge(line[-1], *ends[pieces[-1][0]])
        walked = sum(share * layer[e][2] for e, share in pieces)
        assert walked == pytest.approx(leg["street_meters"], rel=1e-9, abs=1e-6)


def stop_point(stop):
    return GRID.points[VERTICES[stop]]


def check_journey_walks(journey, origin, destination, layer, on_street=True):
    kinds = set()
    for leg in journey["legs"]:
        kinds.add(leg["type"])
        if leg["type"] == "transit":
            continue
        start = origin if leg["type"] in ("access", "walk") else stop_point(leg["from_stop"])
        end = destination if leg["type"] in ("egress", "walk") else stop_point(leg["to_stop"])
        check_street_walk(leg, start, end, layer, on_street)
        if leg["type"] in ("access", "egress", "walk"):
            assert leg["street_meters"] == pytest.approx(leg["distance_m"], rel=1e-9)
    return kinds


def edge_middle(a, b):
    return midpoint(GRID.points[a], GRID.points[b])


def nudged(v, dlat=0.00003, dlon=0.00001):
    return (GRID.points[v][0] + dlat, GRID.points[v][1] + dlon)


@pytest.mark.parametrize("origin, destination, on_street", [
    (edge_middle(0, 1), edge_middle(14, 15), True),
    (nudged(0), nudged(15, -0.00002, -0.00001), False),
])
@pytest.mark.parametrize("arrive_by", [False, True])
def test_door_to_door_legs_walk_the_streets_end_to_end(walking, origin, destination, on_street, arrive_by):
    layer = walking._walking_edge_layer()
    departure = "08:20:00" if arrive_by else "07:50:00"
    kinds = set()
    for journey in walking.route_between_coordinates(origin, destination, DATE, departure, arrive_by=arrive_by, **SLOW):
        kinds |= check_journey_walks(journey, origin, destination, layer, on_street)
    # Walk-only journeys come from the direct-walk rule at a normal pace.
    for journey in walking.route_between_coordinates(origin, destination, DATE, departure, arrive_by=arrive_by):
        kinds |= check_journey_walks(journey, origin, destination, layer, on_street)
    assert kinds == {"access", "transit", "transfer", "egress", "walk"}


def test_transfer_legs_of_stop_queries_walk_the_streets(walking, bare):
    """Transfers carry the street walk between linked stops with
    coordinates; access and egress legs of stop queries never search."""
    layer = walking._walking_edge_layer()
    seen = {}
    for net in (walking, bare):
        for target in ("S5", "S6"):
            for journey in net.route_between_stops("S1", target, DATE, "07:50:00"):
                for leg in journey["legs"]:
                    if leg["type"] == "transit":
                        continue
                    pair = (leg.get("from_stop"), leg.get("to_stop"))
                    street = net is walking and leg["type"] == "transfer" and pair == ("S2", "S3")
                    if street:
                        check_street_walk(leg, stop_point("S2"), stop_point("S3"), layer)
                        assert leg["distance_m"] == 60.0  # the footpath's own metres
                    else:
                        assert list(leg)[-1] == "geometry" and leg["geometry"] is None, leg
                    seen[(net is walking, leg["type"], pair)] = street
    assert seen[(True, "transfer", ("S2", "S3"))]
    assert not seen[(True, "transfer", ("S4", "S5"))]  # S5 has no coordinate
    assert not seen[(True, "transfer", ("S4", "S6"))]  # S6 has no link
    assert not seen[(False, "transfer", ("S2", "S3"))]  # no walking network


def test_without_geometries_no_leg_has_street_keys(walking):
    journeys = walking.route_between_coordinates(edge_middle(0, 1), edge_middle(14, 15), DATE, "07:50:00",
                                                  geometries=False, **SLOW)
    journeys += walking.route_between_stops("S1", "S5", DATE, "07:50:00", geometries=False)
    legs = [leg for j in journeys for leg in j["legs"]]
    assert {leg["type"] for leg in legs} == {"access", "transit", "transfer", "egress", "walk"}
    assert all(list(leg)[-1] == "geometry" and leg["geometry"] is None for leg in legs)


@pytest.mark.parametrize("point", [edge_middle(5, 6), nudged(5)])
def test_the_same_point_walks_nowhere(walking, point):
    """Origin and destination equal: a line of the point twice, no edges and
    0 m; a point one step of the stored grid away walks the streets."""
    for arrive_by in (False, True):
        (journey,) = walking.route_between_coordinates(point, point, DATE, "08:00:00", arrive_by=arrive_by)
        (leg,) = journey["legs"]
        assert list(leg) == KEYS["walk"]
        assert parse_wkb(leg["geometry"]) == [(point[1], point[0])] * 2
        assert (leg["street_edges"], leg["street_meters"], leg["distance_m"]) == ([], 0.0, 0.0)
    other = (point[0] + 1e-7, point[1])
    walk = walking.route_between_coordinates(point, other, DATE, "08:00:00")[0]["legs"][0]
    assert walk["type"] == "walk" and walk["street_edges"]
    assert parse_wkb(walk["geometry"])[0] == (point[1], point[0])
    assert walk["street_meters"] == pytest.approx(walk["distance_m"]) and 0.0 < walk["street_meters"] < 30.0
    assert not math.isnan(walk["street_meters"])
