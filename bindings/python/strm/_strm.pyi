"""Types of the native module: the library's streams and channels."""

from typing import Optional

import numpy as np

class Error(RuntimeError):
    """A failure of the library or a bad argument, with the library's own text."""

class Channel:
    """One channel: a signal file's physical values or an audio file's raw values."""
    @property
    def label(self) -> str: ...
    @property
    def unit(self) -> str: ...
    @property
    def rate(self) -> float: ...
    @property
    def sample_count(self) -> int: ...
    @property
    def uneven(self) -> bool:
        """Whether sample times do not follow index ÷ rate (EDF+D, uneven CSV)."""
    @property
    def is_audio(self) -> bool: ...
    @property
    def bits_per_sample(self) -> int:
        """Audio: the file's bit depth; 0 for a signal."""
    @property
    def file(self) -> str: ...
    @property
    def warning(self) -> str: ...
    @property
    def start(self) -> float:
        """The first sample's time, seconds on the axis."""
    @property
    def end(self) -> float:
        """The last sample's time plus one period."""
    def window(self, start: float, stop: float) -> tuple[int, int]:
        """(first, last): the samples whose own times t satisfy start <= t < stop."""
    def read_into(self, first: int, values: np.ndarray, times: Optional[np.ndarray] = None) -> None:
        """Samples first <= index < first + len(values) into a contiguous float64 array (NaN when
        invalid), their times on the axis into `times`; the GIL is released meanwhile."""
    def measure(self, first: int, last: int) -> tuple[int, float, float, float, float]:
        """(count, min, max, mean, population deviation) of the valid samples, from the index."""
    def gaps(self, threshold: float) -> list[tuple[float, float]]:
        """(end of a sample, next sample) wherever consecutive samples lie more than `threshold` apart."""

class Stream:
    """One stream of a recording; its offset (seconds on the axis) and stretch may be set."""
    @property
    def name(self) -> str: ...
    @property
    def kind(self) -> str:
        """"phys" or "audio"."""
    @property
    def unit(self) -> str: ...
    @property
    def channels(self) -> list[Channel]: ...
    offset: float
    stretch: float
    def set_name(self, name: str) -> None: ...
    def set_unit(self, unit: str) -> None: ...

class Manager:
    def __init__(self, reference: int) -> None:
        """Time 0 at `reference`, microseconds since the epoch."""
    def add(self, stream: Stream, start: int) -> None: ...

def read_many(channels: list[Channel], firsts: list[int], values: list[np.ndarray],
              times: list[Optional[np.ndarray]], scales: Optional[list[float]] = None) -> None:
    """read_into of several channels at once, on a few threads, each multiplied by its scale."""
def columns(channels: list[Channel], start: float, stop: float, n: int) -> tuple[np.ndarray, np.ndarray]:
    """Minimum and maximum (channels × n) of each of n equal columns of [start, stop); NaN where none
    is valid."""
def open_signals(paths: list[str], precision: int = 3) -> Stream: ...
def open_audio(path: str, name: str) -> Stream: ...
def signal_start(path: str) -> Optional[int]: ...
def read_annotations(path: str) -> tuple[Optional[int], list[tuple[int, Optional[int], str]], str]: ...
