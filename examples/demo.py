"""pelmor demo: load the routing module and show what it offers."""
import logging

import _pelmor

logging.basicConfig(level=logging.DEBUG, format="%(name)s %(levelname)s %(message)s")


def dispatch(record):
    target, level, message, _phase, _elapsed, _progress = record
    logging.getLogger(target).log(level, message)


def main():
    _pelmor.install_log_dispatch(dispatch)
    _pelmor.set_log_level(logging.DEBUG)
    print(f"_pelmor {_pelmor.__version__}")
    names = [n for n in vars(_pelmor) if not n.startswith("__") or n == "__version__"]
    print("attributes:", ", ".join(names))
    print(f"process-wide pool: {_pelmor._probe_workers()} workers")
    print(f"a pool of 2: {_pelmor._probe_workers(2)} workers")


if __name__ == "__main__":
    main()
