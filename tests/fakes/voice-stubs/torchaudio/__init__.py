"""A stand-in for torchaudio."""

__version__ = "2.8.0"
