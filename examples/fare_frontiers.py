"""pelmor fare-frontier demo: the fastest trip within each fare for a few New
York subway station pairs under a flat fare with free transfers and a premium
route (needs ../shared/data; skipped when absent), and for a few São Paulo
stops of the bundled feed under a made-up ring-zone table.

    python3 examples/fare_frontiers.py
"""
import pathlib
import sys
import warnings

ROOT = pathlib.Path(__file__).resolve().parents[1]
DATA = ROOT.parent / "shared" / "data"
sys.path.insert(0, str(ROOT / "tests"))

import _pelmor  # noqa: E402
from feed_footpaths import station_footpaths  # noqa: E402
from real_fares import ring_zones, subway_rules  # noqa: E402


def load(feed):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return _pelmor.TransportNetwork.from_gtfs([str(feed)])


def show(title, table, origins, targets, names):
    print(title)
    keys = ("from_index", "to_index", "cutoff", "travel_time_s", "fare", "rides")
    for f, t, cutoff, seconds, fare, rides in zip(*(table[k] for k in keys)):
        a, b = names.get(origins[f], origins[f]), names.get(targets[t], targets[t])
        print(f"  {a[:24]:>24} -> {b[:24]:<24} within {cutoff:4.1f}: {seconds / 60:5.1f} min, "
              f"fare {fare:4.1f}, {rides} rides")


def subway():
    feed = DATA / "gtfs" / "mta-subway.zip"
    if not feed.exists():
        print(f"subway demo skipped: needs {feed}")
        return
    net = load(feed)
    net.set_transfers(station_footpaths(feed))
    names = {}
    pairs = [("A02S", "L29S"), ("127N", "A41N"), ("635S", "D14S")]
    known = {s[0] for s in net.stops}
    pairs = [p for p in pairs if p[0] in known and p[1] in known]
    origins, targets = [p[0] for p in pairs], [p[1] for p in pairs]
    table = net._fare_frontier_table(origins, targets, "2026-09-15", "08:00:00", 1800, subway_rules(net),
                                     [2.9, 9.4, 20.0], max_transfers=3)
    keep = [k for k in range(len(table["rides"])) if table["from_index"][k] == table["to_index"][k]]
    show("New York subway, 08:00-08:30 departures, premium route A:",
         {k: [v[i] for i in keep] for k, v in table.items()}, origins, targets, names)


def sao_paulo():
    net = load(ROOT / "data" / "sao-paulo.zip")
    ids = [s[0] for s in net.stops]
    origins, targets = ids[:2], ids[-40::8]
    table = net._zone_fare_frontier_table(origins, targets, "2019-07-01", "08:00:00", 1800, ring_zones(net),
                                          [3.0, 4.4, 7.5], max_transfers=3)
    show("São Paulo, ring zones, 08:00-08:30 departures:", table, origins, targets, {})


if __name__ == "__main__":
    subway()
    sao_paulo()
