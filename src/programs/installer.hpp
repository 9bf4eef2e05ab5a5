// The tool installer: fetches whatever of yt-dlp and the ffmpeg/ffprobe pair
// the lookup cannot find into the tools folder. Every program is checked
// against the SHA-256 its publisher lists (or a pinned one) before it is put
// in place; programs are written with mode 0755 into a private folder and
// then renamed, so the folder never holds a half-written program.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "files/output_ledger.hpp"
#include "net/download.hpp"
#include "net/verified_download.hpp"
#include "platform/folders.hpp"
#include "process/job_slot.hpp"
#include "programs/status.hpp"

namespace korvinta::programs {

inline constexpr std::uint64_t kToolSizeCap = 419'430'400;  // 400 MiB: exactly this is accepted
inline constexpr std::string_view kToolsPhase = "tools";

// One download: the address, and where its SHA-256 comes from: a pinned sum,
// else the sums file at `sums_url` (lines "<hex>  <file name>").
struct ToolSource {
  std::string url;
  std::string sums_url;
  std::string pinned_sha256;
};

struct InstallerSources {
  ToolSource ytdlp;
  std::vector<ToolSource> ffmpeg;  // tried in order
  std::chrono::milliseconds stall_timeout{900'000};
};

// The build settings (a test build may move them to loopback).
InstallerSources installer_sources();

// The installer's failure texts for a download of `name` ("yt-dlp", "ffmpeg").
std::string installer_failure_text(std::string_view name, const net::DownloadFailure& failure);

// The two programs of an ffmpeg build. Entries are matched by name (a
// backslash counts as a slash): "ffmpeg"/"ffprobe" at the top, in one top
// folder, or in a "bin" folder; the last match wins.
struct FfmpegPrograms {
  std::string ffmpeg;
  std::string ffprobe;
};
std::expected<FfmpegPrograms, std::string> extract_ffmpeg_programs(std::string_view archive);

// Writes programs (mode 0755) into a private folder in `dir`, then moves
// each into `dir` in turn, replacing an older program of its name; nothing
// is left behind on failure. Error: "无法写入组件：{}" or "无法保存组件：{}".
std::expected<void, std::string> write_component_files(const std::filesystem::path& dir,
                                                       const std::vector<net::ProgramFile>& files,
                                                       const files::OutputLedger* ledger = nullptr);

// The job: progress in phase "tools", then success or the error text.
std::expected<void, std::string> install_tools_job(const AppHandle& app, JobState& state,
                                                   const InstallerSources& sources,
                                                   const platform::EnvReader& env = platform::process_env());

}  // namespace korvinta::programs
