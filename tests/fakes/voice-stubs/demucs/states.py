"""demucs.states of the stand-in: the model a checkpoint package describes."""

from . import _log


class HTDemucs:
    sources = ["drums", "bass", "other", "vocals"]
    samplerate = 44100
    audio_channels = 2
    segment = 7.8

    def eval(self):
        return self


def load_model(path_or_package, strict=False):
    if not isinstance(path_or_package, dict) or path_or_package.get("klass") != "HTDemucs":
        raise ValueError("Invalid type for path_or_package")
    _log("load_model")
    return HTDemucs()
