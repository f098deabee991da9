"""Small signal and audio files written by the tests: EDF+/BDF+ (continuous or discontinuous), CSV
and WAV, with the values, times and annotations they hold."""

import bisect
import wave
from dataclasses import dataclass, field

import numpy as np

START = (2024, 3, 14, 22, 15, 30)  # the header's start date-time


@dataclass
class Signal:
    label: str
    unit: str
    rate: int  # samples per data record of one second
    digital: np.ndarray  # records × rate, or anything that gives such rows by slicing
    physical_min: float = -3200.0
    physical_max: float = 3200.0

    def values(self, digital_min: int, digital_max: int) -> np.ndarray:
        gain = (self.physical_max - self.physical_min) / (digital_max - digital_min)
        return (self.physical_min + (self.digital.astype(float) - digital_min) * gain).ravel()


@dataclass
class EdfFile:
    path: str
    signals: list
    onsets: list  # each record's onset in seconds after the header's start
    annotations: list = field(default_factory=list)  # (onset, duration or None, text)


def _field(text, width: int) -> bytes:
    data = str(text).encode("ascii")
    assert len(data) <= width, text
    return data.ljust(width)


def _tal(onset: float, annotations) -> bytes:
    tal = f"+{onset:g}\x14\x14\x00".encode()
    for at, duration, text in annotations:
        length = f"\x15{duration:g}" if duration is not None else ""
        tal += f"+{at:g}{length}\x14{text}\x14\x00".encode()
    return tal


def write_edf(path, signals, *, bdf=False, onsets=None, annotations=(), broken_header=False) -> EdfFile:
    """An EDF+ (or BDF+) file of one-second records; `onsets` other than 0, 1, 2, … make it +D."""
    records = signals[0].digital.shape[0]
    onsets = list(range(records)) if onsets is None else list(onsets)
    continuous = onsets == list(range(records))
    width = 3 if bdf else 2
    digital_min, digital_max = (-(1 << 23), (1 << 23) - 1) if bdf else (-32768, 32767)
    # Each annotation goes in the last record that begins at or before it (the first for earlier ones).
    placed = [[] for _ in onsets]
    for annotation in annotations:
        placed[max(bisect.bisect_right(onsets, annotation[0]) - 1, 0)].append(annotation)
    tals = [_tal(onset, placed[r]) for r, onset in enumerate(onsets)]
    annotation_samples = -(-max(len(t) for t in tals) // width) + 2
    columns = [(s.label, s.unit, s.rate, s.physical_min, s.physical_max, digital_min, digital_max) for s in signals]
    columns.append(("BDF Annotations" if bdf else "EDF Annotations", "", annotation_samples, -1, 1,
                    digital_min, digital_max))
    year, month, day, hour, minute, second = START
    reserved = ("BDF+" if bdf else "EDF+") + ("C" if continuous else "D")
    header = (b"\xffBIOSEMI" if bdf else _field("0", 8)) + _field("X X X X", 80)
    header += _field(f"Startdate {day:02d}-MAR-{year} X X X", 80)
    header += _field(f"{day:02d}.{month:02d}.{year % 100:02d}", 8) + _field(f"{hour:02d}.{minute:02d}.{second:02d}", 8)
    header += _field(256 * (len(columns) + 1), 8) + _field(reserved, 44)
    header += _field("x" if broken_header else records, 8) + _field(1, 8) + _field(len(columns), 4)
    for index, width_of_field in ((0, 16), (None, 80), (1, 8), (3, 8), (4, 8), (5, 8), (6, 8), (None, 80), (2, 8),
                                  (None, 32)):
        header += b"".join(_field("" if index is None else c[index], width_of_field) for c in columns)
    tal_bytes = np.frombuffer(b"".join(t.ljust(annotation_samples * width, b"\x00") for t in tals),
                              np.uint8).reshape(records, -1)
    with open(path, "wb") as file:
        file.write(header)
        # A few records at a time, so that a large file never has to fit in memory.
        step = max(1, (1 << 22) // sum(s.rate for s in signals))
        for first in range(0, records, step):
            last = min(records, first + step)
            digital = np.concatenate([np.asarray(s.digital[first:last]) for s in signals], axis=1)
            # Little-endian two's complement, cut to the sample's width.
            samples = digital.astype("<i4").view(np.uint8).reshape(last - first, -1, 4)[:, :, :width]
            file.write(np.concatenate([samples.reshape(last - first, -1), tal_bytes[first:last]], axis=1).tobytes())
    return EdfFile(str(path), signals, onsets, list(annotations))


def make_signals(records: int, rates=(64, 64), seed: int = 0, bdf=False):
    """Signals of deterministic noise and ramps, labelled like a polysomnogram."""
    generator = np.random.default_rng(seed)
    labels = ["EEG C3-M2", "ECG", "EOG left", "Resp chest"]
    limit = (1 << 23) - 1 if bdf else 32767
    signals = []
    for i, rate in enumerate(rates):
        digital = generator.integers(-limit - 1, limit + 1, size=(records, rate))
        signals.append(Signal(labels[i % len(labels)], "uV", rate, digital))
    return signals


def write_csv(path, times, columns, start="2024-03-14T22:15:30Z", rate=None):
    """A CSV signal file: `columns` maps a label to its values (None for an empty cell)."""
    lines = [f"# start: {start}"] if start else []
    if rate:
        lines.append(f"# rate: {rate}")
    lines.append(",".join(["time"] + list(columns)))
    for i, t in enumerate(times):
        cells = ["" if v[i] is None else repr(v[i]) for v in columns.values()]
        lines.append(",".join([repr(t)] + cells))
    with open(path, "w") as file:
        file.write("\n".join(lines) + "\n")


def write_wav(path, samples: np.ndarray, rate: int = 8000):
    """A 16-bit WAV of frames × channels."""
    with wave.open(str(path), "wb") as file:
        file.setnchannels(samples.shape[1])
        file.setsampwidth(2)
        file.setframerate(rate)
        file.writeframes(samples.astype("<i2").tobytes())
