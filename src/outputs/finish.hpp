// The one last step of every job that writes a user's file. The output is
// written under a temporary name of ours beside its target (written down in
// the ledger, so a crash leaves nothing behind), looked at for a write the
// program said failed, checked against what it must hold, and only then
// given the user's name: over a file there only when the user agreed to
// replace that very file, else beside it (files::place_file). A finished
// output its folder refuses is kept in the application's "kept" folder,
// with a note of the job and the name it was meant to have, for the user
// to save elsewhere. A job gives only how its output is written and what it
// must hold; what the user is told when it fails, and where a kept output
// goes, are the step's.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/failure.hpp"
#include "files/atomic_file.hpp"
#include "files/output_ledger.hpp"
#include "files/output_place.hpp"
#include "media/output_check.hpp"
#include "process/job_slot.hpp"

namespace korvinta::outputs {

// Where the step takes the ledger of temporary outputs and the kept folder
// from. The one source of both is application(); a test hands its own.
struct OutputPlaces {
  std::function<std::expected<files::OutputLedger, std::string>()> ledger;
  std::function<std::expected<std::filesystem::path, std::string>()> kept_dir;
  // The application data folder's (platform::output_ledger, platform::kept_outputs_dir).
  static OutputPlaces application();
};

// What an output must hold before it takes its name.
// A picture or a sound: its length against the plan, decoded to its end
// (media::check_media_output).
struct MediaCheck {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
  media::OutputPlan plan;
};
// Subtitles: at least as many whole entries (a timing line and a blank line
// after its text) as their source holds: a track's packets, the cues of the
// captions downloaded, the cues the tidy wrote, the recogniser's cues.
struct CueCheck {
  std::uint64_t source_cues = 0;
  // Where the source's cues are, for the user's text: "轨道里", "原字幕里".
  std::string_view source;
};
using OutputCheck = std::variant<std::monostate, MediaCheck, CueCheck>;

// What a job asks of the step.
struct OutputJob {
  // The name the user gave (its folder is where the output is written).
  std::filesystem::path target;
  // The file at that name the user agreed to replace; none replaces nothing.
  std::optional<files::FileIdentity> replace;
  // What made the output, as the list of kept outputs names it: "导出视频"…
  std::string_view job;
  // The first line of a failure of the job's program that no folder
  // explains: "导出失败"…
  std::string_view failed;
  // Said when the run ended well but left nothing.
  std::string_view empty;
  OutputCheck check;
  // A job's own reading of its program's failure ("the ffmpeg in use has no
  // subtitles filter…"), tried before `failed`.
  std::function<std::optional<std::string>(std::string_view error)> explain;
  OutputPlaces places = OutputPlaces::application();
};

// How a program's run went: its standard error, or the runner's failure
// text ("已取消" as it is).
using RunLog = std::expected<std::string, std::string>;

// A program that writes the output at the name it is given (ffmpeg): run
// with a temporary name beside the target. `job` is read again after the
// run, so a run may set the check from what it learnt (how long ffmpeg says
// the output is).
std::expected<files::PlacedFile, common::Failure> finish_program_output(
    const OutputJob& job, const std::function<RunLog(const std::filesystem::path& file)>& run, JobState& state);

// Output the job writes itself (a tidy's file, a copy of what a program
// wrote in the work folder): `write` writes the whole file at the name it
// is given and answers the error number of a failed write. When the
// output's folder cannot take it, `write` is called once more for a file in
// the kept folder.
using Writer = std::function<std::expected<void, int>(const std::filesystem::path& file)>;
std::expected<files::PlacedFile, common::Failure> finish_written_output(const OutputJob& job, const Writer& write,
                                                                        JobState& state);

// A folder of its own inside the output folder for a program that names
// the files it writes itself (yt-dlp) and takes any file of such a name in
// its folder for its own; gone, with what is left in it, when this goes.
class StagedOutput {
 public:
  static std::expected<StagedOutput, common::Failure> open(const std::filesystem::path& folder,
                                                           OutputPlaces places = OutputPlaces::application());
  // The program's folder.
  const std::filesystem::path& path() const { return staging_.path(); }
  // The program's failure when it names a problem of the output folder
  // (full, read-only, gone), said of that folder with no temporary name
  // shown; nothing when it names none.
  std::optional<common::Failure> folder_failure(std::string_view error) const;
  // The program's result, `file` inside this folder (anything else is
  // none of the run's), checked as `job` says and placed in the output
  // folder under its own name beside what stands there. `job.target`,
  // `job.replace` and `job.places` are not read: the places are the ones
  // this folder was opened with.
  std::expected<files::PlacedFile, common::Failure> finish(const std::filesystem::path& file, OutputJob job,
                                                           JobState& state) const;

 private:
  StagedOutput(files::StagingFolder staging, std::filesystem::path folder, OutputPlaces places)
      : staging_(std::move(staging)), folder_(std::move(folder)), places_(std::move(places)) {}
  files::StagingFolder staging_;
  std::filesystem::path folder_;
  OutputPlaces places_;
};

// The whole entries of a subtitle file (SRT): a timing line whose text ends
// with a blank line, or, for the last one, with the end of the file after a
// whole line. The WebVTT count is of its entries with text (ffmpeg leaves an
// empty one out of the SRT it makes).
std::uint64_t count_whole_cues_in_text(std::string_view text);
std::uint64_t count_whole_cues(const std::filesystem::path& file);
std::uint64_t count_vtt_cues_with_text(const std::filesystem::path& file);

}  // namespace korvinta::outputs
