"""Random timetables for the accessibility tests: a few stops, lines of one
to three trips on one stop pattern (some running past midnight, so the day
before's trips count early on the query date), and two-way footpaths."""
import random

D = "2024-01-10"  # a Wednesday; the Tuesday before runs too


def clock(seconds):
    return f"{seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def random_feed(rng):
    stops = [f"S{i}" for i in range(rng.randint(3, 7))]
    routes, trips, stop_times = [], [], []
    for r in range(rng.randint(2, 6)):
        pattern = rng.sample(stops, rng.randint(2, min(4, len(stops))))
        hops = [rng.randint(1, 12) * 60 for _ in pattern[1:]]
        dwell = [rng.choice([0, 0, 60]) for _ in pattern]
        routes.append(f"R{r},A,{r},,3")
        # late lines run from 23:30 past midnight: on the query date their
        # previous-day runs arrive between 00:00 and 01:30
        base = rng.choice([7 * 3600 + 30 * 60, 23 * 3600 + 30 * 60])
        for k in range(rng.randint(1, 3)):
            trip = f"R{r}T{k}"
            trips.append(f"R{r},WK,{trip}")
            t = base + rng.randint(0, 60) * 60
            for seq, stop in enumerate(pattern):
                if seq:
                    t += hops[seq - 1]
                leave = t + dwell[seq]
                stop_times.append(f"{trip},{clock(t)},{clock(leave)},{stop},{seq + 1}")
                t = leave
    shuffled = rng.sample(stops, len(stops))
    footpaths = []
    for a, b in zip(shuffled[0:4:2], shuffled[1:4:2]):
        seconds = rng.randint(1, 10) * 30
        footpaths += [(a, b, seconds, seconds * 1.0), (b, a, seconds, seconds * 1.0)]
    files = {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA,A,http://a.example,UTC\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n"
                     + "".join(f"{s},{s},10.{i:02d},20.0\n" for i, s in enumerate(stops)),
        "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\n" + "\n".join(routes) + "\n",
        "trips.txt": "route_id,service_id,trip_id\n" + "\n".join(trips) + "\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n" + "\n".join(stop_times) + "\n",
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
                        "WK,1,1,1,1,1,0,0,20240101,20240131\n",
    }
    return files, stops, footpaths


def random_deadline(rng):
    return rng.choice([40 * 60, 70 * 60, 95 * 60, 8 * 3600, 8 * 3600 + 30 * 60, 9 * 3600 + 30 * 60])


def random_exclusions(rng, files, stops):
    """Keyword arguments excluding, now and then, a stop, a route or a trip."""
    out = {"exclude_routes": [], "exclude_trips": [], "exclude_stops": []}
    roll = rng.random()
    if roll < 0.2:
        out["exclude_stops"] = [rng.choice(stops)]
    elif roll < 0.35:
        out["exclude_routes"] = ["R0"]
    elif roll < 0.5:
        out["exclude_trips"] = ["R1T0"]
    return out


def seeded(seed):
    return random.Random(seed)
