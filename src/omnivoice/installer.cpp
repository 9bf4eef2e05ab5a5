/*
 * Installs the voice environment from start to finish. install_omnivoice_job first tries a fast
 * path: when the venv interpreter exists and the device probe succeeds, it only fetches the model
 * and writes the marker. Otherwise it removes the marker and downloads uv if absent, verified
 * against a SHA-256 sum. uv then installs Python 3.12, creates the venv when needed, and installs
 * PyTorch (GPU or CPU build) and OmniVoice, then PyTorch again. The device is probed and the job
 * finishes. Every uv and Python child receives configure_python_env's variables, and the marker is
 * written last, so a failure at any step leaves no marker behind.
 */
#include "omnivoice/installer.hpp"

#include <memory>
#include <system_error>

#include "common/archive_reader.hpp"
#include "common/build_settings.hpp"
#include "common/job_control.hpp"
#include "common/lines.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "net/proxy.hpp"
#include "net/verified_download.hpp"
#include "omnivoice/model.hpp"
#include "omnivoice/separator.hpp"
#include "omnivoice/settings.hpp"
#include "platform/executable.hpp"
#include "process/job_slot.hpp"
#include "process/probe.hpp"
#include "process/runner.hpp"

namespace korvinta::omnivoice {
namespace fs = std::filesystem;

namespace {

// Limits on the downloads: the published sums file is capped at 1 MiB, and the uv program at 256
// MiB per archive entry and in total, within at most 10,000 entries.
constexpr std::uint64_t kSumsSizeCap = 1 << 20;
constexpr std::uint64_t kUvProgramCap = 256ull * 1024 * 1024;
constexpr size_t kArchiveEntryLimit = 10'000;
constexpr std::string_view kPythonVersion = "3.12";
// Importing both modules proves the environment works. The printed word is the device that goes
// into the marker.
constexpr std::string_view kDeviceProbe =
    "import torch, omnivoice; print('cuda' if torch.cuda.is_available() else 'cpu')";

std::string final_message(std::string_view device) {
  return device == "cuda" ? "OmniVoice 已安装，使用显卡" : "OmniVoice 已安装，使用 CPU";
}

// Fetches the uv release, checks it against its published sum and puts the
// program in place through a private folder; nothing is written before the
// sum matched.
std::expected<void, std::string> download_uv(const AppHandle& app, JobState& state,
                                             const std::optional<std::string>& proxy, const fs::path& home) {
  const UvSource source = uv_source();
  progress(app, std::nullopt, "正在下载" + std::string(kUvLabel) + "…");
  const std::string sums_label = std::string(kUvLabel) + "校验文件";
  // The archive must match the pinned sum and the published sums list. The check turns away a body
  // that starts with neither the gzip magic nor the zip "PK", such as an HTML page from a blocking
  // network.
  net::VerifiedDownload download{
      .request = voice_download_request(state.control(), proxy, source.url, std::string(kUvLabel)),
      .sha256 = {.pinned = source.sha256,
                 .list = voice_download_request(state.control(), proxy, source.url + ".sha256", sums_label),
                 .read_list = net::sums_file_reader(sums_label)},
      .check = [](std::string_view body) -> std::expected<void, std::string> {
        if (body.starts_with("\x1F\x8B") || body.starts_with("PK")) return {};
        return std::unexpected(std::string("下载到的安装工具不是压缩包，可能被网络拦截。"));
      }};
  // The sums list shares voice_download_request's settings, except that its size cap is lowered
  // from the archive cap to 1 MiB.
  download.sha256.list.max_bytes = kSumsSizeCap;
  report_download_progress(download.request, app, std::string(kUvLabel));
  auto archive = net::download_verified(download);
  if (!archive) return std::unexpected(std::move(archive.error()));
  auto program = extract_uv_program(archive->bytes);
  if (!program) return std::unexpected(std::move(program.error()));
  // The extracted bytes are placed only when platform::has_program_magic accepts them.
  if (!platform::has_program_magic(*program)) return std::unexpected(std::string("安装工具不是可执行文件"));
  // The state's ledger is passed when the job has one, otherwise a null pointer.
  return net::place_programs(home, {{std::string(kUvProgram), *program}}, state.ledger ? &*state.ledger : nullptr,
                             "无法写入安装工具：", "无法写入安装工具：");
}

process::Command uv_command(const fs::path& home, std::vector<std::string> args,
                            const std::optional<std::string>& proxy) {
  process::Command command;
  // uv is run from the copy that download_uv placed in the voice folder.
  command.program = (home / kUvProgram).string();
  command.args = std::move(args);
  configure_python_env(command, home, proxy);
  // uv would otherwise read uv.toml and pyproject.toml from the folders above
  // its working folder and the user's own configuration.
  command.env.emplace_back("UV_NO_CONFIG", "1");
  return command;
}

std::expected<void, std::string> pip_install_torch(const fs::path& home, const std::string& interpreter,
                                                   const std::optional<std::string>& proxy, JobState& state,
                                                   const AppHandle& app, bool gpu) {
  return run_uv_step(home, torch_install_args(interpreter, gpu, torch_indexes()), proxy, state, app,
                     torch_step_message(gpu));
}

// Device probe, model and marker: the end of both the fast path and the full install.
std::expected<void, std::string> finish_install(const AppHandle& app, JobState& state,
                                                const std::optional<std::string>& proxy, const fs::path& home,
                                                const fs::path& interpreter, const std::string& device) {
  // Prefetching the model yields the hub endpoint that served it. That endpoint is written into
  // the marker together with the probed device, and the final 100 % is sent only after the marker
  // was written.
  progress(app, std::nullopt, "正在下载语音模型…");
  auto endpoint = prefetch_omnivoice_model(interpreter, home, proxy, state, app);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));
  if (auto written = write_install_marker(home, device, *endpoint); !written) return written;
  progress(app, 100.0, final_message(device));
  return {};
}

}  // namespace

std::string_view uv_release_file() {
#if defined(__aarch64__)
  return "uv-aarch64-unknown-linux-gnu.tar.gz";
#else
  return "uv-x86_64-unknown-linux-gnu.tar.gz";
#endif
}

UvSource uv_source() {
  std::string base = common::build_setting(settings::kUrlUv, "KORVINTA_TEST_URL_UV");
  while (base.ends_with('/')) base.pop_back();
  return {base + "/" + std::string(uv_release_file()),
          common::build_setting(settings::kSha256Uv, "KORVINTA_TEST_SHA256_UV")};
}

net::DownloadRequest voice_download_request(const common::JobControl& control, const std::optional<std::string>& proxy,
                                            std::string url, std::string label) {
  net::DownloadRequest request;
  request.urls = {std::move(url)};
  request.proxy = proxy;
  // A 20 s connect timeout, plus the total timeout and size cap from kUvTotalTimeout and
  // kUvArchiveCap, apply to every download built here.
  request.connect_timeout = std::chrono::seconds(20);
  request.total_timeout = kUvTotalTimeout;
  request.max_bytes = kUvArchiveCap;
  request.control = control;
  // The label is moved into the callback and the proxy flag captured by value, so the request does
  // not depend on this call's arguments.
  request.failure_text = [label = std::move(label),
                          through_proxy = proxy.has_value()](const net::DownloadFailure& failure) {
    return voice_download_failure_text(label, failure, through_proxy);
  };
  return request;
}

void report_download_progress(net::DownloadRequest& request, const AppHandle& app, std::string label) {
  request.progress_interval = std::chrono::milliseconds(400);
  // app is captured by reference, so it must outlive the request. A percent is sent only when the
  // total size is known. For example, 5,242,880 of 10,485,760 bytes gives 50 % and "5.0 MB".
  request.on_progress = [&app, label = std::move(label)](const net::DownloadProgress& p) {
    std::optional<double> percent;
    if (p.total) percent = static_cast<double>(p.received) / static_cast<double>(*p.total) * 100.0;
    const double megabytes = static_cast<double>(p.received) / 1'048'576.0;
    progress(app, percent, "正在下载" + label + "… " + common::format_fixed(megabytes, 1) + " MB");
  };
}

std::string voice_download_failure_text(std::string_view label, const net::DownloadFailure& failure,
                                        bool through_proxy) {
  const std::string l(label);
  switch (failure.kind) {
    // The client is set up with the proxy; with one given, that is what it refused.
    case net::DownloadFailureKind::kClient:
      // The client is built with the proxy, so with a proxy given, a client failure is reported as
      // an invalid proxy.
      return (through_proxy ? "代理无效：" : "无法创建下载客户端：") + failure.detail;
    case net::DownloadFailureKind::kRequest: return "下载" + l + "失败：" + failure.detail;
    case net::DownloadFailureKind::kHttpStatus:
      return "下载" + l + "失败：HTTP " + net::http::status_line(failure.status);
    case net::DownloadFailureKind::kTooLarge: return l + "过大，已取消下载";
    case net::DownloadFailureKind::kInterrupted: return "下载" + l + "中断：" + failure.detail;
    case net::DownloadFailureKind::kChecksum: return "下载到的" + l + "校验失败（SHA-256 不符），可能被网络拦截";
    case net::DownloadFailureKind::kWrite: return "无法写入" + l + "：" + failure.detail;
  }
  // Reached only for a kind outside the listed cases.
  return "下载" + l + "失败：" + failure.detail;
}

bool is_uv_entry(std::string_view entry_name) {
  // Backslashes become slashes, then a match is the bare kUvProgram name or any path ending in "/"
  // plus it. A name that merely starts with it does not match.
  std::string name(entry_name);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name == kUvProgram || name.ends_with("/" + std::string(kUvProgram));
}

std::expected<std::string, std::string> extract_uv_program(std::string_view bytes) {
  auto reader = common::ArchiveReader::open(
      bytes, {.max_entries = kArchiveEntryLimit, .max_entry_bytes = kUvProgramCap, .max_total_bytes = kUvProgramCap});
  if (!reader) return std::unexpected("无法解压安装工具：" + reader.error().detail);
  // next() yields an error, an empty optional at the end of the archive, or an entry. Directories,
  // links and other names are skipped, and the first matching regular file is read whole and
  // returned.
  for (;;) {
    auto entry = reader->next();
    if (!entry) return std::unexpected("无法读取安装工具：" + entry.error().detail);
    if (!*entry) break;
    if ((*entry)->type != common::ArchiveEntryType::kFile || !is_uv_entry((*entry)->path)) continue;
    auto program = reader->read_all();
    if (!program) return std::unexpected("无法解压安装工具：" + program.error().detail);
    return std::move(*program);
  }
  return std::unexpected(std::string("压缩包里没有 uv"));
}

TorchIndexes torch_indexes() { return {settings::kUrlTorchCpu, settings::kUrlTorchCu128}; }

std::vector<std::string> torch_install_args(const std::string& interpreter, bool gpu, const TorchIndexes& indexes) {
  // --reinstall makes uv install these packages even when some version is present, which lets the
  // second torch install put the chosen build back.
  std::vector<std::string> args = {"pip", "install", "--python", interpreter, "--reinstall"};
  if (gpu) {
    // The GPU build adds the CUDA 12.8 index beside the default one. The CPU build replaces the
    // default index with the CPU one.
    args.insert(args.end(), {"torch==2.8.0+cu128", "torchaudio==2.8.0+cu128", "--extra-index-url", indexes.cu128});
  } else {
    args.insert(args.end(), {"torch==2.8.0", "torchaudio==2.8.0", "--index-url", indexes.cpu});
  }
  return args;
}

std::string_view torch_step_message(bool gpu) { return gpu ? "正在安装显卡版 PyTorch…" : "正在安装 CPU 版 PyTorch…"; }

std::expected<void, std::string> run_uv_step(const fs::path& home, std::vector<std::string> args,
                                             const std::optional<std::string>& proxy, JobState& state,
                                             const AppHandle& app, std::string_view step_message) {
  // Each output line goes to parse_uv_output_line. A failed run or a cancellation comes back as
  // the error text.
  auto run = process::run_process_streaming(
      uv_command(home, std::move(args), proxy), state,
      [&](process::Stream, std::string_view line) { parse_uv_output_line(app, line, step_message); },
      process::StdoutCapture::kTail);
  if (!run) return std::unexpected(std::move(run.error()));
  return {};
}

void parse_uv_output_line(const AppHandle& app, std::string_view line, std::string_view step_message) {
  // Any line with "%", "Downloading" or "Installed" resends the step message without a percent.
  // Every other line is ignored.
  if (line.find('%') != std::string_view::npos || line.find("Downloading") != std::string_view::npos ||
      line.find("Installed") != std::string_view::npos) {
    progress(app, std::nullopt, step_message);
  }
}

std::expected<std::string, std::string> probe_torch_device(const fs::path& interpreter, const fs::path& home,
                                                           const std::optional<std::string>& proxy, JobState& state) {
  process::Command command;
  command.program = interpreter.string();
  command.args = {"-c", std::string(kDeviceProbe)};
  configure_python_env(command, home, proxy);
  auto run = process::run_process_captured(command, state);
  if (!run) return std::unexpected(std::move(run.error()));
  // The first line that trims to exactly "cuda" or "cpu" wins, so warnings printed around it are
  // skipped.
  for (const std::string_view raw : common::lines(run->stdout_text)) {
    if (const std::string_view line = common::trim_unicode(raw); line == "cuda" || line == "cpu") {
      return std::string(line);
    }
  }
  return std::unexpected(std::string("OmniVoice 已下载，但无法确认运行设备"));
}

bool gpu_present() {
  auto probe = process::run_probe(
      {.program = "nvidia-smi", .args = {"--query-gpu=name", "--format=csv,noheader"}, .output_cap = 64 << 10});
  // A GPU counts only when nvidia-smi ran, succeeded and printed something. A missing nvidia-smi
  // reads as no GPU.
  return probe && probe->succeeded() && !probe->stdout_text.empty();
}

std::expected<void, std::string> install_omnivoice_job(const AppHandle& app, JobState& state,
                                                       const std::optional<std::string>& proxy) {
  const auto found = voice_home();
  if (!found) return std::unexpected(found.error());
  const fs::path& home = *found;
  // The path is resolved first and then created, so a refusal of either step stops the job before
  // anything is written.
  if (auto made = ensure_voice_home(); !made) return std::unexpected("无法创建配音目录：" + made.error());

  // Fast path: an environment that imports needs only its device and the model.
  if (auto interpreter = venv_python_path(home)) {
    auto device = probe_torch_device(*interpreter, home, proxy, state);
    // A working environment skips straight to the model and marker. A failed probe falls through
    // to the full install, unless the job was cancelled.
    if (device) return finish_install(app, state, proxy, home, *interpreter, *device);
    if (device.error() == common::kCancelledText) return std::unexpected(std::move(device.error()));
  }

  // A marker of an earlier installation would make a half-done environment
  // read as installed; it is written again only when every step succeeded.
  if (auto removed = remove_install_marker(home); !removed) return removed;

  // The marker was removed just above, so from here any failure leaves the environment reading as
  // not installed.
  progress(app, std::nullopt, "正在准备安装工具…");
  std::error_code ec;
  // uv is downloaded only when no regular file is in place. An error checking for it counts as
  // missing.
  if (!fs::is_regular_file(home / kUvProgram, ec)) {
    if (auto fetched = download_uv(app, state, proxy, home); !fetched) return fetched;
  }

  constexpr std::string_view kPythonMessage = "正在安装 Python…";
  progress(app, std::nullopt, kPythonMessage);
  // Runs even when Python is already installed, leaving it to uv to handle an existing install.
  if (auto step =
          run_uv_step(home, {"python", "install", std::string(kPythonVersion)}, proxy, state, app, kPythonMessage);
      !step) {
    return step;
  }

  const fs::path venv = home / "venv";
  // A venv is created only when no interpreter resolves. Anything left at the venv path, including
  // a dangling link (hence symlink_status), is removed first.
  if (!venv_python_path(home)) {
    // A new environment has none of the separator's packages.
    if (auto forgotten = remove_separator_marker(home); !forgotten) return forgotten;
    if (fs::exists(fs::symlink_status(venv, ec))) {
      fs::remove_all(venv, ec);
      if (ec) return std::unexpected("无法重置 Python 环境：" + ec.message());
    }
    constexpr std::string_view kVenvMessage = "正在创建 Python 环境…";
    progress(app, std::nullopt, kVenvMessage);
    if (auto step = run_uv_step(home, {"venv", venv.string(), "--python", std::string(kPythonVersion)}, proxy, state,
                                app, kVenvMessage);
        !step) {
      return step;
    }
  }
  const auto interpreter_path = venv_python_path(home);
  // Checked again after "uv venv", since that step can succeed without leaving an interpreter
  // behind.
  if (!interpreter_path) return std::unexpected(std::string("Python 环境没有创建成功"));
  const std::string interpreter = interpreter_path->string();

  // The GPU build is chosen only when nvidia-smi finds a card. The same choice is reused for the
  // second torch install.
  const bool gpu = gpu_present();
  progress(app, std::nullopt, torch_step_message(gpu));
  if (auto step = pip_install_torch(home, interpreter, proxy, state, app, gpu); !step) return step;

  constexpr std::string_view kOmnivoiceMessage = "正在安装 OmniVoice…";
  progress(app, std::nullopt, kOmnivoiceMessage);
  if (auto step = run_uv_step(home, {"pip", "install", "--python", interpreter, "omnivoice"}, proxy, state, app,
                              kOmnivoiceMessage);
      !step) {
    return step;
  }

  // Installing OmniVoice may have pulled in another PyTorch build.
  progress(app, std::nullopt, "正在确认 PyTorch…");
  if (auto step = pip_install_torch(home, interpreter, proxy, state, app, gpu); !step) return step;

  progress(app, std::nullopt, "正在检查 OmniVoice…");
  // Unlike the fast path, any probe failure here, cancellation included, ends the job.
  auto device = probe_torch_device(*interpreter_path, home, proxy, state);
  if (!device) return std::unexpected(std::move(device.error()));
  return finish_install(app, state, proxy, home, *interpreter_path, *device);
}

std::expected<OmnivoiceStatus, std::string> run_install_omnivoice_command(const AppHandle& app, JobState& state,
                                                                          std::string_view proxy_text) {
  // A malformed proxy is refused before anything is checked or downloaded.
  auto proxy = net::optional_proxy(proxy_text);
  if (!proxy) return std::unexpected(std::move(proxy.error()));
  // An environment that already counts as installed is reported at 100 % and returned with nothing
  // else done.
  if (omnivoice_status().installed) {
    progress(app, 100.0, "OmniVoice 已安装");
    return omnivoice_status();
  }
  if (auto installed = install_omnivoice_job(app, state, *proxy); !installed) {
    return std::unexpected(std::move(installed.error()));
  }
  // The status is read afresh after installing, so it reflects the marker just written.
  return omnivoice_status();
}

}  // namespace korvinta::omnivoice
