"""The peak resident set of one call, for benchmarks that run each variant
in a child process: the peak is restarted from the current resident set just
before the call and read again after it."""
import time


def peak_kib():
    """The process's peak resident set so far (VmHWM), in KiB."""
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise RuntimeError("/proc/self/status has no VmHWM line")


def measured(call, refusals=(MemoryError, ValueError)):
    """`call()`'s added peak in bytes, its result's size (nbytes) and its
    seconds; or the refusal's text and the peak the call added before it when
    it raises one of `refusals`."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak restarts from the current resident set
    before = peak_kib()
    start = time.perf_counter()
    try:
        got = call()
    except refusals as refused:
        return {"refused": f"{type(refused).__name__}: {refused}", "added": (peak_kib() - before) * 1024}
    seconds = time.perf_counter() - start
    return {"added": (peak_kib() - before) * 1024, "bytes": got.nbytes, "seconds": seconds}
