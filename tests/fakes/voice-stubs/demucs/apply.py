"""demucs.apply of the stand-in: the sources of a batch of mixes."""

import os
import time

import numpy as np

from . import _log

VOICE_BELOW_HZ = 3000


def apply_model(model, mix, shifts=1, split=True, overlap=0.25, transition_power=1.0, progress=False, device=None,
                num_workers=0, segment=None, pool=None):
    _log("apply_model", device=str(device), samples=int(np.asarray(mix).shape[-1]), shifts=shifts, split=split)
    if os.environ.get("KORVINTA_FAKE_DEMUCS_HANG") == "1":
        while True:
            time.sleep(1)
    mix = np.asarray(mix, dtype=np.float32)
    spectrum = np.fft.rfft(mix, axis=-1)
    frequencies = np.fft.rfftfreq(mix.shape[-1], 1.0 / model.samplerate)
    voice = np.fft.irfft(np.where(frequencies < VOICE_BELOW_HZ, spectrum, 0), n=mix.shape[-1], axis=-1)
    other = mix - voice
    silent = np.zeros_like(mix)
    return np.stack([silent, silent, other, voice], axis=1).astype(np.float32)
