import numpy as np
import pytest

import recordings


@pytest.fixture(scope="session")
def files(tmp_path_factory):
    """One file of each shape the tests read."""
    folder = tmp_path_factory.mktemp("files")
    made = {}
    made["edf"] = recordings.write_edf(folder / "night.edf", recordings.make_signals(20, (128, 128, 128)),
                                       annotations=[(2.5, 30.0, "Sleep stage W"), (7.25, None, "Arousal"),
                                                    (12.0, 3.0, "Sleep stage N1")])
    made["bdf"] = recordings.write_edf(folder / "night.bdf", recordings.make_signals(12, (256, 256), 1, bdf=True),
                                       bdf=True, annotations=[(1.0, 2.0, "Movement")])
    # Records at 0, 1, 2, then 10, 11 and 30 s: two gaps.
    made["edfd"] = recordings.write_edf(folder / "gaps.edf", recordings.make_signals(6, (32, 32), 2),
                                        onsets=[0, 1, 2, 10, 11, 30], annotations=[(10.5, 1.0, "Apnoea")])
    made["rates"] = recordings.write_edf(folder / "rates.edf", recordings.make_signals(4, (100, 10), 3))
    times = np.cumsum(np.random.default_rng(4).uniform(0.4, 1.6, 200)).round(3)
    heart = [None if i % 17 == 5 else float(60 + (i % 13)) for i in range(200)]
    recordings.write_csv(folder / "beats.csv", times, {"heart_rate": heart})
    made["csv"] = (str(folder / "beats.csv"), times, heart)
    audio = (np.random.default_rng(5).integers(-32768, 32768, size=(8000 * 3, 2))).astype(np.int16)
    recordings.write_wav(folder / "room.wav", audio)
    made["wav"] = (str(folder / "room.wav"), audio)
    return made
