#include "outputs/finish.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "common/job_control.hpp"
#include "common/lines.hpp"
#include "common/text.hpp"
#include "files/kept_outputs.hpp"
#include "files/output_failure.hpp"
#include "platform/app_folders.hpp"

namespace korvinta::outputs {
namespace fs = std::filesystem;
namespace {

using Failed = std::unexpected<common::Failure>;

fs::path folder_of(const fs::path& target) {
  return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

std::string shown(const fs::path& path) { return common::escape_invalid_utf8(path.string()); }

// A file operation of the step that failed: the folder's problem in the
// user's words, else the system's.
std::string file_failure(const fs::path& target, int code) {
  return files::output_folder_problem(code, folder_of(target))
      .value_or(fmt::format("无法保存 {}：{}", shown(target.filename()), files::FileError{code}.text()));
}

// What is wrong with the finished file `file` for `job`; nothing when it holds what it must.
std::optional<common::Failure> check_output(const OutputJob& job, const fs::path& file, JobState& state) {
  const fs::path folder = folder_of(job.target);
  if (const auto* media = std::get_if<MediaCheck>(&job.check)) {
    auto checked = media::check_media_output(media->ffmpeg, media->ffprobe, file, media->plan, state);
    if (checked) return std::nullopt;
    if (checked.error() == common::kCancelledText) return common::Failure(checked.error());
    return files::incomplete_output_failure(folder, job.target, checked.error());
  }
  if (const auto* cues = std::get_if<CueCheck>(&job.check)) {
    const std::uint64_t whole = count_whole_cues(file);
    if (whole >= cues->source_cues) return std::nullopt;
    return files::incomplete_output_failure(
        folder, job.target, fmt::format("只有 {} 条完整的字幕，{}有 {} 条", whole, cues->source, cues->source_cues));
  }
  return std::nullopt;
}

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The note beside a kept output, for the list of what kept holds.
void note(const fs::path& kept_dir, const files::PlacedFile& kept, const OutputJob& job) {
  files::note_kept_output(kept_dir, {.path = kept.path,
                                     .job = std::string(job.job),
                                     .wanted = job.target,
                                     .reason = kept.unplaced ? kept.unplaced->reason : std::string(),
                                     .kept_at = seconds_now(),
                                     .identity = kept.identity});
}

// The finished output placed as `job` says, or kept elsewhere when its
// folder refuses it. The file given the user's name answers that name
// (through a link too), a file beside it its own.
std::expected<files::PlacedFile, common::Failure> place(const OutputJob& job, files::ProgramOutput& output) {
  auto placed = output.commit(job.replace);
  if (placed) {
    if (!placed->taken) placed->path = job.target;
    return std::move(*placed);
  }
  std::string reason = file_failure(job.target, placed.error().code);
  const auto kept_dir = job.places.kept_dir ? job.places.kept_dir() : std::unexpected(std::string());
  auto kept = output.keep_unplaced(kept_dir, std::move(reason));
  if (!kept) return Failed(std::move(kept.error()));
  note(*kept_dir, *kept, job);
  return std::move(*kept);
}

std::expected<files::PlacedFile, common::Failure> check_and_place(const OutputJob& job, files::ProgramOutput& output,
                                                                  JobState& state) {
  if (output.written_bytes() == 0) return Failed(common::Failure(std::string(job.empty)));
  if (auto fault = check_output(job, output.current_path(), state)) return Failed(std::move(*fault));
  return place(job, output);
}

std::expected<files::ProgramOutput, common::Failure> reserve(const OutputJob& job) {
  const auto ledger = job.places.ledger ? job.places.ledger() : std::unexpected(std::string());
  auto output = files::ProgramOutput::reserve(job.target, ledger ? &*ledger : nullptr);
  if (!output) return Failed(common::Failure(file_failure(job.target, output.error().code)));
  return std::move(*output);
}

// The job's output written once more, whole, into the kept folder, for an
// output folder that could not take it.
std::expected<files::PlacedFile, common::Failure> write_kept(const OutputJob& job, const Writer& write,
                                                             std::string reason, JobState& state) {
  const auto kept_dir = job.places.kept_dir ? job.places.kept_dir() : std::unexpected(std::string());
  if (!kept_dir) return Failed(common::Failure(std::move(reason)));
  OutputJob kept_job = job;
  kept_job.target = *kept_dir / job.target.filename();
  kept_job.replace.reset();
  auto output = reserve(kept_job);
  if (!output || !write(output->path())) return Failed(common::Failure(std::move(reason)));
  if (auto fault = check_output(kept_job, output->current_path(), state)) return Failed(std::move(*fault));
  auto kept = output->commit(std::nullopt);
  if (!kept) return Failed(common::Failure(std::move(reason)));
  kept->taken.reset();  // an earlier kept output's name is none of the user's files
  kept->unplaced = files::UnplacedOutput{job.target, std::move(reason)};
  note(*kept_dir, *kept, job);
  return std::move(*kept);
}

}  // namespace

OutputPlaces OutputPlaces::application() {
  return {.ledger = [] { return platform::output_ledger(); }, .kept_dir = [] { return platform::kept_outputs_dir(); }};
}

std::expected<files::PlacedFile, common::Failure> finish_program_output(
    const OutputJob& job, const std::function<RunLog(const fs::path& file)>& run, JobState& state) {
  auto output = reserve(job);
  if (!output) return Failed(std::move(output.error()));
  const fs::path folder = folder_of(job.target);
  const fs::path written[] = {output->path()};
  auto log = run(output->path());
  if (!log) {
    if (log.error() == common::kCancelledText) return Failed(common::Failure(log.error()));
    if (auto problem = files::output_problem_failure(log.error(), folder, written, job.target)) {
      return Failed(std::move(*problem));
    }
    std::string message(job.failed);
    if (job.explain) {
      if (auto explained = job.explain(log.error())) message = std::move(*explained);
    }
    return Failed(common::Failure(std::move(message), files::failure_lines(log.error(), written, job.target)));
  }
  // A program may end well when only its last writes failed (ffmpeg's
  // trailer): the file is then short, and never the user's.
  if (auto failed = files::failed_write_failure(*log, folder, written, job.target)) return Failed(std::move(*failed));
  return check_and_place(job, *output, state);
}

std::expected<files::PlacedFile, common::Failure> finish_written_output(const OutputJob& job, const Writer& write,
                                                                        JobState& state) {
  // The work is done already (a paid tidy, an hour of recognition): a folder
  // that refuses even the temporary file (gone meanwhile, read-only) has
  // the output written into the kept folder instead.
  auto output = reserve(job);
  if (!output) return write_kept(job, write, std::move(output.error().message), state);
  if (auto written = write(output->path()); !written) {
    std::string reason = file_failure(job.target, written.error());
    output->discard();
    return write_kept(job, write, std::move(reason), state);
  }
  return check_and_place(job, *output, state);
}

std::expected<StagedOutput, common::Failure> StagedOutput::open(const fs::path& folder, OutputPlaces places) {
  const auto ledger = places.ledger ? places.ledger() : std::unexpected(std::string());
  auto staging = files::StagingFolder::create(folder, ledger ? &*ledger : nullptr);
  if (!staging) {
    return Failed(common::Failure(files::output_folder_problem(staging.error().code, folder)
                                      .value_or(fmt::format("无法创建临时目录：{}", staging.error().text()))));
  }
  return StagedOutput(std::move(*staging), folder, std::move(places));
}

std::optional<common::Failure> StagedOutput::folder_failure(std::string_view error) const {
  const fs::path written[] = {staging_.path(), folder_};
  return files::output_problem_failure(error, folder_, written, folder_);
}

std::expected<files::PlacedFile, common::Failure> StagedOutput::finish(const fs::path& file, OutputJob job,
                                                                       JobState& state) const {
  // Only what the run wrote in its own folder is its result: a name that
  // leads anywhere else is some other file.
  if (file.parent_path().lexically_normal() != staging_.path().lexically_normal() || !file.has_filename()) {
    return Failed(common::Failure(fmt::format("{}：没有在下载文件夹里找到结果", job.failed)));
  }
  job.target = folder_ / file.filename();
  job.replace.reset();
  job.places = places_;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return Failed(common::Failure(std::string(job.empty)));
  }
  if (auto fault = check_output(job, file, state)) return Failed(std::move(*fault));
  auto placed = staging_.place(file);
  if (placed) return std::move(*placed);
  std::string reason = file_failure(job.target, placed.error().code);
  const auto kept_dir = job.places.kept_dir ? job.places.kept_dir() : std::unexpected(std::string());
  if (!kept_dir) return Failed(common::Failure(std::move(reason)));
  auto kept = files::keep_file(file, job.target, *kept_dir);
  if (!kept) return Failed(common::Failure(std::move(reason)));
  kept->unplaced = files::UnplacedOutput{job.target, std::move(reason)};
  note(*kept_dir, *kept, job);
  return std::move(*kept);
}

std::uint64_t count_whole_cues_in_text(std::string_view text) {
  std::uint64_t whole = 0;
  bool open = false;  // a timing line was read, its blank line not yet
  for (std::string_view line : common::lines(text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("-->") != std::string_view::npos) {
      open = true;
    } else if (line.empty() && open) {
      ++whole;
      open = false;
    }
  }
  // The last entry may end with the file instead of a blank line, once its
  // last line is whole.
  if (open && text.ends_with('\n')) ++whole;
  return whole;
}

namespace {

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::uint64_t count_whole_cues(const fs::path& file) { return count_whole_cues_in_text(read_all(file)); }

std::uint64_t count_vtt_cues_with_text(const fs::path& file) {
  const std::string text = read_all(file);
  std::uint64_t cues = 0;
  bool after_timing = false;
  for (std::string_view line : common::lines(text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (after_timing && !line.empty()) ++cues;
    after_timing = line.find("-->") != std::string_view::npos;
  }
  return cues;
}

}  // namespace korvinta::outputs
