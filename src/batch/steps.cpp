/*
 * Runs one step of the batch pipeline for one queue item: download, subtitles, translate, dub or
 * export. run_step dispatches after checking that the item still has settings. Each step creates
 * the item's output folder through prepared_folder, which records it so later steps reuse it. It
 * then derives its output name and asks placement_of whether a file already there is skipped or
 * replaced. A skip records the existing file; otherwise the step runs its job and records the
 * placed file in the item's files. Later steps read what earlier ones recorded through required.
 */
#include "batch/steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "account/commands.hpp"
#include "ai_service/commands.hpp"
#include "batch/names.hpp"
#include "batch/sources.hpp"
#include "commands/records.hpp"
#include "common/read_file.hpp"
#include "common/text.hpp"
#include "download/jobs.hpp"
#include "export/commands.hpp"
#include "export/embedded_tracks.hpp"
#include "export/export_request.hpp"
#include "files/file_identity.hpp"
#include "files/output_failure.hpp"
#include "omnivoice/dub_job.hpp"
#include "outputs/path_status.hpp"
#include "programs/lookup.hpp"
#include "subtitle/srt_file.hpp"
#include "subtitle_ai/bilingual.hpp"
#include "subtitle_ai/commands.hpp"
#include "transcribe/recognition.hpp"
#include "transcribe/transcribe_job.hpp"

namespace korvinta::batch {
namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<StepOutcome, std::string>;

// The text of a finished output that its folder refused and that was kept
// elsewhere instead: the step is failed with where the file is.
std::string kept_elsewhere_text(const files::PlacedFile& placed) {
  // The folder's reason comes first, then the place where the finished file was kept. Callers
  // reach this only when unplaced is set.
  return fmt::format("{}\n\n已完成的文件没有丢失，暂存在：{}", placed.unplaced->reason, placed.path.string());
}

// The file a job placed, as the batch keeps it: the step fails when the file
// had to be kept elsewhere.
std::expected<std::string, std::string> placed_path(const files::PlacedFile& placed) {
  // A job can succeed and still report the file as unplaced. That case fails the step, so the
  // batch never records a file kept elsewhere as its output.
  if (placed.unplaced) return std::unexpected(kept_elsewhere_text(placed));
  return placed.path.string();
}

// A job's file put at its name (or kept elsewhere: the step's failure),
// recorded in `into`.
Outcome take_placed(const std::expected<files::PlacedFile, std::string>& placed, std::optional<std::string>& into) {
  if (!placed) return std::unexpected(placed.error());
  auto path = placed_path(*placed);
  if (!path) return std::unexpected(path.error());
  // into is written only on success, so a failed step leaves any earlier recorded value unchanged.
  into = std::move(*path);
  return StepOutcome{};
}

// The file that stood at the output's name, taken as the step's output.
Outcome take_existing(const fs::path& output, std::optional<std::string>& into) {
  into = output.string();
  // The true flag marks the step as satisfied by a file that was already there. That file is
  // neither read nor checked.
  return StepOutcome{true};
}

// A download's file, which the job puts beside a file that holds its name:
// with 覆盖 chosen it then takes that file's place.
std::expected<std::string, std::string> settle_beside(const files::PlacedFile& placed, ExistingFiles existing) {
  auto path = placed_path(placed);
  // Only a replace choice, with a file that held the name, moves anything. In every other case the
  // job's result, including a failure, is returned as it is. overwrite is empty when the file that
  // held the name is no longer replaceable.
  if (!path || !placed.taken || existing != ExistingFiles::kReplace) return path;
  const auto there = files::replaceable_file(*placed.taken);
  const std::optional<std::string> overwrite = there ? std::optional(files::identity_text(*there)) : std::nullopt;
  auto moved = outputs::replace_output(*path, files::identity_text(placed.identity), placed.taken->string(), overwrite);
  if (!moved) return std::unexpected(std::move(moved.error()));
  return moved->path.string();
}

// A download's file (the video or its captions), recorded in `into`.
Outcome take_download(const std::optional<files::PlacedFile>& placed, const std::string& path, ExistingFiles existing,
                      std::optional<std::string>& into) {
  // A job that reports no placed file is recorded at its plain path.
  auto settled = placed ? settle_beside(*placed, existing) : std::expected<std::string, std::string>(path);
  if (!settled) return std::unexpected(settled.error());
  into = std::move(*settled);
  return StepOutcome{};
}

// Makes the video's output folder; the folder's problem in the user's words.
std::expected<fs::path, std::string> prepared_folder(BatchItem& item) {
  // item_folder returns the recorded folder first, so once one step has made it, later steps reuse
  // it even if the settings' directory changed.
  const fs::path folder = item_folder(item);
  if (folder.empty()) return std::unexpected(std::string("请先选择输出目录"));
  std::error_code ec;
  // create_directories also succeeds when the folder already exists, so every step can call this.
  fs::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(
        files::output_folder_problem(ec.value(), folder).value_or(fmt::format("无法创建输出目录：{}", ec.message())));
  }
  // Recorded only after creation succeeded.
  item.files.folder = folder.string();
  return folder;
}

// The cues of a subtitle file as the reader gives them.
std::expected<subtitle::SubtitlePreview, std::string> read_cues(const std::string& path) {
  auto bytes = common::read_user_file(path, subtitle::kSubtitleFileCap, subtitle::kSubtitleLabel);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  subtitle::SubtitlePreview preview = subtitle::parse_srt(subtitle::decode_subtitle_bytes(std::move(*bytes)));
  // An empty parse fails the step with the path, so translate and dub never run with no cues.
  if (preview.cues.empty()) return std::unexpected(fmt::format("字幕里没有带时间的字幕：{}", path));
  return preview;
}

// An absent path becomes empty text, so the step goes on with an empty path instead of failing
// here.
std::string required(const std::optional<std::string>& path) { return path.value_or(std::string()); }

Outcome download(BatchItem& item, const StepRun& run) {
  // Metadata comes first. The title is filled in only when none was set, the id is kept for
  // finding earlier downloads, and the caption list is rebuilt for pick_caption in the subtitles
  // step.
  const auto document = download::fetch_ytdlp_info_json(run.app, run.state, item.source, run.proxy);
  if (!document) return std::unexpected(document.error());
  const auto info = download::video_info_from_document(*document, item.source);
  if (!info) return std::unexpected(info.error());
  if (item.title.empty()) item.title = info->title;
  item.video_id = info->id;
  item.captions.clear();
  for (const auto& track : download::list_caption_tracks(*document)) {
    item.captions.push_back({track.language, track.automatic});
  }
  // Made after the title is set, so a link's subfolder is named by the fetched title.
  const auto folder = prepared_folder(item);
  if (!folder) return std::unexpected(folder.error());
  // With skip chosen, a file whose stem ends in "[id]" and that has a video extension counts as
  // done, even if it carries another title.
  if (run.existing == ExistingFiles::kSkip && !item.video_id.empty()) {
    if (auto earlier = earlier_download(*folder, item.video_id, std::nullopt)) {
      return take_existing(*earlier, item.files.video);
    }
  }
  const auto downloaded = download::download_video_job(
      run.app, run.state, {item.source, folder->string(), item.settings->quality, run.proxy});
  if (!downloaded) return std::unexpected(downloaded.error());
  return take_download(downloaded->placed, downloaded->path, run.existing, item.files.video);
}

// The captions of the linked video in the chosen language, downloaded.
Outcome captions(BatchItem& item, const OfferedCaption& caption, const fs::path& folder, const StepRun& run) {
  if (run.existing == ExistingFiles::kSkip && !item.video_id.empty()) {
    // Matches a file ending in "[id].language.srt" in any ASCII case, so captions are not fetched
    // again.
    if (auto earlier = earlier_download(folder, item.video_id, caption.language)) {
      return take_existing(*earlier, item.files.subtitle);
    }
  }
  const auto saved = download::download_captions_job(
      run.app, run.state, {item.source, folder.string(), caption.language, caption.automatic, run.proxy});
  if (!saved) return std::unexpected(saved.error());
  return take_download(saved->placed, saved->path, run.existing, item.files.subtitle);
}

// What to do about the file at a step's output name.
Placement placement_of(const fs::path& output, ExistingFiles existing) {
  return placement_for(existing, files::replaceable_file(output));
}

Outcome recognise(BatchItem& item, const fs::path& video, const fs::path& folder, const StepRun& run) {
  // The transcript's name comes from the video's file name placed inside the item's folder, so a
  // local file's transcript lands in the output folder, not beside the source.
  const fs::path output = transcribe::transcript_output_path(folder / video.filename());
  const Placement placement = placement_of(output, run.existing);
  if (placement.skip) return take_existing(output, item.files.subtitle);
  return take_placed(transcribe::transcribe_media_job(run.app, run.state, video.string(), run.proxy,
                                                      {output.string(), placement.replace}),
                     item.files.subtitle);
}

Outcome extract_track(BatchItem& item, const fs::path& video, const exporter::EmbeddedSubtitleTrack& track,
                      const fs::path& folder, const programs::FfmpegPaths& tools, const StepRun& run) {
  const fs::path output = exporter::extracted_subtitle_path(folder / video.filename(), track.language, track.index);
  const Placement placement = placement_of(output, run.existing);
  if (placement.skip) return take_existing(output, item.files.subtitle);
  const std::string target = output.string();
  return take_placed(
      exporter::extract_embedded_subtitle(run.app, run.state, tools.ffmpeg, tools.ffprobe, video.string(), track.index,
                                          std::string_view(target), placement.replace),
      item.files.subtitle);
}

Outcome subtitles(BatchItem& item, const StepRun& run) {
  const fs::path video = required(item.files.video);
  const auto folder = prepared_folder(item);
  if (!folder) return std::unexpected(folder.error());
  // Sources are tried in order: recognition when chosen; a link's site captions; a text track
  // inside the video; then recognition. A file item never uses site captions, and a link with any
  // captions never reaches the tracks.
  if (item.settings->subtitles == SubtitleSource::kSpeech) return recognise(item, video, *folder, run);
  if (item.kind == SourceKind::kLink) {
    if (auto caption = pick_caption(item.captions, item.settings->caption_language)) {
      return captions(item, *caption, *folder, run);
    }
  }
  // The video's own text track, in the chosen language when it has one.
  auto tools = programs::require_ffmpeg();
  if (!tools) return std::unexpected(tools.error());
  auto tracks = exporter::list_embedded_subtitles(tools->ffprobe, video.string());
  if (!tracks) return std::unexpected(tracks.error());
  // Only tracks marked as text are kept. If none remain, the step falls back to recognition.
  std::erase_if(*tracks, [](const auto& track) { return !track.text; });
  if (!tracks->empty()) {
    // The language match ignores ASCII case and is skipped when no language was chosen, in which
    // case the first text track is used.
    const auto wanted = std::find_if(tracks->begin(), tracks->end(), [&](const auto& track) {
      return !item.settings->caption_language.empty() &&
             common::ascii_iequals(track.language, item.settings->caption_language);
    });
    return extract_track(item, video, wanted != tracks->end() ? *wanted : tracks->front(), *folder, *tools, run);
  }
  return recognise(item, video, *folder, run);
}

Outcome translate(BatchItem& item, const StepRun& run) {
  const std::string source = required(item.files.subtitle);
  const auto folder = prepared_folder(item);
  if (!folder) return std::unexpected(folder.error());
  // The tidy output is named from the source subtitle's file name, placed in the item's folder.
  const fs::path output = tidy_output_path(*folder, fs::path(source).filename());
  const bool bilingual = item.settings->bilingual;
  const fs::path bilingual_output = subtitle_ai::bilingual_output_path(output.string());
  // A subtitle that already bears the tidy's name is never replaced by its
  // own tidy, whatever was chosen for files that stand there.
  const bool onto_source =
      files::replaceable_file(output) == files::replaceable_file(source) && files::replaceable_file(output).has_value();
  const ExistingFiles existing = onto_source ? ExistingFiles::kNumber : run.existing;
  const Placement placement = placement_of(output, existing);
  // On skip, the bilingual file is recorded only if one exists beside the tidy output; its own
  // placement is not consulted.
  if (placement.skip) {
    item.files.translated = output.string();
    if (bilingual && files::replaceable_file(bilingual_output)) item.files.bilingual = bilingual_output.string();
    return StepOutcome{true};
  }
  auto cues = read_cues(source);
  if (!cues) return std::unexpected(cues.error());
  subtitle_ai::TidyRequest request;
  request.output_path = output.string();
  for (const auto& cue : cues->cues) request.cues.push_back({cue.text, cue.start, cue.end});
  request.bilingual = bilingual;
  if (bilingual) request.bilingual_path = bilingual_output.string();
  // Built here, so each translate uses the service settings and account as they are now. The
  // bilingual output gets its own placement decision under the same choice; with bilingual off, no
  // replace target is passed.
  const auto result =
      subtitle_ai::tidy_subtitles_job(run.app, run.state, request, run.environment.tidy(run.proxy), placement.replace,
                                      bilingual ? placement_of(bilingual_output, existing).replace : std::nullopt);
  if (!result) return std::unexpected(result.error());
  auto path = result->placed ? placed_path(*result->placed) : std::expected<std::string, std::string>(result->path);
  if (!path) return std::unexpected(path.error());
  item.files.translated = std::move(*path);
  // Cleared first so that no stale value remains. Unlike the main output, a bilingual file kept
  // elsewhere does not fail the step; it is simply not recorded.
  item.files.bilingual.reset();
  if (result->bilingual && !result->bilingual->unplaced) item.files.bilingual = result->bilingual->path.string();
  return StepOutcome{};
}

Outcome dub(BatchItem& item, const StepRun& run) {
  const fs::path video = required(item.files.video);
  const auto folder = prepared_folder(item);
  if (!folder) return std::unexpected(folder.error());
  const fs::path output = dub_output_path(*folder, video);
  const Placement placement = placement_of(output, run.existing);
  if (placement.skip) return take_existing(output, item.files.dub);
  // The cues come from whichever recorded subtitle subtitle_in_use selects for the item.
  auto cues = read_cues(required(subtitle_in_use(item)));
  if (!cues) return std::unexpected(cues.error());
  omnivoice::DubRequest request;
  request.video_path = video.string();
  request.output_path = output.string();
  const auto& voice = item.settings->voice;
  // Voice settings are JSON: an absent "voice" gives "female", and absent reference audio or text
  // gives empty strings.
  request.voice = voice.value("voice", std::string("female"));
  request.ref_audio = voice.value("refAudio", std::string());
  request.ref_text = voice.value("refText", std::string());
  // Only the audio is produced; export later mixes it in through audioPath.
  request.audio_only = true;
  request.proxy = run.proxy;
  request.background = item.settings->dub_background;
  for (const auto& cue : cues->cues) request.cues.push_back({cue.text, cue.start, cue.end});
  return take_placed(omnivoice::dub_video_job(run.app, run.state, request, placement.replace), item.files.dub);
}

Outcome export_video(BatchItem& item, const StepRun& run) {
  const fs::path video = required(item.files.video);
  const auto folder = prepared_folder(item);
  if (!folder) return std::unexpected(folder.error());
  // Dubbed only when dubbing is on and a dub file was recorded. Otherwise the export keeps the
  // original audio, and the output name reflects that.
  const bool dubbed = item.settings->dub && item.files.dub;
  const fs::path output = export_output_path(*folder, video, dubbed);
  const Placement placement = placement_of(output, run.existing);
  if (placement.skip) return take_existing(output, item.files.exported);
  // The style from the settings is the base, and the fields set below overwrite any same-named
  // keys. The whole object is then read as an ExportRequest, so a style missing a required field
  // fails here.
  nlohmann::json fields = item.settings->export_style;
  fields["videoPath"] = video.string();
  fields["srtPath"] = required(subtitle_in_use(item));
  fields["srtText"] = nullptr;
  fields["outputPath"] = output.string();
  fields["audioPath"] = dubbed ? nlohmann::json(*item.files.dub) : nlohmann::json(nullptr);
  fields["overwriteId"] =
      placement.replace ? nlohmann::json(files::identity_text(*placement.replace)) : nlohmann::json(nullptr);
  auto request = commands::read_record<exporter::ExportRequest>(fields);
  if (!request) return std::unexpected("导出设置不完整：" + request.error());
  const auto exported = exporter::export_video_job(run.app, run.state, *request, run.environment.exporting());
  if (!exported) return std::unexpected(exported.error());
  return take_placed(exported->placed, item.files.exported);
}

}  // namespace

BatchEnvironment default_environment() {
  BatchEnvironment environment;
  environment.tidy = [](std::string_view proxy) {
    auto account = account::application_account_client();
    const auto settings = ai_service::application_service_store()->current();
    // As the tidy command does before it asks for the slot: a sign-in that
    // expired meanwhile makes the job ask the user to sign in again.
    if (settings.mode == ai_service::Mode::kAccount) account->refresh_if_due();
    return subtitle_ai::service_environment(account, settings, proxy);
  };
  environment.exporting = [] { return exporter::default_export_environment(); };
  return environment;
}

fs::path item_folder(const BatchItem& item) {
  if (item.files.folder) return *item.files.folder;
  // Empty when settings are missing or the output directory is blank after trimming;
  // prepared_folder turns that into a request to choose one.
  if (!item.settings || common::trim_unicode(item.settings->output_dir).empty()) return {};
  const fs::path base(std::string(common::trim_unicode(item.settings->output_dir)));
  if (!item.settings->subfolders) return base;
  // A file item is named by its file stem and a link by its title. folder_name_for receives
  // "video-<id>" as the fallback, for example "video-7" for item 7.
  const std::string title = item.kind == SourceKind::kFile ? fs::path(item.source).stem().string() : item.title;
  return base / folder_name_for(title, fmt::format("video-{}", item.id));
}

std::optional<OfferedCaption> pick_caption(const std::vector<OfferedCaption>& captions, std::string_view preferred) {
  // An exact, case-sensitive language match wins; otherwise the first offered caption is used, and
  // nullopt only when none is offered.
  if (!preferred.empty()) {
    for (const auto& caption : captions) {
      if (caption.language == preferred) return caption;
    }
  }
  if (captions.empty()) return std::nullopt;
  return captions.front();
}

std::optional<fs::path> earlier_download(const fs::path& folder, std::string_view video_id,
                                         std::optional<std::string_view> caption_language) {
  // Example: id "abc" with language "en" matches a name ending in "[abc].en.srt" in any ASCII
  // case. Without a language, a file whose stem ends in "[abc]" and has a video extension matches.
  const std::string mark = fmt::format("[{}]", video_id);
  std::optional<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    const std::string stem = it->path().stem().string();
    bool matches = false;
    if (caption_language) {
      matches = ends_with_ascii_case(name, fmt::format("{}.{}.srt", mark, *caption_language));
    } else {
      matches = stem.ends_with(mark) && is_video_file_name(it->path());
    }
    // Among several matches the smallest file name wins, so the result does not depend on listing
    // order.
    if (matches && (!found || it->path().filename() < found->filename())) found = it->path();
  }
  return found;
}

std::expected<StepOutcome, std::string> run_step(Step step, BatchItem& item, const StepRun& run) {
  // Checked before dispatch because every step reads item.settings, directly or through
  // item_folder.
  if (!item.settings) return std::unexpected(std::string("批量设置丢失了，请移除这个视频后重新添加"));
  switch (step) {
    case Step::kDownload: return download(item, run);
    case Step::kSubtitles: return subtitles(item, run);
    case Step::kTranslate: return translate(item, run);
    case Step::kDub: return dub(item, run);
    case Step::kExport: return export_video(item, run);
  }
  // Reached only for a Step value outside the listed cases.
  return std::unexpected(std::string("未知的步骤"));
}

}  // namespace korvinta::batch
