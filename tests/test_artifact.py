"""Network and street-network artifacts: save and load owned or memory-mapped
with every verify mode, answers equal before and after, a pure-Python reader
of the whole file format agreeing with the getters and digests, checksums,
refusals of damaged files (fault injection in a subprocess so that a crash
is a failure, not the end of the run), payload records that disagree under
a recomputed checksum, an interrupted save, a mapped file replaced,
deleted or rewritten under a live network, and the rental and carriage
transfer sets answering as before a save; a network with boarding and
alighting restrictions in the same ways, and paths holding a NUL byte
refused."""
import hashlib
import os
import pathlib
import signal
import struct
import subprocess
import sys
import textwrap
import time
import zlib

import numpy as np
import pytest

import _pelmor
from conftest import data_file
from gtfs_fixtures import load_network, write_feed
from street_fixtures import DATE as MODE_DATE, GRID, Grid, manhattan  # noqa: F401 (a fixture)
from test_mcultra import DISTANCES, FACTORS, feed as mcultra_feed
from test_mode_transfers import STOP_POINTS as MODE_POINTS, STOPS as MODE_STOPS, network as mode_network
from test_ultra import street_arguments

DATE = "2024-03-06"
CORRUPTED = "is corrupted ({}); rebuild the network from its inputs and save it again"
META = {"source": "srtm", "sampling_interval": 30.0, "nodata_policy": "skip", "coverage": 0.5, "inferred_edges": 2}
POLYLINES = [([GRID.points[0][1], GRID.points[5][1], GRID.points[10][1]],
              [GRID.points[0][0], GRID.points[5][0], GRID.points[10][0]], [0.0, 1.0, 2.0])]


def restricted_feed():
    """The McULTRA tests' feed where T2 may not be boarded at D nor left at N."""
    files = mcultra_feed()
    lines = files["stop_times.txt"].splitlines()
    flags = {("T2", "D"): ",1,", ("T2", "N"): ",,1"}
    rows = [lines[0] + ",pickup_type,drop_off_type"]
    for line in lines[1:]:
        trip, _, _, stop = line.split(",")[:4]
        rows.append(line + flags.get((trip, stop), ",,"))
    files["stop_times.txt"] = "\n".join(rows) + "\n"
    return files


def every_layer(tmp_path, files=None):
    """The McULTRA tests' network with every layer this build stores."""
    net = load_network(tmp_path, files or mcultra_feed())
    net.set_street_network(**street_arguments())
    net.install_walking_hierarchy()
    net.set_transfers([("A", "B", 60, 50.0), ("B", "A", 60, 50.0)])
    net.set_trip_distances(DISTANCES)
    net.set_leg_geometries(POLYLINES, [("T1", 0, [0.0, 1.0]), ("T2", 0, [0.0, 0.5, 1.0, 2.0]),
                                       ("T3", 0, [0.0, 2.0])])
    net.compute_ultra_shortcuts()
    net.compute_mcultra_shortcuts(walking_speed_kmph=3.6, max_transfer_time=1800.0, factors=FACTORS,
                                  min_departure=0, max_departure=4294967294)
    net.compute_tbtr_transfers(DATE)
    net.compute_mctbtr_transfers(DATE, FACTORS)
    grid = Grid(4, car=True)
    net.set_multimodal_streets(["walk", "bicycle", "car"], **grid.arguments(
        coordinate_elevations=[10.0 + k for k in range(2 * len(grid.edges))], elevation_metadata=tuple(META.values())))
    return net


@pytest.fixture(scope="module")
def layered(tmp_path_factory):
    return every_layer(tmp_path_factory.mktemp("layered"))


@pytest.fixture(scope="module")
def saved(layered, tmp_path_factory):
    path = tmp_path_factory.mktemp("saved") / "net.pelmor"
    layered.save(str(path))
    return path


@pytest.fixture(scope="module")
def restricted_layered(tmp_path_factory):
    return every_layer(tmp_path_factory.mktemp("restricted"), restricted_feed())


@pytest.fixture(scope="module")
def restricted_saved(restricted_layered, tmp_path_factory):
    path = tmp_path_factory.mktemp("restricted_saved") / "net.pelmor"
    restricted_layered.save(str(path))
    return path


def answers(net):
    """What the query families answer on the fixture network."""
    stops = ["A", "B", "C", "D", "E"]
    points = [GRID.points[v] for v in (0, 5, 10, 15)]
    out = {}
    for router in ("raptor", "tbtr"):
        out["matrix", router] = net.travel_time_matrix(stops, DATE, "07:55:00", router=router)
    out["points"] = net.travel_time_matrix_from_points(points, points, DATE, "07:55:00")
    out["route"] = net.route_between_stops("A", "D", DATE, "07:55:00")
    out["coordinates"] = net.route_between_coordinates(points[0], points[3], DATE, "07:55:00")
    out["from stop"] = net.travel_times_from_stop("A", DATE, "07:55:00")
    out["percentiles"] = net.travel_time_percentiles(["A"], DATE, "07:50:00", 600, [50])
    out["mc"] = net.mc_frontier_matrix(["A"], ["D"], DATE, "07:55:00", FACTORS, 600)
    out["least cost"] = net.least_cost_matrix(stops, DATE, "07:55:00", 600, FACTORS)
    out["direct"] = net._multimodal_direct_matrix(points, points, "walk", 600.0)
    out["shortcuts"] = net.ultra_shortcuts()
    out["edges"] = net._transfer_edges()
    out["counts"] = (net.ultra_shortcut_count, net.mcultra_shortcut_count, net.transfer_count,
                     net.tbtr_transfer_count, net.mctbtr_transfer_count, net.mcultra_window,
                     net.has_walking_hierarchy, net.street_modes, net.multimodal_elevation_metadata,
                     net._multimodal_checksum, net.distance_provenance_counts, net._street_descriptor_count(),
                     net._route_geometries(), net._walking_edge_layer(), net._street_edge_layer(),
                     net._connector_layer(), net._multimodal_car_attributes)
    return out


def same(a, b):
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return np.array_equal(a, b, equal_nan=a.dtype.kind == "f")
    if isinstance(a, float) and a != a:
        return b != b
    return a == b


MODES = [("off", None), ("off", True), ("off", False), ("auto", None), ("auto", True), ("auto", False),
         ("require", None)]


@pytest.mark.parametrize("mmap, verify", MODES)
def test_every_load_mode_answers_as_before(layered, saved, mmap, verify):
    loaded = _pelmor.TransportNetwork.load(str(saved), mmap=mmap, verify=verify)
    assert same(answers(loaded), answers(layered))
    size = parse_file(saved.read_bytes())["streets"]
    assert loaded.mapped == (mmap != "off")
    if mmap == "off" or verify:
        assert loaded._streets_bytes_read == len(size)
    else:  # only the multimodal graph's optional arrays are read
        assert 0 < loaded._streets_bytes_read < len(size)


def test_load_then_save_writes_the_same_streets_and_an_equal_payload(saved, tmp_path):
    loaded = _pelmor.TransportNetwork.load(str(saved), mmap="auto")
    again = tmp_path / "again.pelmor"
    loaded.save(str(again))
    first, second = parse_file(saved.read_bytes()), parse_file(again.read_bytes())
    assert first["streets"] == second["streets"]
    assert first["artifact"] == second["artifact"] and first["payload"] == second["payload"]


# ---- the pure-Python reader ----

class Payload:
    """A cursor over payload bytes in the record encoding."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        v = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return v[0] if len(v) == 1 else v

    def text(self):
        n = self.take("Q")
        s = self.data[self.at:self.at + n].decode("utf-8")
        self.at += n
        return s

    def opt(self, read):
        flag = self.take("B")
        assert flag in (0, 1)
        return read() if flag else None

    def seq(self, read):
        return [read() for _ in range(self.take("Q"))]

    def array(self, code):
        n = self.take("Q")
        width = struct.calcsize(code)
        v = np.frombuffer(self.data, dtype="<" + code, count=n, offset=self.at).tolist()
        self.at += n * width
        return v

    def flag(self):
        b = self.take("B")
        assert b in (0, 1)
        return bool(b)


def read_feed(p):
    agencies = p.seq(lambda: (p.take("H"), p.opt(p.text), p.text(), p.text()))
    stops = p.seq(lambda: (p.take("H"), p.text(), p.opt(p.text), p.opt(p.text), p.opt(lambda: p.take("d")),
                           p.opt(lambda: p.take("d")), p.opt(p.text), p.opt(p.flag)))
    routes = p.seq(lambda: (p.take("H"), p.text(), p.opt(p.text), p.opt(p.text), p.take("h"), p.opt(p.text)))
    trips = p.seq(lambda: (p.take("H"), p.text(), p.take("I"), p.text(), p.opt(lambda: p.take("B")), p.opt(p.text),
                           p.opt(p.text), p.opt(p.flag), p.opt(p.flag),
                           p.seq(lambda: (p.take("I"), p.opt(lambda: p.take("I")), p.opt(lambda: p.take("I")),
                                          p.take("I"), p.opt(lambda: p.take("f"))))))
    calendars = p.seq(lambda: (p.take("H"), p.text(), [p.flag() for _ in range(7)], p.text(), p.text()))
    dates = p.seq(lambda: (p.take("H"), p.text(), p.text(), p.take("I")))
    info = p.seq(lambda: (p.take("H"), p.text(), p.opt(p.text)))
    return dict(agencies=agencies, stops=stops, routes=routes, trips=trips, calendars=calendars, dates=dates,
                info=info, feed_count=p.take("H"))


def read_timetable(p):
    t = dict(stop_count=p.take("I"))
    for name in ("pattern_stop_offsets", "pattern_stops", "pattern_trip_offsets", "time_base"):
        t[name] = p.array("I")
    t["stop_times"] = p.seq(lambda: p.take("II"))  # (arrival, departure)
    for name in ("trip_pattern", "trip_source", "trip_tag", "pattern_tag", "stop_pattern_offsets"):
        t[name] = p.array("I")
    t["stop_patterns"] = p.seq(lambda: (p.take("I"), p.take("H")))
    return t


def read_transfers(p):
    offsets = p.array("I")
    return offsets, p.seq(lambda: (p.take("I"), p.take("I"), p.take("d")))


def read_transfer_set(p):
    """(trip_offsets, slot_offsets, transfers): a transfer is (view trip u32, position u16)."""
    return p.array("I"), p.array("I"), p.seq(lambda: (p.take("I"), p.take("H")))


def read_streets_meta(p):
    return dict(vertex_count=p.take("I"), links=p.seq(lambda: p.take("IIddII")),
                descriptors=p.seq(lambda: p.take("IIQQ")),
                elevation=p.opt(lambda: (p.text(), p.take("d"), p.text(), p.take("d"), p.take("I"))))


def read_restrictions(p):
    """The record a network with restrictions stores after all others."""
    return dict(board=p.array("Q"), alight=p.array("Q"),
                stop_times=p.seq(lambda: (p.take("I"), p.take("I"), p.take("B"))))


def read_artifact(p, version=20):
    a = dict(feed=read_feed(p), timetable=read_timetable(p))
    a["services"] = (dict(p.seq(lambda: ((p.take("H"), p.text()), p.take("I")))),
                     p.seq(lambda: p.opt(lambda: ([p.flag() for _ in range(7)], p.text(), p.text()))),
                     p.seq(lambda: p.seq(lambda: (p.text(), p.flag()))))
    a["transfers"] = read_transfers(p)
    a["geometry"] = p.opt(lambda: (p.array("I"), p.array("f"), p.array("I")))
    a["leg_geometry"] = p.opt(lambda: tuple(p.array(c) for c in "IdddIId"))
    a["streets"] = p.opt(lambda: read_streets_meta(p))
    a["ultra"] = p.opt(lambda: read_transfers(p))
    a["ultra_window"] = p.opt(lambda: p.take("II"))
    a["mcultra"] = p.opt(lambda: read_transfers(p))
    a["mcultra_window"] = p.opt(lambda: p.take("II"))
    a["mcultra_factors"] = p.opt(lambda: p.array("d"))
    a["hierarchy"] = p.opt(lambda: (p.array("I"), p.array("I"), p.array("I"), p.array("d"), p.array("I"),
                                    p.take("Q")))
    a["tbtr"] = p.opt(lambda: (p.text(), read_transfer_set(p)))
    a["mctbtr"] = p.opt(lambda: (p.text(), p.array("d"), read_transfer_set(p)))
    a["multimodal"] = p.opt(lambda: read_streets_meta(p))
    a["modes"] = p.opt(lambda: p.seq(p.text))
    a["rental"] = p.opt(lambda: dict(mode=p.text(), budget=p.take("d"), transfers=read_transfers(p),
                                     tokens=p.seq(lambda: (p.take("II"), p.take("IIIddII"))),
                                     ride_m=p.array("d"), rental=p.seq(p.flag)))
    a["carriage"] = p.opt(lambda: dict(mode=p.text(), budget=p.take("d"), transfers=read_transfers(p),
                                       ride=p.seq(p.flag), ride_m=p.array("d")))
    if version == 21:
        a["restrictions"] = read_restrictions(p)
    return a


def payload_crc(payload, magic=b"PELMORET", version=20):
    """The payload CRC a directory stores: from network format 21 on, over the
    format word's four bytes and then the payload."""
    seed = zlib.crc32(struct.pack("<I", version)) if magic == b"PELMORET" and version >= 21 else 0
    return zlib.crc32(payload, seed)


def parse_file(data, magic=b"PELMORET", version=20):
    """Header, checksums and the whole payload of an artifact file."""
    assert data[:8] == magic
    assert struct.unpack_from("<I", data, 8)[0] == version
    (length,) = struct.unpack_from("<H", data, 12)
    assert data[14:14 + length] == b"0.29.0"
    at = 14 + length
    assert struct.unpack_from("<I", data, at)[0] == 2
    k1, p_off, p_len, p_crc = struct.unpack_from("<HQQI", data, at + 4)
    k2, s_off, s_len, s_crc = struct.unpack_from("<HQQI", data, at + 26)
    assert (k1, k2, p_off) == (1, 2, 68)
    payload, streets = data[p_off:p_off + p_len], data[s_off:s_off + s_len]
    assert payload_crc(payload, magic, version) == p_crc and zlib.crc32(streets) == s_crc
    assert s_off == (68 + p_len if s_len == 0 else -(-(68 + p_len) // 65536) * 65536)
    assert len(data) == s_off + s_len and not any(data[68 + p_len:s_off])
    p = Payload(payload)
    record = read_artifact(p, version) if magic == b"PELMORET" else read_streets_meta(p)
    assert p.at == len(payload)
    return dict(artifact=record, streets=streets, payload=payload)


def sections(data):
    """(payload, STREETS) of an artifact file, from its header alone."""
    _, p_off, p_len, _, _, s_off, s_len, _ = struct.unpack_from("<HQQIHQQI", data, 24)
    return data[p_off:p_off + p_len], data[s_off:s_off + s_len]


def test_the_python_reader_agrees_with_the_getters_and_the_digest(layered, saved):
    data = saved.read_bytes()
    parsed = parse_file(data)
    a = parsed["artifact"]
    assert len(a["feed"]["stops"]) == len(layered.stops) == a["timetable"]["stop_count"]
    assert len(a["ultra"][1]) == layered.ultra_shortcut_count
    assert len(a["mcultra"][1]) == layered.mcultra_shortcut_count
    assert len(a["transfers"][1]) == layered.transfer_count
    assert len(a["streets"]["descriptors"]) == layered._street_descriptor_count()
    assert a["tbtr"][0] == a["mctbtr"][0] == DATE and a["mctbtr"][1] == [f for _, f in FACTORS]
    assert len(a["tbtr"][1][2]) == layered.tbtr_transfer_count
    assert len(a["mctbtr"][2][2]) == layered.mctbtr_transfer_count
    assert a["modes"] == ["walk", "bicycle", "car"]
    assert a["multimodal"]["elevation"] == tuple(META.values())
    assert (a["rental"], a["carriage"]) == (None, None)
    walking_end = max(off + count * (8 if el == 5 else 4) for _, el, count, off in a["streets"]["descriptors"])
    first = a["multimodal"]["descriptors"][0][3]
    assert first == -(-walking_end // 8) * 8
    tags = [d[0] for d in a["multimodal"]["descriptors"]]
    assert tags == list(range(13)) + list(range(13, 22))
    mm_start, mm_end = first, len(parsed["streets"])
    assert zlib.crc32(parsed["streets"][mm_start:mm_end]) == layered._multimodal_checksum
    loaded = _pelmor.TransportNetwork.load(str(saved))
    assert loaded._artifact_checksum() == hashlib.sha256(b"FILE\0" + data).hexdigest()


def test_checksums_before_and_after_a_load(layered, saved, tmp_path):
    content = layered._artifact_checksum()
    assert content == layered._artifact_checksum()
    path = tmp_path / "copy.pelmor"
    path.write_bytes(saved.read_bytes())
    data = path.read_bytes()
    loaded = _pelmor.TransportNetwork.load(str(path), mmap="auto")
    file_digest = hashlib.sha256(b"FILE\0" + data).hexdigest()
    assert loaded._artifact_checksum() == file_digest
    assert loaded._multimodal_checksum == layered._multimodal_checksum
    # The content digest of the loaded network: what a save would write.
    parsed = parse_file(data)
    expected = hashlib.sha256(b"PELMORET" + struct.pack("<I", 20) + parsed["payload"] + b"\0STREETS" +
                              struct.pack("<Q", len(parsed["streets"])) + parsed["streets"]).hexdigest()
    path.unlink()
    assert loaded._artifact_checksum() == expected
    again = _pelmor.TransportNetwork.load(str(saved))
    assert again._artifact_checksum() == hashlib.sha256(b"FILE\0" + saved.read_bytes()).hexdigest()
    with pytest.raises(KeyError):
        again.set_transfers([("A", "Z", 1, 1.0)])  # a refused install still forgets the file
    assert again._artifact_checksum() == expected


def test_a_network_without_streets_has_an_empty_section(tmp_path):
    net = load_network(tmp_path, mcultra_feed())
    path = tmp_path / "plain.pelmor"
    net.save(str(path))
    parsed = parse_file(path.read_bytes())
    assert parsed["streets"] == b"" and path.stat().st_size == 68 + len(parsed["payload"])
    assert parsed["payload"].endswith(bytes(15))  # every optional layer absent
    for mmap in ("off", "auto"):
        loaded = _pelmor.TransportNetwork.load(str(path), mmap=mmap)
        assert not loaded.mapped and loaded._streets_bytes_read == 0


def test_load_options(saved, monkeypatch, tmp_path):
    with pytest.raises(ValueError, match=r"^mmap must be 'off', 'auto', or 'require', not 'Auto'$"):
        _pelmor.TransportNetwork.load(str(saved), mmap="Auto")
    with pytest.raises(TypeError):
        _pelmor.TransportNetwork.load(str(saved), verify="yes")
    missing = str(tmp_path / "missing.pelmor")
    with pytest.raises(ValueError, match=r"^No such file or directory \(os error 2\)$"):
        _pelmor.TransportNetwork.load(missing, mmap="auto")
    with pytest.raises(ValueError, match="cannot be memory-mapped \\(No such file or directory \\(os error 2\\)\\)"):
        _pelmor.TransportNetwork.load(missing, mmap="require")
    monkeypatch.setenv("PELMOR_DISABLE_MMAP", "1")
    assert not _pelmor.TransportNetwork.load(str(saved), mmap="auto").mapped
    with pytest.raises(ValueError, match=r"\(disabled by PELMOR_DISABLE_MMAP\) and mmap='require' forbids"):
        _pelmor.TransportNetwork.load(str(saved), mmap="require")
    for value in ("0", ""):
        monkeypatch.setenv("PELMOR_DISABLE_MMAP", value)
        assert _pelmor.TransportNetwork.load(str(saved), mmap="require").mapped
    street = tmp_path / "streets.pelmor"
    _pelmor.StreetNetwork(**GRID.arguments()).save(str(street))
    with pytest.raises(ValueError, match=r"is not a pelmor network artifact$"):
        _pelmor.TransportNetwork.load(str(street))
    with pytest.raises(ValueError, match=r"is not a pelmor street artifact$"):
        _pelmor.StreetNetwork.load(str(saved))


NOT_REGULAR_SCRIPT = textwrap.dedent("""
    import os, sys, _pelmor
    artifact, *paths = sys.argv[1:]
    for path in paths:
        for cls in ("TransportNetwork", "StreetNetwork"):
            for mmap in ("off", "auto", "require"):
                try:
                    getattr(_pelmor, cls).load(path, mmap=mmap)
                    print("loaded")
                except ValueError as e:
                    print(e)
    net = _pelmor.TransportNetwork.load(artifact)
    file_digest = net._artifact_checksum()
    os.unlink(artifact)
    os.mkfifo(artifact)  # the loaded file replaced by a FIFO: the content digest, without waiting on it
    print(net._artifact_checksum() not in ("", file_digest))
""")


def test_a_path_that_is_not_a_regular_file_is_refused_without_reading(saved, tmp_path):
    """A device that never ends, a FIFO without a writer and a directory are
    refused by both classes in every mmap mode; a subprocess with a timeout
    keeps a load that would read forever from hanging the run."""
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    artifact = tmp_path / "net.pelmor"
    artifact.write_bytes(saved.read_bytes())
    paths = ["/dev/zero", str(fifo), str(tmp_path)]
    result = subprocess.run([sys.executable, "-c", NOT_REGULAR_SCRIPT, str(artifact), *paths], capture_output=True,
                            text=True, timeout=60, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.splitlines() == [f"'{p}' is not a regular file" for p in paths for _ in range(6)] + ["True"]


@pytest.mark.parametrize("cls", ["TransportNetwork", "StreetNetwork"])
def test_a_path_with_a_nul_byte_is_refused_before_any_file_is_touched(saved, tmp_path, cls):
    Cls = getattr(_pelmor, cls)
    good = tmp_path / "good.pelmor"
    if cls == "TransportNetwork":
        good.write_bytes(saved.read_bytes())
    else:
        Cls(**GRID.arguments()).save(str(good))
    obj = Cls.load(str(good))
    for name in ("good.pelmor\x00junk", "new\x00.pelmor", "\x00"):
        with pytest.raises(ValueError, match="^embedded null byte$"):
            obj.save(str(tmp_path / name))
        for mmap in ("off", "auto", "require"):
            with pytest.raises(ValueError, match="^embedded null byte$"):
                Cls.load(str(tmp_path / name), mmap=mmap)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["good.pelmor"]
    assert Cls.load(str(good))._artifact_checksum() == obj._artifact_checksum()


@pytest.mark.parametrize("mmap, verify", MODES)
def test_restrictions_survive_every_load_mode(layered, restricted_layered, restricted_saved, mmap, verify):
    before = answers(restricted_layered)
    assert not same(before["matrix", "raptor"], answers(layered)["matrix", "raptor"])  # they matter
    loaded = _pelmor.TransportNetwork.load(str(restricted_saved), mmap=mmap, verify=verify)
    assert same(answers(loaded), before)
    assert loaded.mapped == (mmap != "off")


def test_restrictions_follow_the_plain_payload_in_format_21(restricted_layered, restricted_saved, tmp_path):
    data = restricted_saved.read_bytes()
    parsed = parse_file(data, version=21)  # every plain field, then the restrictions, then the end
    a = parsed["artifact"]
    r = a["restrictions"]
    trips = [t[1] for t in a["feed"]["trips"]]
    t2 = trips.index("T2")
    assert r["stop_times"] == [(t2, 1, 1), (t2, 2, 2)]  # no pickup at D, no drop-off at N
    tt = a["timetable"]
    pattern = tt["trip_pattern"][tt["trip_source"].index(t2)]
    base, total = tt["pattern_stop_offsets"][pattern], len(tt["pattern_stops"])
    assert len(r["board"]) == len(r["alight"]) == -(-total // 64)

    def cleared(words):
        return [k for k in range(64 * len(words)) if not words[k // 64] >> (k % 64) & 1]

    assert cleared(r["board"]) == [base + 1] + list(range(total, 64 * len(r["board"])))
    assert cleared(r["alight"]) == [base + 2] + list(range(total, 64 * len(r["alight"])))
    # Digests: of the file after a load, of the content (format 21) once the file is gone.
    path = tmp_path / "copy.pelmor"
    path.write_bytes(data)
    loaded = _pelmor.TransportNetwork.load(str(path), mmap="auto")
    assert loaded._artifact_checksum() == hashlib.sha256(b"FILE\0" + data).hexdigest()
    path.unlink()
    content = hashlib.sha256(b"PELMORET" + struct.pack("<I", 21) + parsed["payload"] + b"\0STREETS" +
                             struct.pack("<Q", len(parsed["streets"])) + parsed["streets"]).hexdigest()
    assert loaded._artifact_checksum() == restricted_layered._artifact_checksum() == content
    loaded.save(str(path))
    assert sections(path.read_bytes()) == sections(data)


def test_a_format_21_file_with_the_checksum_of_its_payload_alone_still_loads(restricted_layered, restricted_saved,
                                                                            tmp_path):
    """Files written before the format-21 checksum covered the format word."""
    data = bytearray(restricted_saved.read_bytes())
    payload, _ = sections(data)
    struct.pack_into("<I", data, 14 + 6 + 4 + 18, zlib.crc32(payload))
    path = tmp_path / "earlier.pelmor"
    path.write_bytes(data)
    before = answers(restricted_layered)["matrix", "raptor"]
    for mmap in ("off", "auto"):
        loaded = _pelmor.TransportNetwork.load(str(path), mmap=mmap, verify=True)
        assert same(answers(loaded)["matrix", "raptor"], before)
        assert loaded._artifact_checksum() == hashlib.sha256(b"FILE\0" + bytes(data)).hexdigest()


@pytest.mark.parametrize("edit", ["board bit past the end", "alight bit past the end", "stop time trip",
                                  "stop time position", "stop time flags", "stop time order"])
def test_restriction_records_that_disagree_are_refused(restricted_saved, tmp_path, edit):
    data = restricted_saved.read_bytes()
    parsed = parse_file(data, version=21)
    r = parsed["artifact"]["restrictions"]
    total = len(parsed["artifact"]["timetable"]["pattern_stops"])
    nb, na, ns = len(r["board"]), len(r["alight"]), len(r["stop_times"])
    assert total % 64 != 0 and ns == 2  # room for a stray bit; two stop times to reorder
    board = len(parsed["payload"]) - (8 + 8 * nb + 8 + 8 * na + 8 + 9 * ns) + 8
    alight = board + 8 * nb + 8
    stop_times = alight + 8 * na + 8

    def change(p):
        if edit == "board bit past the end":
            struct.pack_into("<Q", p, board + 8 * (nb - 1), r["board"][-1] | 1 << total % 64)
        elif edit == "alight bit past the end":
            struct.pack_into("<Q", p, alight + 8 * (na - 1), r["alight"][-1] | 1 << 63)
        elif edit == "stop time trip":
            struct.pack_into("<I", p, stop_times, 99)
        elif edit == "stop time position":
            struct.pack_into("<I", p, stop_times + 4, 99)
        elif edit == "stop time flags":
            struct.pack_into("<B", p, stop_times + 8, 4)
        else:
            p[stop_times:stop_times + 18] = p[stop_times + 9:stop_times + 18] + p[stop_times:stop_times + 9]

    edited = tmp_path / "edited.pelmor"
    edited.write_bytes(rewritten(data, change, version=21))
    for mmap in ("off", "auto"):
        with pytest.raises(ValueError, match=r"\(payload records\)"):
            _pelmor.TransportNetwork.load(str(edited), mmap=mmap)


def restriction_record_offsets(parsed):
    """Payload offsets of the restriction record's three counts."""
    r = parsed["artifact"]["restrictions"]
    board = len(parsed["payload"]) - (8 + 8 * len(r["board"]) + 8 + 8 * len(r["alight"]) + 8 + 9 * len(r["stop_times"]))
    alight = board + 8 + 8 * len(r["board"])
    return {"board": board, "alight": alight, "stop_times": alight + 8 + 8 * len(r["alight"])}


def cut_payload(data, length, magic=b"PELMORET", version=20):
    """The file with its payload cut to `length` bytes under a recomputed
    length and checksum (the padding and STREETS section where they were)."""
    payload, _ = sections(data)
    out = bytearray(data)
    struct.pack_into("<QI", out, 14 + 6 + 4 + 10, length, payload_crc(payload[:length], magic, version))
    return bytes(out)


def test_payload_decoding_overruns_are_corrupted_files(restricted_saved, tmp_path):
    """A count that runs past the payload or a payload cut short, under a
    recomputed checksum, names the file as corrupted, never as an I/O error."""
    data = restricted_saved.read_bytes()
    parsed = parse_file(data, version=21)
    spots = restriction_record_offsets(parsed)
    path = tmp_path / "edited.pelmor"
    overrun = f"'{path}' " + CORRUPTED.format("payload records")

    def count(name, value):
        def change(p):
            struct.pack_into("<Q", p, spots[name], value)
        return change

    images = [rewritten(data, count(name, value), version=21) for name in spots
              for value in (struct.unpack_from("<Q", parsed["payload"], spots[name])[0] + 1, 1 << 40, (1 << 64) - 1)]
    payload_length = len(parsed["payload"])
    images += [cut_payload(data, n, version=21)
               for n in sorted({0, 1, spots["board"], spots["stop_times"] + 3, payload_length - 1,
                                *range(0, payload_length, max(1, payload_length // 40))})]
    for image in images:
        path.write_bytes(image)
        for mmap in ("off", "auto"):
            with pytest.raises(ValueError) as refused:
                _pelmor.TransportNetwork.load(str(path), mmap=mmap)
            assert str(refused.value) == overrun
    street = tmp_path / "street.pelmor"
    _pelmor.StreetNetwork(**GRID.arguments()).save(str(street))
    street_data = street.read_bytes()
    street_payload, _ = sections(street_data)
    for n in range(len(street_payload)):
        path.write_bytes(cut_payload(street_data, n, b"PELMORST", 4))
        for mmap in ("off", "auto"):
            with pytest.raises(ValueError) as refused:
                _pelmor.StreetNetwork.load(str(path), mmap=mmap)
            assert str(refused.value) == overrun


def test_edited_restriction_records_never_fail_as_io_errors(restricted_layered, restricted_saved, tmp_path):
    """Random byte edits inside the restriction record under a recomputed
    checksum: each load is refused as a corrupted file or by a record
    reader's own text, or answers; none reports an I/O error."""
    data = restricted_saved.read_bytes()
    parsed = parse_file(data, version=21)
    start = restriction_record_offsets(parsed)["board"]
    rng = np.random.default_rng(47)
    path = tmp_path / "edited.pelmor"
    outcomes = set()
    for _ in range(300):
        at = int(rng.integers(start, len(parsed["payload"])))
        value = int(rng.integers(0, 256))

        def change(p):
            p[at] = value

        path.write_bytes(rewritten(data, change, version=21))
        for mmap in ("off", "auto"):
            try:
                _pelmor.TransportNetwork.load(str(path), mmap=mmap)
                outcomes.add("loaded")
            except ValueError as e:
                assert "io error" not in str(e) and str(e).startswith(f"'{path}' is corrupted ("), str(e)
                outcomes.add(str(e).split("(")[1].split(")")[0])
    assert "payload records" in outcomes


# ---- street networks ----

def test_street_network_round_trip(tmp_path):
    grid = Grid(4, car=True)
    values = [1.0 * k for k in range(2 * len(grid.edges))]
    streets = _pelmor.StreetNetwork(**grid.arguments(coordinate_elevations=values, elevation_metadata=tuple(META.values())))
    path = tmp_path / "grid.pelmor"
    streets.save(str(path))
    data = path.read_bytes()
    parsed = parse_file(data, b"PELMORST", 4)
    assert len(parsed["artifact"]["descriptors"]) == 22
    content = hashlib.sha256(b"PELMORST" + struct.pack("<I", 4) + parsed["payload"] + b"\0STREETS" +
                             struct.pack("<Q", len(parsed["streets"])) + parsed["streets"]).hexdigest()
    assert streets._artifact_checksum() == content
    points = [grid.points[v] for v in (0, 6, 15)]
    before = streets.cost_matrix(points, points, "car", 600.0, 200.0, False)
    for mmap, verify in MODES:
        loaded = _pelmor.StreetNetwork.load(str(path), mmap=mmap, verify=verify)
        assert loaded.mapped == (mmap != "off")
        assert loaded.elevation_metadata == META
        assert same(loaded.cost_matrix(points, points, "car", 600.0, 200.0, False), before)
        assert loaded._artifact_checksum() == hashlib.sha256(b"FILE\0" + data).hexdigest()
        optional = 6 * 0 + sum(count * (4 if el in (2, 3, 4) else 1 if el == 0 else 2)
                               for tag, el, count, _ in parsed["artifact"]["descriptors"] if tag >= 13)
        expected = len(parsed["streets"]) if mmap == "off" or verify else optional
        assert loaded._streets_bytes_read == expected
    plain = _pelmor.StreetNetwork(**GRID.arguments())
    plain.save(str(path))
    assert _pelmor.StreetNetwork.load(str(path), mmap="auto")._streets_bytes_read > 0  # street attributes
    assert plain.mapped is False and plain._streets_bytes_read == 0


# ---- damaged files ----

FAULT_SCRIPT = textwrap.dedent("""
    import pickle, sys, _pelmor
    path, cls = sys.argv[1], sys.argv[2]
    Cls = getattr(_pelmor, cls)
    modes, cases = pickle.load(open(sys.argv[3], "rb"))
    out = {}
    for mode, verify in modes:
        results = out[mode, verify] = []
        for data in cases:
            open(path, "wb").write(data)
            try:
                net = Cls.load(path, mmap=mode, verify=verify)
            except ValueError as e:
                results.append(("ValueError", str(e)))
                continue
            try:
                r = %(query)s
                results.append(("answer", repr(r)))
            except Exception as e:
                results.append(("query", type(e).__name__))
            del net
    pickle.dump(out, open(sys.argv[4], "wb"))
""")
STRICT = [("off", None), ("auto", True)]
LAX = [("off", False), ("auto", None), ("auto", False)]


def run_faults(tmp_path, cls, modes, cases, query=None):
    """Loads (and on success queries: `query`, an expression of `net`, by
    default a matrix between grid points) every damaged image under every
    mode in one subprocess; {(mmap, verify): [(outcome, detail) per case]}.
    A crash fails the test."""
    import pickle
    if query is None:
        points = [GRID.points[v] for v in (0, 5, 15)]
        query = (f'net.travel_time_matrix_from_points({points!r}, {points!r}, "2024-03-06", "07:55:00")'
                 if cls == "TransportNetwork" else f'net.travel_time_matrix({points!r}, {points!r}, "walk", 600.0, 200.0)')
    script = tmp_path / "faults.py"
    script.write_text(FAULT_SCRIPT % {"query": query})
    inputs, outputs = tmp_path / "cases.pkl", tmp_path / "out.pkl"
    inputs.write_bytes(pickle.dumps((modes, cases)))
    result = subprocess.run([sys.executable, str(script), str(tmp_path / "image"), cls, str(inputs), str(outputs)],
                            capture_output=True, text=True, timeout=600,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert result.returncode == 0, result.stderr[-3000:]
    return pickle.loads(outputs.read_bytes())


def damaged_images(data, streets_offset, payload_length):
    """(region, image): the file cut at every length up to the end of its
    header, then at a stride (the C++ tests cut small files at every length),
    and one byte flipped at a stride through the header, payload, padding and
    STREETS regions."""
    out = []
    for n in sorted(set(range(0, 80)) | set(range(0, len(data), max(1, len(data) // 80)))):
        out.append(("truncated", data[:n]))
    regions = {"header": range(0, 68), "payload": range(68, 68 + payload_length, max(1, payload_length // 60)),
               "padding": range(68 + payload_length, streets_offset, max(1, (streets_offset - 68 - payload_length) // 4)),
               "streets": range(streets_offset, len(data), max(1, (len(data) - streets_offset) // 60))}
    for region, where in regions.items():
        for at in where:
            flipped = bytearray(data)
            flipped[at] ^= 0x5A
            out.append(("version text" if region == "header" and 14 <= at < 20 else region, bytes(flipped)))
    return out


@pytest.mark.parametrize("kind", ["network", "restricted network", "street network"])
def test_fault_injection(request, tmp_path, kind):
    path = tmp_path / "whole.pelmor"
    cls = "StreetNetwork" if kind == "street network" else "TransportNetwork"
    if kind == "network":
        request.getfixturevalue("layered").save(str(path))
        magic, version = b"PELMORET", 20
    elif kind == "restricted network":
        request.getfixturevalue("restricted_layered").save(str(path))
        magic, version = b"PELMORET", 21
    else:
        _pelmor.StreetNetwork(**GRID.arguments()).save(str(path))
        magic, version = b"PELMORST", 4
    data = path.read_bytes()
    parsed = parse_file(data, magic, version)
    streets_offset = len(data) - len(parsed["streets"])
    images = damaged_images(data, streets_offset, len(parsed["payload"]))
    results = run_faults(tmp_path, cls, STRICT + LAX, [data] + [d for _, d in images])
    for mode in STRICT + LAX:
        reference, *outcomes = results[mode]
        assert reference[0] == "answer"
        for (region, image), (outcome, detail) in zip(images, outcomes):
            assert outcome in ("ValueError", "answer", "query")
            if mode in STRICT:
                if region in ("version text", "padding"):
                    assert (outcome, detail) == reference, region
                else:
                    assert outcome == "ValueError", (region, len(image))
            elif region == "payload" or region == "truncated" and len(image) < streets_offset:
                assert outcome == "ValueError", (region, mode)


def header_bit_flips(data):
    """(byte, bit, image): the file with one bit of its header flipped, for every bit."""
    return [(at, bit, data[:at] + bytes([data[at] ^ 1 << bit]) + data[at + 1:]) for at in range(68) for bit in range(8)]


@pytest.mark.parametrize("kind", ["network", "restricted network", "good_feed.zip"])
def test_every_header_bit_flip_is_refused_or_answers_as_saved(request, tmp_path, kind):
    """A flipped format word (21 -> 20) must not load a restricted network
    without its restrictions: every flip is refused or changes no answer."""
    path = tmp_path / "net.pelmor"
    if kind == "good_feed.zip":
        feed = data_file("broken/good_feed.zip")
        if feed is None:
            pytest.skip("good_feed.zip is not in the shared data (the fixtures above cover the same)")
        net = _pelmor.TransportNetwork.from_gtfs([str(feed)])
        stops, date, when = [s[0] for s in net.stops], "2008-06-02", "06:00:00"
    else:
        net = request.getfixturevalue("layered" if kind == "network" else "restricted_layered")
        stops, date, when = ["A", "B", "C", "D", "E"], DATE, "07:55:00"
    net.save(str(path))
    data = path.read_bytes()
    version = struct.unpack_from("<I", data, 8)[0]
    assert version == (20 if kind == "network" else 21)
    flips = header_bit_flips(data)
    query = f"net.travel_time_matrix({stops!r}, {date!r}, {when!r}).tolist()"
    results = run_faults(tmp_path, "TransportNetwork", MODES, [data] + [image for _, _, image in flips], query)
    for mode in MODES:
        reference, *outcomes = results[mode]
        assert reference[0] == "answer"
        for (at, bit, _), outcome in zip(flips, outcomes):
            assert outcome[0] == "ValueError" or outcome == reference, (mode, at, bit, outcome)
        # The format word turned into the other one: 21 -> 20 fails the checksum, 20 -> 21 runs out of payload.
        word = outcomes[8 * 8]
        check = "checksum mismatch" if version == 21 else "payload records"
        assert word == ("ValueError", f"'{tmp_path / 'image'}' " + CORRUPTED.format(check)), mode


def rewritten(data, edit, version=20):
    """The artifact with its payload edited by `edit(bytearray, parsed)` and its CRC recomputed."""
    parsed = parse_file(data, version=version)
    payload = bytearray(parsed["payload"])
    edit(payload)
    out = bytearray(data)
    out[68:68 + len(payload)] = payload
    struct.pack_into("<I", out, 14 + 6 + 4 + 18, payload_crc(payload, version=version))
    return bytes(out)


def field_offsets(payload):
    """Byte offsets of a few payload fields the edits below change."""
    p = Payload(payload)
    spots = {}
    read_feed_at = p.at
    feed = read_feed(p)
    tt_start = p.at
    p.take("I")
    offsets = {}
    for name in ("pattern_stop_offsets", "pattern_stops", "pattern_trip_offsets", "time_base", "stop_times",
                 "trip_pattern", "trip_source", "trip_tag", "pattern_tag", "stop_pattern_offsets"):
        offsets[name] = p.at + 8
        if name == "stop_times":
            p.seq(lambda: p.take("II"))
        else:
            p.array("I")
    spots.update(offsets)
    spots["stop_patterns"] = p.at + 8
    n = p.take("Q")
    p.at += 6 * n
    services_at = p.at
    del read_feed_at, feed, tt_start, services_at
    p.seq(lambda: ((p.take("H"), p.text()), p.take("I")))
    p.seq(lambda: p.opt(lambda: ([p.flag() for _ in range(7)], p.text(), p.text())))
    p.seq(lambda: p.seq(lambda: (p.text(), p.flag())))
    spots["transfer_offsets"] = p.at + 8
    offs = p.array("I")
    spots["transfer_last_offset"] = spots["transfer_offsets"] + 4 * (len(offs) - 1)
    spots["transfers"] = p.at + 8
    p.seq(lambda: (p.take("I"), p.take("I"), p.take("d")))
    assert p.take("B") == 1
    spots["geometry_offsets"] = p.at + 8
    return spots


@pytest.mark.parametrize("field, delta", [
    ("pattern_stops", 1000), ("trip_source", 1000), ("trip_tag", 1000), ("pattern_tag", 1000),
    ("stop_pattern_offsets", 1), ("transfer_last_offset", 1), ("transfers", 1000), ("geometry_offsets", 1),
    ("stop_patterns_position", 1000),
])
def test_payload_records_that_disagree_are_refused(saved, tmp_path, field, delta):
    data = saved.read_bytes()
    spots = field_offsets(parse_file(data)["payload"])

    def edit(payload):
        if field == "stop_patterns_position":
            at = spots["stop_patterns"] + 4
            struct.pack_into("<H", payload, at, struct.unpack_from("<H", payload, at)[0] + delta)
        else:
            at = spots[field] if field != "stop_pattern_offsets" else spots[field] + 4
            struct.pack_into("<I", payload, at, struct.unpack_from("<I", payload, at)[0] + delta)

    path = tmp_path / "edited.pelmor"
    path.write_bytes(rewritten(data, edit))
    for mmap in ("off", "auto"):
        with pytest.raises(ValueError, match=r"\(payload records\)"):
            _pelmor.TransportNetwork.load(str(path), mmap=mmap)


SAVE_LOOP = textwrap.dedent("""
    import sys, _pelmor
    net = _pelmor.TransportNetwork.load(sys.argv[1])
    print("ready", flush=True)
    while True:
        net.save(sys.argv[2])
""")


@pytest.mark.parametrize("which", ["saved", "restricted_saved"])
def test_a_save_killed_at_any_moment_leaves_the_old_file(request, tmp_path, which):
    saved = request.getfixturevalue(which)
    target = tmp_path / "target.pelmor"
    target.write_bytes(saved.read_bytes())
    rng = np.random.default_rng(5)
    for delay in rng.uniform(0.0, 0.05, 6):
        proc = subprocess.Popen([sys.executable, "-c", SAVE_LOOP, str(saved), str(target)], stdout=subprocess.PIPE,
                                env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
        assert proc.stdout.readline().strip() == b"ready"
        time.sleep(delay)
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        loaded = _pelmor.TransportNetwork.load(str(target))
        assert loaded.transfer_count == 2
        assert target.read_bytes()[8:12] == saved.read_bytes()[8:12]  # the format (restricted or not) kept


def test_a_mapped_network_outlives_its_file(layered, saved, tmp_path):
    path = tmp_path / "live.pelmor"
    path.write_bytes(saved.read_bytes())
    net = _pelmor.TransportNetwork.load(str(path), mmap="require")
    before = answers(net)
    layered.save(str(path))  # replaced by rename: the mapped inode lives on
    assert same(answers(net), before)
    path.unlink()
    assert same(answers(net), before)
    assert net._artifact_checksum() != hashlib.sha256(b"FILE\0" + saved.read_bytes()).hexdigest()
    # Rewritten in place with bytes of equal length: answers or a refused
    # query, never a crash (run apart, so that a crash fails this test).
    path.write_bytes(saved.read_bytes())
    script = textwrap.dedent(f"""
        import os, _pelmor
        net = _pelmor.TransportNetwork.load({str(path)!r}, mmap="require")
        data = bytearray(open({str(path)!r}, "rb").read())
        for k in range(len(data) - 65536, len(data)):
            data[k] ^= 0xA5
        with open({str(path)!r}, "r+b") as f:
            f.write(data)
        try:
            net.travel_time_matrix_from_points({[GRID.points[0], GRID.points[15]]!r}, {[GRID.points[5]]!r},
                                               "2024-03-06", "07:55:00")
        except Exception as e:
            print(type(e).__name__)
        print(net._artifact_checksum() != "")
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip().endswith("True")


def test_subway_with_manhattan_streets_round_trip(manhattan, tmp_path):
    net, links, points = manhattan
    net.install_walking_hierarchy()
    date = "2026-09-15"
    net.compute_tbtr_transfers(date)
    net.compute_ultra_shortcuts(max_transfer_time=300.0, min_departure=8 * 3600, max_departure=8 * 3600 + 900)
    stops = [s for s, *_ in links[:25]]
    path = tmp_path / "subway.pelmor"
    net.save(str(path))
    data = path.read_bytes()
    content = net._artifact_checksum()

    def subway_answers(n):
        return (n.travel_time_matrix(stops, date, "08:00:00", router="raptor"),
                n.travel_time_matrix(stops, date, "08:00:00", router="tbtr"),
                n.travel_time_matrix_from_points(points[:20], points[:20], date, "08:00:00"),
                n.route_between_coordinates(points[0], points[1], date, "08:00:00"),
                n.ultra_shortcut_count, n.tbtr_transfer_count)

    before = subway_answers(net)
    for mmap, verify in (("off", None), ("auto", None), ("auto", True)):
        loaded = _pelmor.TransportNetwork.load(str(path), mmap=mmap, verify=verify)
        assert same(subway_answers(loaded), before), (mmap, verify)
        assert loaded._artifact_checksum() == hashlib.sha256(b"FILE\0" + data).hexdigest()
    again = tmp_path / "again.pelmor"
    loaded.save(str(again))
    first, second = sections(data), sections(again.read_bytes())
    assert first[1] == second[1]  # the STREETS section
    assert first[0] == second[0]  # the payload: the calendar's map is written in row order
    assert content == net._artifact_checksum()


def test_a_mapped_graph_with_a_target_out_of_range_stops_the_query(saved, tmp_path):
    """The mapped load does not read the street arrays; the walk that meets
    the bad target stops with an exception instead of writing past its
    workspace, and the owned load refuses the file."""
    data = bytearray(saved.read_bytes())
    parsed = parse_file(bytes(data))
    streets_at = len(data) - len(parsed["streets"])
    targets = next(d for d in parsed["artifact"]["streets"]["descriptors"] if d[0] == 1)
    for k in range(targets[2]):
        struct.pack_into("<I", data, streets_at + targets[3] + 4 * k, 0x7FFFFFFF)
    path = tmp_path / "bad-targets.pelmor"
    path.write_bytes(bytes(data))
    with pytest.raises(ValueError, match=r"\(checksum mismatch\)"):
        _pelmor.TransportNetwork.load(str(path))
    with pytest.raises(ValueError, match=r"\(street graph references\)"):
        _pelmor.TransportNetwork.load(str(path), verify=False)
    mapped = _pelmor.TransportNetwork.load(str(path), mmap="require")
    points = [GRID.points[v] for v in (0, 5, 10, 15)]
    with pytest.raises(Exception, match="street"):
        mapped.travel_time_matrix_from_points(points, points, DATE, "07:55:00")


# ---- rental and carriage sets ----

def with_transfer_sets(tmp_path, rental_mode):
    """The rental tests' grid network with trip distances, a rental set of
    `rental_mode` and a bicycle carriage set."""
    net = mode_network(tmp_path, [("S2", "S3", 10, 30.0), ("S3", "S2", 10, 30.0)])
    net.set_trip_distances([(t, [0.0, 1000.0], "shape_dist") for t in ("T1", "T2", "T3")])
    net._compute_mode_transfers(rental_mode, 600.0)
    net._compute_carriage_transfers("bicycle", 600.0)
    return net


def set_answers(net):
    """What the rental and carriage queries answer."""
    rental_mode = net._mode_transfer_binding[0]
    mode = (rental_mode, 600.0)
    pairs = [(a, b) for a in MODE_STOPS for b in MODE_STOPS if a != b]
    points = [MODE_POINTS[s] for s in MODE_STOPS]
    free = [[(s, 0, 0.0, 0.0, 0.0, float("nan"), 0.0, 0.0, False)] for s in MODE_STOPS]
    out = {"bindings": (net._mode_transfer_binding, net._carriage_transfer_binding, net.transfer_count)}
    out["tokens"] = [net._mode_transfer_token(a, b) for a, b in pairs]
    out["ride legs"] = [net._mode_transfer_ride_leg(a, b) for a, b in pairs]
    out["carriage legs"] = [net._carriage_ride_leg(a, b, True) for a, b in pairs]
    out["times"] = [net._travel_times_with_access([(s, 0)], MODE_DATE, "07:59:00", 3, transfer_mode=mode)
                    for s in MODE_STOPS]
    out["routes"] = [net._route_with_access([(a, 0)], [(b, 0)], MODE_DATE, "07:59:00", 3, transfer_mode=mode)
                     for a, b in pairs]
    out["costs"] = net._cost_matrix_with_access(free, free, points, points, MODE_DATE, "07:59:00",
                                                [(t, 0.0) for t in ("T1", "T2", "T3")], 0.0, 3,
                                                transfer_mode=(*mode, 0.25))
    bicycle = ("bicycle", 600.0)
    out["carriage"] = [net._carriage_travel_times([(s, 0, False)], [], MODE_DATE, "07:59:00", 3, "allow",
                                                  transfer_mode=bicycle) for s in MODE_STOPS]
    out["carriage route"] = net._carriage_route([("S1", 0, False)], [], [("S4", 0)], [], MODE_DATE, "07:59:00", 3,
                                                "allow", True, park_stops=[], transfer_mode=bicycle)
    return out


@pytest.mark.parametrize("rental_mode", ["bicycle", "wheelchair"])
def test_rental_and_carriage_sets_answer_as_before_a_save(tmp_path, rental_mode):
    net = with_transfer_sets(tmp_path, rental_mode)
    before = set_answers(net)
    assert any(before["tokens"]) and any(leg is not None for leg in before["carriage legs"])
    path = tmp_path / "sets.pelmor"
    net.save(str(path))
    data = path.read_bytes()
    a = parse_file(data)["artifact"]
    rental, carriage = a["rental"], a["carriage"]
    assert (rental["mode"], rental["budget"], carriage["mode"], carriage["budget"]) == \
        (rental_mode, 600.0, "bicycle", 600.0)
    edges = len(rental["transfers"][1])
    assert len(rental["ride_m"]) == len(rental["rental"]) == edges
    assert len(carriage["ride_m"]) == len(carriage["ride"]) == len(carriage["transfers"][1])
    keys = [key for key, _ in rental["tokens"]]
    assert keys == sorted(keys) and len(set(keys)) == len(keys) == sum(t is not None for t in before["tokens"])
    assert sum(carriage["ride"]) == net._carriage_transfer_binding[3]
    stops = [s[1] for s in a["feed"]["stops"]]
    for (f, t), token in rental["tokens"]:
        shown = net._mode_transfer_token(stops[f], stops[t])
        assert (stops[token[0]], stops[token[1]], *token[2:]) == shown
    for mmap in ("off", "auto", "require"):
        loaded = _pelmor.TransportNetwork.load(str(path), mmap=mmap)
        assert same(set_answers(loaded), before), mmap
    again = tmp_path / "again.pelmor"
    loaded.save(str(again))
    assert sections(again.read_bytes())[0] == sections(data)[0]


def test_computing_a_set_on_a_loaded_network_forgets_the_file(tmp_path):
    net = with_transfer_sets(tmp_path, "bicycle")
    path = tmp_path / "sets.pelmor"
    net.save(str(path))
    file_digest = hashlib.sha256(b"FILE\0" + path.read_bytes()).hexdigest()
    for compute in ("_compute_mode_transfers", "_compute_carriage_transfers"):
        for args in (("walk", 600.0), ("bicycle", 300.0)):  # a refused call forgets the file too
            loaded = _pelmor.TransportNetwork.load(str(path))
            assert loaded._artifact_checksum() == file_digest
            try:
                getattr(loaded, compute)(*args)
            except ValueError:
                assert args[0] == "walk"
            content = tmp_path / "content.pelmor"
            loaded.save(str(content))
            payload, streets = sections(content.read_bytes())
            expected = hashlib.sha256(b"PELMORET" + struct.pack("<I", 20) + payload + b"\0STREETS" +
                                      struct.pack("<Q", len(streets)) + streets).hexdigest()
            assert loaded._artifact_checksum() == expected != file_digest


@pytest.mark.parametrize("edit", ["rental target", "rental offset", "token key", "token stop", "rental flag",
                                  "rental metres", "carriage target", "carriage metres"])
def test_transfer_sets_that_disagree_are_refused(tmp_path, edit):
    net = with_transfer_sets(tmp_path, "bicycle")
    path = tmp_path / "sets.pelmor"
    net.save(str(path))
    data = path.read_bytes()
    payload = parse_file(data)["payload"]
    # The two sets are the payload's last fields: find them from its end.
    a = parse_file(data)["artifact"]
    rental, carriage = a["rental"], a["carriage"]
    stops = len(a["feed"]["stops"])
    carriage_len = 1 + 8 + len(carriage["mode"]) + 8 + 8 + 4 * (stops + 1) + 8 + 16 * len(carriage["transfers"][1]) \
        + 8 + len(carriage["ride"]) + 8 + 8 * len(carriage["ride_m"])
    carriage_at = len(payload) - carriage_len
    edges = len(rental["transfers"][1])
    rental_len = 1 + 8 + len(rental["mode"]) + 8 + 8 + 4 * (stops + 1) + 8 + 16 * edges \
        + 8 + 44 * len(rental["tokens"]) + 8 + 8 * edges + 8 + edges
    rental_at = carriage_at - rental_len
    r_transfers = rental_at + 1 + 8 + len(rental["mode"]) + 8  # offsets' count
    r_records = r_transfers + 8 + 4 * (stops + 1) + 8
    r_tokens = r_records + 16 * edges + 8
    r_metres = r_tokens + 44 * len(rental["tokens"]) + 8
    r_flags = r_metres + 8 * edges + 8
    c_records = carriage_at + 1 + 8 + len(carriage["mode"]) + 8 + 8 + 4 * (stops + 1) + 8
    c_flags = c_records + 16 * len(carriage["transfers"][1]) + 8
    c_metres = c_flags + len(carriage["ride"]) + 8
    walk = carriage["ride"].index(False)
    at, fmt, value = {
        "rental target": (r_records, "I", 99),
        "rental offset": (r_transfers + 8 + 4 * stops, "I", edges + 1),
        "token key": (r_tokens + 4, "I", 99),
        "token stop": (r_tokens + 8, "I", 99),
        "rental flag": (r_flags + rental["rental"].index(False), "B", 1),
        "rental metres": (r_metres + 8 * rental["rental"].index(True), "d", 1.5),
        "carriage target": (c_records, "I", 99),
        "carriage metres": (c_metres + 8 * walk, "d", 2.0),
    }[edit]

    def change(p):
        struct.pack_into("<" + fmt, p, at, value)

    edited = tmp_path / "edited.pelmor"
    edited.write_bytes(rewritten(data, change))
    for mmap in ("off", "auto"):
        with pytest.raises(ValueError, match=r"\(payload records\)"):
            _pelmor.TransportNetwork.load(str(edited), mmap=mmap)


def trip_based_network(tmp_path, footpaths, tbtr=True, mctbtr=False):
    net = load_network(tmp_path, mcultra_feed())
    if footpaths:
        net.set_transfers([("A", "B", 60, 50.0), ("B", "A", 60, 50.0)])
    if mctbtr:
        net.set_trip_distances(DISTANCES)
        net.compute_mctbtr_transfers(DATE, FACTORS)
    if tbtr:
        net.compute_tbtr_transfers(DATE)
    return net


@pytest.mark.parametrize("make", [
    lambda t: trip_based_network(t, False, tbtr=False),
    lambda t: trip_based_network(t, False),
    lambda t: trip_based_network(t, True),
    lambda t: trip_based_network(t, True, mctbtr=True),
    every_layer,
], ids=["plain", "tbtr", "tbtr over closed footpaths", "mctbtr", "every layer"])
def test_every_payload_is_the_pinned_layout(make, tmp_path):
    """The reader of the pinned record layout consumes the whole payload; the
    trip-based sets are their three fields, the same set with or without
    footpaths installed; the content digest hashes exactly the saved bytes;
    a load answers as the built network."""
    net = make(tmp_path)
    path = tmp_path / "net.pelmor"
    net.save(str(path))
    parsed = parse_file(path.read_bytes())  # asserts that the record ends with the payload
    a = parsed["artifact"]
    assert a["timetable"]["stop_count"] == len(net.stops)
    if net.has_tbtr_transfers:
        date, (trip_offsets, slot_offsets, transfers) = a["tbtr"]
        assert date == DATE and len(transfers) == net.tbtr_transfer_count
        assert trip_offsets[0] == slot_offsets[0] == 0 and slot_offsets[-1] == len(transfers)
        assert len(slot_offsets) == trip_offsets[-1] + 1
        assert a["tbtr"] == parse_file(saved_bytes(trip_based_network(tmp_path / "bare", False), tmp_path))[
            "artifact"]["tbtr"]
    else:
        assert a["tbtr"] is None
    if net.has_mctbtr_transfers:
        assert len(a["mctbtr"][2][2]) == net.mctbtr_transfer_count
    assert net._artifact_checksum() == hashlib.sha256(
        b"PELMORET" + struct.pack("<I", 20) + parsed["payload"] + b"\0STREETS" +
        struct.pack("<Q", len(parsed["streets"])) + parsed["streets"]).hexdigest()
    loaded = _pelmor.TransportNetwork.load(str(path))
    ids = [s[0] for s in net.stops]
    for router in ("auto", "raptor", "tbtr"):
        np.testing.assert_array_equal(loaded.travel_time_matrix(ids, DATE, "08:00:00", router=router),
                                      net.travel_time_matrix(ids, DATE, "08:00:00", router=router))


def saved_bytes(net, tmp_path):
    path = tmp_path / "other.pelmor"
    net.save(str(path))
    return path.read_bytes()
