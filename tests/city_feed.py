"""A generated city as a GTFS zip, for the tests and benchmarks that need a
large network without a real feed: a grid of stops crossed by bus lines in
both directions, each line a random walk over the grid served every 10
minutes from 05:00 to 23:00 every day of 2026."""
import io
import random
import zipfile


def write_city(path, lines, stops, line_stops, seed=1):
    """A GTFS zip of the generated city; returns (trips, stop times)."""
    rng = random.Random(seed)
    side = int(stops ** 0.5)
    coords = [(40.0 + (i // side) * 0.003, -73.0 + (i % side) * 0.004) for i in range(side * side)]
    buf = {name: io.StringIO() for name in ("agency", "stops", "routes", "trips", "stop_times", "calendar")}
    buf["agency"].write("agency_id,agency_name,agency_url,agency_timezone\nA,City,http://x,America/New_York\n")
    buf["stops"].write("stop_id,stop_name,stop_lat,stop_lon\n")
    for i, (lat, lon) in enumerate(coords):
        buf["stops"].write(f"s{i},Stop {i},{lat:.6f},{lon:.6f}\n")
    buf["calendar"].write("service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
                          "ALL,1,1,1,1,1,1,1,20260101,20261231\n")
    buf["routes"].write("route_id,agency_id,route_short_name,route_type\n")
    buf["trips"].write("route_id,service_id,trip_id\n")
    buf["stop_times"].write("trip_id,arrival_time,departure_time,stop_id,stop_sequence\n")
    trips = stop_times = 0
    for line in range(lines):
        r, c = rng.randrange(side), rng.randrange(side)
        dr, dc = rng.choice([(0, 1), (1, 0), (0, -1), (-1, 0)])
        walk = []
        while len(walk) < line_stops:
            walk.append(r * side + c)
            if rng.random() < 0.3:
                dr, dc = rng.choice([(0, 1), (1, 0), (0, -1), (-1, 0)])
            if not (0 <= r + dr < side and 0 <= c + dc < side):
                dr, dc = -dr, -dc
            r, c = r + dr, c + dc
        buf["routes"].write(f"r{line},A,{line},3\n")
        for direction, stops_of in enumerate((walk, walk[::-1])):
            for start in range(5 * 3600 + rng.randrange(600), 23 * 3600, 600):
                trip = f"t{line}_{direction}_{start}"
                buf["trips"].write(f"r{line},ALL,{trip}\n")
                for k, s in enumerate(stops_of):
                    t = start + 90 * k
                    hms = f"{t // 3600:02d}:{t // 60 % 60:02d}:{t % 60:02d}"
                    buf["stop_times"].write(f"{trip},{hms},{hms},s{s},{k + 1}\n")
                trips += 1
                stop_times += len(stops_of)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
        for name, text in buf.items():
            zf.writestr(f"{name}.txt", text.getvalue())
    return trips, stop_times
