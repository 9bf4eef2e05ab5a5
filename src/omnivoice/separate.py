"""Removes the voices from a video's sound with Demucs (its htdemucs model):
what stays is the music and the effects, the background a dub is mixed over.
The job file "separate.json" (its path is the only argument) names the model
file and its SHA-256, the ffmpeg command that decodes the sound (32-bit float,
interleaved, at the model's rate and channels, on its standard output), the
ffmpeg command that encodes the background (the same samples on its standard
input), the rate and channels and the sound's length. The sound streams
through in pieces, so memory holds one piece whatever the video's length.
Reports on standard output:

  KV_STATUS <message>        a status text for the user
  KV_PROGRESS <done> <total> seconds of sound separated so far, of all

and, just before a failing exit, "KV_ERROR <text>" on standard error.
"""

import hashlib
import json
import subprocess
import sys

# Seconds of sound separated at a time, and how much two pieces share: the
# model sees real sound on both sides of a seam, and the pieces are faded
# into each other over the shared part.
PIECE_SECONDS = 30
OVERLAP_SECONDS = 1
VOICE_SOURCE = "vocals"


def emit(kind, message):
    print(f"{kind} {message}", flush=True)


def say(message):
    emit("KV_STATUS", message)


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def read_exactly(stream, count):
    data = bytearray()
    while len(data) < count:
        part = stream.read(count - len(data))
        if not part:
            break
        data += part
    return bytes(data)


def as_array(value):
    """A tensor's values as a NumPy array (a NumPy array stays as it is)."""
    import numpy as np

    if hasattr(value, "detach"):
        value = value.detach().cpu().numpy()
    return np.asarray(value, dtype=np.float32)


def separate(model, apply_model, torch, device, piece, voice):
    """The background of one piece (frames × channels): every source but the voice."""
    import numpy as np

    mix = torch.from_numpy(np.ascontiguousarray(piece.T))
    mono = mix.mean(0)
    mean = float(mono.mean())
    scale = float(mono.std())
    if not scale > 1e-8:
        return piece.copy()
    with torch.inference_mode():
        sources = apply_model(
            model, ((mix - mean) / scale)[None], device=device, shifts=0, split=True, overlap=0.25, progress=False
        )
    sources = as_array(sources)[0]
    background = sources.sum(axis=0) - sources[voice]
    return (background * scale + mean).T.astype(np.float32)


def main(job_path):
    with open(job_path, encoding="utf-8") as handle:
        job = json.load(handle)
    rate = int(job["rate"])
    channels = int(job["channels"])
    total = float(job.get("seconds") or 0)

    say("正在检查人声分离模型…")
    if file_sha256(job["model"]) != job["sha256"]:
        raise RuntimeError("人声分离模型校验不符，请到 设置 → 语音模型 重新安装人声分离。")

    import numpy as np
    import torch
    from demucs.apply import apply_model
    from demucs.states import load_model

    device = "cuda" if torch.cuda.is_available() else "cpu"
    say("正在载入人声分离模型…")
    # The checkpoint is a pickle of the model's class and weights; its sum was
    # checked just above, so this is the very file its publisher released.
    model = load_model(torch.load(job["model"], map_location="cpu", weights_only=False))
    model.eval()
    if int(model.samplerate) != rate or int(model.audio_channels) != channels:
        raise RuntimeError("人声分离模型的采样率或声道和任务不符")
    voice = list(model.sources).index(VOICE_SOURCE)

    say("正在分离人声和背景声…")
    decoder = subprocess.Popen(job["decode"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    encoder = subprocess.Popen(job["encode"], stdin=subprocess.PIPE)
    frame_bytes = 4 * channels
    piece_frames = PIECE_SECONDS * rate
    overlap = OVERLAP_SECONDS * rate
    fade_in = np.linspace(0.0, 1.0, overlap, dtype=np.float32)[:, None]
    carried = np.zeros((0, channels), dtype=np.float32)  # the input the next piece shares
    pending = None  # the output the next piece fades into
    done = 0
    try:
        while True:
            raw = read_exactly(decoder.stdout, piece_frames * frame_bytes)
            fresh = np.frombuffer(raw[: len(raw) - len(raw) % frame_bytes], dtype="<f4").reshape(-1, channels)
            last = len(fresh) < piece_frames
            if len(fresh) == 0:
                if pending is not None:
                    encoder.stdin.write(pending.tobytes())
                break
            piece = np.concatenate([carried, fresh])
            background = separate(model, apply_model, torch, device, piece, voice)
            if pending is not None:
                shared = len(pending)
                weights = fade_in[:shared] if shared == overlap else np.linspace(0, 1, shared, dtype=np.float32)[:, None]
                background[:shared] = pending * (1 - weights) + background[:shared] * weights
            if last:
                encoder.stdin.write(np.ascontiguousarray(background, dtype="<f4").tobytes())
                pending = None
            else:
                keep = min(overlap, len(background))
                encoder.stdin.write(np.ascontiguousarray(background[:-keep], dtype="<f4").tobytes())
                pending = np.ascontiguousarray(background[-keep:], dtype="<f4")
                carried = piece[-keep:]
            done += len(fresh) / rate
            emit("KV_PROGRESS", f"{done:.1f} {max(total, done):.1f}")
            if last:
                break
    finally:
        encoder.stdin.close()
    if decoder.wait() != 0:
        raise RuntimeError("无法读取视频的声音")
    if encoder.wait() != 0:
        raise RuntimeError("无法写入分离出的背景声")
    if done == 0:
        raise RuntimeError("视频里没有可以分离的声音")
    say("人声和背景声已分离")


if __name__ == "__main__":
    try:
        main(sys.argv[1])
    except SystemExit:
        raise
    except BaseException as exc:
        print(f"KV_ERROR {exc}", file=sys.stderr, flush=True)
        raise
