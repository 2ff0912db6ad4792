"""StreetNetwork construction from street arrays, its getters, and the street
modes and car delay models its queries accept."""
import inspect
import math
import pathlib

import pytest

import _pelmor
from conftest import SANITIZED
from street_fixtures import Grid
from test_module import run_isolated

META = ("srtm", 30.0, "skip", 0.5, 2)
PAIRING = "coordinate_elevations and elevation_metadata go together: pass both or neither"
OFFSETS = "coordinate offsets do not match the coordinate arrays"
SHAPE = (
    "a multimodal attribute or elevation array does not match the graph shape, or a class code is outside its table"
)
INTERVAL = "elevation sampling_interval must be positive and finite"
COVERAGE = "elevation coverage must be a share within 0..=1"
INFERRED = "elevation inferred_edges exceeds the edge count"


@pytest.fixture
def grid():
    return Grid(3)


def build(grid, **changes):
    return _pelmor.StreetNetwork(**grid.arguments(**changes))


def elevations(grid, value=10.0):
    return [value] * (2 * len(grid.edges))


def test_signature_and_documentation():
    assert _pelmor.StreetNetwork.__text_signature__ == (
        "(vertex_count, edges, coordinate_offsets, longitudes, latitudes, edge_highway, edge_surface, "
        "edge_smoothness, edge_flags, access_forward, access_reverse, facility_forward, facility_reverse, "
        "coordinate_elevations=None, elevation_metadata=None, car_attributes=None)"
    )
    assert len(inspect.signature(_pelmor.StreetNetwork).parameters) == 16
    assert inspect.getdoc(_pelmor.StreetNetwork) == "A routable street network built from an OpenStreetMap extract."


def test_counts_coordinates_and_bounds(grid):
    net = build(grid, vertex_count=10)  # one vertex no edge touches
    assert net.vertex_count == 10 and net.edge_count == len(grid.edges) == 12
    coords = net._coordinates
    assert len(coords) == 2 * len(grid.edges)
    assert sorted(set(coords)) == sorted({(lon, lat) for lat, lon in grid.points})
    lons = [lon for _, lon in grid.points]
    lats = [lat for lat, _ in grid.points]
    assert net._coordinate_bounds == (min(lons), min(lats), max(lons), max(lats))
    assert net.elevation_metadata is None and net._coordinate_elevations is None and net._car_attributes is None


def test_long_segments_are_densified():
    # A 0.002 degree segment (about 220 m) is stored as several pieces.
    net = _pelmor.StreetNetwork(2, [(0, 1, 222.0)], [0, 2], [-46.64, -46.64], [-23.55, -23.548], [9], [0], [0], [0],
                                [31], [31], [0], [0])
    assert len(net._coordinates) > 2
    assert net._coordinates[0] == (-46.64, -23.55) and net._coordinates[-1] == (-46.64, -23.548)


def test_empty_graph_has_no_bounds():
    net = _pelmor.StreetNetwork(3, [], [0], [], [], [], [], [], [], [], [], [], [])
    assert net._coordinate_bounds is None and net._coordinates == [] and net.vertex_count == 3


def test_elevations_and_metadata(grid):
    values = elevations(grid)
    values[1] = math.nan
    net = build(grid, coordinate_elevations=values, elevation_metadata=META)
    assert net.elevation_metadata == {
        "source": "srtm", "sampling_interval": 30.0, "nodata_policy": "skip", "coverage": 0.5, "inferred_edges": 2,
    }
    assert list(net.elevation_metadata) == ["source", "sampling_interval", "nodata_policy", "coverage",
                                            "inferred_edges"]
    stored = net._coordinate_elevations
    assert len(stored) == len(net._coordinates)
    assert sum(math.isnan(v) for v in stored) == 1


def test_car_attributes_per_slot():
    grid = Grid(3, car=True)
    speeds, junctions = build(grid)._car_attributes
    assert len(speeds) == len(junctions) == 2 * len(grid.edges)
    assert isinstance(junctions, bytes) and set(speeds) == {30.0}


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"coordinate_elevations": "E"}, PAIRING),
        ({"elevation_metadata": META}, PAIRING),
        ({"elevation_metadata": META, "coordinate_offsets": [0, 1]}, PAIRING),
        ({"coordinate_offsets": [0, 2]}, OFFSETS),
        ({"edge_highway": [9]}, SHAPE),
        ({"edge_highway": [27] * 12}, SHAPE),
        ({"coordinate_elevations": "E", "elevation_metadata": META, "edge_flags": [0]}, SHAPE),
        ({"coordinate_elevations": "BIG", "elevation_metadata": META}, SHAPE),
        ({"car_attributes": ([30.0], [30.0], [0], [0])}, SHAPE),
        ({"coordinate_elevations": "E", "elevation_metadata": ("s", 0.0, "p", 0.5, 0)}, INTERVAL),
        ({"coordinate_elevations": "E", "elevation_metadata": ("s", math.nan, "p", math.nan, 99)}, INTERVAL),
        ({"coordinate_elevations": "E", "elevation_metadata": ("s", 0.0, "p", 0.5, 0), "coordinate_offsets": [0]},
         OFFSETS),
        ({"coordinate_elevations": "E", "elevation_metadata": ("s", 1.0, "p", 1.0000001, 0)}, COVERAGE),
        ({"coordinate_elevations": "E", "elevation_metadata": ("s", 1.0, "p", math.nan, 99)}, COVERAGE),
        ({"coordinate_elevations": "E", "elevation_metadata": ("s", 1.0, "p", 0.0, 13)}, INFERRED),
    ],
)
def test_constructor_refusals_in_order(grid, changes, message):
    if changes.get("coordinate_elevations") == "E":
        changes["coordinate_elevations"] = elevations(grid)
    elif changes.get("coordinate_elevations") == "BIG":
        changes["coordinate_elevations"] = elevations(grid, 1e39)  # infinite as f32
    with pytest.raises(ValueError) as raised:
        build(grid, **changes)
    assert str(raised.value) == message


@pytest.mark.parametrize("meta", [("s", 5e-324, "p", 0.0, 12), ("s", 1.0, "p", -0.0, 0), ("s", 1.0, "p", 1.0, 0)])
def test_metadata_limits_accepted(grid, meta):
    assert build(grid, coordinate_elevations=elevations(grid), elevation_metadata=meta).elevation_metadata is not None


@pytest.mark.parametrize(
    "changes, error, name",
    [
        ({"edges": "abc"}, TypeError, "edges"),
        ({"edges": [[0, 1, 1.0]]}, TypeError, "edges"),
        ({"edge_highway": [256] * 12}, OverflowError, "edge_highway"),
        ({"edge_flags": [65536] * 12}, OverflowError, "edge_flags"),
        ({"vertex_count": -1}, OverflowError, "vertex_count"),
        ({"elevation_metadata": ["s", 1.0, "p", 0.5, 0]}, TypeError, "elevation_metadata"),
        ({"car_attributes": [[], [], [], []]}, TypeError, "car_attributes"),
        # Converted in order: the earlier parameter is named.
        ({"longitudes": "x", "edge_highway": [256] * 12}, TypeError, "longitudes"),
    ],
)
def test_constructor_conversion_errors(grid, changes, error, name):
    with pytest.raises(error, match=f"'{name}'"):
        build(grid, **changes)


TESTS = pathlib.Path(__file__).parent
TOO_MANY = ("vertex_count 4294967295 exceeds 65584 for 24 edges: at most two endpoints per edge and 65536 vertices no "
            "edge touches")
CLAIMS = {
    "StreetNetwork": "_pelmor.StreetNetwork(**GRID.arguments(vertex_count=N))",
    "set_street_network": "net.set_street_network(**walking_arguments(vertex_count=N))",
    "set_multimodal_streets": "net.set_multimodal_streets(['walk'], **GRID.arguments(vertex_count=N))",
    "street_footpaths": "_pelmor.street_footpaths(**walking_arguments(links=[], vertex_count=N), walking_speed=1.4, "
                        "max_seconds=60.0)",
}


@pytest.mark.skipif(SANITIZED, reason="the sanitizer runtime cannot run with its address space capped")
@pytest.mark.parametrize("entry", CLAIMS)
def test_a_vertex_count_beyond_the_edges_is_refused_before_anything_is_sized(tmp_path, entry):
    """The 24-edge grid claiming 2^32 - 1 vertices, refused at once with the
    address space capped 256 MiB above its size when the call starts (one
    per-vertex array would take 16 GiB)."""
    out = run_isolated(f"""
        import resource, sys, time
        sys.path.insert(0, {str(TESTS)!r})
        import _pelmor
        from gtfs_fixtures import load_network
        from street_fixtures import GRID, feed, walking_arguments
        N = 2**32 - 1
        net = load_network({str(tmp_path)!r}, feed())
        size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + 2**28, resource.RLIM_INFINITY))
        start = time.monotonic()
        try:
            {CLAIMS[entry]}
        except ValueError as e:
            print(time.monotonic() - start)
            print(e)
        assert net._streets_generation == 0
    """)
    seconds, message = out.splitlines()
    assert message == TOO_MANY and float(seconds) < 1.0
    # The bound itself builds; one vertex more is refused.
    assert _pelmor.StreetNetwork(**Grid(4).arguments(vertex_count=65584)).vertex_count == 65584
    with pytest.raises(ValueError, match="^vertex_count 65585 exceeds 65584 for 24 edges: "):
        _pelmor.StreetNetwork(**Grid(4).arguments(vertex_count=65585))


def test_missing_and_unexpected_arguments(grid):
    args = grid.arguments()
    del args["facility_reverse"]
    with pytest.raises(TypeError, match="missing required argument 'facility_reverse'"):
        _pelmor.StreetNetwork(**args)
    with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'"):
        _pelmor.StreetNetwork(bogus=1, **grid.arguments())


# ---- street modes -------------------------------------------------------------

MODES = "expected one of 'walk', 'bicycle', 'e_bike', 'e_scooter', 'wheelchair', 'car'"
CAR_MODEL = ([1.0, 2.0, 3.0], [0] * 27, 0.5, 0.5, 1.0, 1.0)


@pytest.mark.parametrize("mode", ["walk", "bicycle", "e_bike", "e_scooter", "wheelchair", "car"])
def test_every_mode_answers(mode):
    net = build(Grid(3, car=True))
    a, b = Grid(3).points[0], Grid(3).points[8]
    assert net.travel_time(a, b, mode, 3600.0, 10.0) > 0


@pytest.mark.parametrize(
    "mode, car_model, message",
    [
        ("Walk", None, f"unknown street mode 'Walk'; {MODES}"),
        ("walk ", None, f"unknown street mode 'walk '; {MODES}"),
        ("", CAR_MODEL, f"unknown street mode ''; {MODES}"),
        ("bicycle", ([1.0], [], -1.0, 0.0, 0.0, 0.0), "the intersection-delay model applies to mode='car' only"),
        ("car", ([1.0, 2.0], [0] * 27, 0.5, 0.5, 1.0, 1.0),
         "the car delay model carries one value per road-class group (3)"),
        ("car", ([1.0] * 4, [0] * 27, 0.5, 0.5, 1.0, 1.0),
         "the car delay model carries one value per road-class group (3)"),
        ("car", ([1.0] * 3, [0] * 26, 0.5, 0.5, 1.0, 1.0), "the car delay model is malformed"),
        ("car", ([1.0] * 3, [3] * 27, 0.5, 0.5, 1.0, 1.0), "the car delay model is malformed"),
        ("car", ([1.0] * 3, [0] * 27, -0.5, 0.5, 1.0, 1.0), "the car delay model is malformed"),
        ("car", ([1.0] * 3, [0] * 27, 0.5, 0.5, math.inf, 1.0), "the car delay model is malformed"),
    ],
)
def test_mode_and_car_model_refusals(mode, car_model, message):
    net = build(Grid(3, car=True))
    p = Grid(3).points
    with pytest.raises(ValueError) as raised:
        net.travel_time(p[0], p[1], mode, 60.0, 10.0, car_model)
    assert str(raised.value) == message


def test_car_needs_car_attributes(grid):
    net = build(grid)
    for car_model in (None, CAR_MODEL):
        with pytest.raises(ValueError, match="^a non-walk profile needs installed street attributes$"):
            net.travel_time(grid.points[0], grid.points[1], "car", 60.0, 10.0, car_model)


def test_car_model_changes_the_answer_and_is_kept_apart():
    grid = Grid(3, car=True)
    net = build(grid)
    a, b = grid.points[0], grid.points[8]
    plain = net.travel_time(a, b, "car", 3600.0, 10.0)
    slow_junctions = ([60.0, 60.0, 60.0], [0] * 27, 0.5, 0.5, 1.0, 1.0)
    net2 = build(grid, car_attributes=([30.0] * 12, [30.0] * 12, [1] * 12, [1] * 12))
    assert net2.travel_time(a, b, "car", 3600.0, 10.0, slow_junctions) > net2.travel_time(a, b, "car", 3600.0, 10.0)
    # Asking again, with and without the model, gives the same answers.
    assert net.travel_time(a, b, "car", 3600.0, 10.0, CAR_MODEL) == net.travel_time(a, b, "car", 3600.0, 10.0,
                                                                                     CAR_MODEL)
    assert net.travel_time(a, b, "car", 3600.0, 10.0) == plain


def test_car_model_must_be_a_tuple_of_six(grid):
    net = build(grid)
    with pytest.raises(TypeError, match="'car_model'"):
        net.travel_time(grid.points[0], grid.points[1], "car", 60.0, 10.0, list(CAR_MODEL))
    with pytest.raises(OverflowError, match="'car_model'"):
        net.travel_time(grid.points[0], grid.points[1], "car", 60.0, 10.0, ([1.0] * 3, [256], 0, 0, 0, 0))


def test_member_documentation():
    cls = _pelmor.StreetNetwork
    assert cls._coordinates.__doc__ == "The stored geometry coordinates as `(longitude, latitude)` degrees."
    assert cls.vertex_count.__doc__ is None and cls.edge_count.__doc__ is None
    for member in (cls._coordinate_bounds, cls._car_attributes, cls._coordinate_elevations, cls._reached_vertices,
                   cls._street_edge_layer):
        assert member.__doc__.startswith("Internal")
    assert "The travel time in whole seconds from `origin` to `destination` under" in " ".join(
        cls.travel_time.__doc__.split())
    assert "matching the dict the transit point matrices return." in cls.travel_time_matrix.__doc__
    assert "A street catchment's target" in cls._reached_vertices.__doc__
    for word in ("WKB", "multipliers", "street_edges", "(latitude, longitude)"):
        assert word in cls.cost_matrix.__doc__
