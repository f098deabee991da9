"""An MNE Raw whose samples are read through strm's index when MNE asks for them.

MNE keeps samples on one even grid of the channels' rate: grid sample k lies at t0 + k / rate, t0
being the earliest first sample of the picked channels. Each sample goes to the grid sample nearest
its own time, so a discontinuous file (EDF+D, gaps in a CSV) keeps its true times: the grid samples of
a gap hold 0.0 and are covered by ``BAD_ACQ_SKIP`` annotations (``get_data(reject_by_annotation=...)``
leaves them out), rather than being joined. Invalid samples are NaN. Values are in MNE's units: volts
for signals in V, mV, µV or nV, else as the file gives them.
"""

from __future__ import annotations

import re

import mne
import numpy as np
from mne.io import BaseRaw
from mne.io.utils import _mult_cal_one

from . import _strm
from ._strm import Error

_VOLT_SCALES = {"V": 1.0, "mV": 1e-3, "uV": 1e-6, "µV": 1e-6, "μV": 1e-6, "nV": 1e-9}
# First match wins; a volt signal that matches none is EEG.
_TYPES_BY_LABEL = [
    ("ecg", r"ecg|ekg"), ("eog", r"eog|\bloc\b|\broc\b"), ("emg", r"emg|chin|leg"),
    ("resp", r"resp|thor|abd|flow|nasal"), ("stim", r"status|trig|stim|\bsti"),
]


def channel_type(label: str, unit: str, is_audio: bool) -> str:
    """MNE's channel type from a label where it is obvious: EEG for other signals in volts, else misc."""
    if is_audio:
        return "misc"
    for kind, pattern in _TYPES_BY_LABEL:
        if re.search(pattern, label, re.IGNORECASE):
            return kind
    return "eeg" if unit in _VOLT_SCALES else "misc"


class _Reader:
    """What a RawStrm reads from; shared, not copied, by MNE's copies of the Raw."""

    def __init__(self, channels, streams, rate: float, t0: float):
        self.channels = channels
        self.streams = streams
        self.rate = rate
        self.t0 = t0
        self.scales = [_VOLT_SCALES.get(c.unit, 1.0) for c in channels]

    def __deepcopy__(self, memo):
        return self

    def read(self, rows, start: int, block: np.ndarray) -> None:
        """Grid samples start <= k < start + block.shape[1] of the channels `rows` into `block`'s rows."""
        count = block.shape[1]
        span = (self.t0 + (start - 0.5) / self.rate, self.t0 + (start + count - 0.5) / self.rate)
        even, even_rows = ([], [], []), []
        for out, row in zip(block, rows):
            channel = self.channels[row]
            first, last = channel.window(*span)
            # An evenly spaced channel at its own rate fills consecutive grid samples from its first one's.
            at = first + int(np.rint((channel.start - self.t0) * self.rate)) - start
            even_grid = not channel.uneven and self.streams[row].stretch == 1.0
            if even_grid and 0 <= at and at + last - first <= count:
                even_rows.append(row)
                out[:at] = 0.0
                out[at + last - first:] = 0.0
                for column, value in zip(even, (channel, first, out[at:at + last - first])):
                    column.append(value)
                continue
            values = np.empty(last - first)
            times = np.empty(last - first)
            channel.read_into(first, values, times)
            slots = np.rint((times - self.t0) * self.rate).astype(np.int64) - start
            inside = (slots >= 0) & (slots < count)
            out[:] = 0.0
            out[slots[inside]] = values[inside] * self.scales[row]
        _strm.read_many(even[0], even[1], even[2], [None] * len(even[0]), [self.scales[r] for r in even_rows])


class RawStrm(BaseRaw):
    """Channels of one rate of a :class:`strm.Recording` as an ``mne.io.BaseRaw``.

    ``channels`` None takes every channel of the recording's highest rate.
    """

    def __init__(self, recording, channels=None, *, preload: bool = False):
        if channels is None:
            top = max((c.rate for c in recording.channels), default=0.0)
            channels = [c for c in recording.channels if c.rate == top]
        if not channels:
            raise Error("no channels to give MNE")
        rates = sorted({c.rate for c in channels})
        if len(rates) > 1:
            raise Error("MNE keeps one rate: pick channels of one rate (these have " +
                        ", ".join(f"{r:g}" for r in rates) + " Hz)")
        rate = rates[0]
        if not rate > 0:
            raise Error("channels without a rate cannot be laid on MNE's grid")
        t0 = min(c.start for c in channels)
        n_times = max(int(round((c.end - t0) * rate)) for c in channels)
        labels = _unique([c.label for c in channels])
        info = mne.create_info(labels, rate, [channel_type(c.label, c.unit, c.is_audio) for c in channels])
        moment = recording.to_datetime(t0)
        reader = _Reader(channels, [recording.stream_of(c) for c in channels], rate, t0)
        super().__init__(info, preload, first_samps=(0,), last_samps=(max(n_times, 1) - 1,),
                         raw_extras=[{"reader": reader}], orig_format="double")
        self.set_meas_date(moment)
        self.set_annotations(_annotations(recording, reader, moment))

    def _read_segment_file(self, data, idx, fi, start, stop, cals, mult):
        reader = self._raw_extras[fi]["reader"]
        rows = np.arange(len(reader.channels))
        if mult is None and data.dtype == np.float64:
            reader.read(rows[idx], start, data)  # straight into MNE's rows
            if np.any(cals != 1.0):
                data *= cals
            return
        block = np.empty((len(reader.channels), data.shape[-1]))
        reader.read(rows, start, block)
        _mult_cal_one(data, block, idx, cals, mult)


def _unique(labels):
    """MNE needs distinct channel names: repeats get a number."""
    seen = {}
    unique = []
    for label in labels:
        seen[label] = seen.get(label, 0) + 1
        unique.append(label if seen[label] == 1 else f"{label}-{seen[label]}")
    return unique


def _annotations(recording, reader: _Reader, moment) -> mne.Annotations:
    table = recording.annotations
    onsets = list(table["onset"] - reader.t0)
    durations = list(table["duration"].fillna(0.0))
    descriptions = list(table["description"])
    gaps = {gap for c in reader.channels if c.uneven for gap in c.gaps(1.5 / reader.rate)}
    for start, end in sorted(gaps):
        onsets.append(start - reader.t0)
        durations.append(end - start)
        descriptions.append("BAD_ACQ_SKIP")
    return mne.Annotations(onsets, durations, descriptions, orig_time=moment)
