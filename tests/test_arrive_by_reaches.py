"""TransportNetwork._arrive_by_reaches and _arrive_by_percentile_reaches: the
stop reaches of an arrive-by catchment against an exhaustive enumeration of
journeys on random timetables, the percentile form against the per-mark steps
written out (one reach list per mark, sorted durations, the earliest mark of
the ranked one), the widest window the clock allows without memory per mark,
edge cases and refusals in order."""
import itertools
import math
import pathlib

import pytest

import _pelmor
from accessibility_fixtures import D, clock, random_exclusions, random_feed, seeded
from gtfs_fixtures import load_network
from test_arrive_by import choice_feed
from test_module import run_isolated

UNREACHED = 4294967295
CHOICE_DATE = "2024-01-02"
ROOT = pathlib.Path(__file__).resolve().parents[1]


def seconds(text):
    h, m, s = (int(x) for x in text.split(":"))
    return h * 3600 + m * 60 + s


def trip_instances(files, excluded):
    """Every run of every trip on the query date and, shifted by a day, on the
    day before (only its stop times past midnight): (trip stops, arrivals,
    departures), None where a previous-day time falls before the date."""
    routes = {}
    for line in files["trips.txt"].splitlines()[1:]:
        route, _, trip = line.split(",")
        routes[trip] = route
    rows = {}
    for line in files["stop_times.txt"].splitlines()[1:]:
        trip, arrival, departure, stop, seq = line.split(",")
        rows.setdefault(trip, []).append((int(seq), stop, seconds(arrival), seconds(departure)))
    out = []
    for trip, stops in rows.items():
        if trip in excluded["exclude_trips"] or routes[trip] in excluded["exclude_routes"]:
            continue
        stops.sort()
        for shift in (0, 86400):
            out.append([(s, a - shift if a >= shift else None, d - shift if d >= shift else None)
                        for _, s, a, d in stops])
    return out


def enumerated_reaches(files, footpaths, egress, deadline, max_transfers, excluded):
    """Per stop the best of every journey that boards a trip there: rides
    with at most one footpath between them, a footpath after the last ride,
    then the seed's seconds; latest departure, then fewer rides, then the
    earliest arrival."""
    banned = set(excluded["exclude_stops"])
    walks = {}
    for a, b, s, _ in footpaths:
        if a not in banned and b not in banned:
            walks.setdefault(a, []).append((b, s))
    runs = trip_instances(files, excluded)
    best = {}

    def offer(stop, candidate):
        key = lambda c: (-c[0], c[1], c[2])  # noqa: E731
        if stop not in best or key(candidate) < key(best[stop]):
            best[stop] = candidate

    def onward(origin, departure, rides, stop, t):
        for here, w in [(stop, 0)] + walks.get(stop, []):
            for e, g in egress:
                if e == here and e not in banned and t + w + g <= deadline:
                    offer(origin, (departure, rides, t + w + g))
            if rides > max_transfers:
                continue
            for run in runs:
                for i, (s, _, d) in enumerate(run):
                    if s != here or d is None or d < t + w:
                        continue
                    for s2, a2, _ in run[i + 1:]:
                        if a2 is not None and s2 not in banned:
                            onward(origin, departure, rides + 1, s2, a2)

    for run in runs:
        for i, (s, _, d) in enumerate(run):
            if d is None or s in banned:
                continue
            for s2, a2, _ in run[i + 1:]:
                if a2 is not None and s2 not in banned:
                    onward(s, d, 1, s2, a2)
    return best


@pytest.mark.parametrize("seed", range(40))
def test_reaches_equal_an_exhaustive_enumeration(tmp_path, seed):
    rng = seeded(seed)
    files, stops, footpaths = random_feed(rng)
    net = load_network(tmp_path, files, footpaths)
    ids = [s[0] for s in net.stops]
    for _ in range(4):
        deadline = rng.choice([30 * 60, 80 * 60, 8 * 3600, 8 * 3600 + 40 * 60, 10 * 3600])
        max_transfers = rng.randint(0, 2)
        excluded = random_exclusions(rng, files, stops)
        egress = [(rng.choice(stops), rng.choice([0, 0, 45, 300])) for _ in range(rng.randint(1, 3))]
        got = net._arrive_by_reaches(egress, D, clock(deadline), max_transfers, **excluded)
        want = enumerated_reaches(files, footpaths, egress, deadline, max_transfers, excluded)
        assert got == sorted((ids.index(s), d, r, a) for s, (d, r, a) in want.items()), (egress, deadline, excluded)
        assert all(1 <= r <= max_transfers + 1 for _, _, r, _ in got)


def per_mark_reaches(net, egress, arrival, window, percentile, max_transfers, excluded, date=D):
    """The percentile steps mark by mark: the reaches at every mark, each
    stop's durations with 4294967295 for marks it misses, sorted, the nearest
    rank, the reach of the earliest mark with that duration."""
    marks = [arrival + 60 * k for k in range(math.ceil(window / 60))]
    per_mark = [{r[0]: r for r in net._arrive_by_reaches(egress, date, clock(m), max_transfers, **excluded)}
                for m in marks]
    n = len(marks)
    rank = min(max(math.floor((n - 1) * (percentile / 100) + 0.5), 0), n - 1)
    out = []
    for stop in sorted(set(itertools.chain.from_iterable(per_mark))):
        durations = [r[3] - r[1] if (r := at.get(stop)) else UNREACHED for at in per_mark]
        d = sorted(durations)[rank]
        if d != UNREACHED:
            out.append(per_mark[durations.index(d)][stop])
    return out


@pytest.mark.parametrize("seed", range(16))
def test_percentile_reaches_equal_the_per_mark_steps(tmp_path, seed):
    rng = seeded(seed)
    files, stops, footpaths = random_feed(rng)
    net = load_network(tmp_path, files, footpaths)
    for _ in range(2):
        arrival = rng.choice([0, 20 * 60, 7 * 3600 + 45 * 60, 8 * 3600 + 30 * 60])
        window = rng.choice([61, 600, 3600, 3 * 3600, 3 * 3600 - 59])
        max_transfers = rng.randint(0, 2)
        excluded = random_exclusions(rng, files, stops)
        egress = [(rng.choice(stops), rng.choice([0, 60])) for _ in range(rng.randint(1, 2))]
        for percentile in (0, 50, 62.5, 100):
            got = net._arrive_by_percentile_reaches(egress, D, clock(arrival), window, percentile, max_transfers,
                                                    **excluded)
            assert got == per_mark_reaches(net, egress, arrival, window, percentile, max_transfers, excluded), (
                arrival, window, percentile)
        # a window of one mark is the reaches at its arrival, whatever the percentile
        for w, p in [(1, 0), (37, 50), (60, 100), (60, -20.0), (1, float("nan"))]:
            assert net._arrive_by_percentile_reaches(egress, D, clock(arrival), w, p, max_transfers, **excluded) == \
                net._arrive_by_reaches(egress, D, clock(arrival), max_transfers, **excluded)


@pytest.fixture(scope="module")
def choice(tmp_path_factory):
    footpaths = [("W", "A", 120, 100.0), ("A", "W", 120, 100.0)]
    return load_network(tmp_path_factory.mktemp("choice"), choice_feed(), footpaths)


NONE = {"exclude_routes": [], "exclude_trips": [], "exclude_stops": []}


def test_signatures():
    cls = _pelmor.TransportNetwork
    assert cls._arrive_by_reaches.__text_signature__ == (
        "($self, egress, date, deadline, max_transfers, exclude_routes, exclude_trips, exclude_stops, workers=None)")
    assert cls._arrive_by_percentile_reaches.__text_signature__ == (
        "($self, egress, date, arrival, window, percentile, max_transfers, exclude_routes, exclude_trips, "
        "exclude_stops, workers=None)")


def test_reach_edge_cases(choice):
    a, c, w, x = (choice._stop_indices([s])[0] for s in "ACWX")
    # A: F4 leaves 07:05 with one ride (2700 s) beats F5+F6 leaving 07:05
    # with two rides, which arrive earlier; X itself is no reach, nor W
    # (it reaches X only on foot to A first)
    assert choice._arrive_by_reaches([("X", 0)], CHOICE_DATE, "08:00:00", 7, **NONE) == [
        (a, 25500, 1, 28200), (c, 26400, 1, 27000)]
    assert choice._arrive_by_reaches([], CHOICE_DATE, "08:00:00", 7, **NONE) == []
    # the seed's seconds count after the last ride: F4 arrives 07:50 + 600 s
    # exactly at the deadline; one second more and F3 is the latest to make it
    assert choice._arrive_by_reaches([("X", 600)], CHOICE_DATE, "08:00:00", 0, **NONE) == [
        (a, 25500, 1, 28800), (c, 26400, 1, 27600)]
    assert choice._arrive_by_reaches([("X", 601)], CHOICE_DATE, "08:00:00", 0, **NONE) == [
        (a, 25200, 1, 26401), (c, 26400, 1, 27601)]
    # an excluded stop is never listed; a seed there seeds nothing
    assert choice._arrive_by_reaches([("X", 0)], CHOICE_DATE, "08:00:00", 7, [], [], ["C"]) == [(a, 25500, 1, 28200)]
    assert choice._arrive_by_reaches([("X", 0)], CHOICE_DATE, "08:00:00", 7, [], [], ["X"]) == []
    # a seed longer than the deadline seeds nothing
    assert choice._arrive_by_reaches([("X", 28801)], CHOICE_DATE, "08:00:00", 7, **NONE) == []
    del w, x


def test_percentile_worked_cases(choice):
    a, c = choice._stop_indices(["A", "C"])
    # marks 07:00 .. 09:59 (180): A's durations are 10 unreachable marks
    # (to 07:09), F3 600 x 20, F5+F6 1500 x 20, F4 2700 x 70, F1 1770 x 1,
    # F2 930 x 59; sorted 600 x 20, 930 x 59, 1500 x 20, 1770, 2700 x 70, - x 10
    run = lambda p: choice._arrive_by_percentile_reaches([("X", 0)], CHOICE_DATE, "07:00:00", 3 * 3600, p, 7,  # noqa
                                                         **NONE)
    assert run(0) == [(a, 25200, 1, 25800), (c, 26400, 1, 27000)]
    assert run(50) == [(a, 25500, 2, 27000), (c, 26400, 1, 27000)]  # rank 90
    assert run(62.5) == [(a, 25500, 1, 28200), (c, 26400, 1, 27000)]  # rank 112
    assert run(100) == []  # both miss the early marks
    # 61 s give two marks, 07:09 (A misses it) and 07:10 (F3): percentile 50
    # rounds to rank 1, the missed mark
    two = lambda p: choice._arrive_by_percentile_reaches([("X", 0)], CHOICE_DATE, "07:09:00", 61, p, 7,  # noqa
                                                         **NONE)
    assert two(0) == [(a, 25200, 1, 25800)]
    assert two(49.9) == [(a, 25200, 1, 25800)] and two(50) == [] and two(100) == []


def test_window_refusals_in_order(choice):
    bad = {"window": 0, "arrival": "bad", "exclude_stops": ["nowhere"], "egress": [("nowhere2", 0)], "date": "bad"}
    good = {"window": 60, "arrival": "07:00:00", "exclude_stops": [], "egress": [("X", 0)], "date": CHOICE_DATE}
    expected = [(ValueError, "window must be at least 1 second"),
                (ValueError, "invalid time 'bad': expected HH:MM:SS"),
                (KeyError, "unknown stop_id 'nowhere'"),
                (KeyError, "unknown stop_id 'nowhere2'"),
                (ValueError, "invalid date 'bad'")]
    for k, (error, message) in enumerate(expected):
        kwargs = dict(bad)
        kwargs.update({name: good[name] for name in list(bad)[:k]})
        with pytest.raises(error, match=message):
            choice._arrive_by_percentile_reaches(percentile=50.0, max_transfers=7, exclude_routes=[],
                                                 exclude_trips=[], **kwargs)
    with pytest.raises(ValueError, match="^the arrival window overflows the router clock; narrow it$"):
        choice._arrive_by_percentile_reaches([("nowhere", 0)], "bad", "23:59:00", 4294967295, 50, 7, **NONE)
    with pytest.raises(ValueError, match="^the arrival window overflows the router clock; narrow it$"):
        choice._arrive_by_percentile_reaches([], CHOICE_DATE, "00:00:01", 4294967295, 50, 7, **NONE)
    bad = {"deadline": "bad", "exclude_stops": ["nowhere"], "egress": [("nowhere2", 0)], "date": "bad"}
    good = {"deadline": "07:00:00", "exclude_stops": [], "egress": [("X", 0)], "date": CHOICE_DATE}
    for k, (error, message) in enumerate(expected[1:]):
        kwargs = dict(bad)
        kwargs.update({name: good[name] for name in list(bad)[:k]})
        with pytest.raises(error, match=message):
            choice._arrive_by_reaches(max_transfers=7, exclude_routes=[], exclude_trips=[], **kwargs)


def test_the_widest_window_holds_nothing_per_mark(tmp_path):
    feed = tmp_path / "feed"
    from gtfs_fixtures import write_feed
    path = write_feed(feed, choice_feed())
    out = run_isolated(f"""
        import resource, sys
        sys.path.insert(0, {str(ROOT / "tests")!r})
        import _pelmor
        net = _pelmor.TransportNetwork.from_gtfs([{path!r}])
        seeds, date, none = [("X", 0)], {CHOICE_DATE!r}, ([], [], [])
        hour = net._arrive_by_percentile_reaches(seeds, date, "00:00:00", 3600, 50, 7, *none)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        widest = [net._arrive_by_percentile_reaches(seeds, date, "00:00:00", 4294967295, p, 7, *none)
                  for p in (0, 50, 100)]
        after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print(repr((hour, widest, after - before)))
    """)
    hour, widest, grown_kib = eval(out)
    a, c = 0, 1
    assert hour == []
    # 71,582,789 marks: from 09:01 on (all but 541 marks) A's winner is F2
    # (930 s) and C's is F6 from 07:30; A's shortest is F3 (600 s); both miss
    # the marks before 07:10, so percentile 100 lists nothing
    assert widest == [[(a, 25200, 1, 25800), (c, 26400, 1, 27000)],
                      [(a, 31500, 1, 32430), (c, 26400, 1, 27000)],
                      []]
    assert grown_kib <= 200 * 1024
