/*
 * Downloads yt-dlp, ffmpeg and ffprobe into the private tools folder for the install_tools job.
 * install_tools_job creates the folders and fetches only the programs the lookup cannot find; each
 * download goes through download_component, which wraps net::download_verified with progress
 * events and a SHA-256 from a published sums file or a pinned value. yt-dlp arrives as one
 * program, while ffmpeg arrives as an archive from which extract_ffmpeg_programs takes ffmpeg and
 * ffprobe by their place in it, trying the ffmpeg sources in order. Every file is placed by
 * write_component_files, with the job's ledger when it has one.
 */
#include "programs/installer.hpp"

#include <cerrno>
#include <functional>
#include <optional>
#include <system_error>

#include "common/archive_reader.hpp"
#include "common/build_settings.hpp"
#include "common/job_control.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "files/atomic_file.hpp"
#include "net/verified_download.hpp"
#include "platform/app_folders.hpp"
#include "platform/executable.hpp"
#include "platform/texts.hpp"
#include "process/job_slot.hpp"
#include "programs/lookup.hpp"
#include "programs/settings.hpp"

namespace korvinta::programs {
namespace fs = std::filesystem;

namespace {

// The sums list request gets this 1 << 20 byte (1 MiB) cap in place of kToolSizeCap.
constexpr std::uint64_t kSumsSizeCap = 1 << 20;
constexpr size_t kArchiveEntryLimit = 100'000;

void progress(const AppHandle& app, std::optional<double> percent, std::string_view message) {
  process::emit_job_progress(app, kToolsPhase, percent, message);
}

// The request shared by program and sums downloads: one URL, a 20 s connect limit, at most
// kToolSizeCap bytes, the configured stall limit and the job's control, with failures worded by
// installer_failure_text under the given name.
net::DownloadRequest base_request(JobState& state, const InstallerSources& sources, std::string url, std::string name) {
  net::DownloadRequest request;
  request.urls = {std::move(url)};
  request.connect_timeout = std::chrono::seconds(20);
  request.max_bytes = kToolSizeCap;
  request.stall_timeout = sources.stall_timeout;
  request.control = state.control();
  request.failure_text = [name = std::move(name)](const net::DownloadFailure& failure) {
    return installer_failure_text(name, failure);
  };
  return request;
}

using BodyCheck = std::function<std::expected<void, std::string>(std::string_view body)>;

// Downloads one program or archive whole into memory, with progress, and
// answers it once its SHA-256 is the one its publisher lists (or the pinned
// one). `check` looks at it before its sum is compared.
std::expected<net::DownloadResult, std::string> download_component(const AppHandle& app, JobState& state,
                                                                   const InstallerSources& sources,
                                                                   const ToolSource& source, std::string_view name,
                                                                   BodyCheck check = {}) {
  // The first event carries no percent, since nothing about the size is known before the download
  // starts.
  progress(app, std::nullopt, "正在下载 " + std::string(name) + "…");
  net::VerifiedDownload download{.request = base_request(state, sources, source.url, std::string(name)),
                                 .check = std::move(check)};
  download.request.progress_interval = std::chrono::milliseconds(250);
  download.request.on_progress = [&app, name = std::string(name)](const net::DownloadProgress& p) {
    std::optional<double> percent;
    // A percent only when the total is known: 5,242,880 of 10,485,760 bytes gives 50.0 and the
    // text ending "5.0 MB".
    if (p.total) percent = static_cast<double>(p.received) / static_cast<double>(*p.total) * 100.0;
    const double megabytes = static_cast<double>(p.received) / 1'048'576.0;
    progress(app, percent, "正在下载 " + name + "… " + common::format_fixed(megabytes, 1) + " MB");
  };
  const std::string sums_name = std::string(name) + " 校验文件";
  download.sha256.pinned = source.pinned_sha256;
  if (!source.sums_url.empty()) {
    download.sha256.list = base_request(state, sources, source.sums_url, sums_name);
    download.sha256.list.max_bytes = kSumsSizeCap;
  }
  download.sha256.read_list = net::sums_file_reader(sums_name);
  download.sha256.no_sum_text = "无法校验 " + std::string(name) + "：没有校验文件";
  return net::download_verified(download);
}

const files::OutputLedger* ledger_of(const JobState& state) { return state.ledger ? &*state.ledger : nullptr; }

// Only the leading bytes are tested, for the ZIP, xz and gzip signatures; any other body is
// refused before extraction is tried.
bool looks_like_archive(std::string_view bytes) {
  return bytes.starts_with("PK") ||
         bytes.starts_with(
             "\xFD"
             "7zXZ") ||
         bytes.starts_with("\x1F\x8B");
}

std::expected<void, std::string> install_ytdlp(const AppHandle& app, JobState& state, const InstallerSources& sources,
                                               const fs::path& tools) {
  constexpr std::string_view kName = "yt-dlp";
  // The body must carry a program header before its sum is compared, or the download fails with
  // the yt-dlp specific text.
  auto downloaded = download_component(
      app, state, sources, sources.ytdlp, kName, [](std::string_view body) -> std::expected<void, std::string> {
        if (platform::has_program_magic(body)) return {};
        return std::unexpected(std::string(platform::texts::kYtdlpDownloadNotExecutable));
      });
  if (!downloaded) return std::unexpected(downloaded.error());
  return write_component_files(tools, {{std::string(platform::texts::kYtdlpProgram), downloaded->bytes}},
                               ledger_of(state));
}

// One ffmpeg source; the error is either "已取消" or the text to remember.
std::expected<void, std::string> install_ffmpeg_from(const AppHandle& app, JobState& state,
                                                     const InstallerSources& sources, const ToolSource& source,
                                                     const fs::path& tools) {
  constexpr std::string_view kName = "ffmpeg";
  // No body check here: the archive is tested only after the download and its verification
  // succeed.
  auto downloaded = download_component(app, state, sources, source, kName);
  if (!downloaded) return std::unexpected(downloaded.error());
  if (!looks_like_archive(downloaded->bytes)) return std::unexpected(std::string("下载到的 ffmpeg 压缩包无效"));
  progress(app, std::nullopt, "正在解压 ffmpeg…");
  auto programs = extract_ffmpeg_programs(downloaded->bytes);
  if (!programs) return std::unexpected(programs.error());
  // Both extracted files must carry a program header; this failure, like any other but a cancel,
  // lets the job try the next source.
  if (!platform::has_program_magic(programs->ffmpeg) || !platform::has_program_magic(programs->ffprobe)) {
    return std::unexpected(std::string("解压出的 ffmpeg 文件无效"));
  }
  return write_component_files(tools,
                               {{std::string(platform::texts::kFfmpegProgram), programs->ffmpeg},
                                {std::string(platform::texts::kFfprobeProgram), programs->ffprobe}},
                               ledger_of(state));
}

// "ffmpeg" or "ffprobe" when the entry is one of the programs.
std::optional<std::string_view> program_of(std::string name) {
  // Backslashes become slashes, so archives made with either separator match alike.
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  std::string_view rest(name);
  while (rest.starts_with("./")) rest.remove_prefix(2);
  std::vector<std::string_view> parts;
  // Leading "./" is dropped and empty segments are skipped: "/pkg//bin/ffmpeg" splits into pkg,
  // bin, ffmpeg.
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    if (slash != 0) parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.empty()) return std::nullopt;
  // A program at the top, one folder deep, or directly inside a bin folder at any depth counts:
  // "ffmpeg-x/bin/ffmpeg" does, "a/b/ffmpeg" does not, since its parent is "b".
  const bool placed = parts.size() <= 2 || parts[parts.size() - 2] == "bin";
  if (!placed) return std::nullopt;
  // The answer views the texts constant, not `name`, which ends with this call.
  if (parts.back() == platform::texts::kFfmpegProgram) return platform::texts::kFfmpegProgram;
  if (parts.back() == platform::texts::kFfprobeProgram) return platform::texts::kFfprobeProgram;
  return std::nullopt;
}

}  // namespace

InstallerSources installer_sources() {
  using common::build_setting;
  namespace s = settings;
  InstallerSources sources;
  sources.ytdlp = {build_setting(s::kUrlYtdlp, "KORVINTA_TEST_URL_YTDLP"),
                   build_setting(s::kUrlYtdlpSums, "KORVINTA_TEST_URL_YTDLP_SUMS"),
                   build_setting(s::kSha256Ytdlp, "KORVINTA_TEST_SHA256_YTDLP")};
  const ToolSource ffmpeg[] = {{build_setting(s::kUrlFfmpeg, "KORVINTA_TEST_URL_FFMPEG"),
                                build_setting(s::kUrlFfmpegSums, "KORVINTA_TEST_URL_FFMPEG_SUMS"),
                                build_setting(s::kSha256Ffmpeg, "KORVINTA_TEST_SHA256_FFMPEG")},
                               {build_setting(s::kUrlFfmpeg2, "KORVINTA_TEST_URL_FFMPEG_2"),
                                build_setting(s::kUrlFfmpeg2Sums, "KORVINTA_TEST_URL_FFMPEG_2_SUMS"),
                                build_setting(s::kSha256Ffmpeg2, "KORVINTA_TEST_SHA256_FFMPEG_2")}};
  // Sources with an empty URL are left out, so sources.ffmpeg holds zero, one or two entries,
  // tried in this order.
  for (const auto& source : ffmpeg) {
    if (!source.url.empty()) sources.ffmpeg.push_back(source);
  }
  return sources;
}

// Only kHttpStatus uses the status; the other kinds use the detail or the name alone.
std::string installer_failure_text(std::string_view name, const net::DownloadFailure& failure) {
  const std::string n(name);
  switch (failure.kind) {
    case net::DownloadFailureKind::kClient: return "无法创建下载客户端：" + failure.detail;
    case net::DownloadFailureKind::kRequest: return "下载 " + n + " 失败：" + failure.detail;
    case net::DownloadFailureKind::kHttpStatus:
      return "下载 " + n + " 失败：HTTP " + net::http::status_line(failure.status);
    case net::DownloadFailureKind::kTooLarge: return n + " 安装包过大，已取消下载";
    case net::DownloadFailureKind::kInterrupted: return "下载 " + n + " 中断：" + failure.detail;
    case net::DownloadFailureKind::kChecksum: return "下载到的 " + n + " 校验失败（SHA-256 不符），可能被网络拦截";
    case net::DownloadFailureKind::kWrite: return "无法写入组件：" + failure.detail;
  }
  // Reached only for a kind outside the seven listed.
  return "下载 " + n + " 失败";
}

std::expected<FfmpegPrograms, std::string> extract_ffmpeg_programs(std::string_view bytes) {
  // An error without detail reads as "unknown error".
  auto text = [](const common::ArchiveError& e) { return e.detail.empty() ? std::string("unknown error") : e.detail; };
  auto reader = common::ArchiveReader::open(bytes, {.max_entry_bytes = kToolSizeCap});
  if (!reader) return std::unexpected("无法解压 ffmpeg：" + text(reader.error()));
  std::optional<std::string> ffmpeg;
  std::optional<std::string> ffprobe;
  while (true) {
    auto entry = reader->next();
    // next() answers an error, an empty entry at the end of the archive, or the next entry; too
    // many entries gets its own message.
    if (!entry) {
      if (entry.error().kind == common::ArchiveErrorKind::kTooManyEntries) {
        return std::unexpected(std::string("无法读取压缩包：条目过多"));
      }
      return std::unexpected("无法读取压缩包：" + text(entry.error()));
    }
    if (!*entry) break;
    // Only regular files count; folders, links and other entry types are passed over.
    if ((*entry)->type != common::ArchiveEntryType::kFile) continue;
    const auto program = program_of((*entry)->path);
    if (!program) continue;
    const std::string label(*program);
    // Only a matching entry is read; a later match for the same program replaces an earlier one.
    auto content = reader->read_all();
    if (!content) {
      if (content.error().kind == common::ArchiveErrorKind::kTooLarge) {
        return std::unexpected("无法解压 " + label + "：文件过大");
      }
      return std::unexpected("无法解压 " + label + "：" + text(content.error()));
    }
    (*program == platform::texts::kFfmpegProgram ? ffmpeg : ffprobe) = std::move(*content);
  }
  // Both programs are required; a missing ffmpeg is reported before a missing ffprobe.
  if (!ffmpeg) return std::unexpected(std::string(platform::texts::kArchiveLacksFfmpeg));
  if (!ffprobe) return std::unexpected(std::string(platform::texts::kArchiveLacksFfprobe));
  return FfmpegPrograms{std::move(*ffmpeg), std::move(*ffprobe)};
}

std::expected<void, std::string> write_component_files(const fs::path& dir, const std::vector<net::ProgramFile>& files,
                                                       const files::OutputLedger* ledger) {
  // The rename replaces an older program of the same name in one step.
  return net::place_programs(dir, files, ledger, "无法写入组件：", "无法保存组件：");
}

std::expected<void, std::string> install_tools_job(const AppHandle& app, JobState& state,
                                                   const InstallerSources& sources, const platform::EnvReader& env) {
  progress(app, std::nullopt, "正在检查组件…");
  // The data folder is made first; an error of tools_dir is passed on without the folder prefix.
  if (auto base = platform::ensure_app_data_dir(env); !base)
    return std::unexpected("无法创建组件目录：" + base.error());
  const auto checked = platform::tools_dir(env);
  if (!checked) return std::unexpected(checked.error());
  const fs::path tools = *checked;
  // Private like the data folder, whatever the umask says.
  if (auto made = platform::make_private_folder(tools); !made)
    return std::unexpected("无法创建组件目录：" + made.error());

  // Only a program the lookup cannot find is fetched, so with both found nothing is downloaded and
  // the job goes straight to 100 percent.
  if (!find_ytdlp(env)) {
    // A yt-dlp failure, cancel included, ends the job before ffmpeg is tried.
    if (auto installed = install_ytdlp(app, state, sources, tools); !installed) return installed;
  }
  if (!find_ffmpeg(env)) {
    // This text stands when sources.ffmpeg is empty, so the job then fails with it and the
    // manual-install hint.
    std::string last_error = "没有 ffmpeg 下载地址";
    bool done = false;
    for (const auto& source : sources.ffmpeg) {
      // Checked between sources, so a cancel after one failed attempt starts no further download.
      if (state.cancel_requested) return std::unexpected(std::string(common::kCancelledText));
      auto installed = install_ffmpeg_from(app, state, sources, source, tools);
      if (installed) {
        done = true;
        break;
      }
      // A cancel is returned as it is, without the hint; any other error is remembered and the
      // next source tried, so only the last failure is reported: a checksum failure and then an
      // HTTP 404 gives the 404 text plus the hint.
      if (installed.error() == common::kCancelledText) return installed;
      last_error = std::move(installed.error());
    }
    if (!done) return std::unexpected(last_error + "\n\n" + std::string(platform::texts::kFfmpegManualInstallHint));
  }
  progress(app, 100.0, "组件已就绪");
  return {};
}

}  // namespace korvinta::programs
