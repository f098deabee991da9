"""A recording: its streams on one common axis, read as numpy arrays and pandas tables."""

from __future__ import annotations

import math
import os
from datetime import datetime, timedelta, timezone
from typing import Iterable, Optional, Sequence, Union

import numpy as np
import pandas as pd

from . import _sources, _strm
from ._strm import Channel, Error

Pick = Union[int, str, Channel]
Picks = Union[Pick, Sequence[Pick], None]

_EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)
_STATS_COLUMNS = ["stream", "channel", "unit", "count", "min", "max", "mean", "std", "status", "peak_fs"]


class Recording:
    """The streams of one recording laid on one axis whose zero is the reference time.

    ``channels`` are the channels of every stream in order; ``streams`` their streams, whose
    ``offset`` (seconds on the axis) and ``stretch`` may be set.
    """

    def __init__(self, sources: _sources.Sources):
        # Time 0: the reference, else the earliest start of a stream, else of an annotation file; with
        # none, a relative axis whose 0 is the start of the files.
        streams = [s.start for s in sources.streams if s.start is not None]
        streams += [start for start in sources.other_starts if start is not None]
        annotations = [a.start for a in sources.annotations if a.start is not None]
        earliest = min(streams) if streams else min(annotations, default=None)
        self._dated = sources.reference is not None or earliest is not None
        reference = sources.reference if sources.reference is not None else (earliest if earliest is not None else 0)
        self._reference = reference
        self._manager = _strm.Manager(reference)
        for placed in sources.streams:
            self._manager.add(placed.stream, placed.start if placed.start is not None else reference)
        self._placed = sources.streams
        self.streams = [p.stream for p in sources.streams]
        self.channels = [c for s in self.streams for c in s.channels]
        self._stream_of = {id(c): s for s in self.streams for c in s.channels}
        # Values in the stream's unit where a manifest names one an SI prefix apart from the file's.
        self._factors = {id(c): f for p in sources.streams for c, f in zip(p.stream.channels, p.factors or [])}
        self._annotation_sources = sources.annotations
        self._selections = sources.selections

    # The axis ---------------------------------------------------------------------------------

    @property
    def reference(self) -> Optional[datetime]:
        """The date-time of time 0; None for files without a date-time (a relative axis)."""
        return self.to_datetime(0.0)

    def to_datetime(self, seconds: float) -> Optional[datetime]:
        """The date-time of a time on the axis; None on a relative axis."""
        if not self._dated:
            return None
        return _EPOCH + timedelta(microseconds=self._reference) + timedelta(seconds=seconds)

    @property
    def start(self) -> float:
        """The earliest first sample of any channel, in seconds on the axis."""
        return min((c.start for c in self.channels), default=0.0)

    @property
    def end(self) -> float:
        """The latest end of any channel (its last sample plus one period)."""
        return max((c.end for c in self.channels), default=0.0)

    def info(self) -> pd.DataFrame:
        """One row per channel: stream, label, unit, rate, samples, start and end on the axis and as
        date-times, and what the reader warns about."""
        rows = []
        for channel in self.channels:
            stream = self._stream_of[id(channel)]
            rows.append({
                "stream": stream.name, "channel": channel.label, "kind": stream.kind, "unit": channel.unit,
                "rate_hz": channel.rate, "samples": channel.sample_count, "start": channel.start,
                "end": channel.end, "start_time": self.to_datetime(channel.start),
                "end_time": self.to_datetime(channel.end), "uneven": channel.uneven, "file": channel.file,
                "warning": channel.warning})
        return pd.DataFrame(rows)

    def stream_of(self, channel: Channel) -> _strm.Stream:
        """The stream a channel belongs to."""
        return self._stream_of[id(channel)]

    @property
    def warnings(self) -> list:
        """What the readers repaired or skipped, per file (a file read up to its last complete record,
        malformed annotations)."""
        found = [f"{os.path.basename(c.file)}: {c.warning}" for c in self.channels if c.warning]
        found += [f"{a.name}: {a.warning}" for a in self._annotation_sources if a.warning]
        return list(dict.fromkeys(found))

    def pick(self, channels: Picks = None) -> list:
        """Channels by label (a pattern with ``*`` and ``?`` picks every match), index or object."""
        if channels is None:
            return list(self.channels)
        if isinstance(channels, (str, int, Channel)):
            channels = [channels]
        picked = []
        for pick in channels:
            if isinstance(pick, Channel):
                picked.append(pick)
            elif isinstance(pick, (int, np.integer)) and not isinstance(pick, bool):
                if not -len(self.channels) <= pick < len(self.channels):
                    raise Error(f"there is no channel {pick}: the recording has {len(self.channels)}")
                picked.append(self.channels[pick])
            elif isinstance(pick, str):
                found = [c for c in self.channels if c.label == pick] or \
                        [c for c in self.channels if _sources.matches(c.label, pick)]
                if not found:
                    known = ", ".join(c.label for c in self.channels)
                    raise Error(f"\"{pick}\" matches no channel (the channels: {known})")
                picked.extend(found)
            else:
                raise Error(f"a channel is picked by label, index or Channel, not {type(pick).__name__}")
        return picked

    def _span(self, start: Optional[float], stop: Optional[float]) -> tuple:
        start = self.start if start is None else float(start)
        stop = self.end if stop is None else float(stop)
        if not (math.isfinite(start) and math.isfinite(stop)) or stop < start:
            raise Error(f"the range {start} to {stop} s is not a range on the axis")
        return start, stop

    # Samples ----------------------------------------------------------------------------------

    def read(self, channels: Picks = None, start: Optional[float] = None, stop: Optional[float] = None, *,
             times: bool = False, dbfs: bool = False):
        """Values of the samples whose own times t satisfy start <= t < stop (seconds on the axis).

        Physical values of signals, raw values of audio (``dbfs=True``: each sample's level in dB of
        full scale); invalid samples are NaN. One float64 array of channels × samples when the channels
        share their rate and their count of samples in the range, else a list of arrays. ``times=True`` also gives the samples'
        own times in the same shape.
        """
        picked = self.pick(channels)
        start, stop = self._span(start, stop)
        windows = [c.window(start, stop) for c in picked]
        shapes = {(last - first, c.rate) for c, (first, last) in zip(picked, windows)}
        if len(shapes) == 1:
            values = np.empty((len(picked), shapes.pop()[0]))
            stamps = np.empty_like(values) if times else None
        else:
            values = [np.empty(last - first) for first, last in windows]
            stamps = [np.empty_like(v) for v in values] if times else None
        rows = range(len(picked))
        _strm.read_many(picked, [first for first, _ in windows], [values[r] for r in rows],
                        [stamps[r] for r in rows] if times else [None] * len(picked), [self._factor(c) for c in picked])
        for row, channel in enumerate(picked):
            if dbfs and channel.is_audio:
                _to_dbfs(values[row], channel.bits_per_sample)
        return (values, stamps) if times else values

    def columns(self, channels: Picks = None, start: Optional[float] = None, stop: Optional[float] = None,
                n: int = 1600) -> tuple:
        """Minimum and maximum (channels × n each) of the valid samples in each of n equal columns of
        [start, stop), exact, from the index; NaN where a column holds none."""
        picked = self.pick(channels)
        start, stop = self._span(start, stop)
        low, high = _strm.columns(picked, start, stop, n)
        factors = np.array([[self._factor(c)] for c in picked])
        if (factors != 1.0).any():
            low *= factors
            high *= factors
        return low, high

    def _factor(self, channel: Channel) -> float:
        return self._factors.get(id(channel), 1.0)

    # Statistics -------------------------------------------------------------------------------

    def stats(self, channels: Picks = None, start: Optional[float] = None, stop: Optional[float] = None, *,
              per: Optional[str] = None, pattern: str = "") -> pd.DataFrame:
        """Count, minimum, maximum, mean and population deviation of the valid samples of each channel
        over [start, stop), or per interval: ``per="annotations"`` (those whose text matches ``pattern``,
        every one when empty), ``"selections"`` or ``"bins"`` (each stream's time bins, on its own
        channels). The figures are the index's exact moments, as ``strm stats`` gives them."""
        picked = self.pick(channels)
        if per is None:
            start, stop = self._span(start, stop)
            return pd.DataFrame([self._measure(c, start, stop) for c in picked], columns=_STATS_COLUMNS)
        if start is not None or stop is not None:
            raise Error("per= measures intervals of the recording, not start and stop")
        rows = []
        for number, (begin, end, text, stream) in enumerate(self._intervals(per, pattern), 1):
            for channel in picked:
                if stream is None or self._stream_of[id(channel)] is stream:
                    rows.append({**self._measure(channel, begin, end), "interval": number, "start": begin,
                                 "end": end, "text": text})
        return pd.DataFrame(rows, columns=_STATS_COLUMNS + ["interval", "start", "end", "text"])

    def _measure(self, channel: Channel, start: float, stop: float) -> dict:
        first, last = channel.window(start, stop)
        count, low, high, mean, deviation = channel.measure(first, last)
        status = "no samples" if last <= first else "no valid samples" if count == 0 else "ok"
        stream = self._stream_of[id(channel)]
        row = {"stream": stream.name, "channel": channel.label, "unit": "" if channel.is_audio else stream.unit,
               "count": count, "status": status, "peak_fs": math.nan}
        factor = self._factor(channel)
        for key, value in (("min", low), ("max", high), ("mean", mean), ("std", deviation)):
            row[key] = value * factor if count else math.nan
        if count and channel.is_audio:
            row["peak_fs"] = max(abs(low), abs(high)) / 2.0 ** (channel.bits_per_sample - 1)
        return row

    def _intervals(self, per: str, pattern: str) -> list:
        """(start, end, text, stream or None) of each interval, in order."""
        if per == "annotations":
            table = self.annotations
            if pattern:
                table = table[[_sources.matches(t, pattern) for t in table["description"]]]
            return [(o, o + (0.0 if math.isnan(d) else d), t, None)
                    for o, d, t in zip(table["onset"], table["duration"], table["description"])]
        if per == "selections":
            return sorted(((s, e, "", None) for s, e in self._ranges(self._selections)), key=lambda i: i[0])
        if per == "bins":
            return [(s, e, "", placed.stream) for placed in self._placed
                    for s, e in sorted(self._ranges(placed.time_bins), key=lambda r: r[0])]
        raise Error(f"per= takes \"annotations\", \"selections\" or \"bins\", not {per!r}")

    def _ranges(self, ranges) -> Iterable:
        """Ranges as they are; annotation patterns as their annotations."""
        for entry in ranges:
            if isinstance(entry, str):
                yield from ((s, e) for s, e, _, _ in self._intervals("annotations", entry))
            else:
                yield entry

    # Annotations and MNE ----------------------------------------------------------------------

    @property
    def annotations(self) -> pd.DataFrame:
        """Every annotation on the axis in onset order (ties in file order): onset and duration in
        seconds (NaN without one), description, and source (the file's name)."""
        rows = []
        for source in self._annotation_sources:
            start = source.start if source.start is not None else self._reference
            shift = start - self._reference
            for onset, duration, text in source.rows:
                rows.append(((onset + shift) / 1e6, math.nan if duration is None else duration / 1e6, text,
                             source.name))
        table = pd.DataFrame(rows, columns=["onset", "duration", "description", "source"])
        return table.sort_values("onset", kind="stable", ignore_index=True)

    def to_mne(self, picks: Picks = None, *, preload: bool = False):
        """An ``mne.io.BaseRaw`` over channels of one rate, read lazily through the index (see
        ``strm._mne``)."""
        from ._mne import RawStrm
        return RawStrm(self, self.pick(picks) if picks is not None else None, preload=preload)


def _to_dbfs(values: np.ndarray, bits: int) -> None:
    with np.errstate(divide="ignore"):
        np.log10(np.abs(values) / 2.0 ** (bits - 1), out=values)
    values *= 20.0


def open(sources) -> Recording:  # noqa: A001 - the package's entry point is strm.open
    """A recording from a manifest (a path ending in .json), a signal or audio file, or a list of them.

    Files given as they are: every data signal of a signal file (EDF, EDF+, BDF, BDF+, CSV; ``file#N``
    or ``file#LABEL`` picks one) and every channel of an audio file, with the annotations of EDF+/BDF+
    files and event tables, each file's kind told from its bytes; time 0 is the earliest first sample of
    a dated file, and undated files among dated ones start there. Files that have no date-time at all
    lie on a relative axis.
    """
    if isinstance(sources, (str, os.PathLike)):
        sources = [sources]
    paths = [os.fspath(s) for s in sources]
    if not paths:
        raise Error("no files to open")
    if len(paths) == 1 and paths[0].lower().endswith(".json"):
        return Recording(_sources.from_manifest(paths[0]))
    return Recording(_sources.from_files(paths))
