#include "transcribe/transcribe_job.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

#include "common/system_error.hpp"
#include "common/text.hpp"
#include "files/atomic_file.hpp"
#include "files/output_failure.hpp"
#include "files/same_file.hpp"
#include "net/proxy.hpp"
#include "platform/app_folders.hpp"
#include "process/job_slot.hpp"
#include "process/runner.hpp"
#include "programs/lookup.hpp"
#include "subtitle/srt_file.hpp"
#include "transcribe/recognition.hpp"

namespace korvinta::transcribe {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSrtOnly = "只能保存 .srt 字幕";

// Removes the work file when the recognition step ends, however it ends.
class WorkFile {
 public:
  explicit WorkFile(fs::path path) : path_(std::move(path)) {}
  ~WorkFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

 private:
  fs::path path_;
};

// Puts the recogniser's file at the output: copied whole under a temporary
// name beside it (the work folder may lie on another file system), then
// over a file there only when it is the one `replace` names. A folder that
// refuses it then has the file kept in the application's folder instead,
// for the user to save elsewhere. Errors are the job's texts.
std::expected<files::PlacedFile, std::string> move_into_place(const fs::path& from, const fs::path& to,
                                                              const std::optional<files::FileIdentity>& replace) {
  auto placed = files::place_copy(from, to, replace);
  if (placed) {
    std::error_code ec;
    fs::remove(from, ec);
    return std::move(*placed);
  }
  std::string reason = files::output_folder_problem(placed.error().code, to.parent_path())
                           .value_or(fmt::format("无法保存字幕：{}", placed.error().text()));
  const auto kept_dir = platform::kept_outputs_dir();
  if (!kept_dir) return std::unexpected(std::move(reason));
  auto kept = files::keep_file(from, to, *kept_dir);
  if (!kept) return std::unexpected(std::move(reason));
  kept->unplaced = files::UnplacedOutput{to, std::move(reason)};
  return std::move(*kept);
}

std::string library_path_with(const fs::path& dir) {
  const char* inherited = std::getenv("LD_LIBRARY_PATH");
  if (inherited == nullptr || *inherited == '\0') return dir.string();
  return dir.string() + ":" + inherited;
}

}  // namespace

std::expected<files::PlacedFile, std::string> recognise_speech(const JobContext& job, const Recogniser& recogniser,
                                                               const fs::path& model, const fs::path& media,
                                                               const fs::path& work_file, const fs::path& output,
                                                               const std::optional<files::FileIdentity>& replace) {
  const WorkFile work_guard(work_file);
  auto ffmpeg = programs::require_ffmpeg();
  if (!ffmpeg) return std::unexpected(ffmpeg.error());

  report_progress(job, std::nullopt, "正在提取声音…");
  std::error_code ec;
  fs::remove(work_file, ec);  // a WAV of an earlier run never stands in for this one's
  const process::Command extraction{ffmpeg->ffmpeg.string(), extraction_arguments(media, work_file), std::nullopt, {}};
  if (auto extracted = process::run_process_captured(extraction, job.state); !extracted) {
    return std::unexpected(explain_extraction_failure(extracted.error()));
  }
  if (!is_file(work_file) || fs::file_size(work_file, ec) < kMinimumWavBytes || ec) {
    return std::unexpected(std::string(kNoSound));
  }

  if (output.has_parent_path()) {
    fs::create_directories(output.parent_path(), ec);
    if (ec) {
      return std::unexpected(files::output_folder_problem(ec.value(), output.parent_path())
                                 .value_or(fmt::format("无法保存字幕：{}", ec.message())));
    }
  }
  // The recogniser writes into the work folder (a file of an earlier run
  // there is cleared first, so it never passes for this run's); the result
  // replaces the output only once the recognition succeeded.
  const fs::path produced = work_side_output_path(work_file);
  fs::remove(produced, ec);
  const WorkFile produced_guard(produced);

  report_progress(job, 0.0, "正在识别语音…");
  process::Command recognition{recogniser.program.string(),
                               recogniser_arguments(model, work_file, recogniser_output_base(produced),
                                                    recogniser_thread_count(std::thread::hardware_concurrency())),
                               model.parent_path(),
                               {}};
  if (recogniser.library_dir)
    recognition.env.emplace_back("LD_LIBRARY_PATH", library_path_with(*recogniser.library_dir));
  auto recognised = process::run_process_streaming(
      recognition, job.state,
      [&job](process::Stream, std::string_view line) {
        if (auto percent = whisper_progress_percent(line)) {
          report_progress(job, *percent, recognising_message(*percent));
        }
      },
      process::StdoutCapture::kTail);
  if (!recognised) {
    if (recognised.error() == common::kCancelledText) return std::unexpected(recognised.error());
    // It writes into the work folder: a full disk there is said as such.
    const fs::path written[] = {produced};
    if (files::program_output_error(recognised.error(), written)) {
      return std::unexpected(
          files::explain_output_failure(recognised.error(), produced.parent_path(), written, produced));
    }
    return std::unexpected(fmt::format("语音识别失败：{}", recognised.error()));
  }

  if (!is_file(produced)) return std::unexpected(std::string("识别结束了，但没有生成字幕"));
  auto placed = move_into_place(produced, output, replace);
  if (!placed) return std::unexpected(std::move(placed.error()));
  report_progress(job, 100.0, "字幕已识别");
  return placed;
}

std::expected<files::PlacedFile, std::string> transcribe_media_job(const AppHandle& app, JobState& state,
                                                                   std::string_view media_path, std::string_view proxy,
                                                                   const TranscriptTarget& target) {
  auto user_proxy = net::optional_proxy(proxy);
  if (!user_proxy) return std::unexpected(std::move(user_proxy.error()));
  const fs::path given(common::trim_unicode(media_path));
  if (given.empty() || !is_file(given)) return std::unexpected(std::string("找不到要识别的文件"));
  // Programs get absolute paths, so a file name can never read as an option.
  std::error_code ec;
  const fs::path media = fs::absolute(given, ec);
  if (ec) return std::unexpected(std::string("找不到要识别的文件"));

  // The page names another file when the user chose not to replace one of
  // the usual name; it is a subtitle file too.
  fs::path output = transcript_output_path(media);
  if (target.path && !common::trim_unicode(*target.path).empty()) {
    output = fs::path(std::string(common::trim_unicode(*target.path)));
    if (!subtitle::has_srt_extension(output)) return std::unexpected(std::string(kSrtOnly));
    if (auto absolute = fs::absolute(output, ec); !ec) output = absolute;
  }
  // Through a link of the output's name the subtitles would replace the
  // very file they were recognised from.
  if (files::same_file(output, media)) return std::unexpected(std::string("字幕文件不能和要识别的文件相同"));
  if (auto refused = files::output_name_refusal(output)) return std::unexpected(std::move(*refused));
  // The folder must take the file before the recogniser is fetched or run:
  // an hour of recognition is never done for a folder that refuses it.
  if (const fs::path folder = output.parent_path(); !folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) {
      return std::unexpected(
          files::output_folder_problem(ec.value(), folder).value_or(fmt::format("无法保存字幕：{}", ec.message())));
    }
    if (auto refused = files::output_folder_refusal(folder)) return std::unexpected(std::move(*refused));
  }

  const JobContext job{app, state, *user_proxy};
  auto recogniser = ensure_whisper_program(job);
  if (!recogniser) return std::unexpected(recogniser.error());
  auto model = ensure_speech_model(job);
  if (!model) return std::unexpected(model.error());
  auto work = platform::work_dir();
  if (!work) return std::unexpected(work.error());
  const fs::path work_file = *work / fmt::format("transcribe-{}.wav", ::getpid());
  return recognise_speech(job, *recogniser, *model, media, work_file, output, target.replace);
}

}  // namespace korvinta::transcribe
