"""Downloads the OmniVoice model into the voice folder's model cache, or (with
the argument "check") compares the cached revision with the hub's and
downloads only when it changed. Tries the official model hub first and its
mirror second, retries dropped connections, and reports on standard output
in KV_ lines that the application reads:

  KV_STATUS <message>     a progress message
  KV_ENDPOINT <address>   the base address of the source that served the model
  KV_RESULT current|updated   the outcome of a check
"""

import os
import sys
import time

# Set before the hub library is imported, which reads them once.
os.environ["HF_HUB_ETAG_TIMEOUT"] = "20"
os.environ["HF_HUB_DOWNLOAD_TIMEOUT"] = "60"
for _name in ("HF_ENDPOINT", "HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE"):
    os.environ.pop(_name, None)

# The application passes the hub's and the mirror's addresses.
OFFICIAL = os.environ.get("KORVINTA_HUB_ENDPOINT") or "https://huggingface.co"
MIRROR = os.environ.get("KORVINTA_HUB_MIRROR_ENDPOINT") or "https://hf-mirror.com"

REPO = "k2-fsa/OmniVoice"
# An empty endpoint stands for the official hub.
SOURCES = (("Hugging Face", ""), ("镜像", MIRROR))
ATTEMPTS = 3
RETRY_DELAY = 2.0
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


def say(message):
    print("KV_STATUS " + message, flush=True)


def address_of(endpoint):
    return endpoint or OFFICIAL


def is_transient(exc):
    seen = set()
    link = exc
    while link is not None and id(link) not in seen:
        seen.add(id(link))
        name = type(link).__name__
        if name in _TRANSIENT_TYPES:
            return True
        text = f"{name}: {link}"
        if "Server disconnected" in text or "Consistency check failed" in text:
            return True
        link = link.__cause__ if link.__cause__ is not None else link.__context__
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


def download(label, endpoint):
    from huggingface_hub import HfApi, hf_hub_download

    if endpoint:
        os.environ["HF_ENDPOINT"] = endpoint
    else:
        os.environ.pop("HF_ENDPOINT", None)
    address = address_of(endpoint)
    say(f"正在连接{label}…")
    api = HfApi(endpoint=address)
    files = retry(lambda: api.list_repo_files(REPO), f"连接{label}")
    if not files:
        raise RuntimeError(f"{label}没有返回模型文件")
    total = len(files)
    for index, name in enumerate(files, 1):
        say(f"正在下载语音模型 {index}/{total} {name}")
        retry(lambda: hf_hub_download(REPO, name, endpoint=address), f"下载 {name}")
    print("KV_ENDPOINT " + address, flush=True)


def cache_dir():
    folder = os.environ.get("HUGGINGFACE_HUB_CACHE") or os.environ.get("HF_HOME")
    if not folder:
        raise RuntimeError("没有找到模型缓存目录")
    if os.path.basename(os.path.normpath(folder)) != "hub":
        folder = os.path.join(folder, "hub")
    return folder


def local_revision():
    ref = os.path.join(cache_dir(), "models--" + REPO.replace("/", "--"), "refs", "main")
    if not os.path.exists(ref):
        return ""
    with open(ref, encoding="utf-8") as handle:
        return handle.read().strip()


def remote_revision(endpoint):
    from huggingface_hub import HfApi

    info = HfApi(endpoint=address_of(endpoint)).model_info(REPO)
    return (getattr(info, "sha", None) or "").strip()


def check():
    local = local_revision()
    failures = []
    for label, endpoint in SOURCES:
        try:
            say(f"正在检查{label}上的模型版本…")
            remote = retry(lambda: remote_revision(endpoint), f"检查{label}")
            if not remote:
                raise RuntimeError(f"{label}没有返回模型版本")
            if local and local == remote:
                say("语音模型已是最新")
                print("KV_RESULT current", flush=True)
                print("KV_ENDPOINT " + address_of(endpoint), flush=True)
                return
            say("发现新版本，正在下载…")
            download(label, endpoint)
            say("语音模型已更新")
            print("KV_RESULT updated", flush=True)
            return
        except Exception as exc:
            failures.append(f"{label}：{exc}")
            say(f"{label}不可用，正在切换下载源…")
    sys.exit("语音模型检查失败。\n" + "\n".join(failures))


def main():
    failures = []
    for label, endpoint in SOURCES:
        try:
            download(label, endpoint)
            return
        except Exception as exc:
            failures.append(f"{label}：{exc}")
            say(f"{label}不可用，正在切换下载源…")
    sys.exit("语音模型下载失败。\n" + "\n".join(failures))


if __name__ == "__main__":
    try:
        if len(sys.argv) > 1 and sys.argv[1] == "check":
            check()
        else:
            main()
    except SystemExit:
        raise
    except BaseException as exc:
        print("KV_ERROR " + str(exc), file=sys.stderr, flush=True)
        raise
