"""A stand-in for PyTorch: only what the voice environment's scripts touch.
Tensors are NumPy arrays; a checkpoint is a JSON file of the package's
members. KORVINTA_FAKE_TORCH_CUDA=1 makes it report a CUDA device."""

import contextlib
import json
import os


class _Cuda:
    @staticmethod
    def is_available():
        return os.environ.get("KORVINTA_FAKE_TORCH_CUDA") == "1"


cuda = _Cuda()
float16 = "float16"
float32 = "float32"
__version__ = "2.8.0"


@contextlib.contextmanager
def inference_mode():
    yield


def from_numpy(array):
    return array


def load(f, map_location=None, weights_only=None):
    """The package a checkpoint holds. Like the real loader since 2.6, it
    refuses a pickled model class unless weights_only is False."""
    with open(f, encoding="utf-8") as handle:
        package = json.load(handle)
    if weights_only is not False:
        raise RuntimeError("Weights only load failed: the checkpoint holds a model class")
    return package
