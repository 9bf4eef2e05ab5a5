"""A stand-in for PyTorch: only what the voice environment's scripts touch.
KORVINTA_FAKE_TORCH_CUDA=1 makes it report a CUDA device."""

import contextlib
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
