"""One task over many recordings, one Dask task per recording, gathered into one table.

``strm.cohort.run(paths_or_glob, task, client=None, **options)`` and
``python3 -m strm.cohort TASK FILES... [--scheduler ADDRESS] [--workers N] -o OUT.csv``.

Tasks: ``info`` (a row per channel), ``index`` (builds each file's index in the cache folder; a row
per recording), ``stats`` with ``per="annotations"`` (and a ``pattern``) or ``start`` and ``length``
(a row per channel, and per interval). A recording that fails gives one row with its error while the
rest go on. Without a client or scheduler a ``LocalCluster`` runs on this machine; ``workers=0`` runs
every task in this process instead.
"""

from __future__ import annotations

import argparse
import glob
import os
import sys
import time
from typing import Optional, Sequence, Union

import pandas as pd

TASKS = ("info", "index", "stats")


def expand(paths_or_glob: Union[str, os.PathLike, Sequence]) -> list:
    """The recordings: a glob pattern's matches in name order, or the paths as given."""
    if isinstance(paths_or_glob, (str, os.PathLike)):
        text = os.fspath(paths_or_glob)
        return sorted(glob.glob(text)) if glob.has_magic(text) else [text]
    return [os.fspath(p) for p in paths_or_glob]


def run_one(path: str, task: str, options: dict, cache_dir: Optional[str]) -> list:
    """The rows of one recording; its error in one row when it fails."""
    import strm
    previous = os.environ.get("STRM_PEAK_CACHE_DIR")
    if cache_dir:
        os.environ["STRM_PEAK_CACHE_DIR"] = cache_dir
    began = time.perf_counter()
    try:
        rec = strm.open(path)
        if task == "info":
            table = rec.info()
        elif task == "index":
            table = pd.DataFrame([{"channels": len(rec.channels),
                                   "samples": sum(c.sample_count for c in rec.channels),
                                   "seconds": time.perf_counter() - began}])
        elif options.get("per"):
            table = rec.stats(per=options["per"], pattern=options.get("pattern", ""))
        else:
            start = float(options["start"])
            table = rec.stats(start=start, stop=start + float(options["length"]))
    except Exception as error:  # every failure of one recording is reported in its row
        message = str(error) if isinstance(error, strm.Error) else f"{type(error).__name__}: {error}"
        return [{"recording": path, "error": message}]
    finally:
        if cache_dir and previous is None:
            del os.environ["STRM_PEAK_CACHE_DIR"]
        elif cache_dir:
            os.environ["STRM_PEAK_CACHE_DIR"] = previous
    rows = table.to_dict("records")
    for row in rows:
        row["recording"] = path
        row["error"] = ""
    return rows


def _check(task: str, options: dict) -> None:
    from ._strm import Error
    if task not in TASKS:
        raise Error(f"unknown task {task!r}: one of {', '.join(TASKS)}")
    if task == "stats" and not options.get("per") and ("start" not in options or "length" not in options):
        raise Error("stats needs per=\"annotations\" or start and length")


def run(paths_or_glob, task: str, client=None, *, workers: Optional[int] = None, scheduler: Optional[str] = None,
        cache_dir: Optional[str] = None, progress: Optional[bool] = None, **options) -> pd.DataFrame:
    """The task over every recording, one table with a row per recording and channel or interval,
    the columns ``recording`` and ``error`` first, rows in the recordings' order.

    ``client``: a ``dask.distributed.Client``; else one for ``scheduler`` (an address), else a
    ``LocalCluster`` of ``workers`` processes (``workers=0``: in this process, without Dask).
    ``cache_dir`` becomes the workers' ``STRM_PEAK_CACHE_DIR`` (default: theirs). ``progress``: a bar
    on standard error, by default when it is a terminal.
    """
    _check(task, options)
    paths = expand(paths_or_glob)
    if progress is None:
        progress = sys.stderr.isatty()
    if client is None and scheduler is None and workers == 0:
        results = [run_one(p, task, options, cache_dir) for p in paths]
    else:
        results = _run_on_dask(paths, task, options, cache_dir, client, scheduler, workers, progress)
    rows = [row for rows in results for row in rows]
    table = pd.DataFrame(rows)
    if table.empty:
        return pd.DataFrame(columns=["recording", "error"])
    first = ["recording", "error"]
    return table[first + [c for c in table.columns if c not in first]]


def _run_on_dask(paths, task, options, cache_dir, client, scheduler, workers, progress) -> list:
    from dask.distributed import Client, LocalCluster
    from dask.distributed import progress as show_progress
    owned = []
    if client is None:
        if scheduler is not None:
            client = Client(scheduler)
        else:
            cluster = LocalCluster(n_workers=workers or os.cpu_count(), threads_per_worker=1,
                                   dashboard_address=None)
            owned.append(cluster)
            client = Client(cluster)
        owned.insert(0, client)
    try:
        futures = client.map(run_one, paths, task=task, options=options, cache_dir=cache_dir, pure=False)
        if progress:
            show_progress(futures)
        return client.gather(futures)
    finally:
        for resource in owned:
            resource.close()


def main(arguments=None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m strm.cohort", description=__doc__.split("\n\n")[0])
    parser.add_argument("task", choices=TASKS)
    parser.add_argument("files", nargs="+", help="recordings, or glob patterns of them")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, help="worker processes of the local cluster (0: this process)")
    parser.add_argument("--per", help="stats per interval: annotations or annotations=PATTERN")
    parser.add_argument("--from", dest="start", type=float, help="stats: start, seconds on the axis")
    parser.add_argument("--length", type=float, help="stats: length in seconds")
    parser.add_argument("--cache", help="the cache folder of the indexes (STRM_PEAK_CACHE_DIR of the workers)")
    parser.add_argument("-o", "--output", required=True, help="the table, as CSV")
    parsed = parser.parse_args(arguments)
    options = {}
    if parsed.per:
        per, _, pattern = parsed.per.partition("=")
        options.update(per=per, pattern=pattern)
    if parsed.start is not None:
        options["start"] = parsed.start
    if parsed.length is not None:
        options["length"] = parsed.length
    files = [path for pattern in parsed.files for path in expand(pattern)]
    from ._strm import Error
    try:
        table = run(files, parsed.task, scheduler=parsed.scheduler, workers=parsed.workers, cache_dir=parsed.cache,
                    **options)
    except Error as error:
        print(f"strm.cohort: {error}", file=sys.stderr)
        return 2
    table.to_csv(parsed.output, index=False)
    failed = (table["error"] != "").sum()
    print(f"{len(files)} recordings, {len(table)} rows, {failed} failed: {parsed.output}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
