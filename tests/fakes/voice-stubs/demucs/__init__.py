"""A stand-in for Demucs 4.0.1: the two calls the separation script relies on,
demucs.states.load_model (a checkpoint package as torch.load gives it) and
demucs.apply.apply_model (a batch of mixes in, a batch of sources out, shaped
batch × sources × channels × samples), with htdemucs' sources, rate and
channels. It "separates" by frequency: everything below 3 kHz is the voice,
everything above it the other instruments, so a test can tell what a
background kept from what it dropped.

  KORVINTA_FAKE_DEMUCS_LOG=FILE   each call is appended as one JSON line
  KORVINTA_FAKE_DEMUCS_HANG=1     apply_model never returns
  KORVINTA_FAKE_DEMUCS_BROKEN=1   importing fails
"""

import json
import os

if os.environ.get("KORVINTA_FAKE_DEMUCS_BROKEN") == "1":
    raise ImportError("the fake demucs is broken")

__version__ = "4.0.1"


def _log(call, **details):
    path = os.environ.get("KORVINTA_FAKE_DEMUCS_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as handle:
            handle.write(json.dumps({"call": call, **details}) + "\n")
