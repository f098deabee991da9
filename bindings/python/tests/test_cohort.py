"""The cohort job on a local Dask cluster against the same job in one process."""

import os
import subprocess
import sys

import pandas as pd
import pytest

import recordings
import strm.cohort


@pytest.fixture(scope="module")
def cohort(tmp_path_factory):
    """50 small nights with annotations; night 17 is damaged."""
    folder = tmp_path_factory.mktemp("cohort")
    for n in range(50):
        path = folder / f"night{n:02d}.edf"
        recordings.write_edf(path, recordings.make_signals(6, (32, 16), seed=n),
                             annotations=[(0.5 + n % 3, 2.0, "Sleep stage N2"), (4.0, 1.0, "Arousal")],
                             broken_header=n == 17)
    return folder


def test_local_cluster_gives_the_table_of_one_process_with_the_damaged_night_reported(cohort, tmp_path):
    pattern = str(cohort / "night*.edf")
    alone = strm.cohort.run(pattern, "stats", workers=0, per="annotations")
    spread = strm.cohort.run(pattern, "stats", workers=2, per="annotations", cache_dir=str(tmp_path))
    pd.testing.assert_frame_equal(spread, alone)
    assert alone["recording"].nunique() == 50 and len(alone) == 49 * 2 * 2 + 1
    damaged = alone[alone["error"] != ""]
    assert list(damaged["recording"]) == [str(cohort / "night17.edf")]
    assert "night17.edf" in damaged["error"].iloc[0]
    assert os.listdir(tmp_path)  # the workers kept their indexes in the folder given


def test_a_running_scheduler_is_reached_by_its_address(cohort):
    from dask.distributed import LocalCluster
    pattern = str(cohort / "night0*.edf")
    with LocalCluster(n_workers=1, threads_per_worker=2, processes=False, dashboard_address=None) as cluster:
        remote = strm.cohort.run(pattern, "info", scheduler=cluster.scheduler_address)
    pd.testing.assert_frame_equal(remote, strm.cohort.run(pattern, "info", workers=0))


@pytest.mark.parametrize("arguments, rows", [
    (["info"], 49 * 2 + 1),
    (["index"], 50),
    (["stats", "--from", "1", "--length", "2.5"], 49 * 2 + 1),
])
def test_command_line_writes_the_table(cohort, tmp_path, arguments, rows):
    out = tmp_path / "out.csv"
    task, rest = arguments[0], arguments[1:]
    subprocess.run([sys.executable, "-m", "strm.cohort", task, str(cohort / "night*.edf"), *rest, "--workers", "0",
                    "-o", str(out)], check=True, capture_output=True)
    table = pd.read_csv(out, keep_default_na=False)
    assert len(table) == rows and list(table.columns[:2]) == ["recording", "error"]
    if task == "stats":
        ours = strm.open(str(cohort / "night03.edf")).stats(start=1, stop=3.5)
        counts = table[table["recording"].str.endswith("night03.edf")]["count"]
        assert [float(c) for c in counts] == list(ours["count"])


def test_a_task_without_its_options_is_refused(cohort):
    with pytest.raises(strm.Error, match="per="):
        strm.cohort.run(str(cohort / "night*.edf"), "stats", workers=0)
