"""strm: the streams of a multi-stream physiological recording on one time axis.

``strm.open(path)`` gives a :class:`Recording`; ``rec.read``, ``rec.columns`` and ``rec.stats`` answer
from the library's index; ``rec.to_mne()`` is an MNE Raw read lazily through it; ``strm.cohort`` runs
one task over many recordings on Dask.
"""

from ._recording import Recording, open  # noqa: A004
from ._strm import Channel, Error, Stream

__all__ = ["Channel", "Error", "Recording", "Stream", "open", "cohort"]


def __getattr__(name):
    # The cohort job needs Dask; it is imported only when used.
    if name == "cohort":
        import importlib
        return importlib.import_module(".cohort", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
