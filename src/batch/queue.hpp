// The batch of videos as data: what the user asked for (each video's source
// and the steps ticked for it), where each video stands, and the rules that
// move it on: which video runs next, which of its steps, what a finished,
// failed, cut-off or reviewed step leaves, and what a start after a crash
// makes of the queue as it was kept. Pure: nothing here runs a program or
// touches a file (what stands on the disk comes in as a function).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_identity.hpp"

namespace korvinta::batch {

// The steps of one video, in the order they run.
enum class Step { kDownload, kSubtitles, kTranslate, kDub, kExport };
inline constexpr std::array<Step, 5> kStepOrder = {Step::kDownload, Step::kSubtitles, Step::kTranslate, Step::kDub,
                                                   Step::kExport};

// "download", "subtitles", "translate", "dub", "export": the page's names.
std::string_view step_name(Step step);
std::optional<Step> step_from_name(std::string_view name);

enum class Status { kWaiting, kRunning, kReview, kDone, kFailed, kSkipped };
// "waiting", "running", "review", "done", "failed", "skipped".
std::string_view status_name(Status status);
std::optional<Status> status_from_name(std::string_view name);

// What a step does about a file that already stands at its output's name,
// asked once for the whole batch: a numbered new name beside it (the
// default), the file replaced, or the step left out and that file used.
enum class ExistingFiles { kNumber, kReplace, kSkip };
// "number", "replace", "skip".
std::string_view existing_name(ExistingFiles existing);
std::optional<ExistingFiles> existing_from_name(std::string_view name);

// Where a video's subtitles come from: the site's captions (in the chosen
// language), else the video's own text track, else recognition of its
// speech; or recognition alone.
enum class SubtitleSource { kCaptionsOrSpeech, kSpeech };

// The steps and settings of the videos one batch_add brought: taken from the
// studio's settings when they were added, and kept with the queue, so that a
// change in the studio meanwhile never reaches a batch already queued.
struct BatchSettings {
  std::string output_dir;
  // Each video's files go into a folder of its own inside the output folder.
  bool subfolders = false;
  std::string quality = "1080";
  std::string proxy;
  SubtitleSource subtitles = SubtitleSource::kCaptionsOrSpeech;
  std::string caption_language;
  bool translate = false;
  bool bilingual = false;
  bool dub = false;
  bool export_video = false;
  bool review_after_subtitles = false;
  // The dub's voice: {voice, refAudio, refText} as the studio sends them,
  // and what stays under it ("replace", "duck", "separate").
  nlohmann::json voice = nlohmann::json::object();
  std::string dub_background = "replace";
  // The export's style: the keys of the export request as the studio sends
  // them (its paths are the batch's own).
  nlohmann::json export_style = nlohmann::json::object();
  bool operator==(const BatchSettings&) const = default;
};

// The files a video's steps made or used, each as the system names it.
struct ItemFiles {
  std::optional<std::string> folder;      // where its outputs go
  std::optional<std::string> video;       // the local video, or the downloaded one
  std::optional<std::string> subtitle;    // what the subtitles step gave
  std::optional<std::string> translated;  // the tidy's Chinese file
  std::optional<std::string> bilingual;
  std::optional<std::string> dub;
  std::optional<std::string> exported;
  bool operator==(const ItemFiles&) const = default;
};

// A caption language the site offers for a linked video, as its download
// step found it.
struct OfferedCaption {
  std::string language;
  bool automatic = false;
  bool operator==(const OfferedCaption&) const = default;
};

enum class SourceKind { kLink, kFile };

struct BatchItem {
  std::uint64_t id = 0;
  SourceKind kind = SourceKind::kFile;
  std::string source;  // the checked link, or the video file's path
  std::string title;
  Status status = Status::kWaiting;
  // The step that runs, failed, was cut off or comes next; none before a
  // video's first step and after its last.
  std::optional<Step> step;
  double percent = 0;  // of the video's steps together
  std::vector<Step> done;
  // Of `done`, the steps whose output already stood there and was used
  // (ExistingFiles::kSkip).
  std::vector<Step> kept;
  bool reviewed = false;  // its review stop is behind it
  std::optional<std::string> error;
  ItemFiles files;
  // The video site's id of a linked video, and its caption languages.
  std::string video_id;
  std::vector<OfferedCaption> captions;
  std::shared_ptr<const BatchSettings> settings;
};

struct BatchQueue {
  std::vector<BatchItem> items;
  std::uint64_t next_id = 1;
  ExistingFiles existing = ExistingFiles::kNumber;
  // The user paused the batch (it may have handed the job slot to another job since).
  bool paused = false;
  // The video whose step ran last: it goes on before any other.
  std::optional<std::uint64_t> current;
};

// The steps a video goes through: the download for a link, the subtitles,
// then the translation, the dub and the export as ticked.
std::vector<Step> planned_steps(const BatchItem& item);

bool step_done(const BatchItem& item, Step step);

// The first planned step not done yet; none when every one is.
std::optional<Step> next_step(const BatchItem& item);

// The step after which a video stops for its review: the last one that
// makes its subtitles (the translation when ticked); none without the
// review stop, once it was passed, or when no step would follow it.
std::optional<Step> review_step(const BatchItem& item);

// The subtitle file the later steps use: the translation when there is one.
std::optional<std::string> subtitle_in_use(const BatchItem& item);

// Whether a file stands at a path now.
using FileExists = std::function<bool(const std::string& path)>;

// The step to run next for the video, given what stands on the disk: the
// next step, unless a file it needs (made by a step done before) is gone:
// then the step that made it is taken as not done and runs again first.
// The video's own local file being gone is the video's failure: the text.
std::expected<std::optional<Step>, std::string> step_to_run(BatchItem& item, const FileExists& exists);

// The video to run next: the one whose step ran last while it waits for
// its next, so that one video is finished before the next begins; else
// the first waiting video in queue order.
BatchItem* next_waiting(BatchQueue& queue);

BatchItem* find_item(BatchQueue& queue, std::uint64_t id);

// What a finished step leaves: it is done; the video stops for review after
// its review step, is done (or skipped, when every step only kept what
// stood there) after its last, and waits for its next step otherwise.
void finish_step(BatchItem& item, Step step, bool kept_existing);

// A failed step: the video is failed at that step, with the text.
void fail_step(BatchItem& item, std::string error);

// A step that was cut off (a cancel, a hand-over of the job slot, a crash):
// the video waits at that step, which starts again from its beginning.
void cut_step(BatchItem& item);

// 重试: a failed video waits again at the step it failed at. False when it
// is not failed.
bool retry_item(BatchItem& item);

// 继续 of a video under review: it waits for its remaining steps, with its
// subtitles as they are now. False when it is not under review.
bool continue_review(BatchItem& item);

// Removes a video that is not running: its reason when it cannot go.
std::optional<std::string> remove_item(BatchQueue& queue, std::uint64_t id);

// What a start makes of the queue it kept: a video that was running when
// the program ended (or crashed) waits at the step that was cut off, its
// finished steps stay finished.
void resume_after_restart(BatchQueue& queue);

// The video's progress over its planned steps, with `step_percent` of the
// step that runs.
double item_percent(const BatchItem& item, double step_percent);

// The files of a video the page shows, as the members of {video, subtitle,
// bilingual, dub, download, original}: the exported video, the subtitle in
// use, the bilingual file, the dub, the downloaded video and the subtitle
// before its translation (null where there is none).
void append_outputs_json(std::string& out, const BatchItem& item);

// One video as batch_state answers it, written straight into `out` (a long
// queue is answered without a tree of it): {id, source, kind, title, status,
// step, percent, outputs, error, steps (planned), done, video (the video
// its steps work on)}. Paths that are no UTF-8 keep their bytes as the page
// takes them (common/page_json.hpp).
void append_item_json(std::string& out, const BatchItem& item);
std::string item_json(const BatchItem& item);

// How a step treats the file at its output's name, by the batch's choice.
struct Placement {
  bool skip = false;                           // use the file there; run nothing
  std::optional<files::FileIdentity> replace;  // the file the step may replace
};
// `existing`: the file at the output's name now, if any.
Placement placement_for(ExistingFiles policy, const std::optional<files::FileIdentity>& existing);

}  // namespace korvinta::batch
