"""Small feeds whose multi-criteria answers are worked out by hand, shared by
the multi-criteria query tests: one of three stops, and one on the street
grid for the coordinate queries."""
from gtfs_fixtures import _clean, hm, load_network  # noqa: F401 (hm for the tests)
from street_fixtures import grid_feed, vertex_link, walking_arguments

WEDNESDAY = "2024-01-10"


def rides_feed(rides, stops=None):
    """A feed of `rides` (route id, trip id, [(stop id, "HH:MM:SS"), ...],
    a call given as (stop id, arrival, departure) where it dwells) on
    weekdays of January 2024, its stops the (id, name, lat, lon) rows of
    `stops`, else those the rides call at, named by their ids, in order of
    first call, 0.01 degrees apart."""
    if stops is None:
        called = dict.fromkeys(s for _, _, calls in rides for s, _ in calls)
        stops = [(s, s, f"10.{i:02d}", "20.0") for i, s in enumerate(called)]
    routes = list(dict.fromkeys(r for r, _, _ in rides))
    return {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA,A,http://a.example,UTC\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n"
                     + "".join(f"{i},{n},{la},{lo}\n" for i, n, la, lo in stops),
        "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\n"
                      + "".join(f"{r},A,{r[1:]},,3\n" for r in routes),
        "trips.txt": "route_id,service_id,trip_id\n" + "".join(f"{r},WK,{t}\n" for r, t, _ in rides),
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
                          + "".join(f"{t},{c[0]},{c[-1]},{s},{i + 1}\n"
                                    for _, t, calls in rides for i, (s, *c) in enumerate(calls)),
        "calendar.txt": _clean("""
            service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date
            WK,1,1,1,1,1,0,0,20240101,20240131
        """),
    }


def change_stop_feed(rides):
    """Origin O, change stop X and destination D, with `rides` (route id,
    trip id, [(stop id, "HH:MM:SS"), ...]) on weekdays of January 2024."""
    return rides_feed(rides, [("O", "Origin", 10.0, 20.0), ("X", "Change", 10.01, 20.01),
                              ("D", "Destination", 10.02, 20.02)])


def trade_off_feed():
    """Origin O, change stop X, destination D.

    FAST  O 08:00 -> D 08:20, 10 km          SLOW  O 08:05 -> D 08:40, 10 km
    LEG1  O 08:01 -> X 08:10, 4 km           LEG2  X 08:12 -> D 08:30, 6 km
    LATE  O 08:30 -> D 08:50, 10 km (the window's second departure)
    """
    return change_stop_feed([
        ("R1", "FAST", [("O", "08:00:00"), ("D", "08:20:00")]),
        ("R1", "SLOW", [("O", "08:05:00"), ("D", "08:40:00")]),
        ("R1", "LATE", [("O", "08:30:00"), ("D", "08:50:00")]),
        ("R2", "LEG1", [("O", "08:01:00"), ("X", "08:10:00")]),
        ("R3", "LEG2", [("X", "08:12:00"), ("D", "08:30:00")]),
    ])


DISTANCES = [(t, [0.0, km * 1000.0], "shape_dist")
             for t, km in [("FAST", 10), ("SLOW", 10), ("LATE", 10), ("LEG1", 4), ("LEG2", 6)]]
# grams: FAST 1000, SLOW 100, LATE 500, LEG1 + LEG2 0 + 75
FACTORS = [("FAST", 100.0), ("SLOW", 10.0), ("LATE", 50.0), ("LEG1", 0.0), ("LEG2", 12.5)]


# ---- a multi-criteria day on the street grid ----------------------------------
# Stops S1 and S4 at the opposite corners of the 4 x 4 walking grid, linked
# 20 m off their vertices, and three rides S1 -> S4 of 2 km each: FAST
# 08:00 -> 08:02 (200 g), CLEAN 08:01 -> 08:05 (20 g), ZERO 08:04 -> 08:06 (0 g).
# The corners are 256 s apart on foot at 3.6 km/h.

GRID_STOPS = {"S1": 0, "S4": 15}
GRID_TRIPS = [("FAST", [("S1", "08:00:00"), ("S4", "08:02:00")]),
              ("CLEAN", [("S1", "08:01:00"), ("S4", "08:05:00")]),
              ("ZERO", [("S1", "08:04:00"), ("S4", "08:06:00")])]
GRID_FACTORS = [("FAST", 100.0), ("CLEAN", 10.0), ("ZERO", 0.0)]
CONNECTOR = 20.0  # metres from each stop to its vertex


def grid_links(stops, connector=CONNECTOR):
    """Stop links at each stop's vertex, `connector` metres off the street."""
    return [vertex_link(s, v)[:3] + (connector,) for s, v in stops.items()]


def grid_network(directory, stops=GRID_STOPS, trips=GRID_TRIPS, connector=CONNECTOR):
    """The trips on the walking grid with trip distances of 2 km per hop."""
    net = load_network(directory, grid_feed(stops, trips))
    net.set_street_network(**walking_arguments(grid_links(stops, connector)))
    net.set_trip_distances([(t, [2000.0 * k for k in range(len(calls))], "shape_dist") for t, calls in trips])
    return net


def earlier_boarding_feed():
    """Two ways onto trip T: E reaches P0 with 24 g, C reaches P1 (a stop
    later, 0 m further) with 1 g; T runs 2 m more to P2 at 1000 g/pkm.  In
    one 25 g bucket the earlier boarding must not shadow the cleaner later
    one: the best journey to P2 has 3 g, not 26 g."""
    return {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA,A,http://a.example,UTC\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n"
                     + "".join(f"{s},{s},10.0{i},20.0\n" for i, s in enumerate(["O", "P0", "P1", "P2"])),
        "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\n"
                      "RE,A,E,,3\nRC,A,C,,3\nRT,A,T,,3\n",
        "trips.txt": "route_id,service_id,trip_id\nRE,WK,E\nRC,WK,C\nRT,WK,T\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
                          "E,08:00:00,08:00:00,O,1\nE,08:30:00,08:30:00,P0,2\n"
                          "C,08:00:00,08:00:00,O,1\nC,08:50:00,08:50:00,P1,2\n"
                          "T,09:00:00,09:00:00,P0,1\nT,09:05:00,09:05:00,P1,2\nT,09:10:00,09:10:00,P2,3\n",
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
                        "WK,1,1,1,1,1,0,0,20240101,20240131\n",
    }


def bucket_chain_feed():
    """Bucket comparisons adding up along one journey, every factor
    non-negative (1 km per ride; grams per passenger-kilometre in brackets):

    J   T0 O 08:00 -> A 08:02 (0), T1 A 08:03 -> X 08:10 (0),
        T2 X 08:15 -> Y 08:25 (1), T3 Y 08:30 -> D 08:35 (1): 2 g at 08:35
    E1  O 08:00 -> W 08:03 (24), walking on to X by 08:05 with 24 g
    F1  O 08:00 -> V 08:18 (49), walking on to Y by 08:20 with 49 g
    G   O 08:00 -> D 08:34 (74)

    In 25 g buckets the walk into X (24 g) shadows J's second ride there (0 g),
    the walk into Y (49 g) shadows what rides on from it (25 g), and G (74 g)
    what rides on from Y's walk (50 g): at 08:35 the frontier holds 74 g
    where the exact set holds 2 g, 2.88 buckets more."""
    return rides_feed([
        ("R0", "T0", [("O", "08:00:00"), ("A", "08:02:00")]),
        ("R1", "T1", [("A", "08:03:00"), ("X", "08:10:00")]),
        ("R2", "T2", [("X", "08:15:00"), ("Y", "08:25:00")]),
        ("R3", "T3", [("Y", "08:30:00"), ("D", "08:35:00")]),
        ("R4", "E1", [("O", "08:00:00"), ("W", "08:03:00")]),
        ("R5", "F1", [("O", "08:00:00"), ("V", "08:18:00")]),
        ("R6", "G", [("O", "08:00:00"), ("D", "08:34:00")]),
    ])


BUCKET_CHAIN_FOOTPATHS = [("W", "X", 120, 120.0), ("V", "Y", 120, 120.0)]
BUCKET_CHAIN_FACTORS = [("T0", 0.0), ("T1", 0.0), ("T2", 1.0), ("T3", 1.0), ("E1", 24.0), ("F1", 49.0), ("G", 74.0)]


def negative_band_feed():
    """Route R6 takes grams away (-12.5 g/pkm, 1 km a stop step): R6_3 S2
    08:34 -> S8 08:39 -> S0 08:41, and R6_5, R6_7, R6_9 S8 -> S0 at 08:53,
    09:07 and 09:21 (two minutes); S8 and S0 are 346 s apart on foot.  Each
    ride S8 -> S0 and walk back to S8 takes 12.5 g more away, so from S2 the
    cleaner arrivals at S8 ride more: -12.5 g at 08:39 (one ride) down to
    -62.5 g at 09:28:46 (four rides).  In 25 g buckets the walk back into S8
    loses to the ride label of its bucket that arrived first."""
    return rides_feed([
        ("R6", "R6_3", [("S2", "08:34:00"), ("S8", "08:39:00"), ("S0", "08:41:00")]),
        ("R6", "R6_5", [("S8", "08:53:00"), ("S0", "08:55:00")]),
        ("R6", "R6_7", [("S8", "09:07:00"), ("S0", "09:09:00")]),
        ("R6", "R6_9", [("S8", "09:21:00"), ("S0", "09:23:00")]),
    ])


NEGATIVE_BAND_FOOTPATHS = [("S8", "S0", 346, 346.0), ("S0", "S8", 346, 346.0)]
NEGATIVE_BAND_FACTORS = [(t, -12.5) for t in ("R6_3", "R6_5", "R6_7", "R6_9")]
NEGATIVE_BAND_DISTANCES = [(t, [1000.0 * k for k in range(n)], "crow_fly")
                           for t, n in (("R6_3", 3), ("R6_5", 2), ("R6_7", 2), ("R6_9", 2))]
