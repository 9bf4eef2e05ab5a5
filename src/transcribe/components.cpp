/*
 * Locates the speech recogniser and its model, and fetches whichever one a recognition job lacks.
 * Lookups go from an installed program (PATH, then fixed install folders) to the application's
 * whisper folder, and the installers run only after that fails. Every download is built by
 * component_request, which sets the caps, timeouts, progress reporting and failure texts for its
 * mode. The recogniser archive goes through a checksum-verified download and is unpacked into the
 * folder. The model streams to a staging file that is renamed into place only when its size
 * matches. The sources come from build settings that a test build can override.
 */
#include "transcribe/components.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "common/build_settings.hpp"
#include "common/job_control.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "net/verified_download.hpp"
#include "platform/app_folders.hpp"
#include "platform/executable.hpp"
#include "platform/folders.hpp"
#include "platform/texts.hpp"
#include "process/job_slot.hpp"
#include "programs/lookup.hpp"
#include "transcribe/recogniser_archive.hpp"
#include "transcribe/recognition.hpp"
#include "transcribe/release_listing.hpp"
#include "transcribe/settings.hpp"

namespace korvinta::transcribe {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kProgressInterval{400};
constexpr std::chrono::milliseconds kConnectTimeout{20'000};
// The longest a whole component download may take, body included.
constexpr std::chrono::milliseconds kRequestTimeout{3'600'000};

// Accepts only 64 lower-case hex digits; configured_sources lower-cases the pinned value first, so
// an upper-case pin in the settings still passes.
bool is_hex_sha256(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The release listing is a JSON text of some ten kilobytes.
constexpr std::uint64_t kListingCap = 4 << 20;
constexpr std::string_view kListingLabel = "语音识别程序的发布清单";
constexpr std::string_view kNotAnArchive = "下载到的语音识别程序不是压缩包，可能被网络拦截。可在设置里填写代理后重试。";

enum class Mode { kArchive, kListing, kModel };

std::string checksum_mismatch_text(std::string_view label, std::string_view detail) {
  return fmt::format("下载到的{}校验不符（{}），可能被网络拦截。可在设置里填写代理后重试。", label, detail);
}

// The request of one component from one address: in memory for the archive
// and the listing, into `target` (through a temporary file) for the model.
// `failed_kind` tells the caller what went wrong.
net::DownloadRequest component_request(const JobContext& job, std::string_view label, const std::string& url, Mode mode,
                                       const fs::path& target, std::optional<net::DownloadFailureKind>& failed_kind,
                                       std::uint64_t model_size) {
  net::DownloadRequest request;
  request.urls = {url};
  request.on_attempt = [&job, label](std::string_view) {
    report_progress(job, std::nullopt, fmt::format("正在下载{}…", label));
  };
  request.proxy = job.proxy;
  request.connect_timeout = kConnectTimeout;
  request.total_timeout = kRequestTimeout;
  // Example: with the default model size of 487,601,967 bytes the cap is 488,650,543 (plus
  // 1,048,576). The listing is capped at 4 << 20 = 4,194,304 bytes and the archive at kArchiveCap.
  request.max_bytes = mode == Mode::kModel     ? model_size + kModelCapMargin
                      : mode == Mode::kListing ? kListingCap
                                               : kArchiveCap;
  if (mode == Mode::kModel) request.target = target;
  request.progress_interval = kProgressInterval;
  request.control = job.state.control();
  // The listing is small and quick: its start is all it says.
  if (mode != Mode::kListing) {
    request.on_progress = [&job, label, mode, model_size](const net::DownloadProgress& p) {
      // When the server announces no length, the model still gets a percentage from its known
      // size; the archive then shows only the megabytes received.
      const auto total = p.total ? p.total : (mode == Mode::kModel ? std::optional(model_size) : std::nullopt);
      report_progress(job, download_percent(p.received, total), download_progress_message(label, p.received, total));
    };
  }
  const bool has_proxy = job.proxy.has_value();
  // failed_kind is captured by reference and set on each failure, so after the download returns
  // the caller can tell a write failure from a network one. The request must not outlive that
  // variable.
  request.failure_text = [label, mode, has_proxy, &failed_kind](const net::DownloadFailure& f) -> std::string {
    failed_kind = f.kind;
    switch (f.kind) {
      case net::DownloadFailureKind::kClient:
        return has_proxy ? fmt::format("代理无效：{}", f.detail) : fmt::format("无法创建下载客户端：{}", f.detail);
      case net::DownloadFailureKind::kRequest: return fmt::format("下载{}失败：{}", label, f.detail);
      case net::DownloadFailureKind::kHttpStatus:
        if (mode == Mode::kListing) return listing_status_text(f.status);
        return fmt::format("下载{}失败：HTTP {}", label, net::http::status_line(f.status));
      case net::DownloadFailureKind::kTooLarge: return fmt::format("{}比预期大，已停止下载", label);
      case net::DownloadFailureKind::kInterrupted: return fmt::format("下载{}中断：{}", label, f.detail);
      case net::DownloadFailureKind::kChecksum: return checksum_mismatch_text(label, f.detail);
      case net::DownloadFailureKind::kWrite: return fmt::format("无法保存模型：{}", f.detail);
    }
    return fmt::format("下载{}失败", label);
  };
  return request;
}

bool is_executable(const fs::path& path) {
  return platform::check_executable(path) == platform::ExecutableCheck::kExecutable;
}

// Where a package (/usr/bin) or an own build (`cmake --install` into
// /usr/local or ~/.local) puts the program, for a session whose PATH lacks
// the folder, e.g. one started from the desktop's menu.
std::optional<fs::path> find_installed_recogniser() {
  const auto name = platform::texts::kWhisperProgram;
  // Order: PATH first, then /usr/local/bin, then ~/.local/bin when a home folder is known, then
  // /usr/bin; the first executable found wins.
  if (auto on_path = programs::find_in_path(name)) return on_path;
  std::vector<fs::path> folders{"/usr/local/bin"};
  if (auto home = platform::home_dir()) folders.push_back(*home / ".local" / "bin");
  folders.emplace_back("/usr/bin");
  for (const auto& folder : folders) {
    if (is_executable(folder / name)) return folder / name;
  }
  return std::nullopt;
}

}  // namespace

void report_progress(const JobContext& job, std::optional<double> percent, std::string_view message) {
  process::emit_job_progress(job.app, kPhase, percent, message);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

ComponentSources configured_sources() {
  ComponentSources sources;
  sources.archive_url = common::build_setting(settings::kWhisperUrl, "KORVINTA_TEST_URL_WHISPER");
  sources.release_url = common::build_setting(settings::kWhisperReleaseUrl, "KORVINTA_TEST_URL_WHISPER_RELEASE");
  sources.archive_sha256 =
      common::ascii_lower(common::build_setting(settings::kWhisperSha256, "KORVINTA_TEST_SHA256_WHISPER"));
  for (const auto& [url, variable] : {std::pair{settings::kModelUrl, "KORVINTA_TEST_URL_MODEL"},
                                      std::pair{settings::kModelMirrorUrl, "KORVINTA_TEST_URL_MODEL_MIRROR"}}) {
    // Empty addresses are dropped, so model_urls holds the hub then the mirror, only one of them,
    // or none. With none, install_speech_model fails with its no-address text.
    if (auto value = common::build_setting(url, variable); !value.empty()) sources.model_urls.push_back(value);
  }
  // Only a test build reads this, so a file of a few bytes can be the model.
  const std::string size = common::build_setting("", "KORVINTA_TEST_MODEL_SIZE");
  // An empty or unparsable value leaves model_size at kModelSize.
  if (auto parsed = common::parse_integer<std::uint64_t>(size)) sources.model_size = *parsed;
  return sources;
}

constexpr std::string_view kWhisperFolder = "whisper";

// Only ensure_whisper_dir creates the folder; the lookups use whisper_dir, so asking about
// readiness never creates it.
std::expected<fs::path, std::string> whisper_dir() { return platform::app_subfolder(kWhisperFolder); }
std::expected<fs::path, std::string> ensure_whisper_dir() { return platform::ensure_app_subfolder(kWhisperFolder); }

std::expected<fs::path, std::string> speech_model_path() {
  auto dir = whisper_dir();
  if (!dir) return dir;
  return *dir / kModelFileName;
}

std::optional<Recogniser> recogniser_in(const fs::path& dir) {
  const fs::path program = dir / platform::texts::kWhisperProgram;
  if (!is_executable(program)) return std::nullopt;
  // library_dir is the folder itself, because an unpacked build keeps its shared libraries beside
  // the program.
  return Recogniser{program, dir};
}

std::optional<fs::path> whisper_cli_path() {
  const auto dir = whisper_dir();
  if (!dir) return std::nullopt;
  if (auto found = recogniser_in(*dir)) return found->program;
  return std::nullopt;
}

std::optional<Recogniser> find_recogniser() {
  if (auto installed = find_installed_recogniser()) {
    // An installed program gets no library_dir and is preferred even when the application's folder
    // also holds a recogniser.
    return Recogniser{*installed, std::nullopt};
  }
  const auto dir = whisper_dir();
  if (!dir) return std::nullopt;
  return recogniser_in(*dir);
}

bool transcribe_ready() {
  // The page asks this on the window's thread: the cheap looks first (the
  // model file, then the application's own recogniser), and the search of
  // PATH and the install folders only for a recogniser installed elsewhere.
  const auto dir = whisper_dir();
  if (!dir) return false;
  const auto model = speech_model_path();
  if (!model || !is_file(*model)) return false;
  // The installed search runs only when the model is present and the folder has no recogniser of
  // its own; short-circuit evaluation keeps it last.
  return recogniser_in(*dir).has_value() || find_installed_recogniser().has_value();
}

std::string download_progress_message(std::string_view label, std::uint64_t received,
                                      std::optional<std::uint64_t> expected_total) {
  constexpr double kMiB = 1'048'576.0;
  std::string suffix;
  // Example: 12,582,912 bytes received of 487,601,967 gives "12 MB / 465 MB", each figure being
  // the bytes divided by 1,048,576 with no decimals.
  if (expected_total)
    suffix = fmt::format(" / {} MB", common::format_fixed(static_cast<double>(*expected_total) / kMiB, 0));
  return fmt::format("正在下载{}… {} MB{}", label, common::format_fixed(static_cast<double>(received) / kMiB, 0),
                     suffix);
}

std::optional<double> download_percent(std::uint64_t received, std::optional<std::uint64_t> expected_total) {
  // A zero total is treated like an unknown one, so there is no division by zero. Example:
  // 243,800,983 of 487,601,967 gives about 50.0.
  if (!expected_total || *expected_total == 0) return std::nullopt;
  return static_cast<double>(received) / static_cast<double>(*expected_total) * 100.0;
}

std::expected<Recogniser, std::string> install_recogniser(const JobContext& job, const fs::path& dir,
                                                          const ComponentSources& sources) {
  // An already unpacked recogniser is used as it is, with no download and no checksum check.
  if (auto installed = recogniser_in(dir)) return *installed;
  if (sources.archive_url.empty()) {
    return std::unexpected(
        fmt::format("下载{}失败：没有可供本系统下载的语音识别程序\n\n"
                    "请先安装 whisper.cpp 的 {}（例如自行编译后安装到 /usr/local/bin），或把它和它的库文件放进 {}",
                    kRecogniserLabel, platform::texts::kWhisperProgram, dir.string()));
  }
  report_progress(job, std::nullopt, fmt::format("正在下载{}…", kRecogniserLabel));
  // A malformed pinned sum fails before any network request is made.
  if (!sources.archive_sha256.empty() && !is_hex_sha256(sources.archive_sha256)) {
    return std::unexpected(fmt::format("{}的固定校验值不是 SHA-256，没有下载", kRecogniserLabel));
  }
  // The SHA-256 is the pinned one, else the digest the release's listing
  // gives for the archive's own file name.
  std::optional<net::DownloadFailureKind> failed_kind;
  // When neither the pin nor the listing yields a sum, the download fails with no_sum_text. check
  // rejects any body whose first two bytes are not the archive signature, reporting possible
  // network interception.
  net::VerifiedDownload archive{
      .request = component_request(job, kRecogniserLabel, sources.archive_url, Mode::kArchive, {}, failed_kind, 0),
      .sha256 = {.pinned = sources.archive_sha256,
                 .read_list = listed_asset_sha256,
                 .no_sum_text = fmt::format("{}没有可用的校验值，没有下载", kRecogniserLabel)},
      .check = [](std::string_view body) -> std::expected<void, std::string> {
        if (!body.starts_with("\x1F\x8B")) return std::unexpected(std::string(kNotAnArchive));
        return {};
      }};
  if (!sources.release_url.empty()) {
    archive.sha256.list =
        component_request(job, kListingLabel, sources.release_url, Mode::kListing, {}, failed_kind, 0);
  }
  auto downloaded = net::download_verified(archive);
  if (!downloaded) return std::unexpected(downloaded.error());
  report_progress(job, std::nullopt, "正在解压语音识别程序…");
  // The ledger is passed only when the job holds one; the job's control is handed to the
  // unpacking, so pausing and cancelling reach it.
  auto unpacked = unpack_recogniser_archive(
      downloaded->bytes, dir,
      {.control = job.state.control(), .ledger = job.state.ledger ? &*job.state.ledger : nullptr});
  if (!unpacked) return std::unexpected(unpacked.error());
  auto installed = recogniser_in(dir);
  if (!installed) return std::unexpected(fmt::format("压缩包里没有 {}", platform::texts::kWhisperProgram));
  return *installed;
}

std::expected<fs::path, std::string> install_speech_model(const JobContext& job, const fs::path& dir,
                                                          const ComponentSources& sources) {
  const fs::path model = dir / kModelFileName;
  std::error_code ec;
  // A file of exactly the expected size is kept as it is, and no checksum is computed. The
  // trailing !ec rejects a size that file_size could not actually read.
  if (fs::is_regular_file(model, ec) && fs::file_size(model, ec) == sources.model_size && !ec) return model;
  fs::remove(model, ec);  // a model of the wrong size is fetched again; a failure shows when it is replaced

  // The download lands under a name of its own and takes the model's name
  // only after its size was found right.
  fs::path staging = model;
  // Example: ggml-small.bin stages as ggml-small.download, so a half-written download never
  // carries the model's name.
  staging.replace_extension("download");
  std::string last_error = fmt::format("下载{}失败：没有下载地址", kModelLabel);
  for (const auto& url : sources.model_urls) {
    // Each address first waits out a pause; a cancel during the wait ends the job with the
    // cancelled text.
    if (!common::wait_while_paused(job.state.control())) {
      return std::unexpected(std::string(common::kCancelledText));
    }
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(fmt::format("无法保存模型：{}", ec.message()));
    std::optional<net::DownloadFailureKind> failed_kind;
    auto downloaded =
        net::download(component_request(job, kModelLabel, url, Mode::kModel, staging, failed_kind, sources.model_size));
    if (!downloaded) {
      // A cancellation or a write failure stops the job at once, since another address would write
      // to the same disk. Any other failure keeps its text and moves on to the next address.
      if (downloaded.error() == common::kCancelledText) return std::unexpected(downloaded.error());
      if (failed_kind == net::DownloadFailureKind::kWrite) return std::unexpected(downloaded.error());
      last_error = downloaded.error();
      continue;
    }
    // A body of any other size, shorter or within the cap margin above, is discarded and the next
    // address is tried.
    if (downloaded->size != sources.model_size) {
      fs::remove(staging, ec);
      last_error = "语音识别模型下载不完整";
      continue;
    }
    fs::rename(staging, model, ec);
    if (ec) {
      // A failed rename removes the staging file, so no partial copy is left under the download
      // name.
      fs::remove(staging, ec);
      return std::unexpected(fmt::format("无法保存模型：{}", ec.message()));
    }
    return model;
  }
  // Reached when every address failed or none was configured; only the last failure's text is
  // shown, followed by the proxy hint.
  return std::unexpected(fmt::format("{}\n\n模型需要从网络下载。如果下载失败，请在设置里打开代理后重试。", last_error));
}

std::expected<Recogniser, std::string> ensure_whisper_program(const JobContext& job) {
  // The folder is created only when no recogniser is found, so a system-wide install leaves no
  // data folder behind.
  if (auto found = find_recogniser()) return *found;
  const auto dir = ensure_whisper_dir();
  if (!dir) return std::unexpected(dir.error());
  return install_recogniser(job, *dir, configured_sources());
}

std::expected<fs::path, std::string> ensure_speech_model(const JobContext& job) {
  const auto dir = ensure_whisper_dir();
  if (!dir) return std::unexpected(dir.error());
  return install_speech_model(job, *dir, configured_sources());
}

}  // namespace korvinta::transcribe
