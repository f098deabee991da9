"""The MNE Raw read lazily through the index, against MNE's own readers."""

import mne
import numpy as np
import pytest

import strm


@pytest.mark.parametrize("shape", ["edf", "bdf"])
def test_lazy_and_preloaded_raw_give_mnes_own_values_and_annotations(files, shape):
    path = files[shape].path
    theirs = (mne.io.read_raw_bdf if shape == "bdf" else mne.io.read_raw_edf)(path, verbose="error")
    lazy = strm.open(path).to_mne()
    preloaded = strm.open(path).to_mne(preload=True)
    assert not lazy.preload and preloaded.preload
    assert lazy.ch_names == theirs.ch_names and lazy.info["sfreq"] == theirs.info["sfreq"]
    assert lazy.info["meas_date"] == theirs.info["meas_date"]
    np.testing.assert_allclose(lazy.get_data(), theirs.get_data(), rtol=1e-12, atol=0)
    np.testing.assert_array_equal(preloaded.get_data(), lazy.get_data())
    np.testing.assert_array_equal(lazy.get_data(picks=[1], start=37, stop=301), theirs.get_data(picks=[1], start=37,
                                                                                                   stop=301))
    cropped = lazy.copy().crop(1.0, 2.5)
    np.testing.assert_allclose(cropped.get_data(), theirs.copy().crop(1.0, 2.5).get_data(), rtol=1e-12, atol=0)
    for ours, mine in zip(lazy.annotations, theirs.annotations):
        assert (ours["onset"], ours["duration"], ours["description"]) == \
               pytest.approx((mine["onset"], mine["duration"], mine["description"]))


def test_gaps_of_a_discontinuous_file_are_skipped_acquisition(files):
    made = files["edfd"]
    raw = strm.open(made.path).to_mne()
    rate = made.signals[0].rate
    assert raw.n_times == 31 * rate  # records at 0, 1, 2, 10, 11 and 30 s on one grid
    skips = [(a["onset"], a["duration"]) for a in raw.annotations if a["description"] == "BAD_ACQ_SKIP"]
    assert skips == pytest.approx([(3.0, 7.0), (12.0, 18.0)], abs=1e-6)
    data = raw.get_data(picks=[0])[0]
    values = made.signals[0].values(-32768, 32767) * 1e-6
    slots = np.concatenate([onset * rate + np.arange(rate) for onset in made.onsets])
    np.testing.assert_allclose(data[slots], values, rtol=1e-12)
    assert not data[np.setdiff1d(np.arange(raw.n_times), slots)].any()
    # MNE leaves the skipped grid samples out where asked to.
    assert raw.get_data(reject_by_annotation="omit").shape[1] == len(slots)


def test_each_sample_of_a_stretched_stream_lies_at_the_grid_sample_nearest_its_time(files):
    rec = strm.open(files["edf"].path)
    rec.streams[1].stretch = 0.99  # fewer samples than grid samples
    rec.streams[1].offset = 0.3
    raw = rec.to_mne(picks=["ECG"])
    values, times = rec.read("ECG", times=True)
    expected = np.zeros(raw.n_times)
    expected[np.rint((times[0] - times[0][0]) * 128).astype(int)] = values[0] * 1e-6
    np.testing.assert_allclose(raw.get_data()[0], expected, rtol=1e-12)
    np.testing.assert_allclose(raw.get_data(start=100, stop=900)[0], expected[100:900], rtol=1e-12)


def test_channel_types_follow_labels_and_rates_are_not_mixed(files):
    raw = strm.open(files["edf"].path).to_mne()
    assert raw.get_channel_types() == ["eeg", "ecg", "eog"]
    rec = strm.open(files["rates"].path)
    assert rec.to_mne().ch_names == ["EEG C3-M2"]  # the highest rate by default
    with pytest.raises(strm.Error, match="one rate"):
        rec.to_mne(picks=["EEG*", "ECG"])
