"""Figures of the Python package against reading the bytes (cat), MNE's own EDF reader and one
process. Run with the build tree's package on PYTHONPATH:

    PYTHONPATH=build-test/python /usr/bin/python3 bench/python/bench_python.py [FOLDER] [--cohort N]

FOLDER (default /tmp/strm-bench-python) receives the generated files and the cache folders."""

import argparse
import os
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bindings", "python",
                                "tests"))
import recordings  # noqa: E402

HOURS = 8
SIGNALS = 64
RATE = 256
WINDOW = (3 * 3600.0, 3 * 3600.0 + 600.0)  # ten minutes in the fourth hour


class Noise:
    """Deterministic rows of a large signal, made when the writer slices them."""

    def __init__(self, records: int, rate: int, seed: int):
        self.shape = (records, rate)
        self.seed = seed

    def __getitem__(self, rows: slice):
        generator = np.random.default_rng([self.seed, rows.start])
        walk = np.cumsum(generator.integers(-60, 61, size=(rows.stop - rows.start, self.shape[1])), axis=1)
        return np.clip(walk, -32768, 32767)


def make_file(path: str, signals: int, rate: int, hours: float, annotations=()):
    if not os.path.exists(path):
        records = int(hours * 3600)
        recordings.write_edf(path, [recordings.Signal(f"EEG {i + 1}", "uV", rate, Noise(records, rate, i))
                                    for i in range(signals)], annotations=annotations)
    return path


def best(function, repeat=5):
    times = []
    for _ in range(repeat):
        began = time.perf_counter()
        function()
        times.append(time.perf_counter() - began)
    return min(times)


def cat_seconds(path: str, offset: int, count: int) -> float:
    """Reading bytes from the page cache as one process: dd copies them into its buffer (cat into
    /dev/null may hand the copy to the kernel, which then skips it)."""
    command = ["dd", f"if={path}", "of=/dev/null", "bs=1M", "status=none", "iflag=skip_bytes,count_bytes",
               f"skip={offset}", f"count={count}"]
    return best(lambda: subprocess.run(command, check=True))


MEMORY = """
import sys
path, start, stop, reader = sys.argv[-4], float(sys.argv[-3]), float(sys.argv[-2]), sys.argv[-1]
if reader == "strm":
    import strm
    rec = strm.open(path)
    read = lambda: rec.read(None, start, stop)
else:
    import mne
    raw = mne.io.read_raw_edf(path, preload=False, verbose="error")
    rate = raw.info["sfreq"]
    read = lambda: raw.get_data(start=int(start * rate), stop=int(stop * rate))
def status(field):
    with open("/proc/self/status") as file:
        return next(int(line.split()[1]) for line in file if line.startswith(field)) * 1024
before = status("VmRSS:")
with open("/proc/self/clear_refs", "w") as file:
    file.write("5")  # the peak resident size starts again from the current one
data = read()
print((status("VmHWM:") - before) / data.nbytes)
"""


def memory_ratio(path: str, reader: str) -> float:
    """The growth of a fresh process's peak resident size over one 10-minute read ÷ the answer's size."""
    out = subprocess.run([sys.executable, "-c", MEMORY, path, str(WINDOW[0]), str(WINDOW[1]), reader], check=True,
                         capture_output=True, text=True).stdout
    return float(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder", nargs="?", default="/tmp/strm-bench-python")
    parser.add_argument("--cohort", type=int, default=200, help="recordings of the cohort figure")
    parser.add_argument("--cohort-workers", type=int, default=4)
    parser.add_argument("--no-file", action="store_true", help="only the cohort figure")
    arguments = parser.parse_args()
    os.makedirs(arguments.folder, exist_ok=True)
    os.environ["STRM_PEAK_CACHE_DIR"] = os.path.join(arguments.folder, "cache")
    import mne
    import strm
    import strm.cohort

    if arguments.no_file:
        return cohort(arguments, strm)
    path = make_file(os.path.join(arguments.folder, f"{SIGNALS}x{HOURS}h.edf"), SIGNALS, RATE, HOURS)
    size = os.path.getsize(path)
    print(f"file: {SIGNALS} signals × {HOURS} h at {RATE} Hz, {size / 1e6:.0f} MB")
    began = time.perf_counter()
    rec = strm.open(path)
    print(f"first open (index built or loaded): {time.perf_counter() - began:.3f} s")

    # rec.read of every channel: a 10-minute window and the whole file, against cat of those bytes.
    record_bytes = size / (HOURS * 3600)
    window_bytes = int(record_bytes * (WINDOW[1] - WINDOW[0]))
    window_offset = int(record_bytes * WINDOW[0])
    cat_window = cat_seconds(path, window_offset, window_bytes)
    read_window = best(lambda: strm.open(path).read(None, *WINDOW))
    print(f"rec.read 10 min, 64 channels: {read_window * 1e3:.1f} ms; cat of its bytes {cat_window * 1e3:.1f} ms; "
          f"ratio {read_window / cat_window:.2f} (target <= 1.5)")
    cat_whole = cat_seconds(path, 0, size)
    read_whole = best(lambda: rec.read(), repeat=2)
    print(f"rec.read whole file: {read_whole:.2f} s; cat {cat_whole:.3f} s; ratio {read_whole / cat_whole:.2f} "
          "(target <= 1.5)")

    def mne_window():
        raw = mne.io.read_raw_edf(path, preload=False, verbose="error")
        return raw.get_data(start=int(WINDOW[0] * RATE), stop=int(WINDOW[1] * RATE))

    mne_read = best(mne_window)
    print(f"MNE read_raw_edf(preload=False).get_data 10 min: {mne_read * 1e3:.1f} ms; strm ÷ MNE "
          f"{read_window / mne_read:.2f} (target <= 0.2)")

    columns = best(lambda: rec.columns(None, rec.start, rec.end, 1600), repeat=10)
    print(f"rec.columns 64 × 1,600 of the whole file: {columns * 1e3:.2f} ms (target < 10 ms)")

    print(f"peak memory of a 10-min read ÷ answer size: strm {memory_ratio(path, 'strm'):.2f} (target <= 1.5), "
          f"MNE lazy {memory_ratio(path, 'mne'):.2f}")

    def via_mne_raw():
        raw = strm.open(path).to_mne()
        return raw.get_data(start=int(WINDOW[0] * RATE), stop=int(WINDOW[1] * RATE))

    ours = best(via_mne_raw)
    np.testing.assert_allclose(via_mne_raw(), mne_window(), rtol=1e-12, atol=0)
    print(f"to_mne().get_data 10 min: {ours * 1e3:.1f} ms; ÷ MNE's lazy reader {ours / mne_read:.2f} "
          "(target <= 0.3)")

    if arguments.cohort:
        cohort(arguments, strm)


def cohort(arguments, strm):
    import strm.cohort
    folder = os.path.join(arguments.folder, "cohort")
    os.makedirs(folder, exist_ok=True)
    paths = [make_file(os.path.join(folder, f"night{n:03d}.edf"), 4, 64, HOURS,
                       [(600.0 * k + n % 7, 30.0, "Sleep stage N2") for k in range(48)])
             for n in range(arguments.cohort)]
    size = sum(os.path.getsize(p) for p in paths)
    print(f"cohort: {len(paths)} recordings of 4 signals × {HOURS} h at 64 Hz, {size / 1e9:.2f} GB, "
          f"stats --per annotations, indexes built cold in each run")

    def timed(cache, **where):
        began = time.perf_counter()
        table = strm.cohort.run(paths, "stats", per="annotations", progress=False,
                                cache_dir=os.path.join(arguments.folder, cache, str(time.time())), **where)
        return time.perf_counter() - began, table

    alone, one = timed("cache-one", workers=0)
    spread, many = timed("cache-many", workers=arguments.cohort_workers)
    assert one.equals(many)
    print(f"one process {alone:.2f} s; LocalCluster of {arguments.cohort_workers} workers started by the run "
          f"{spread:.2f} s; ratio {spread / alone:.2f} (target <= 0.35)")
    from dask.distributed import Client, LocalCluster
    began = time.perf_counter()
    with LocalCluster(n_workers=arguments.cohort_workers, threads_per_worker=1, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        client.wait_for_workers(arguments.cohort_workers)
        client.run(lambda: __import__("strm.cohort"))  # each worker's imports (numpy, pandas, strm) done
        started = time.perf_counter() - began
        running, table = timed("cache-running", client=client)
    assert one.equals(table)
    print(f"on a running LocalCluster of {arguments.cohort_workers} workers (started and imports done in "
          f"{started:.2f} s): "
          f"{running:.2f} s; ratio {running / alone:.2f}")


if __name__ == "__main__":
    main()
