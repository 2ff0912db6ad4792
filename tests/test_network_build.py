"""TransportNetwork.from_gtfs: phases, feed notes as warnings and records,
refusals, the id rules of merged feeds and real feeds."""
import ast
import zipfile

import pytest

import _pelmor
from gtfs_fixtures import basic_feed, two_feeds, warning_feed, write_feed
from test_module import run_isolated

TransportNetwork = _pelmor.TransportNetwork


def build(*paths):
    return TransportNetwork.from_gtfs(list(paths))


def build_records(paths, warnings_mode="always", level=0):
    """(records, warning texts, outcome) of from_gtfs in a fresh interpreter
    with a collecting dispatch; outcome is "ok" or the exception's type and
    message."""
    out = run_isolated(
        f"""
        import _pelmor, warnings
        records = []
        _pelmor.install_log_dispatch(records.append)
        _pelmor.set_log_level({level})
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter({warnings_mode!r})
            try:
                _pelmor.TransportNetwork.from_gtfs({paths!r})
                outcome = "ok"
            except Exception as e:
                outcome = (type(e).__name__, str(e))
        print(repr((records, [(w.category.__name__, str(w.message)) for w in caught], outcome)))
        """
    )
    return ast.literal_eval(out.strip().splitlines()[-1])


def phase_records(records):
    return [(r[1], r[3]) for r in records if r[3] is not None]


def test_class_has_no_constructor_and_its_documentation():
    with pytest.raises(TypeError, match="^No constructor defined for TransportNetwork$"):
        TransportNetwork()
    assert TransportNetwork.__doc__ == "A routable public-transport network built from GTFS data."
    assert TransportNetwork.from_gtfs.__text_signature__ == "(paths)"
    assert TransportNetwork.from_gtfs.__doc__.startswith("Build a network from one or several GTFS zip archives.")


def test_fresh_network_state(tmp_path):
    net = build(write_feed(tmp_path / "f", basic_feed()))
    assert (net.stop_count, net.pattern_count, net.trip_count) == (4, 2, 3)
    assert net.transfer_count == 0
    assert net._streets_generation == 0
    assert net._transfers_generation == 0


def test_empty_path_list_builds_an_empty_network_with_all_phases():
    records, warned, outcome = build_records([])
    assert outcome == "ok" and warned == []
    assert phase_records(records) == [
        (20, "build.gtfs.read"),
        (20, "build.gtfs.timetable"),
        (20, "build.gtfs.indexes"),
    ]
    net = build()
    assert (net.stop_count, net.pattern_count, net.trip_count, net.stops, net.trips) == (0, 0, 0, [], [])
    assert net._service_calendar() is None


@pytest.mark.parametrize("paths", ["feed.zip", b"feed.zip", 3, ["a", 3], None])
def test_paths_must_be_a_sequence_of_str(paths):
    with pytest.raises(TypeError, match="paths"):
        TransportNetwork.from_gtfs(paths)


def test_a_str_is_refused_before_any_record():
    records, _, outcome = build_records("feed.zip")
    assert outcome[0] == "TypeError" and "paths" in outcome[1]
    assert records == []


def test_unreadable_source_is_a_value_error_with_the_cause_chain(tmp_path):
    missing = str(tmp_path / "nope.zip")
    with pytest.raises(ValueError, match=f"could not read GTFS feed '{missing}'"):
        build(missing)
    feed = basic_feed()
    del feed["stops.txt"]
    path = write_feed(tmp_path / "nostops", feed)
    with pytest.raises(ValueError, match="required file stops.txt is missing"):
        build(path)


def test_feed_notes_become_warnings_and_info_records_in_order(tmp_path):
    path = write_feed(tmp_path / "warn", warning_feed())
    records, warned, outcome = build_records([path], level=20)
    assert outcome == "ok"
    notes = [(r[1], r[2]) for r in records if r[3] is None]
    expected = [
        (30, f"{path}: skipped transfers.txt (routing does not use it): "),
        (20, f"{path}: skipped translations.txt (routing does not use it): "),
        (30, f"{path}: dropped 1 row(s) of stop_times.txt that failed to parse (first at line 10: "),
        (30, f"{path}: frequencies.txt, trip FZERO: 2 row(s): headway_secs is 0 (first: row 06:00:00\u201307:00:00 every 0 s)"),
        (30, f"{path}: frequencies.txt, trip FZERO: omitted: none of its frequencies.txt rows could be expanded"),
        (30, f"{path}: frequencies.txt, trip FREP: 1 row(s) with end_time equal to start_time read as one departure each"),
        (20, f"{path}: frequencies.txt, trip FCLAMP: row 00:00:00\u201300:30:00 every 900 s: 1 run(s) start at midnight"),
        (30, "quarantined 1 trip(s) with data-quality problems; routing excludes them"),
        (30, "interpolated blank stop times on 1 trip(s)"),
    ]
    assert len(notes) == len(expected), notes
    for (level, text), (want_level, prefix) in zip(notes, expected):
        assert level == want_level and text.startswith(prefix), (level, text)
    assert notes[2][1].endswith(") and the 1 trip(s) they belong to")
    # Every WARNING record is also a UserWarning with the same text; INFO ones are not.
    assert warned == [("UserWarning", text) for level, text in notes if level == 30]
    # Notes come after the read phase and before the timetable phase; the build
    # warnings after the timetable phase.
    kinds = [r[3] or ("note" if r[1] != 10 else None) for r in records]
    kinds = [k for k in kinds if k]
    assert kinds == ["build.gtfs.read"] + ["note"] * 7 + ["build.gtfs.timetable"] + ["note"] * 2 + ["build.gtfs.indexes"]


def test_warnings_as_errors_abort_at_the_first_warning(tmp_path):
    path = write_feed(tmp_path / "warn", warning_feed())
    records, _, outcome = build_records([path], warnings_mode="error", level=20)
    assert outcome[0] == "UserWarning"
    assert outcome[1].startswith(f"{path}: skipped transfers.txt")
    assert phase_records(records) == [(20, "build.gtfs.read")]


def test_quarantine_warning_as_error_aborts_after_the_timetable_phase(tmp_path):
    feed = basic_feed()
    feed["trips.txt"] += "R1,WK,TONE,,\n"
    feed["stop_times.txt"] += "TONE,11:00:00,11:00:00,S1,1\n"
    path = write_feed(tmp_path / "q", feed)
    records, _, outcome = build_records([path], warnings_mode="error", level=20)
    assert outcome == ("UserWarning", "quarantined 1 trip(s) with data-quality problems; routing excludes them")
    assert phase_records(records) == [(20, "build.gtfs.read"), (20, "build.gtfs.timetable")]
    assert [r[1] for r in records if r[3] is None] == [30]


def test_quiet_skipped_file_is_info_only(tmp_path):
    feed = basic_feed()
    feed["translations.txt"] = "table_name,field_name,language,translation\nstops,stop_name,xx\n"
    path = write_feed(tmp_path / "quiet", feed)
    records, warned, outcome = build_records([path], warnings_mode="error", level=20)
    assert outcome == "ok" and warned == []
    assert [r[1] for r in records if r[3] is None] == [20]


def test_note_paths_are_written_as_given(tmp_path):
    good = write_feed(tmp_path / "good", basic_feed())
    feed = basic_feed()
    feed["agency.txt"] = None
    relative_dir = tmp_path / "noagency"
    write_feed(relative_dir, feed)
    records, warned, outcome = build_records([good, str(relative_dir) + "/"], level=30)
    assert outcome == "ok"
    assert warned == [
        ("UserWarning", f"{relative_dir}/: skipped agency.txt (routing does not use it): the file is missing")
    ]


def test_frequency_runs_share_one_trip_id(tmp_path):
    feed = basic_feed()
    feed["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs\nT1,06:00:00,07:00:00,300\n"
    net = build(write_feed(tmp_path / "freq", feed))
    assert net.trip_count == 14
    assert sorted(net.trip_ids) == ["T1", "T2", "T3"]
    assert [t for t, _ in net.trip_wheelchair_accessible].count("T1") == 12
    assert sorted(net.trips) == [("T1", "R1"), ("T2", "R1"), ("T3", "R2")]
    assert len(net._trip_bikes_allowed()) == 14


def test_two_feeds_qualify_ids(tmp_path):
    first, second = two_feeds()
    net = build(write_feed(tmp_path / "a", first), write_feed(tmp_path / "b", second, archive=True))
    assert [s[0] for s in net.stops] == ["0:S1", "0:S2", "1:S1", "1:S9"]
    assert sorted(net.trip_ids) == ["0:T1", "1:T1"]
    assert sorted(net.trips) == [("0:T1", "0:R"), ("1:T1", "1:R")]
    assert net.routes == [("0:R", "0:A", 3), ("1:R", "1:A", 1)]
    assert [t for t, _ in net.trip_wheelchair_accessible] == ["0:T1", "1:T1"]
    # Stop resolution through the id maps: bare ids only where unambiguous.
    net.set_transfers([("0:S1", "1:S1", 60, 50.0), ("S2", "S9", 60, 50.0), ("1:S9", "0:S2", 60, 50.0)])
    assert net.transfer_count == 3
    with pytest.raises(KeyError) as err:
        net.set_transfers([("S1", "S2", 60, 1.0)])
    assert err.value.args[0] == "stop_id 'S1' occurs in several feeds; qualify it as '<feed_index>:S1'"
    for unknown in ["01:S9", "2:S1", "s2"]:
        with pytest.raises(KeyError) as err:
            net.set_transfers([("S2", unknown, 60, 1.0)])
        assert err.value.args[0] == f"unknown stop_id '{unknown}'"


def test_one_feed_does_not_recognise_qualified_ids(tmp_path):
    net = build(write_feed(tmp_path / "f", basic_feed()))
    with pytest.raises(KeyError) as err:
        net.set_transfers([("0:S1", "S2", 60, 1.0)])
    assert err.value.args[0] == "unknown stop_id '0:S1'"


def test_stop_ids_with_a_colon_resolve_as_qualified_first(tmp_path):
    first, second = two_feeds()
    first["stops.txt"] += "1:S9,Tricky,1.2,1.2\n"
    net = build(write_feed(tmp_path / "a", first), write_feed(tmp_path / "b", second))
    # "1:S9" is stop S9 of feed 1, not the stop of feed 0 whose id is "1:S9".
    net.set_transfers([("1:S9", "0:1:S9", 1, 1.0)])
    assert net.transfer_count == 1


# ---- real feeds ----


def feed_trip_count(path):
    with zipfile.ZipFile(path) as zf:
        name = next(n for n in zf.namelist() if n.endswith("trips.txt"))
        return sum(1 for line in zf.read(name).decode("utf-8-sig").splitlines()[1:] if line.strip())


@pytest.mark.parametrize(
    "name,stops,routes,trips",
    [("fortaleza", 209, 14, 2292), ("mta-subway", 1488, 29, 20621)],
)
def test_real_feeds(real_feed, name, stops, routes, trips):
    path = real_feed(f"{name}.zip")
    with pytest.warns(UserWarning) if name == "fortaleza" else _no_warning():
        net = build(str(path))
    assert net.stop_count == stops == len(net.stops)
    assert len(net.routes) == routes
    assert len(net.trip_wheelchair_accessible) == trips == feed_trip_count(path)
    # Quarantined trips are left out of the timetable, never silently lost.
    assert net.trip_count <= trips
    assert len(net.trip_ids) == len(net.trips) == net.trip_count
    assert 0 < net.pattern_count <= net.trip_count
    first, last, counts = net._service_calendar()
    assert first <= last and counts[0] > 0 and counts[-1] > 0


class _no_warning:
    def __enter__(self):
        import warnings

        self._ctx = warnings.catch_warnings()
        self._ctx.__enter__()
        warnings.simplefilter("error")

    def __exit__(self, *exc):
        return self._ctx.__exit__(*exc)
