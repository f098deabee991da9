"""Builds a recording's streams from files as they are or from a manifest, as the command-line host does."""

from __future__ import annotations

import json
import os
import re
from dataclasses import dataclass, field
from datetime import datetime, timezone
from typing import Optional

from . import _strm
from ._strm import Error

SIGNAL_EXTENSIONS = {".edf", ".bdf", ".rec", ".csv", ".txt"}
ANNOTATED_EXTENSIONS = {".edf", ".bdf", ".rec"}
AUDIO_EXTENSIONS = {".wav", ".wave", ".flac", ".ogg", ".oga", ".opus", ".mp3", ".aif", ".aiff", ".aifc", ".au",
                    ".snd", ".caf", ".w64", ".rf64"}
# What a folder given as a source stands for.
RECORDING_EXTENSIONS = (SIGNAL_EXTENSIONS - {".txt"}) | {".tsv"} | AUDIO_EXTENSIONS
MANIFEST_MAX_BYTES = 1 << 30


def matches(text: str, pattern: str) -> bool:
    """Whole-text match, ``*`` any run and ``?`` one character, letters without regard to case."""
    expression = "".join(".*" if c == "*" else "." if c == "?" else re.escape(c) for c in pattern)
    return re.fullmatch(expression, text, re.IGNORECASE | re.DOTALL) is not None


# SI prefixes and their powers of ten; "u" and both micro signs mean micro.
_PREFIXES = [("Y", 24), ("Z", 21), ("E", 18), ("P", 15), ("T", 12), ("G", 9), ("M", 6), ("k", 3), ("h", 2),
             ("da", 1), ("d", -1), ("c", -2), ("m", -3), ("u", -6), ("\u00b5", -6), ("\u03bc", -6), ("n", -9),
             ("p", -12), ("f", -15), ("a", -18), ("z", -21), ("y", -24)]


def unit_factor(source: str, target: str) -> Optional[float]:
    """The factor from values in `source` to values in `target` when they differ by an SI prefix; the
    first reading wins ("mm" to "m" is milli-metre)."""
    if source == target:
        return 1.0

    def readings(unit):
        yield 0, unit
        yield from ((power, unit[len(p):]) for p, power in _PREFIXES if len(unit) > len(p) and unit.startswith(p))

    for source_power, source_base in readings(source):
        for target_power, target_base in readings(target):
            if source_base and source_base == target_base:
                return 10.0 ** (source_power - target_power)
    return None


def parse_datetime(text: str, where: str) -> int:
    """Microseconds since the epoch of an ISO 8601 date-time (no zone means UTC)."""
    try:
        moment = datetime.fromisoformat(text.replace("Z", "+00:00"))
    except (TypeError, ValueError):
        raise Error(f"{where}: \"{text}\" is not an ISO 8601 date-time") from None
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=timezone.utc)
    delta = moment - datetime(1970, 1, 1, tzinfo=timezone.utc)
    return (delta.days * 86400 + delta.seconds) * 1_000_000 + delta.microseconds


@dataclass
class PlacedStream:
    stream: _strm.Stream
    start: Optional[int]  # microseconds since the epoch; None: at the reference time
    time_bins: list = field(default_factory=list)
    factors: Optional[list] = None  # per channel: from the file's unit to the stream's (an SI prefix apart)


@dataclass
class AnnotationSource:
    name: str
    start: Optional[int]
    rows: list  # (onset µs after start, duration µs or None, text)
    warning: str


@dataclass
class Sources:
    streams: list
    annotations: list
    reference: Optional[int] = None
    selections: list = field(default_factory=list)  # (start s, end s) or an annotation pattern
    other_starts: list = field(default_factory=list)  # of streams without samples (video, display spans)


def signal_streams(path: str, patterns=None, name: str = "", precision: int = 3, where: str = "") -> list:
    """One stream per data signal of a signal file, kept when its label matches one of `patterns`."""
    streams = []
    number = 1
    while True:
        selected = f"{path}#{number}"
        try:
            stream = _strm.open_signals([selected], precision)
        except Error as error:
            if number == 1:
                raise Error(f"{where}: {error}" if where else str(error)) from None
            break
        label = stream.name or f"signal {number}"
        if not patterns or any(matches(label, p) for p in patterns):
            stream.set_name(f"{name} {label}" if name else label)
            streams.append(PlacedStream(stream, _strm.signal_start(selected)))
        number += 1
    for index, pattern in enumerate(patterns or []):
        if not any(matches(s.stream.channels[0].label, pattern) for s in streams):
            raise Error(f"{where}.signals[{index}]: \"{pattern}\" matches no signal of {path}")
    return streams


def annotation_source(path: str, start: Optional[int] = None) -> AnnotationSource:
    file_start, rows, warning = _strm.read_annotations(path)
    return AnnotationSource(os.path.basename(path), start if start is not None else file_start, rows, warning)


def _extension(path: str) -> str:
    return os.path.splitext(path)[1].lower()


def _is_event_table(path: str) -> bool:
    """A .tsv file, or a CSV file that the annotation reader takes as an event table."""
    if _extension(path) == ".tsv":
        return True
    if _extension(path) not in (".csv", ".txt"):
        return False
    try:
        _strm.read_annotations(path)
    except Error:
        return False
    return True


def _expand_folders(paths) -> list:
    """A folder stands for its signal, audio and event files, in the order of their names."""
    files = []
    for path in paths:
        if not os.path.isdir(path):
            files.append(path)
            continue
        found = sorted(os.path.join(path, name) for name in os.listdir(path)
                       if os.path.isfile(os.path.join(path, name)) and
                       _extension(name) in RECORDING_EXTENSIONS)
        if not found:
            raise Error(f"{path}: holds no signal or audio file")
        files.extend(found)
    return files


def from_files(paths) -> Sources:
    """Every data signal of each signal file and every channel of each audio file, in the order given
    (a path with a selector gives that signal); the annotations of the whole EDF+/BDF+ files and of the
    event tables."""
    sources = Sources([], [])
    for path in _expand_folders(map(os.fspath, paths)):
        if not os.path.exists(path) and "#" in path:
            # No file of that name: a signal file with a selector (file#N, file#LABEL).
            sources.streams.append(PlacedStream(_strm.open_signals([path]), _strm.signal_start(path)))
            continue
        kind = _kind_of(path)
        if kind == "event_table":
            sources.annotations.append(annotation_source(path))
        elif kind == "audio":
            sources.streams.append(PlacedStream(_strm.open_audio(path, os.path.basename(path)), None))
        elif kind == "video":
            raise Error(f"{path}: a video file holds no samples to read; name it in a manifest to place it")
        else:
            sources.streams.extend(signal_streams(path))
            if kind == "signal_file":
                sources.annotations.append(annotation_source(path))
    return sources


def _kind_of(path: str) -> str:
    """What a file holds, from its bytes; by its name where it cannot be read, so its reader says why."""
    kind = _strm.file_kind(path)
    if kind != "none":
        return kind
    if _is_event_table(path):
        return "event_table"
    if _extension(path) in ANNOTATED_EXTENSIONS:
        return "signal_file"
    return "signal_table" if _extension(path) in SIGNAL_EXTENSIONS else "audio"


class _Manifest:
    """Reads a manifest's JSON; a mistake raises Error naming the entry by its JSON path."""

    def __init__(self, path: str):
        self.label = path
        self.folder = os.path.dirname(os.path.abspath(path))
        if not os.path.isfile(path):
            raise Error(f"{path}: is not a regular file, not a manifest file")
        if os.path.getsize(path) > MANIFEST_MAX_BYTES:
            raise Error(f"{path}: is larger than 1 GiB")
        try:
            with open(path, encoding="utf-8") as file:
                self.document = json.load(file)
        except (OSError, ValueError) as error:
            raise Error(f"{path}: {error}") from None
        if not isinstance(self.document, dict):
            self.fail("", "a manifest is a JSON object")

    def fail(self, where: str, reason: str):
        raise Error(f"{self.label}: {where}: {reason}" if where else f"{self.label}: {reason}")

    def path(self, value, where: str) -> str:
        if not isinstance(value, str) or not value:
            self.fail(where, "a path is a non-empty string")
        return value if os.path.isabs(value) else os.path.join(self.folder, value)

    def number(self, value, where: str) -> float:
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            self.fail(where, "a number is expected")
        return float(value)

    def date(self, value, where: str) -> int:
        if not isinstance(value, str):
            self.fail(where, "an ISO 8601 date-time is expected")
        return parse_datetime(value, f"{self.label}: {where}")

    def ranges(self, entries, where: str) -> list:
        ranges = []
        for index, entry in enumerate(entries or []):
            at = f"{where}[{index}]"
            if isinstance(entry, dict) and "annotations" in entry:
                ranges.append(str(entry["annotations"]))
            elif isinstance(entry, dict) and "start" in entry and "end" in entry:
                start = self.number(entry["start"], at + ".start")
                end = self.number(entry["end"], at + ".end")
                if end < start:
                    self.fail(at, "the end lies before the start")
                ranges.append((start, end))
            else:
                self.fail(at, "a range is {\"start\": s, \"end\": s} or {\"annotations\": PATTERN}")
        return ranges

    def streams(self, entry: dict, where: str) -> list:
        kind = entry.get("kind")
        name = entry.get("name", "")
        start = self.date(entry["start"], where + ".start") if "start" in entry else None
        stretch = self.number(entry.get("stretch", 1.0), where + ".stretch")
        precision = int(self.number(entry.get("precision", 3), where + ".precision"))
        if kind == "phys" and "file" in entry:
            built = signal_streams(self.path(entry["file"], where + ".file"), entry.get("signals"), name,
                                   precision, where)
        elif kind == "phys":
            files = entry.get("files")
            if not isinstance(files, list) or not files:
                self.fail(where, "a phys stream names its signals in \"file\" or \"files\"")
            paths = [self.path(f, f"{where}.files[{i}]") for i, f in enumerate(files)]
            try:
                stream = _strm.open_signals(paths, precision)
            except Error as error:
                self.fail(where + ".files", str(error))
            stream.set_name(name)
            built = [PlacedStream(stream, _strm.signal_start(paths[0]))]
        elif kind == "audio":
            path = self.path(entry.get("file"), where + ".file")
            try:
                built = [PlacedStream(_strm.open_audio(path, name), None)]
            except Error as error:
                self.fail(where + ".file", str(error))
        elif kind in ("video", "audio-display"):
            # No samples to read, but a start of its own counts towards time zero.
            return [PlacedStream(None, start)] if start is not None else []
        else:
            self.fail(where + ".kind", f"unknown kind {json.dumps(kind)}")
        if kind == "phys" and "unit" in entry:
            for placed in built:
                self.unit(placed, entry["unit"], where + ".unit")
        bins = self.ranges(entry.get("time_bins"), where + ".time_bins")
        for placed in built:
            placed.stream.stretch = stretch
            placed.time_bins = bins
            if start is not None:
                placed.start = start
        return built

    def unit(self, placed: PlacedStream, unit, where: str) -> None:
        """A unit names the unit of a file without one, or one an SI prefix apart from the file's, whose
        values are then converted; any other unit is a mistake."""
        if not isinstance(unit, str):
            self.fail(where, "a unit is a string")
        placed.factors = []
        for channel in placed.stream.channels:
            factor = unit_factor(channel.unit, unit) if channel.unit else 1.0
            if factor is None:
                self.fail(where, f"\"{unit}\" is neither the unit of {channel.file} (\"{channel.unit}\") nor the "
                                 "same unit with another SI prefix")
            placed.factors.append(factor)
        placed.stream.set_unit(unit)

    def sources(self) -> Sources:
        document = self.document
        streams = document.get("streams")
        if not isinstance(streams, list) or not streams:
            self.fail("streams", "a manifest lists its streams")
        sources = Sources([], [])
        if "reference" in document:
            sources.reference = self.date(document["reference"], "reference")
        for index, entry in enumerate(streams):
            if not isinstance(entry, dict):
                self.fail(f"streams[{index}]", "a stream is a JSON object")
            for placed in self.streams(entry, f"streams[{index}]"):
                if placed.stream is None:
                    sources.other_starts.append(placed.start)
                else:
                    sources.streams.append(placed)
        for index, entry in enumerate(document.get("annotations") or []):
            where = f"annotations[{index}]"
            if isinstance(entry, dict):
                path = self.path(entry.get("file"), where + ".file")
                start = self.date(entry["start"], where + ".start") if "start" in entry else None
            else:
                path, start = self.path(entry, where), None
            try:
                sources.annotations.append(annotation_source(path, start))
            except Error as error:
                self.fail(where, str(error))
        sources.selections = self.ranges(document.get("selections"), "selections")
        return sources


def from_manifest(path: str) -> Sources:
    return _Manifest(path).sources()
