#include "download/jobs.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "common/text.hpp"
#include "files/atomic_file.hpp"
#include "files/output_failure.hpp"
#include "media/probe.hpp"
#include "net/proxy.hpp"
#include "platform/app_folders.hpp"
#include "platform/texts.hpp"
#include "process/job_slot.hpp"
#include "process/runner.hpp"
#include "programs/lookup.hpp"

namespace korvinta::download {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderNameRefused =
    "输出目录的路径里有 yt-dlp 不接受的文件夹名（含有 < > : \" | \\ ? * ，或以空格、句点结尾），请换一个输出目录";

// The caption job keeps at most this many of yt-dlp's newest output lines.
constexpr size_t kMaxCaptionLines = 10'000;

std::expected<std::string, std::string> require_ytdlp() {
  const auto ytdlp = programs::find_ytdlp();
  if (!ytdlp) return std::unexpected(std::string(platform::texts::kYtdlpMissing));
  return ytdlp->string();
}

std::expected<programs::FfmpegPaths, std::string> require_ffmpeg_pair() {
  auto pair = programs::find_ffmpeg();
  if (!pair) return std::unexpected(std::string(platform::texts::kFfmpegMissing));
  return std::move(*pair);
}

// The output folder, trimmed, made absolute (the child runs inside it, so a
// relative folder would be taken twice) and created with its parents.
std::expected<fs::path, std::string> prepare_output_folder(std::string_view output_dir) {
  const std::string_view trimmed = common::trim_unicode(output_dir);
  if (trimmed.empty()) return std::unexpected(std::string("请先选择输出目录"));
  std::error_code ec;
  fs::path folder = fs::absolute(fs::path(trimmed), ec);
  if (ec) return std::unexpected(format_create_output_dir_error(ec));
  folder = folder.lexically_normal();
  // yt-dlp would write into a renamed copy of such a folder.
  if (ytdlp_rewrites_folder(folder.string())) return std::unexpected(std::string(kFolderNameRefused));
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(format_create_output_dir_error(ec));
  return folder;
}

// What the two download jobs check and find before anything starts, in the
// order their errors are reported.
struct DownloadSetup {
  std::optional<std::string> proxy;
  std::string ytdlp;
  programs::FfmpegPaths ffmpeg;
  fs::path folder;
};

std::expected<DownloadSetup, std::string> prepare_download(std::string_view proxy_text, std::string_view output_dir) {
  auto proxy = net::optional_proxy(proxy_text);
  if (!proxy) return std::unexpected(std::move(proxy.error()));
  auto ytdlp = require_ytdlp();
  if (!ytdlp) return std::unexpected(std::move(ytdlp.error()));
  auto ffmpeg = require_ffmpeg_pair();
  if (!ffmpeg) return std::unexpected(std::move(ffmpeg.error()));
  auto folder = prepare_output_folder(output_dir);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return DownloadSetup{std::move(*proxy), std::move(*ytdlp), std::move(*ffmpeg), std::move(*folder)};
}

// Runs yt-dlp under the job controls; a failure's text gets its hint.
std::expected<process::CapturedOutput, std::string> run_ytdlp(const process::Command& command, JobState& state,
                                                              const process::LineHandler& handler,
                                                              process::StdoutCapture capture) {
  auto output = process::run_process_streaming(command, state, handler, capture);
  if (!output) return std::unexpected(explain_ytdlp_error_owned(std::move(output.error())));
  return output;
}

void report(const AppHandle& app, std::string_view phase, const std::optional<ProgressUpdate>& update) {
  if (update) process::emit_job_progress(app, phase, update->percent, update->message);
}

// yt-dlp names the files it writes itself, and takes any file of such a
// name in its folder for its own: it skips a download whose name is there,
// remuxes an intermediate of the user's and deletes it, removes a caption
// file before writing it. So it works in a folder of its own inside the
// output folder (written down in the ledger, so a crash leaves nothing
// there for long), and its result takes its name in the output folder only
// once the run succeeded, never over a file that stands there.
std::expected<files::StagingFolder, std::string> open_private_folder(const fs::path& folder) {
  const auto ledger = platform::output_ledger();
  auto staging = files::StagingFolder::create(folder, ledger ? &*ledger : nullptr);
  if (!staging) {
    return std::unexpected(files::output_folder_problem(staging.error().code, folder)
                               .value_or(fmt::format("无法创建临时目录：{}", staging.error().text())));
  }
  return std::move(*staging);
}

// A failed yt-dlp run in the private folder, said of the output folder.
std::string explain_run_failure(const std::string& error, const files::StagingFolder& staging, const fs::path& folder) {
  const fs::path written[] = {staging.path(), folder};
  return files::explain_output_failure(error, folder, written, folder);
}

// The run's result put into the output folder beside what stands there.
std::expected<files::PlacedFile, std::string> place_result(const files::StagingFolder& staging, const fs::path& file,
                                                           const fs::path& folder, std::string_view failure) {
  auto placed = staging.place(file);
  if (!placed) {
    return std::unexpected(files::output_folder_problem(placed.error().code, folder)
                               .value_or(fmt::format("{}：{}", failure, placed.error().text())));
  }
  return std::move(*placed);
}

}  // namespace

std::string add_proxy_prefix(const std::optional<std::string>& proxy, std::string_view message) {
  return prefix_proxy_message(proxy ? std::optional(net::proxy_display_address(*proxy)) : std::nullopt, message);
}

std::expected<nlohmann::json, std::string> fetch_ytdlp_info_json(const AppHandle& app, JobState& state,
                                                                 std::string_view url, std::string_view proxy_text) {
  const auto link = validate_youtube_url(url);
  if (!link) return std::unexpected(link.error());
  const auto proxy = net::optional_proxy(proxy_text);
  if (!proxy) return std::unexpected(proxy.error());
  const auto ytdlp = require_ytdlp();
  if (!ytdlp) return std::unexpected(ytdlp.error());

  process::emit_job_progress(app, "info", std::nullopt, add_proxy_prefix(*proxy, "正在读取视频信息…"));
  const auto output = run_ytdlp(
      build_ytdlp_info_args(*ytdlp, *link, *proxy), state,
      [&](process::Stream stream, std::string_view line) {
        report(app, "info", ytdlp_info_line_progress(stream == process::Stream::kStderr, line));
      },
      process::StdoutCapture::kFull);
  if (!output) return std::unexpected(output.error());
  return parse_ytdlp_info_output(output->stdout_text);
}

std::expected<VideoInfo, std::string> read_video_info(const AppHandle& app, JobState& state, std::string_view url,
                                                      std::string_view proxy) {
  const auto document = fetch_ytdlp_info_json(app, state, url, proxy);
  if (!document) return std::unexpected(document.error());
  return video_info_from_document(*document, url);
}

std::expected<std::vector<CaptionTrack>, std::string> list_captions_job(const AppHandle& app, JobState& state,
                                                                        std::string_view url, std::string_view proxy) {
  const auto document = fetch_ytdlp_info_json(app, state, url, proxy);
  if (!document) return std::unexpected(document.error());
  std::vector<CaptionTrack> tracks = list_caption_tracks(*document);
  if (tracks.empty()) return std::unexpected(std::string("这个视频没有可用字幕"));
  return tracks;
}

std::expected<DownloadedVideo, std::string> download_video_job(const AppHandle& app, JobState& state,
                                                               const VideoDownloadRequest& request) {
  const std::string_view url = request.url;
  const std::string_view output_dir = request.output_dir;
  const std::string_view quality = request.quality;
  const std::string_view proxy_text = request.proxy;
  const auto link = validate_youtube_url(url);
  if (!link) return std::unexpected(link.error());
  const auto setup = prepare_download(proxy_text, output_dir);
  if (!setup) return std::unexpected(setup.error());
  const auto work = platform::work_dir();
  if (!work) return std::unexpected(work.error());
  const fs::path last_download = *work / "last-download.txt";
  std::error_code ignored;
  fs::remove(last_download, ignored);
  const auto selector = quality_format_selector(quality);
  if (!selector) return std::unexpected(selector.error());
  auto staging = open_private_folder(setup->folder);
  if (!staging) return std::unexpected(std::move(staging.error()));

  process::emit_job_progress(app, "download", std::nullopt, add_proxy_prefix(setup->proxy, "正在下载视频…"));
  DownloadLineState lines(DownloadLineState::Clock::now());
  const auto output = run_ytdlp(
      build_ytdlp_download_args(setup->ytdlp, setup->ffmpeg.ffmpeg.string(), staging->path().string(),
                                last_download.string(), *selector, *link, setup->proxy),
      state,
      [&](process::Stream, std::string_view line) {
        report(app, "download", ytdlp_download_line_progress(line, lines, DownloadLineState::Clock::now()));
      },
      process::StdoutCapture::kTail);
  if (!output) return std::unexpected(explain_run_failure(output.error(), *staging, setup->folder));

  std::optional<std::string> named = read_last_download_path(last_download);
  if (!named) named = lines.last_path;
  if (!named) return std::unexpected(std::string("下载结束了，但没有拿到文件路径"));
  const auto file = resolve_downloaded_file(staging->path(), *named);
  if (!file) return std::unexpected(file.error());
  // Only what the run wrote in its own folder is its result.
  if (file->parent_path() != staging->path()) {
    return std::unexpected(fmt::format("找不到下载好的文件：{}", common::sanitize_utf8(file->string())));
  }

  process::emit_job_progress(app, "download", 100.0, "正在读取下载结果…");
  const auto probed = media::probe_media_info(setup->ffmpeg.ffprobe, *file, {.job = &state});
  if (!probed) return std::unexpected(probed.error());
  auto placed = place_result(*staging, *file, setup->folder, "无法保存视频");
  if (!placed) return std::unexpected(std::move(placed.error()));
  std::string path = common::sanitize_utf8(placed->path.string());
  return DownloadedVideo{std::move(path), probed->size,   probed->duration,
                         probed->width,   probed->height, std::move(*placed)};
}

std::expected<SavedCaptions, std::string> download_captions_job(const AppHandle& app, JobState& state,
                                                                const CaptionDownloadRequest& request) {
  const std::string_view url = request.url;
  const std::string_view output_dir = request.output_dir;
  const std::string_view language_text = request.language;
  const bool automatic = request.automatic;
  const std::string_view proxy_text = request.proxy;
  const auto link = validate_youtube_url(url);
  if (!link) return std::unexpected(link.error());
  const auto language = check_caption_language(language_text);
  if (!language) return std::unexpected(language.error());
  const auto setup = prepare_download(proxy_text, output_dir);
  if (!setup) return std::unexpected(setup.error());

  // An earlier download of the same captions (which the user may have
  // edited since) stays as it was, and no file of an earlier run can pass
  // for this run's.
  auto staging = open_private_folder(setup->folder);
  if (!staging) return std::unexpected(std::move(staging.error()));
  process::emit_job_progress(app, "captions", std::nullopt, add_proxy_prefix(setup->proxy, "正在下载字幕…"));
  std::vector<std::string> lines;
  const auto output = run_ytdlp(
      build_ytdlp_captions_args(setup->ytdlp, setup->ffmpeg.ffmpeg.string(), staging->path().string(), *language,
                                automatic, *link, setup->proxy),
      state,
      [&](process::Stream, std::string_view line) {
        // Only the newest lines can name the file; keep their number bounded.
        if (lines.size() >= kMaxCaptionLines) lines.erase(lines.begin(), lines.begin() + kMaxCaptionLines / 2);
        lines.emplace_back(line);
        report(app, "captions", ytdlp_captions_line_progress(line));
      },
      process::StdoutCapture::kTail);
  if (!output) return std::unexpected(explain_run_failure(output.error(), *staging, setup->folder));

  const auto found = find_downloaded_caption_file(staging->path(), *language, lines);
  if (!found) return std::unexpected(found.error());
  // Never over a file of that name (the user's own captions, or ones
  // edited since): beside it then, and the page asks.
  auto saved = place_result(*staging, *found, setup->folder, "无法保存字幕");
  if (!saved) return std::unexpected(std::move(saved.error()));

  process::emit_job_progress(app, "captions", 100.0, "字幕已保存");
  const std::string path = saved->path.string();
  return SavedCaptions{path, *language, automatic, std::move(*saved)};
}

}  // namespace korvinta::download
