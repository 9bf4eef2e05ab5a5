// One step of one video of the batch, run through the same job bodies the
// studio's commands run (the download, captions, track extraction,
// recognition, the AI tidy, the dub and the export), so every output goes
// through the jobs' own placement. The caller holds the job slot.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/queue.hpp"
#include "common/event_sink.hpp"
#include "export/export_job.hpp"
#include "process/job_slot.hpp"
#include "subtitle_ai/tidy_job.hpp"

namespace korvinta::batch {

// What the steps take from around them; tests point them at fakes.
struct BatchEnvironment {
  // The AI tidy's road for the proxy text ("" for none).
  std::function<subtitle_ai::TidyEnvironment(std::string_view proxy)> tidy;
  std::function<exporter::ExportEnvironment()> exporting;
};

// The application's own: the service the user chose for the tidy (a
// sign-in that is due refreshed first) and the export's tools and folders.
BatchEnvironment default_environment();

struct StepRun {
  const AppHandle& app;  // the step's progress goes there
  JobState& state;
  const BatchEnvironment& environment;
  ExistingFiles existing = ExistingFiles::kNumber;
  std::string proxy;
};

struct StepOutcome {
  // The step only took the file that stood at its output's name.
  bool kept = false;
};

// Runs `step` of `item`, writing what it made into the item's files (and,
// for a link, its title, id and caption languages). The Chinese error text
// when it fails; "已取消" when it was cancelled.
std::expected<StepOutcome, std::string> run_step(Step step, BatchItem& item, const StepRun& run);

// The folder a video's outputs go to: the output folder, or a folder of its
// own in it named after its title (a local video's name) when asked for.
std::filesystem::path item_folder(const BatchItem& item);

// The caption the site offers in the chosen language, else the first one
// offered (as the studio picks it); none when there is none.
std::optional<OfferedCaption> pick_caption(const std::vector<OfferedCaption>& captions, std::string_view preferred);

// A file in `folder` that an earlier download of the linked video `video_id`
// left: yt-dlp's "<title> [<id>].<ext>" with a video's extension, or, with
// a language, the captions "<title> [<id>].<language>.srt". The first by
// name; none when there is none.
std::optional<std::filesystem::path> earlier_download(const std::filesystem::path& folder, std::string_view video_id,
                                                      std::optional<std::string_view> caption_language);

}  // namespace korvinta::batch
