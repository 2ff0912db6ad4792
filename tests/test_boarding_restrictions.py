"""Boarding and alighting only where the feed allows it: stop times with
pickup_type 1 are never boarded, stop times with drop_off_type 1 never
alighted at (the trip is ridden on through them).  Hand fixtures per rule,
then random timetables against a round-by-round reference, each also
saved and loaded."""
import random

import pytest

import _pelmor
from gtfs_fixtures import load_network, write_feed
from test_network_build import build_records

UNREACHED = 2**32 - 1
WEDNESDAY = "2024-01-10"

AGENCY = "agency_id,agency_name,agency_url,agency_timezone\nA,A,http://a.example,UTC\n"
CALENDAR = ("service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
            "WK,1,1,1,1,1,0,0,20240101,20240131\n")


def restricted_feed():
    """R1: T1 A 08:00 - B 08:10 (no pickup) - C 08:20 (no drop-off) - D 08:30,
    T2 the same stops half an hour later, unrestricted.
    R2: T3 X 08:00 - Y 08:10 (neither) - Z 08:20.
    R3: T4 P 23:50 - Q 24:05 - W 24:10 (no drop-off) - V 24:20, run by
    Tuesday's service too (a previous-day trip at a Wednesday-midnight query).
    R4: F, M 08:00 - N 08:05 (no pickup) - O 08:10, every 10 min 08:00-09:00."""
    stops = "ABCDXYZPQWVMNO"
    return {
        "agency.txt": AGENCY,
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n"
                     + "".join(f"{s},{s},10.{i:02d},20.0\n" for i, s in enumerate(stops)),
        "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\n"
                      "R1,A,1,,2\nR2,A,2,,3\nR3,A,3,,3\nR4,A,4,,3\n",
        "trips.txt": "route_id,service_id,trip_id\nR1,WK,T1\nR1,WK,T2\nR2,WK,T3\nR3,WK,T4\nR4,WK,F\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence,pickup_type,drop_off_type\n"
                          "T1,08:00:00,08:00:00,A,1,,\n"
                          "T1,08:10:00,08:10:00,B,2,1,\n"
                          "T1,08:20:00,08:20:00,C,3,0,1\n"
                          "T1,08:30:00,08:30:00,D,4,,\n"
                          "T2,08:30:00,08:30:00,A,1,,\n"
                          "T2,08:40:00,08:40:00,B,2,,\n"
                          "T2,08:50:00,08:50:00,C,3,,\n"
                          "T2,09:00:00,09:00:00,D,4,,\n"
                          "T3,08:00:00,08:00:00,X,1,,\n"
                          "T3,08:10:00,08:10:00,Y,2,1,1\n"
                          "T3,08:20:00,08:20:00,Z,3,,\n"
                          "T4,23:50:00,23:50:00,P,1,,\n"
                          "T4,24:05:00,24:05:00,Q,2,,\n"
                          "T4,24:10:00,24:10:00,W,3,,1\n"
                          "T4,24:20:00,24:20:00,V,4,,\n"
                          "F,08:00:00,08:00:00,M,1,,\n"
                          "F,08:05:00,08:05:00,N,2,1,\n"
                          "F,08:10:00,08:10:00,O,3,,\n",
        "frequencies.txt": "trip_id,start_time,end_time,headway_secs\nF,08:00:00,09:00:00,600\n",
        "calendar.txt": CALENDAR,
    }


def saved_and_loaded(net, path, mmap):
    net.save(str(path))
    return _pelmor.TransportNetwork.load(str(path), mmap=mmap)


@pytest.fixture(scope="module", params=["built", "off", "require"])
def restricted(tmp_path_factory, request):
    """The hand fixture as built, and saved then loaded owned or mapped."""
    tmp = tmp_path_factory.mktemp("restricted")
    net = load_network(tmp, restricted_feed())
    net.compute_tbtr_transfers(WEDNESDAY)
    return net if request.param == "built" else saved_and_loaded(net, tmp / "net.pelmor", request.param)


def times(net, origin, targets, departure, router):
    m = net.travel_time_matrix([origin], WEDNESDAY, departure, router=router)
    return [int(m[0, [s[0] for s in net.stops].index(t)]) for t in targets]


@pytest.mark.parametrize("router", ["raptor", "tbtr"])
def test_each_rule_on_a_hand_fixture(restricted, router):
    # no pickup at B: T1 passes at 08:10 unboarded, T2 boards at 08:40
    assert times(restricted, "B", ["C", "D"], "08:00:00", router) == [3000, 3600]
    # no drop-off at C: T1 rides on to D; C waits for T2
    assert times(restricted, "A", ["B", "C", "D"], "08:00:00", router) == [600, 3000, 1800]
    # neither at Y: unreached, never boarded, ridden through to Z
    assert times(restricted, "X", ["Y", "Z"], "08:00:00", router) == [UNREACHED, 1200]
    assert times(restricted, "Y", ["Z"], "08:00:00", router) == [UNREACHED]
    # Tuesday's T4 boarded at Q after midnight: W passed, V reached
    assert times(restricted, "Q", ["W", "V"], "00:00:00", router) == [UNREACHED, 1200]
    # every run of the frequency trip forbids boarding at N
    assert times(restricted, "M", ["N", "O"], "08:00:00", router) == [300, 600]
    assert times(restricted, "N", ["O"], "08:00:00", router) == [UNREACHED]


def test_journeys_board_and_alight_where_allowed(restricted):
    def rides(origin, destination, departure="08:00:00", **kw):
        out = []
        for journey in restricted.route_between_stops(origin, destination, WEDNESDAY, departure, geometries=False,
                                                      **kw):
            out.append([(leg["trip_id"], leg["board_stop"], leg["alight_stop"]) for leg in journey["legs"]
                        if leg["type"] == "transit"])
        return out

    assert rides("A", "D") == [[("T1", "A", "D")]]
    assert rides("B", "D") == [[("T2", "B", "D")]]
    assert rides("A", "C") == [[("T2", "A", "C")]]
    assert rides("X", "Y") == []
    # arrive-by: the latest departure that may board and alight
    assert rides("B", "D", "09:00:00", arrive_by=True) == [[("T2", "B", "D")]]
    assert rides("B", "D", "08:45:00", arrive_by=True) == []
    assert rides("A", "C", "08:55:00", arrive_by=True) == [[("T2", "A", "C")]]


def test_arrive_by_matrix_honours_both_flags(restricted):
    m = restricted._arrive_by_time_matrix(["A", "B", "X"], ["C", "D", "Z", "Y"], WEDNESDAY, "08:45:00")
    assert m.tolist() == [[UNREACHED, 1800, UNREACHED, UNREACHED],
                          [UNREACHED, UNREACHED, UNREACHED, UNREACHED],
                          [UNREACHED, UNREACHED, 1200, UNREACHED]]


def test_build_reports_the_restrictions(tmp_path):
    path = write_feed(tmp_path / "feed", restricted_feed())
    records, warned, outcome = build_records([path], level=20)
    assert outcome == "ok" and warned == []
    notes = [(r[1], r[2]) for r in records if r[3] is None]
    assert (20, f"{path}: stop_times.txt: 3 stop time(s) without pickup and 3 without drop-off; routing boards and "
                "alights only where allowed") in notes
    assert (20, "1 pattern(s) added for trips that share a route and stop sequence but not where riders may board or "
                "alight") in notes


# ---- random timetables against a reference ----

def clock(t):
    return f"{t // 3600:02d}:{t % 3600 // 60:02d}:{t % 60:02d}"


def random_restricted_feed(rng, percent=20):
    """Up to eight stops, routes of one to four trips on one stop sequence
    (some running past midnight), about `percent` of the stop times without
    pickup, drop-off or both; no footpaths."""
    stops = [f"S{i}" for i in range(rng.randint(3, 8))]
    routes, trips, rows, runs = [], [], [], []
    for r in range(rng.randint(2, 7)):
        pattern = rng.sample(stops, rng.randint(2, min(5, len(stops))))
        routes.append(f"R{r},A,{r},,3")
        start = rng.choice([hm for hm in (7 * 3600, 8 * 3600, 23 * 3600)])
        for k in range(rng.randint(1, 4)):
            trip = f"R{r}T{k}"
            trips.append(f"R{r},WK,{trip}")
            t = start + rng.randint(0, 90) * 60
            flags = []
            times = []
            for seq, stop in enumerate(pattern):
                if seq:
                    t += rng.randint(1, 15) * 60
                arrival = t
                t += rng.choice([0, 0, 60])
                pickup = drop_off = ""
                if rng.random() * 100 < percent:
                    pickup, drop_off = rng.choice([("1", ""), ("", "1"), ("1", "1")])
                rows.append(f"{trip},{clock(arrival)},{clock(t)},{stop},{seq + 1},{pickup},{drop_off}")
                flags.append((pickup != "1", drop_off != "1"))
                times.append((arrival, t))
            runs.append((pattern, times, flags))
    files = {
        "agency.txt": AGENCY,
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n"
                     + "".join(f"{s},{s},10.{i:02d},20.0\n" for i, s in enumerate(stops)),
        "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\n" + "\n".join(routes) + "\n",
        "trips.txt": "route_id,service_id,trip_id\n" + "\n".join(trips) + "\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence,pickup_type,drop_off_type\n"
                          + "\n".join(rows) + "\n",
        "calendar.txt": CALENDAR,
    }
    return files, stops, runs


def reference_rounds(runs, origin, departure, rides):
    """Earliest arrival per stop with at most k rides, k = 0 .. rides, over
    today's runs and yesterday's (every trip runs both days)."""
    best = [{origin: departure}]
    for _ in range(rides):
        prev = best[-1]
        now = dict(prev)
        for pattern, times, flags in runs:
            for shift in (0, 86400):
                boarded = False
                for i, stop in enumerate(pattern):
                    arrival, leave = times[i][0] - shift, times[i][1] - shift
                    if boarded and flags[i][1]:
                        now[stop] = min(now.get(stop, UNREACHED), arrival)
                    if (not boarded and flags[i][0] and i + 1 < len(pattern) and leave >= 0
                            and prev.get(stop, UNREACHED) <= leave):
                        boarded = True
        best.append(now)
    return best


def reference_arrive_by(runs, origin, destination, deadline, rides):
    """The arrive-by cell: the latest departure from `origin` still arriving
    by `deadline`, then fewest rides, then its own duration."""
    if origin == destination:
        return 0
    departures = sorted({times[i][1] - shift for pattern, times, flags in runs for shift in (0, 86400)
                         for i, stop in enumerate(pattern)
                         if stop == origin and flags[i][0] and i + 1 < len(pattern) and times[i][1] >= shift},
                        reverse=True)
    for t in departures:
        rounds = reference_rounds(runs, origin, t, rides)
        for k in range(1, rides + 1):
            arrival = rounds[k].get(destination, UNREACHED)
            if arrival <= deadline:
                return arrival - t
    return UNREACHED


@pytest.mark.parametrize("seed", range(30))
def test_random_restricted_timetables_match_the_reference(tmp_path, seed):
    rng = random.Random(seed)
    files, stops, runs = random_restricted_feed(rng)
    net = load_network(tmp_path, files)
    net.compute_tbtr_transfers(WEDNESDAY)
    order = [s[0] for s in net.stops]
    max_transfers = rng.randint(0, 4)
    # Saved and loaded (mapped), the network answers alike.
    loaded = saved_and_loaded(net, tmp_path / "net.pelmor", "auto")
    for departure in (7 * 3600 + rng.randint(0, 3600), 23 * 3600 + rng.randint(0, 1800), rng.randint(0, 1800)):
        expected = []
        for origin in stops:
            rounds = reference_rounds(runs, origin, departure, max_transfers + 1)
            expected.append([rounds[-1].get(s, UNREACHED) - departure if s in rounds[-1] else UNREACHED
                             for s in order])
        for router in ("raptor", "tbtr"):
            for subject in (net, loaded):
                got = subject.travel_time_matrix(stops, WEDNESDAY, clock(departure), max_transfers, router=router)
                assert got.tolist() == expected, (router, clock(departure), subject is loaded)
    deadline = 9 * 3600 + rng.randint(0, 3600)
    expected = [[reference_arrive_by(runs, o, d, deadline, max_transfers + 1) for d in stops] for o in stops]
    for subject in (net, loaded):
        got = subject._arrive_by_time_matrix(stops, stops, WEDNESDAY, clock(deadline), max_transfers)
        assert got.tolist() == expected
