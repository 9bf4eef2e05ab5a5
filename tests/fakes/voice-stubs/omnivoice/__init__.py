"""A stand-in for the OmniVoice package that really speaks: it makes its
waveforms with espeak-ng (resampled to 24000 Hz), so a dubbed file holds
speech of a believable length. Only the calls the dubbing script relies on
exist. The model must be in the hub cache (refs/main of k2-fsa/OmniVoice)
while the hub is offline, as with the real package.

  KORVINTA_FAKE_OMNIVOICE_BROKEN=1    importing fails
  KORVINTA_FAKE_OMNIVOICE_FAIL=offline  loading raises LocalEntryNotFoundError
  KORVINTA_FAKE_OMNIVOICE_FAIL=empty  generate returns no waveform
  KORVINTA_FAKE_OMNIVOICE_HANG=1      generate never returns
  KORVINTA_FAKE_OMNIVOICE_LOG=FILE    each call is appended as one JSON line
"""

import json
import os
import subprocess
import tempfile
import time
import wave

import numpy as np

if os.environ.get("KORVINTA_FAKE_OMNIVOICE_BROKEN") == "1":
    raise ImportError("the fake omnivoice is broken")

SAMPLE_RATE = 24000
FRAME_RATE = 25  # audio tokens per second


class LocalEntryNotFoundError(Exception):
    pass


def _log(call, **details):
    path = os.environ.get("KORVINTA_FAKE_OMNIVOICE_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as handle:
            handle.write(json.dumps({"call": call, **details}, ensure_ascii=False) + "\n")


def _cache_dir():
    folder = os.environ.get("HUGGINGFACE_HUB_CACHE")
    if folder:
        return folder
    return os.path.join(os.environ.get("HF_HOME", ""), "hub")


def _speak(text, speed):
    """espeak-ng's speech for the text, as float samples at 24000 Hz."""
    voice = "cmn" if any(ord(c) > 0x2E80 for c in text) else "en"
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "speech.wav")
        subprocess.run(
            ["espeak-ng", "-v", voice, "-s", str(int(175 * speed)), "-w", path, text],
            check=True,
            capture_output=True,
        )
        with wave.open(path, "rb") as speech:
            rate = speech.getframerate()
            samples = np.frombuffer(speech.readframes(speech.getnframes()), dtype="<i2").astype(np.float32) / 32768.0
    if samples.size == 0:
        return samples
    count = max(1, int(round(samples.size * SAMPLE_RATE / rate)))
    positions = np.linspace(0, samples.size - 1, count)
    return np.interp(positions, np.arange(samples.size), samples).astype(np.float32)


class _Shape:
    def __init__(self, *dims):
        self._dims = dims

    def __getitem__(self, index):
        return self._dims[index]


class _Tokens:
    def __init__(self, count):
        self.shape = _Shape(1, count)


class VoiceClonePrompt:
    def __init__(self, ref_text, tokens):
        self.ref_text = ref_text
        self.ref_audio_tokens = _Tokens(tokens)


class _Config:
    frame_rate = FRAME_RATE


class _Tokenizer:
    config = _Config()


class OmniVoice:
    audio_tokenizer = _Tokenizer()

    def __init__(self, device):
        self.device = device

    @classmethod
    def from_pretrained(cls, model_id, device_map=None, dtype=None):
        _log("from_pretrained", model=model_id, device=device_map, dtype=str(dtype))
        ref = os.path.join(_cache_dir(), "models--" + model_id.replace("/", "--"), "refs", "main")
        if os.environ.get("KORVINTA_FAKE_OMNIVOICE_FAIL") == "offline" or not os.path.exists(ref):
            raise LocalEntryNotFoundError(
                "Cannot find the requested files in the disk cache and outgoing traffic has been disabled."
            )
        return cls(device_map)

    def create_voice_clone_prompt(self, ref_audio, ref_text=None):
        _log("create_voice_clone_prompt", ref_audio=ref_audio, ref_text=ref_text)
        with wave.open(ref_audio, "rb") as reference:
            seconds = reference.getnframes() / reference.getframerate()
        return VoiceClonePrompt(ref_text if ref_text is not None else "识别出的参考文本", int(seconds * FRAME_RATE))

    def _estimate_target_tokens(self, text, ref_text, num_ref_audio_tokens):
        # About a fifth of a second per character, as espeak-ng speaks Chinese.
        return len(text) * FRAME_RATE * 0.2

    def generate(self, text, num_step, instruct=None, voice_clone_prompt=None, speed=None, language=None):
        _log("generate", text=text, instruct=instruct, num_step=num_step, speed=speed, language=language,
             cloned=voice_clone_prompt is not None)
        if os.environ.get("KORVINTA_FAKE_OMNIVOICE_HANG") == "1":
            while True:
                time.sleep(1)
        if os.environ.get("KORVINTA_FAKE_OMNIVOICE_FAIL") == "empty":
            return []
        return [_speak(text, speed or 1.0)]
