"""Speaks the lines of a dubbing job with the OmniVoice model, one WAV clip
per line (mono, 16-bit, 24000 Hz), loading the model once. The job file
"job.json" (its path is the only argument) names the clips to write, the
voice, the reference recording of a cloned voice and, in timed jobs, where
each line starts and where the next one starts. Reports on standard output:

  KV_STATUS <message>   a status text for the user
  KV_PROGRESS <i> <n>   just before generating line i of n
  KV_COUNTS <s> <r>     at the end: lines spoken, lines taken from the cache

With "cache" (its folder, the model's and the voice's identity), each clip
is kept in that folder under a name made of what it says (model, voice,
language and text) and the speed it was spoken at, and taken from there by
a later job instead of being spoken again; a built-in voice's reference is
kept there too, so lines spoken later sound like the ones kept. A line
whose room changed (it moved, or the line before it now ends elsewhere)
asks for another speed than its kept clip has: within REFIT_LOWEST to
REFIT_HIGHEST of it, the kept clip is fitted to the new speed by a tempo
change (ffmpeg's atempo, which keeps the pitch) instead of being spoken
again; a larger change is spoken anew.

and, just before a failing exit, "KV_ERROR <text>" on standard error.
"""

import hashlib
import json
import math
import os
import shutil
import subprocess
import sys
import time
import wave

# The model is in the local cache already: a dub never asks the hub.
os.environ["HF_HUB_OFFLINE"] = "1"
os.environ["TRANSFORMERS_OFFLINE"] = "1"

ATTEMPTS = 3
SPEED_UP_FROM = 1.15
MAX_SPEED = 1.5
SAMPLE_RATE = 24000
RETRY_DELAY = 2.0
REFERENCE_SENTENCE = "大家好，下面开始播放这段内容。"
MODEL_ID = "k2-fsa/OmniVoice"
_TRANSIENT_TYPES = frozenset(
    (
        "RemoteProtocolError",
        "ConnectError",
        "ConnectTimeout",
        "ReadTimeout",
        "ReadError",
        "WriteError",
        "NetworkError",
        "ProtocolError",
        "PoolTimeout",
        "TimeoutException",
    )
)
_MODEL_MISSING_TYPES = frozenset(("LocalEntryNotFoundError", "OfflineModeIsEnabled"))
MODEL_MISSING_TEXT = "本地没有完整的语音模型，请到设置里重新下载 OmniVoice。"
LOUDNORM = "loudnorm=I=-16:TP=-1.5:LRA=11"
MEASURED = ("input_i", "input_tp", "input_lra", "input_thresh", "target_offset")
# loudnorm leaves audio under 3 s almost silent: a shorter clip is measured and
# normalised played several times in a row (the same sound at the same
# loudness; silence would lower the measurement and raise the gain past the
# target) and cut back to its own length.
LOUDNESS_MIN_SECONDS = 4.0
LOUDNESS_MAX_LOOPS = 400
# How far a kept clip's tempo is changed to fit a line's new speed (the
# speed asked for over the one it was spoken at); speeds within
# SAME_SPEED of each other are the same, and the clip is taken as it is.
REFIT_LOWEST = 0.8
REFIT_HIGHEST = 1.25
SAME_SPEED = 0.005


def emit(kind, message):
    print(f"{kind} {message}", flush=True)


def say(message):
    emit("KV_STATUS", message)


def opt_out_of_power_throttling():
    """Keeps Windows' efficiency mode from slowing the process down while the
    application is in the background. Other systems have no such mode."""
    if sys.platform != "win32":
        return
    try:
        import ctypes

        class _State(ctypes.Structure):
            _fields_ = [("Version", ctypes.c_uint32), ("ControlMask", ctypes.c_uint32), ("StateMask", ctypes.c_uint32)]

        state = _State(1, 1, 0)
        kernel32 = ctypes.windll.kernel32
        kernel32.SetProcessInformation(kernel32.GetCurrentProcess(), 4, ctypes.byref(state), ctypes.sizeof(state))
    except Exception:
        pass


def text_of(job, key):
    value = job.get(key)
    return "" if value is None else str(value)


def chain(exc):
    seen = set()
    link = exc
    while link is not None and id(link) not in seen:
        seen.add(id(link))
        yield link
        link = link.__cause__ if link.__cause__ is not None else link.__context__


def is_transient(exc):
    for link in chain(exc):
        name = type(link).__name__
        if name in _TRANSIENT_TYPES:
            return True
        text = f"{name}: {link}"
        if "Server disconnected" in text or "Consistency check failed" in text:
            return True
    return False


def retry(action, label):
    for attempt in range(1, ATTEMPTS + 1):
        try:
            return action()
        except Exception as exc:
            if attempt == ATTEMPTS or not is_transient(exc):
                raise
            say(f"{label}时连接中断，正在重试（{attempt + 1}/{ATTEMPTS}）…")
            time.sleep(RETRY_DELAY)
    return None


def plan_speed(natural, begin, next_start):
    if next_start is None:
        return 1.0
    room = next_start - begin
    if room <= 0.05:
        return MAX_SPEED
    ratio = natural / room
    if ratio <= SPEED_UP_FROM:
        return 1.0
    return min(ratio, MAX_SPEED)


def natural_seconds(model, prompt, text):
    tokens = prompt.ref_audio_tokens.shape[-1]
    return model._estimate_target_tokens(text, prompt.ref_text, tokens) / model.audio_tokenizer.config.frame_rate


def first_waveform(result):
    if isinstance(result, (list, tuple)):
        if not result:
            raise RuntimeError("模型没有返回音频")
        return result[0]
    return result


def write_wav(path, waveform):
    """Writes the waveform as 16-bit mono PCM at 24000 Hz; answers its sample count."""
    import numpy as np

    if hasattr(waveform, "detach"):
        waveform = waveform.detach().float().cpu().numpy()
    samples = np.asarray(waveform, dtype=np.float32).reshape(-1)
    if samples.size == 0:
        raise RuntimeError("模型没有返回音频")
    pcm = (np.clip(samples, -1.0, 1.0) * 32767.0).astype("<i2")
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(SAMPLE_RATE)
        out.writeframes(pcm.tobytes())
    return int(samples.size)


def wav_seconds(path):
    try:
        with wave.open(path, "rb") as clip:
            return clip.getnframes() / clip.getframerate()
    except Exception:
        return None


def loudness_loops(seconds):
    """How many more times a clip of this length is played for loudnorm."""
    if not seconds or seconds <= 0 or seconds >= LOUDNESS_MIN_SECONDS:
        return 0
    return min(math.ceil(LOUDNESS_MIN_SECONDS / seconds) - 1, LOUDNESS_MAX_LOOPS)


def loudness_input(path, loops):
    return (["-stream_loop", str(loops)] if loops else []) + ["-i", path]


def measure_loudness(ffmpeg, path, loops):
    command = [ffmpeg, "-hide_banner", *loudness_input(path, loops)]
    command += ["-af", LOUDNORM + ":print_format=json", "-f", "null", "-"]
    run = subprocess.run(
        command,
        capture_output=True,
        text=True,
        errors="replace",
    )
    text = run.stderr or ""
    first = text.rfind("{")
    if first < 0:
        return None
    last = text.find("}", first)
    if last < 0:
        return None
    data = json.loads(text[first : last + 1])
    values = []
    for key in MEASURED:
        value = float(data[key])
        if value != value or value in (float("inf"), float("-inf")):
            return None
        values.append(value)
    return values


def normalize_reference(ffmpeg, path):
    """Puts the built-in voice's reference at -16 LUFS; any trouble leaves it as it is."""
    ffmpeg = (ffmpeg or "").strip()
    if not ffmpeg:
        return
    seconds = wav_seconds(path)
    loops = loudness_loops(seconds)
    try:
        values = measure_loudness(ffmpeg, path, loops)
    except Exception:
        return
    if values is None:
        return
    names = ("measured_I", "measured_TP", "measured_LRA", "measured_thresh", "offset")
    measured = ":".join(f"{name}={value:.2f}" for name, value in zip(names, values))
    target = os.path.splitext(path)[0] + ".norm.wav"
    command = [ffmpeg, "-y", "-hide_banner", *loudness_input(path, loops)]
    command += ["-af", f"{LOUDNORM}:{measured}:linear=true", "-ac", "1", "-ar", str(SAMPLE_RATE), "-c:a", "pcm_s16le"]
    if loops:
        command += ["-t", f"{round(seconds * 1_000_000)}us"]
    command.append(target)
    try:
        run = subprocess.run(command, capture_output=True)
    except Exception:
        return
    if run.returncode == 0 and os.path.exists(target):
        os.replace(target, path)


def digest(*parts):
    """A short name for what the parts say together."""
    material = json.dumps(parts, ensure_ascii=False, separators=(",", ":"))
    return hashlib.sha256(material.encode("utf-8")).hexdigest()[:40]


def file_digest(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


def keep_copy(source, target):
    """Copies through a temporary name, so a half-written copy is never taken
    for a kept one; a cache that cannot be written only costs the reuse."""
    temporary = f"{target}.{os.getpid()}.part"
    try:
        shutil.copyfile(source, temporary)
        os.replace(temporary, target)
    except OSError:
        try:
            os.remove(temporary)
        except OSError:
            pass


def take_copy(source, target):
    """The kept file copied to where the job wants it; False when it is not
    there or is no readable clip."""
    if not wav_seconds(source):
        return False
    try:
        folder = os.path.dirname(target)
        if folder:
            os.makedirs(folder, exist_ok=True)
        shutil.copyfile(source, target)
    except OSError:
        return False
    return True


def kept_clips(cache_dir):
    """The clips kept in the folder, by what they say: key -> [(speed, path)].
    A kept clip is named "<key>@<speed>.wav"."""
    found = {}
    try:
        names = os.listdir(cache_dir)
    except OSError:
        return found
    for name in names:
        stem, dot, extension = name.rpartition(".")
        key, at, speed = stem.partition("@")
        if not dot or extension != "wav" or not at or not key:
            continue
        try:
            value = float(speed)
        except ValueError:
            continue
        if value > 0 and math.isfinite(value):
            found.setdefault(key, []).append((value, os.path.join(cache_dir, name)))
    return found


def nearest_clip(clips, speed):
    """Of the kept clips [(speed, path)], the one spoken at the speed nearest
    to `speed`, as (the speed asked for over its speed, its path); None
    without any."""
    best = None
    for kept_speed, path in clips:
        ratio = speed / kept_speed
        if best is None or abs(math.log(ratio)) < abs(math.log(best[0])):
            best = (ratio, path)
    return best


def refit(ffmpeg, source, tempo, target):
    """The kept clip played `tempo` times as fast, pitch kept, written where
    the job wants it; False when that could not be made."""
    ffmpeg = (ffmpeg or "").strip()
    if not ffmpeg or not wav_seconds(source):
        return False
    command = [ffmpeg, "-nostdin", "-y", "-hide_banner", "-loglevel", "error", "-i", source]
    command += ["-af", f"atempo={tempo:.6f}", "-ac", "1", "-ar", str(SAMPLE_RATE), "-c:a", "pcm_s16le", target]
    try:
        folder = os.path.dirname(target)
        if folder:
            os.makedirs(folder, exist_ok=True)
        run = subprocess.run(command, capture_output=True)
    except Exception:
        return False
    return run.returncode == 0 and bool(wav_seconds(target))


def take_kept(ffmpeg, clips, speed, target):
    """A kept clip of the line at `speed`, taken as it is or fitted to it;
    False when none fits closely enough."""
    nearest = nearest_clip(clips, speed)
    if nearest is None:
        return False
    tempo, path = nearest
    if abs(tempo - 1.0) <= SAME_SPEED:
        return take_copy(path, target)
    if REFIT_LOWEST <= tempo <= REFIT_HIGHEST:
        return refit(ffmpeg, path, tempo, target)
    return False


def main(job_path):
    opt_out_of_power_throttling()
    with open(job_path, encoding="utf-8") as handle:
        job = json.load(handle)
    items = job["items"]
    cache = job.get("cache") or {}
    cache_dir = text_of(cache, "dir").strip()
    model_identity = text_of(cache, "model")
    voice_identity = text_of(cache, "voice")
    if cache_dir:
        try:
            os.makedirs(cache_dir, exist_ok=True)
        except OSError:
            cache_dir = ""

    import torch
    from omnivoice import OmniVoice

    if torch.cuda.is_available():
        device, dtype, steps = "cuda:0", torch.float16, 32
    else:
        device, dtype, steps = "cpu", torch.float32, 16

    def generate(**kwargs):
        with torch.inference_mode():
            return first_waveform(model.generate(num_step=steps, **kwargs))

    say("正在加载语音模型…")
    model = retry(lambda: OmniVoice.from_pretrained(MODEL_ID, device_map=device, dtype=dtype), "加载语音模型")

    ref_audio = text_of(job, "ref_audio").strip()
    ref_text = text_of(job, "ref_text").strip()
    if ref_audio and ref_text:
        say("正在克隆参考音色…")
        prompt = retry(lambda: model.create_voice_clone_prompt(ref_audio=ref_audio, ref_text=ref_text), "克隆参考音色")
    elif ref_audio:
        say("正在识别参考音频…")
        prompt = retry(lambda: model.create_voice_clone_prompt(ref_audio=ref_audio), "识别参考音频")
    else:
        voice = text_of(job, "voice") or "female"
        instruct = "male" if voice == "male" else "female"
        reference = os.path.join(os.path.dirname(items[0]["out"]), "voice-ref.wav")
        kept = os.path.join(cache_dir, f"voice-{digest(model_identity, instruct)}.wav") if cache_dir else ""
        if not (kept and take_copy(kept, reference)):
            say("正在准备音色…")
            waveform = retry(lambda: generate(text=REFERENCE_SENTENCE, instruct=instruct), "准备音色")
            write_wav(reference, waveform)
            normalize_reference(text_of(job, "ffmpeg"), reference)
            if kept:
                keep_copy(reference, kept)
        # Clips spoken after another reference would not sound like this one.
        voice_identity = f"{voice_identity}:{file_digest(reference)}"
        prompt = model.create_voice_clone_prompt(ref_audio=reference, ref_text=REFERENCE_SENTENCE)

    language = text_of(job, "language").strip() or None
    kept_lines = kept_clips(cache_dir) if cache_dir else {}
    cursor = 0.0
    faster = 0
    reused = 0
    total = len(items)
    for index, item in enumerate(items, 1):
        emit("KV_PROGRESS", f"{index} {total}")
        speed = 1.0
        begin = 0.0
        start = item.get("start")
        if start is not None:
            begin = max(float(start), cursor)
            following = item.get("next")
            following = None if following is None else float(following)
            speed = plan_speed(natural_seconds(model, prompt, item["text"]), begin, following)
        options = {"text": item["text"], "voice_clone_prompt": prompt}
        if speed > 1.0:
            options["speed"] = speed
        if language:
            options["language"] = language
        key = digest(model_identity, voice_identity, language or "", item["text"]) if cache_dir else ""
        if key and take_kept(text_of(job, "ffmpeg"), kept_lines.get(key, ()), speed, item["out"]):
            count = round(wav_seconds(item["out"]) * SAMPLE_RATE)
            reused += 1
        else:
            waveform = retry(lambda: generate(**options), f"第 {index} 段")
            count = write_wav(item["out"], waveform)
            if key:
                speed_text = f"{speed:.4f}"
                kept = os.path.join(cache_dir, f"{key}@{speed_text}.wav")
                keep_copy(item["out"], kept)
                kept_lines.setdefault(key, []).append((float(speed_text), kept))
        if start is not None:
            cursor = begin + count / SAMPLE_RATE
        if speed > 1.0:
            faster += 1
    say(f"语音已生成，{faster} 段加快了语速" if faster else "语音已生成")
    emit("KV_COUNTS", f"{total - reused} {reused}")


if __name__ == "__main__":
    try:
        main(sys.argv[1])
    except SystemExit:
        raise
    except BaseException as exc:
        if any(type(link).__name__ in _MODEL_MISSING_TYPES for link in chain(exc)):
            print("KV_ERROR " + MODEL_MISSING_TEXT, file=sys.stderr, flush=True)
            sys.exit(1)
        print(f"KV_ERROR {exc}", file=sys.stderr, flush=True)
        raise
