"""The project's OSM-to-street-arrays converter (a test and benchmark tool)."""
import importlib.util
import math
import pathlib

import numpy as np
import pytest

from conftest import data_path

SCRIPT = pathlib.Path(__file__).resolve().parents[1] / "scripts" / "osm_to_street_arrays.py"


@pytest.fixture(scope="module")
def converter():
    found = importlib.util.spec_from_file_location("osm_to_street_arrays", SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)  # importable without osmium
    return module


def test_array_file_round_trip(converter, tmp_path):
    arrays = {
        "vertex_count": np.array([3], dtype="<u4"),
        "edge_length": np.array([1.5, -0.0], dtype="<f8"),
        "highway": np.array([], dtype="u1"),
    }
    path = tmp_path / "x.arrays"
    converter.write_arrays(str(path), arrays)
    back = converter.read_arrays(str(path))
    assert list(back) == list(arrays)
    for name in arrays:
        assert back[name].dtype == arrays[name].dtype
        assert np.array_equal(back[name], arrays[name])
    assert math.copysign(1.0, back["edge_length"][1]) == -1.0


def test_polyline_meters_and_access(converter):
    # 0.001 degree of latitude at the equator: about 110.6 m.
    assert converter.polyline_meters([(0.0, 0.0), (0.0, 0.001)]) == pytest.approx(110.574, abs=0.01)
    assert converter.polyline_meters([(179.9995, 0.0), (-179.9995, 0.0)]) == pytest.approx(111.32, abs=0.01)
    forward, reverse = converter.access_bits({"oneway": "yes"}, "residential")
    assert forward & 8 and not reverse & 8 and reverse & 1
    forward, reverse = converter.access_bits({"oneway": "-1", "oneway:bicycle": "no"}, "residential")
    assert reverse & 8 and not forward & 8 and forward & 2
    assert converter.access_bits({}, "footway") == (1 | 2 | 4 | 16, 1 | 2 | 4 | 16)
    assert not converter.access_bits({}, "motorway")[0] & 1


@pytest.mark.parametrize("extract", ["manhattan-midtown.osm.pbf", "sao-paulo.osm.pbf"])
def test_real_extracts_give_buildable_arrays(converter, extract):
    pytest.importorskip("osmium")
    a = converter.convert(str(data_path(extract)))
    n = int(a["vertex_count"][0])
    e = a["edge_from"].size
    offsets = a["coordinate_offsets"]
    assert n > 5000 and e > 8000
    # The shape rules the engine checks when it builds the graph.
    assert offsets[0] == 0 and offsets[-1] == a["longitudes"].size == a["latitudes"].size
    assert offsets.size == e + 1 and np.all(np.diff(offsets.astype(np.int64)) >= 2)
    assert np.all(np.isfinite(a["longitudes"])) and np.all(np.isfinite(a["latitudes"]))
    assert a["edge_from"].max() < n and a["edge_to"].max() < n
    assert np.all(a["edge_length"] >= 0) and np.all(np.isfinite(a["edge_length"]))
    assert a["highway"].max() < 27 and a["surface"].max() < 17
    # Ways are split at shared nodes: every vertex ends some edge, and inner polyline
    # nodes are not vertices, so vertices are far fewer than coordinates.
    assert np.unique(np.concatenate([a["edge_from"], a["edge_to"]])).size == n
    assert n < a["longitudes"].size / 2


def test_stop_links_take_the_nearest_walkable_point(converter, capsys):
    # Edge 0 runs east 0.001 degree, then north 0.001 degree (walkable); edge 1
    # is a motorway the walker may not use, nearer to the stop.
    lon0, lat0 = -46.64, -23.55
    arrays = {
        "coordinate_offsets": np.array([0, 3, 5], dtype="<u4"),
        "longitudes": np.array([lon0, lon0 + 0.001, lon0 + 0.001, lon0 + 0.00108, lon0 + 0.00108]),
        "latitudes": np.array([lat0, lat0, lat0 + 0.001, lat0, lat0 + 0.001]),
        "access_forward": np.array([converter.WALK, converter.CAR], dtype="u1"),
        "access_reverse": np.array([converter.WALK, converter.CAR], dtype="u1"),
    }
    east = converter.polyline_meters([(lon0, lat0), (lon0 + 0.001, lat0)])
    north = converter.polyline_meters([(lon0 + 0.001, lat0), (lon0 + 0.001, lat0 + 0.001)])
    offset = 0.00005 * converter.meters_per_degree_lon((lat0 + 0.0005) * converter.RAD)
    stops = [("mid", lat0 + 0.0005, lon0 + 0.001 + 0.00005), ("bare", None, None), ("far", lat0 + 0.01, lon0)]
    (link,) = converter.stop_links(arrays, stops)
    assert link[:2] == ("mid", 0)
    assert link[2] == pytest.approx((east + north / 2) / (east + north), rel=1e-6)
    assert link[3] == pytest.approx(offset, rel=1e-6)
    assert capsys.readouterr().err == "stop_links: linked 1 of 3 stops within 100 m of a walkable street\n"
    assert converter.stop_links(arrays, stops, max_meters=offset / 2) == []
    assert "linked 0 of 3 stops" in capsys.readouterr().err


def test_the_converter_ships_beside_an_installed_module():
    import pathlib

    import _pelmor

    here = pathlib.Path(_pelmor.__file__).parent
    if (here.parent / "build.ninja").exists():
        pytest.skip("_pelmor is loaded from a build tree, not from an installed package")
    import osm_to_street_arrays

    assert pathlib.Path(osm_to_street_arrays.__file__).parent == here
    assert callable(osm_to_street_arrays.cli)
