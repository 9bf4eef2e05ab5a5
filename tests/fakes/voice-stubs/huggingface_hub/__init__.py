"""A stand-in for the model hub's client library. It speaks the hub's HTTP
interface (the model information, the file tree and the resolve address with
its X-Repo-Commit header) to whatever endpoint it is given, and keeps the
files in the hub cache's layout (snapshots/<revision>/<file>, refs/main).
Connection failures raise the transient error types the real client's
transport raises."""

import json
import os
import http.client
import urllib.error
import urllib.parse
import urllib.request

__version__ = "0.0-fake"


class HfHubHTTPError(Exception):
    pass


class ConnectError(Exception):
    pass


class RemoteProtocolError(Exception):
    pass


def _default_endpoint():
    return os.environ.get("HF_ENDPOINT") or "https://huggingface.co"


def _cache_dir():
    folder = os.environ.get("HUGGINGFACE_HUB_CACHE")
    if folder:
        return folder
    return os.path.join(os.environ.get("HF_HOME") or os.path.expanduser("~/.cache/huggingface"), "hub")


def _get(url):
    try:
        with urllib.request.urlopen(url, timeout=20) as answer:
            return answer.read(), answer.headers
    except urllib.error.HTTPError as exc:
        raise HfHubHTTPError(f"{exc.code} Client Error for url: {url}") from None
    except http.client.RemoteDisconnected as exc:
        raise RemoteProtocolError("Server disconnected without sending a response.") from exc
    except urllib.error.URLError as exc:
        raise ConnectError(f"[Errno] {exc.reason}") from exc
    except ConnectionError as exc:
        raise RemoteProtocolError("Server disconnected without sending a response.") from exc


class ModelInfo:
    def __init__(self, data):
        self.id = data.get("id")
        self.sha = data.get("sha")


class HfApi:
    def __init__(self, endpoint=None):
        self.endpoint = (endpoint or _default_endpoint()).rstrip("/")

    def model_info(self, repo_id):
        body, _ = _get(f"{self.endpoint}/api/models/{repo_id}")
        return ModelInfo(json.loads(body))

    def list_repo_files(self, repo_id):
        body, _ = _get(f"{self.endpoint}/api/models/{repo_id}/tree/main?recursive=true")
        return [entry["path"] for entry in json.loads(body) if entry.get("type") == "file"]


def hf_hub_download(repo_id, filename, endpoint=None):
    base = (endpoint or _default_endpoint()).rstrip("/")
    body, headers = _get(f"{base}/{repo_id}/resolve/main/{urllib.parse.quote(filename)}")
    revision = headers.get("X-Repo-Commit")
    if not revision:
        raise HfHubHTTPError("no X-Repo-Commit header")
    repo = os.path.join(_cache_dir(), "models--" + repo_id.replace("/", "--"))
    target = os.path.join(repo, "snapshots", revision, filename)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as handle:
        handle.write(body)
    os.makedirs(os.path.join(repo, "refs"), exist_ok=True)
    with open(os.path.join(repo, "refs", "main"), "w", encoding="utf-8") as handle:
        handle.write(revision)
    return target
