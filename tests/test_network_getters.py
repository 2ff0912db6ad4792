"""Read-only views of TransportNetwork over its feed, timetable and calendar."""
import datetime as dt
import random
import threading
import warnings
import zipfile
import csv
import io

import pytest

import _pelmor
from gtfs_fixtures import basic_feed, two_feeds, write_feed

TransportNetwork = _pelmor.TransportNetwork


def build(*paths):
    return TransportNetwork.from_gtfs(list(paths))


@pytest.fixture
def basic(tmp_path):
    return build(write_feed(tmp_path / "basic", basic_feed()))


def test_feed_views_of_one_feed(basic):
    net = basic
    assert net.stops == [("S1", 10.0, 20.0), ("S2", 10.01, 20.01), ("S3", 10.02, 20.02), ("S4", 10.03, 20.03)]
    assert net._stop_names == ["First", "Second", "Third", None]
    assert net._route_names == [("1", "Line One"), ("2", None)]
    # R2 names no agency: the feed's single agency stands in; 715 folds to bus.
    assert net.routes == [("R1", "A1", 3), ("R2", "A1", 3)]
    assert sorted(net.trips) == [("T1", "R1"), ("T2", "R1"), ("T3", "R2")]
    assert sorted(net.trip_ids) == ["T1", "T2", "T3"]
    assert net.stop_wheelchair_boarding == [("S1", True), ("S2", False), ("S3", None), ("S4", None)]
    assert net.trip_wheelchair_accessible == [("T1", True), ("T2", False), ("T3", None)]
    bikes = net._trip_bikes_allowed()
    assert sorted(bikes, key=repr) == sorted([True, False, None], key=repr)
    assert (net.stop_count, net.trip_count, net.pattern_count, net.transfer_count) == (4, 3, 2, 0)


def test_bikes_follow_timetable_trip_order(tmp_path):
    # T1 (bikes True) now runs after T2 (bikes False) on the same pattern, so
    # timetable order differs from feed order.
    feed = basic_feed()
    feed["stop_times.txt"] = "\n".join(
        line.replace("08:", "10:") if line.startswith("T1,") else line for line in feed["stop_times.txt"].split("\n")
    )
    net = build(write_feed(tmp_path / "f", feed))
    assert net.trip_count == 3
    assert net._trip_bikes_allowed() == [False, True, None]
    assert net.trip_wheelchair_accessible == [("T1", True), ("T2", False), ("T3", None)]


def test_stop_without_coordinates_reports_none(tmp_path):
    feed = basic_feed()
    feed["stops.txt"] = feed["stops.txt"].replace("S4,,10.03,20.03,0", "S4,,,,0")
    net = build(write_feed(tmp_path / "f", feed))
    assert net.stops[3] == ("S4", None, None)


@pytest.mark.parametrize(
    "agencies,route_agency,expected",
    [
        (["A1"], "", "A1"),
        (["A1", "A2"], "", None),
        ([""], "", None),
        (["A1", "A2"], "A2", "A2"),
    ],
)
def test_route_agency_rules(tmp_path, agencies, route_agency, expected):
    feed = basic_feed()
    feed["agency.txt"] = "agency_id,agency_name,agency_url,agency_timezone\n" + "".join(
        f"{a},Agency {i},http://x.example,UTC\n" for i, a in enumerate(agencies)
    )
    feed["routes.txt"] = (
        "route_id,agency_id,route_short_name,route_long_name,route_type\n"
        f"R1,{route_agency},1,One,3\nR2,{route_agency},2,Two,3\n"
    )
    net = build(write_feed(tmp_path / "f", feed))
    assert [r[1] for r in net.routes] == [expected, expected]


@pytest.mark.parametrize("code,expected", [(715, 3), (1700, 1700), (0, 0), (200, 200), (109, 2), (1100, 1100)])
def test_route_type_codes(tmp_path, code, expected):
    feed = basic_feed()
    feed["routes.txt"] = feed["routes.txt"].replace(",715", f",{code}")
    net = build(write_feed(tmp_path / "f", feed))
    assert net.routes[1][2] == expected


def test_getter_documentation():
    assert TransportNetwork.stop_count.__doc__ == "Number of stops in the network."
    assert TransportNetwork.trips.__doc__.startswith("The network's routable trips as `(trip_id, route_id)` tuples,\n")
    assert TransportNetwork._service_calendar.__text_signature__ == "($self)"
    assert TransportNetwork._trip_bikes_allowed.__doc__.startswith("Per-trip GTFS ``bikes_allowed``")


def test_getters_fail_while_mutably_borrowed(basic):
    # Simulate an installer running on another thread: the borrow counter
    # sits right after the object header.
    import ctypes

    counter = ctypes.c_int64.from_address(id(basic) + object.__basicsize__)
    assert counter.value == 0
    counter.value = -1
    try:
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            basic.stops
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            basic._service_calendar()
    finally:
        counter.value = 0
    counter.value = 2  # two queries hold shared borrows: getters still run
    try:
        assert basic.stop_count == 4
        assert counter.value == 2
    finally:
        counter.value = 0


def test_getters_from_many_threads(basic):
    errors = []

    def read():
        try:
            for _ in range(200):
                assert len(basic.stops) == 4 and basic._service_calendar() is not None
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=read) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


# ---- service calendar ----


def calendar_feed(calendars, dates, trips_per_service):
    """A feed with one two-stop route; `calendars` maps service -> (weekdays
    string like "0000010", start, end); `dates` lists (service, date,
    exception type); every service gets that many trips."""
    feed = basic_feed()
    feed["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(
        f"R1,{s},{s}_{k}\n" for s, n in trips_per_service.items() for k in range(n)
    )
    feed["stop_times.txt"] = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n" + "".join(
        f"{s}_{k},08:{k:02d}:00,08:{k:02d}:00,S1,1\n{s}_{k},09:{k:02d}:00,09:{k:02d}:00,S2,2\n"
        for s, n in trips_per_service.items()
        for k in range(n)
    )
    feed["calendar.txt"] = (
        "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        + "".join(f"{s},{','.join(days)},{start:%Y%m%d},{end:%Y%m%d}\n" for s, (days, start, end) in calendars.items())
    )
    feed["calendar_dates.txt"] = "service_id,date,exception_type\n" + "".join(
        f"{s},{d:%Y%m%d},{t}\n" for s, d, t in dates
    )
    return feed


def reference_calendar(calendars, dates, trips_per_service):
    """What _service_calendar answers, asking every service about every day."""
    exceptions = {}
    for s, d, t in sorted(dates, key=lambda x: (x[1], x[2] == 1)):
        exceptions.setdefault(s, {}).setdefault(d, t == 1)

    def runs(s, day):
        if day in exceptions.get(s, {}):
            return exceptions[s][day]
        if s not in calendars:
            return False
        days, start, end = calendars[s]
        return start <= day <= end and days[day.weekday()] == "1"

    bounds = [b for days, start, end in calendars.values() if start <= end and "1" in days for b in (start, end)]
    bounds += [d for _, d, t in dates if t == 1]
    if not bounds:
        return None
    lo, hi = min(bounds), max(bounds)
    counts = []
    day = lo
    while day <= hi:
        counts.append(sum(n for s, n in trips_per_service.items() if runs(s, day)))
        day += dt.timedelta(days=1)
    nonzero = [i for i, c in enumerate(counts) if c]
    if not nonzero:
        return None
    first, last = nonzero[0], nonzero[-1]
    return (
        (lo + dt.timedelta(days=first)).isoformat(),
        (lo + dt.timedelta(days=last)).isoformat(),
        counts[first : last + 1],
    )


D = dt.date


def test_saturdays_of_may(tmp_path):
    cal = {"SAT": ("0000010", D(2024, 5, 1), D(2024, 5, 31))}
    net = build(write_feed(tmp_path / "f", calendar_feed(cal, [], {"SAT": 3})))
    first, last, counts = net._service_calendar()
    assert (first, last, len(counts)) == ("2024-05-04", "2024-05-25", 22)
    assert counts == [3 if i % 7 == 0 else 0 for i in range(22)]


@pytest.mark.parametrize(
    "calendars,dates,trips,expected",
    [
        # A header-only calendar and no dates: nothing ever runs.
        ({}, [], {"X": 1}, None),
        # Only removals: never runs.
        ({}, [("X", D(2024, 3, 1), 2)], {"X": 2}, None),
        # A pattern with no weekday, or start after end, does not run.
        ({"X": ("0000000", D(2024, 1, 1), D(2024, 1, 31))}, [], {"X": 1}, None),
        ({"X": ("1111111", D(2024, 2, 1), D(2024, 1, 1))}, [], {"X": 1}, None),
        # Added and removed on the same date: does not run.
        ({}, [("X", D(2024, 3, 1), 1), ("X", D(2024, 3, 1), 2), ("X", D(2024, 3, 3), 1)], {"X": 2},
         ("2024-03-03", "2024-03-03", [2])),
        # A service without trips widens the bounds but the answer is trimmed.
        ({"X": ("1111111", D(2024, 1, 1), D(2024, 12, 31)), "Y": ("1000000", D(2024, 6, 3), D(2024, 6, 10))}, [],
         {"Y": 1}, ("2024-06-03", "2024-06-10", [1, 0, 0, 0, 0, 0, 0, 1])),
        # An addition outside the pattern and a removal inside it.
        ({"X": ("1111111", D(2024, 1, 10), D(2024, 1, 12))}, [("X", D(2024, 1, 15), 1), ("X", D(2024, 1, 11), 2)],
         {"X": 1}, ("2024-01-10", "2024-01-15", [1, 0, 1, 0, 0, 1])),
        # Trips whose service has no calendar entry never run.
        ({"X": ("1111111", D(2024, 1, 1), D(2024, 1, 2))}, [], {"X": 1, "NOCAL": 5}, ("2024-01-01", "2024-01-02", [1, 1])),
    ],
)
def test_calendar_edge_cases(tmp_path, calendars, dates, trips, expected):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        net = build(write_feed(tmp_path / "f", calendar_feed(calendars, dates, trips)))
    assert net._service_calendar() == expected
    # A feed on which no trip ever runs says so once; any other says nothing of it.
    no_service = [w for w in caught if str(w.message).startswith("no service runs on any date")]
    assert len(no_service) == (1 if expected is None else 0)
    assert reference_calendar(calendars, dates, trips) == expected


def test_calendar_matches_day_by_day_evaluation(tmp_path):
    rng = random.Random(7)
    base = D(2024, 1, 1)
    for case in range(25):
        calendars, dates, trips = {}, [], {}
        for s in range(rng.randint(1, 5)):
            name = f"S{s}"
            trips[name] = rng.choice([0, 1, 2, 3])
            if rng.random() < 0.8:
                start = base + dt.timedelta(days=rng.randint(0, 60))
                end = start + dt.timedelta(days=rng.randint(-3, 90))
                calendars[name] = ("".join(rng.choice("01") for _ in range(7)), start, end)
            for _ in range(rng.randint(0, 4)):
                dates.append((name, base + dt.timedelta(days=rng.randint(-10, 160)), rng.choice([1, 2])))
        # One pair of exceptions that names the same date twice.
        if dates and rng.random() < 0.5:
            s, d, t = dates[0]
            dates.append((s, d, 3 - t))
        dates = list({(s, d): (s, d, t) for s, d, t in dates}.values()) if case % 2 else dates
        net = build(write_feed(tmp_path / f"c{case}", calendar_feed(calendars, dates, trips)))
        assert net._service_calendar() == reference_calendar(calendars, dates, trips), (calendars, dates, trips)


def test_calendar_valid_to_2099(tmp_path):
    calendars = {
        "LONG": ("1111100", D(2024, 1, 1), D(2099, 12, 31)),
        "SUN": ("0000001", D(2030, 1, 1), D(2031, 1, 1)),
    }
    dates = [("LONG", D(2050, 6, 6), 2), ("SUN", D(2099, 12, 31), 1)]
    trips = {"LONG": 2, "SUN": 1}
    net = build(write_feed(tmp_path / "f", calendar_feed(calendars, dates, trips)))
    got = net._service_calendar()
    assert got == reference_calendar(calendars, dates, trips)
    assert got[0] == "2024-01-01" and got[1] == "2099-12-31"


def test_mta_calendar_matches_day_by_day_evaluation(real_feed):
    path = real_feed("mta-subway.zip")

    def table(zf, name):
        member = next((n for n in zf.namelist() if n.endswith(name)), None)
        if member is None:
            return []
        return list(csv.DictReader(io.StringIO(zf.read(member).decode("utf-8-sig"))))

    def date(text):
        return D(int(text[:4]), int(text[4:6]), int(text[6:8]))

    with zipfile.ZipFile(path) as zf:
        days = ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"]
        calendars = {
            r["service_id"]: ("".join(r[d].strip() for d in days), date(r["start_date"]), date(r["end_date"]))
            for r in table(zf, "calendar.txt")
        }
        dates = [(r["service_id"], date(r["date"]), int(r["exception_type"])) for r in table(zf, "calendar_dates.txt")]
        trips = {}
        for r in table(zf, "trips.txt"):
            trips[r["service_id"]] = trips.get(r["service_id"], 0) + 1
    net = build(str(path))
    assert net.trip_count == sum(trips.values())
    assert net._service_calendar() == reference_calendar(calendars, dates, trips)


def test_two_feeds_public_ids(tmp_path):
    first, second = two_feeds()
    net = build(write_feed(tmp_path / "a", first), write_feed(tmp_path / "b", second))
    assert net.stop_wheelchair_boarding == [("0:S1", None), ("0:S2", None), ("1:S1", None), ("1:S9", None)]
    assert net._service_calendar() == ("2024-01-01", "2024-01-07", [2] * 7)
