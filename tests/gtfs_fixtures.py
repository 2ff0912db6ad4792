"""Small GTFS feeds written into a test's tmp_path.

A feed is a dict from file name to CSV text; `write_feed` writes it as a
directory (or, with ``archive=True``, as a zip archive) and returns the path
as a str ready for ``TransportNetwork.from_gtfs``.  ``None`` as a file's text
leaves that file out.
"""
import pathlib
import textwrap
import zipfile

import _pelmor


def hm(h, m):
    """Seconds since midnight of h:m."""
    return h * 3600 + m * 60


def _clean(text):
    return textwrap.dedent(text).lstrip("\n")


def _cleaned(files):
    return {name: (_clean(text) if text is not None else None) for name, text in files.items()}


def write_feed(directory, files, archive=False):
    directory = pathlib.Path(directory)
    if archive:
        directory.parent.mkdir(parents=True, exist_ok=True)
        path = directory.with_suffix(".zip")
        with zipfile.ZipFile(path, "w") as zf:
            for name, text in files.items():
                if text is not None:
                    zf.writestr(name, _clean(text))
        return str(path)
    directory.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        if text is not None:
            (directory / name).write_text(_clean(text), encoding="utf-8")
    return str(directory)


def load_network(directory, files, footpaths=None):
    """The feed written under `directory` as a TransportNetwork, with
    `footpaths` (set_transfers rows) installed when given."""
    net = _pelmor.TransportNetwork.from_gtfs([write_feed(pathlib.Path(directory) / "feed", files)])
    if footpaths is not None:
        net.set_transfers(footpaths)
    return net


def basic_feed():
    """One agency, four stops, two routes, three trips on a weekday service.

    Stops S1..S3 lie on route R1 (trips T1, T2); S3 -> S4 is route R2 (T3),
    which names no agency.  Service WK runs Monday to Friday in January 2024.
    """
    return _cleaned({
        "agency.txt": """
            agency_id,agency_name,agency_url,agency_timezone
            A1,Agency One,http://example.com,UTC
        """,
        "stops.txt": """
            stop_id,stop_name,stop_lat,stop_lon,wheelchair_boarding
            S1,First,10.0,20.0,1
            S2,Second,10.01,20.01,2
            S3,Third,10.02,20.02,
            S4,,10.03,20.03,0
        """,
        "routes.txt": """
            route_id,agency_id,route_short_name,route_long_name,route_type
            R1,A1,1,Line One,3
            R2,,2,,715
        """,
        "trips.txt": """
            route_id,service_id,trip_id,wheelchair_accessible,bikes_allowed
            R1,WK,T1,1,1
            R1,WK,T2,2,2
            R2,WK,T3,,
        """,
        "stop_times.txt": """
            trip_id,arrival_time,departure_time,stop_id,stop_sequence
            T1,08:00:00,08:00:00,S1,1
            T1,08:10:00,08:10:00,S2,2
            T1,08:20:00,08:20:00,S3,3
            T2,09:00:00,09:00:00,S1,1
            T2,09:10:00,09:10:00,S2,2
            T2,09:20:00,09:20:00,S3,3
            T3,08:30:00,08:30:00,S3,1
            T3,08:40:00,08:40:00,S4,2
        """,
        "calendar.txt": """
            service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date
            WK,1,1,1,1,1,0,0,20240101,20240131
        """,
    })


def warning_feed():
    """`basic_feed` damaged so that reading and building leave one note of
    every kind: a broken transfers.txt (warning) and translations.txt (quiet,
    INFO), a stop_times row that fails to parse (dropped with its trip), a
    blank optional field read as its default, frequency rows with headway 0
    (two consecutive rows grouped, then the omission of the template), a row
    with end_time equal to start_time (repair), a run clamped at midnight
    (INFO note), a trip with one stop time (quarantined) and a trip with a
    blank intermediate time (interpolated)."""
    feed = basic_feed()
    feed["trips.txt"] += _clean("""
        R1,WK,TBAD,,
        R1,WK,TONE,,
        R1,WK,TGAP,,
        R1,WK,FZERO,,
        R1,WK,FREP,,
        R1,WK,FCLAMP,,
    """)
    feed["stop_times.txt"] += _clean("""
        TBAD,xx:00:00,10:00:00,S1,1
        TBAD,10:10:00,10:10:00,S2,2
        TONE,11:00:00,11:00:00,S1,1
        TGAP,12:00:00,12:00:00,S1,1
        TGAP,,,S2,2
        TGAP,12:20:00,12:20:00,S3,3
        FZERO,06:00:00,06:00:00,S1,1
        FZERO,06:10:00,06:10:00,S2,2
        FREP,07:00:00,07:00:00,S1,1
        FREP,07:10:00,07:10:00,S2,2
        FCLAMP,07:58:00,08:00:00,S1,1
        FCLAMP,08:10:00,08:10:00,S2,2
    """)
    feed["frequencies.txt"] = """
        trip_id,start_time,end_time,headway_secs
        FZERO,06:00:00,07:00:00,0
        FZERO,07:00:00,08:00:00,0
        FREP,07:00:00,07:00:00,600
        FCLAMP,00:00:00,00:30:00,900
    """
    feed["transfers.txt"] = """
        from_stop_id,to_stop_id,transfer_type
        S1,S2,notanumber
    """
    feed["translations.txt"] = """
        table_name,field_name,language,translation
        stops,stop_name,xx
    """
    feed["routes.txt"] = """
        route_id,agency_id,route_short_name,route_long_name,route_type,route_sort_order
        R1,A1,1,Line One,3,
        R2,,2,,715,
    """
    return feed


def two_feeds():
    """Two feeds that share stop S1 and trip id T1; S2 and S9 occur once."""
    service = {  # the same trip and calendar rows in both
        "trips.txt": """
            route_id,service_id,trip_id
            R,SV,T1
        """,
        "calendar.txt": """
            service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date
            SV,1,1,1,1,1,1,1,20240101,20240107
        """,
    }
    first = {
        "agency.txt": """
            agency_id,agency_name,agency_url,agency_timezone
            A,Agency A,http://a.example,UTC
        """,
        "stops.txt": """
            stop_id,stop_name,stop_lat,stop_lon
            S1,One,1.0,1.0
            S2,Two,1.1,1.1
        """,
        "routes.txt": """
            route_id,route_short_name,route_long_name,route_type
            R,R,Route,3
        """,
        "stop_times.txt": """
            trip_id,arrival_time,departure_time,stop_id,stop_sequence
            T1,08:00:00,08:00:00,S1,1
            T1,08:10:00,08:10:00,S2,2
        """,
        **service,
    }
    second = {
        "agency.txt": """
            agency_id,agency_name,agency_url,agency_timezone
            A,Agency B,http://b.example,UTC
        """,
        "stops.txt": """
            stop_id,stop_name,stop_lat,stop_lon
            S1,Uno,2.0,2.0
            S9,Nueve,2.1,2.1
        """,
        "routes.txt": """
            route_id,route_short_name,route_long_name,route_type
            R,R,Ruta,1
        """,
        "stop_times.txt": """
            trip_id,arrival_time,departure_time,stop_id,stop_sequence
            T1,09:00:00,09:00:00,S1,1
            T1,09:10:00,09:10:00,S9,2
        """,
        **service,
    }
    return _cleaned(first), _cleaned(second)
