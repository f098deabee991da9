"""Reads, columns, statistics and annotations against MNE, numpy and the command-line host."""

import io
import os
import subprocess
import threading

import mne
import shutil

import numpy as np
import pandas as pd
import pytest

import recordings
import strm


def mne_reader(path):
    reader = mne.io.read_raw_bdf if path.endswith(".bdf") else mne.io.read_raw_edf
    return reader(path, preload=False, verbose="error")


@pytest.mark.parametrize("shape", ["edf", "bdf"])
def test_read_equals_mne_sample_for_sample(files, shape):
    path = files[shape].path
    rec = strm.open(path)
    theirs = mne_reader(path)
    np.testing.assert_allclose(rec.read() * 1e-6, theirs.get_data(), rtol=1e-12, atol=0)
    # A window that starts and ends between samples holds exactly the samples inside it.
    rate = rec.channels[0].rate
    first, last = int(np.ceil(1.3 * rate)), int(np.ceil(4.05 * rate))
    np.testing.assert_allclose(rec.read(None, 1.3, 4.05) * 1e-6, theirs.get_data(start=first, stop=last),
                               rtol=1e-12, atol=0)
    assert rec.read("ECG", 2, 2).shape == (1, 0)


def test_discontinuous_file_gives_each_sample_its_true_time(files):
    made = files["edfd"]
    rec = strm.open(made.path)
    values, times = rec.read(times=True)
    rate = made.signals[0].rate
    truth = np.concatenate([onset + np.arange(rate) / rate for onset in made.onsets])
    np.testing.assert_allclose(times[0], truth, atol=1e-6)
    np.testing.assert_allclose(values[0], made.signals[0].values(-32768, 32767), rtol=1e-12)
    # A window inside the first gap holds nothing; one across it only the samples either side.
    assert rec.read("ECG", 3.5, 9.5).shape == (1, 0)
    assert rec.read("ECG", 2.5, 10.5).shape == (1, rate // 2 + rate // 2)


def test_uneven_csv_with_invalid_cells(files):
    path, times, heart = files["csv"]
    rec = strm.open(path)
    values, stamps = rec.read(times=True)
    np.testing.assert_allclose(stamps[0], times, atol=1e-6)
    expected = np.array([np.nan if v is None else v for v in heart])
    np.testing.assert_array_equal(values[0], expected)
    inside = (times >= 20) & (times < 80)
    assert rec.read(None, 20, 80).shape == (1, inside.sum())


def test_audio_raw_values_and_levels(files):
    path, audio = files["wav"]
    rec = strm.open(path)
    assert [c.label for c in rec.channels] == ["left", "right"]
    np.testing.assert_array_equal(rec.read(), audio.T.astype(float))
    levels = rec.read("right", 0.5, 0.6, dbfs=True)[0]
    raw = audio[4000:4800, 1].astype(float)
    with np.errstate(divide="ignore"):
        np.testing.assert_allclose(levels, 20 * np.log10(np.abs(raw) / 32768.0))


def test_channels_of_different_rates_are_read_as_a_list(files):
    rec = strm.open(files["rates"].path)
    values = rec.read(None, 0.5, 1.5)
    assert isinstance(values, list) and [len(v) for v in values] == [100, 10]


@pytest.mark.parametrize("shape", ["edf", "edfd", "csv", "wav"])
def test_columns_and_stats_equal_numpy_over_the_same_samples(files, shape):
    made = files[shape]
    rec = strm.open(made[0] if isinstance(made, tuple) else made.path)
    start, stop = rec.start + 0.3, rec.end - 0.7
    low, high = rec.columns(None, start, stop, 7)
    edges = start + (stop - start) * np.arange(8) / 7
    stats = rec.stats(None, start, stop)
    for row, channel in enumerate(rec.channels):
        values, times = rec.read(channel, start, stop, times=True)
        values, times = values[0], times[0]
        for k in range(7):
            inside = values[(times >= edges[k] - 5e-7) & (times < edges[k + 1] - 5e-7)]
            inside = inside[~np.isnan(inside)]
            if inside.size:
                assert (low[row, k], high[row, k]) == (inside.min(), inside.max())
            else:
                assert np.isnan(low[row, k]) and np.isnan(high[row, k])
        valid = values[~np.isnan(values)]
        figures = stats.iloc[row]
        assert figures["count"] == valid.size
        assert (figures["min"], figures["max"]) == (valid.min(), valid.max())
        np.testing.assert_allclose([figures["mean"], figures["std"]], [valid.mean(), valid.std()], rtol=1e-9)


def run_cli(*arguments):
    executable = os.environ.get("STRM_EXECUTABLE")
    if not executable:
        pytest.skip("STRM_EXECUTABLE names no strm command")
    out = subprocess.run([executable, *arguments], check=True, capture_output=True, text=True).stdout
    return pd.read_csv(io.StringIO(out), keep_default_na=False, na_values=[""], float_precision="round_trip")


def test_stats_and_annotations_are_those_of_the_command_line(files, tmp_path):
    edf = files["edf"].path
    audio = files["wav"][0]
    manifest = tmp_path / "night.json"
    manifest.write_text(f'''{{"reference": "2024-03-14T22:15:28Z",
        "streams": [{{"kind": "phys", "file": "{edf}", "signals": ["E*"], "time_bins": [{{"start": 3, "end": 5}}]}},
                    {{"kind": "phys", "name": "Heart", "files": ["{edf}#ECG"], "unit": "mV", "stretch": 1.001}},
                    {{"kind": "audio", "name": "Room", "file": "{audio}", "start": "2024-03-14T22:15:31Z"}},
                    {{"kind": "video", "name": "Camera", "start": "2024-03-14T22:15:29Z",
                      "frame_duration_100ns": 400000, "frames": 10, "length": 0.4}}],
        "annotations": ["{edf}"],
        "selections": [{{"start": 6, "end": 9.5}}, {{"annotations": "Sleep stage *"}}]}}''')
    rec = strm.open(manifest)
    cases = [(["--from", "2.1", "--length", "3.3"], {"start": 2.1, "stop": 5.4}),
             (["--per", "annotations"], {"per": "annotations"}),
             (["--per", "selections"], {"per": "selections"}),
             (["--per", "time-bins"], {"per": "bins"})]
    for arguments, options in cases:
        theirs = run_cli("stats", str(manifest), "--csv", *arguments)
        ours = rec.stats(**options)
        columns = ["stream", "channel", "unit", "count", "min", "max", "mean", "std", "peak_fs", "status"]
        theirs["unit"] = theirs["unit"].fillna("")
        pd.testing.assert_frame_equal(ours[columns], theirs[columns], check_dtype=False, obj=str(arguments))
    heart = next(s for s in rec.streams if s.name == "Heart").channels[0]
    np.testing.assert_allclose(rec.read(heart)[0], strm.open(edf).read("ECG")[0] / 1000, rtol=1e-12)
    theirs = run_cli("annotations", edf, "--csv")
    ours = strm.open(edf).annotations
    assert list(ours["description"]) == list(theirs["text"])
    np.testing.assert_array_equal(ours["onset"], theirs["onset"])
    np.testing.assert_array_equal(ours["duration"], theirs["duration"])


def test_a_folder_stands_for_its_signal_audio_and_event_files(files, tmp_path):
    folder = tmp_path / "night"
    folder.mkdir()
    for source in (files["edf"].path, files["wav"][0]):
        os.symlink(source, folder / os.path.basename(source))
    (folder / "scoring.csv").write_text("# start: 2024-03-14T22:15:40Z\nonset,duration,trial_type\n1.5,2,Snore\n")
    (folder / "notes.txt").write_text("not a recording\n")
    rec = strm.open(folder)
    assert [c.label for c in rec.channels] == ["EEG C3-M2", "ECG", "EOG left", "left", "right"]
    snore = rec.annotations[rec.annotations["description"] == "Snore"]
    assert list(snore["onset"]) == [11.5] and list(snore["source"]) == ["scoring.csv"]


def test_time_axis_of_files_and_settable_offsets(files):
    rec = strm.open([files["edf"].path, files["csv"][0], files["wav"][0]])
    assert rec.reference.isoformat() == "2024-03-14T22:15:30+00:00"
    audio = rec.streams[-1]
    assert audio.kind == "audio" and audio.offset == 0.0
    before = rec.read("left", 0, 0.01)
    audio.offset = 5.0
    np.testing.assert_array_equal(rec.read("left", 5, 5.01), before)
    assert strm.open(files["wav"][0]).reference is None


def test_undated_recordings_lie_on_a_relative_axis_and_files_are_told_by_their_bytes(files, tmp_path):
    (tmp_path / "undated.json").write_text(f'{{"streams": [{{"kind": "audio", "name": "Room", "file": "{files["wav"][0]}"}}]}}')
    rec = strm.open(tmp_path / "undated.json")
    assert rec.reference is None
    shutil.copy(files["wav"][0], tmp_path / "room.dat")
    renamed = strm.open(str(tmp_path / "room.dat"))
    np.testing.assert_array_equal(renamed.read(None, 0, 0.5), rec.read(None, 0, 0.5))


@pytest.mark.parametrize("call, text", [
    (lambda f, t: strm.open(str(t / "missing.edf")), "missing.edf"),
    (lambda f, t: strm.open(recordings.write_edf(t / "bad.edf", recordings.make_signals(2),
                                                 broken_header=True).path), "bad.edf"),
    (lambda f, t: strm.open(str(t / "noise.wav")), "noise.wav"),
    (lambda f, t: strm.open(t / "bad.json"), "streams[0].kind"),
    (lambda f, t: strm.open(f["edf"].path).read("Pulse"), "matches no channel"),
    (lambda f, t: strm.open(f["edf"].path).read(None, 5, 4), "not a range"),
    (lambda f, t: strm.open(f["edf"].path).columns(None, 0, 1, 0), "number of columns"),
    (lambda f, t: strm.open(f["edf"].path).stats(per="epochs"), "per="),
    (lambda f, t: strm.open(f["edf"].path).streams[0].__setattr__("stretch", 0.0), "stretch"),
    (lambda f, t: strm.open(f["edf"].path).channels[0].read_into(0, np.empty(3, dtype=np.float32)), None),
])
def test_bad_files_and_arguments_raise_strm_error(files, tmp_path, call, text):
    (tmp_path / "noise.wav").write_bytes(b"RIFF not really audio")
    (tmp_path / "bad.json").write_text('{"streams": [{"kind": "eeg", "file": "x.edf"}]}')
    (tmp_path / "undated.json").write_text(f'{{"streams": [{{"kind": "audio", "name": "Room", "file": "{files["wav"][0]}"}}]}}')
    with pytest.raises((strm.Error, TypeError)) as raised:
        call(files, tmp_path)
    if text is not None:
        assert isinstance(raised.value, strm.Error) and text in str(raised.value)


def test_reads_from_eight_threads_agree(files):
    rec = strm.open([files["bdf"].path, files["wav"][0]])
    windows = [(0.1 * k, 0.1 * k + 2.5) for k in range(16)]
    expected = [[rec.read(c, a, b) for c in rec.channels] for a, b in windows]
    results = {}

    def work(worker):
        for i in range(worker, len(windows), 8):
            a, b = windows[i]
            results[i] = [rec.read(c, a, b) for c in rec.channels]

    threads = [threading.Thread(target=work, args=(w,)) for w in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for i, answer in enumerate(expected):
        for ours, theirs in zip(results[i], answer):
            np.testing.assert_array_equal(ours, theirs)


def test_a_file_cut_in_a_record_is_read_to_its_last_whole_record_with_a_warning(tmp_path):
    made = recordings.write_edf(tmp_path / "cut.edf", recordings.make_signals(4, (16,)))
    with open(made.path, "r+b") as file:
        file.truncate(os.path.getsize(made.path) - 10)
    rec = strm.open(made.path)
    assert rec.read().shape == (1, 3 * 16)
    assert len(rec.warnings) == 1 and "cut.edf" in rec.warnings[0]
