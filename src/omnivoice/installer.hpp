// The voice environment's installer (`install_omnivoice`): fetches uv, lets
// it install Python 3.12 and the virtual environment, installs PyTorch for
// the CPU or CUDA 12.8 and the OmniVoice package, checks the device, fetches
// the model and writes "installed.json". An environment whose interpreter is
// already there first takes a fast path that only re-checks the device and
// refreshes the model.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "net/download.hpp"
#include "omnivoice/environment.hpp"
#include "process/job_slot.hpp"

namespace korvinta::omnivoice {

// What the user sees the uv download as.
inline constexpr std::string_view kUvLabel = "安装工具";
inline constexpr std::string_view kUvProgram = "uv";
// Far above any uv release; a body past it is refused.
inline constexpr std::uint64_t kUvArchiveCap = 256ull * 1024 * 1024;

// The uv release for this machine: "uv-<arch>-unknown-linux-gnu.tar.gz".
std::string_view uv_release_file();

struct UvSource {
  std::string url;     // the archive's address
  std::string sha256;  // pinned; empty: the sums file at url + ".sha256"
};
// The build settings (a test build may move them to loopback).
UvSource uv_source();

// The whole uv download, body included, may take at most this long.
inline constexpr std::chrono::seconds kUvTotalTimeout{1'800};

// A download of the voice environment (uv, its sums file, the separator's
// model), shown to the user as `label`: 20 s to connect, kUvTotalTimeout in
// all, at most kUvArchiveCap bytes, the proxy (if any) for every address,
// the installer's failure texts.
net::DownloadRequest voice_download_request(const common::JobControl& control, const std::optional<std::string>& proxy,
                                            std::string url, std::string label);

// Reports the download's progress: "正在下载{label}… {:.1} MB", with the
// share of the announced length as percent.
void report_download_progress(net::DownloadRequest& request, const AppHandle& app, std::string label);

// The installer's texts for a failed download; `through_proxy` when the
// client was given a proxy ("代理无效：{}" instead of "无法创建下载客户端：{}").
std::string voice_download_failure_text(std::string_view label, const net::DownloadFailure& failure,
                                        bool through_proxy);

// True for an archive entry that is uv itself: the name ("\" read as "/") is
// "uv" or ends with "/uv".
bool is_uv_entry(std::string_view entry_name);

// The bytes of the first uv entry of a tar.gz (or ZIP) archive held in
// memory. Errors: "无法解压安装工具：{}", "无法读取安装工具：{}", "压缩包里没有 uv".
std::expected<std::string, std::string> extract_uv_program(std::string_view archive);

// The arguments of a PyTorch step for `interpreter`: the CUDA 12.8 build
// when `gpu`, else the CPU build; both reinstall.
struct TorchIndexes {
  std::string cpu;
  std::string cu128;
};
TorchIndexes torch_indexes();
std::vector<std::string> torch_install_args(const std::string& interpreter, bool gpu, const TorchIndexes& indexes);
std::string_view torch_step_message(bool gpu);

// The uv step's line handler: a line holding "%", "Downloading" or
// "Installed" re-sends the step's message.
void parse_uv_output_line(const AppHandle& app, std::string_view line, std::string_view step_message);

// Runs uv from the voice folder with `args` in the voice environment, under
// the job's controls, re-sending `step_message` as its output goes by; the
// runner's text when it fails.
std::expected<void, std::string> run_uv_step(const std::filesystem::path& home, std::vector<std::string> args,
                                             const std::optional<std::string>& proxy, JobState& state,
                                             const AppHandle& app, std::string_view step_message);

// "cuda" or "cpu" as the environment's PyTorch reports it, or the runner's
// text, or "OmniVoice 已下载，但无法确认运行设备".
std::expected<std::string, std::string> probe_torch_device(const std::filesystem::path& interpreter,
                                                           const std::filesystem::path& home,
                                                           const std::optional<std::string>& proxy, JobState& state);

// Whether nvidia-smi names a GPU (run outside the job controls, under a time limit).
bool gpu_present();

// The installation itself (the job slot is held by the caller).
std::expected<void, std::string> install_omnivoice_job(const AppHandle& app, JobState& state,
                                                       const std::optional<std::string>& proxy);

// The body of `install_omnivoice`, run inside the job slot.
std::expected<OmnivoiceStatus, std::string> run_install_omnivoice_command(const AppHandle& app, JobState& state,
                                                                          std::string_view proxy_text);

}  // namespace korvinta::omnivoice
