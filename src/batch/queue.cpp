/*
 * Keeps the batch queue's rules as functions over BatchItem and BatchQueue. They decide which
 * steps an item plans from its kind and settings, which step runs next, how an item moves between
 * statuses, how far along it is, and how it is written as JSON for the page. Before a step runs,
 * step_to_run uses inputs_of to check that the files the step reads still exist, and it sends the
 * item back to the step that made any missing file. finish_step, fail_step, cut_step, retry_item
 * and continue_review then move the status.
 */
#include "batch/queue.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "common/json_writer.hpp"
#include "common/page_json.hpp"

namespace korvinta::batch {
namespace {

// from_name casts an index to the enum, and the name functions index by the enum, so each array
// must list its names in the enum's order.
constexpr std::array<std::string_view, 5> kStepNames = {"download", "subtitles", "translate", "dub", "export"};
constexpr std::array<std::string_view, 6> kStatusNames = {"waiting", "running", "review", "done", "failed", "skipped"};
constexpr std::array<std::string_view, 3> kExistingNames = {"number", "replace", "skip"};

template <typename E, std::size_t N>
std::optional<E> from_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

bool contains(const std::vector<Step>& steps, Step step) {
  return std::find(steps.begin(), steps.end(), step) != steps.end();
}

void erase(std::vector<Step>& steps, Step step) { std::erase(steps, step); }

// A file a step needs, and the step that made it (none: the user's own file).
struct Input {
  const std::optional<std::string>* path;
  std::optional<Step> made_by;
};

// Only a link's video is made by a step, its download. A local file's video has no maker, so
// step_to_run treats its loss as an error it cannot repair.
std::optional<Step> video_maker(const BatchItem& item) {
  return item.kind == SourceKind::kLink ? std::optional(Step::kDownload) : std::nullopt;
}

// The files `step` reads, with the step whose output each is.
std::vector<Input> inputs_of(const BatchItem& item, Step step) {
  const auto& files = item.files;
  // The translated subtitle stands in only once translate is done and a path has been recorded;
  // until then, steps read the original.
  const bool translated = step_done(item, Step::kTranslate) && files.translated;
  const Input subtitle =
      translated ? Input{&files.translated, Step::kTranslate} : Input{&files.subtitle, Step::kSubtitles};
  const Input video{&files.video, video_maker(item)};
  switch (step) {
    case Step::kDownload: return {};
    case Step::kSubtitles: return {video};
    // Translate always reads the original subtitle, never an earlier translation.
    case Step::kTranslate: return {{&files.subtitle, Step::kSubtitles}};
    case Step::kDub: {
      std::vector<Input> inputs{subtitle};
      // Dub also reads the video unless the background is "replace"; an item without settings
      // reads only the subtitle.
      if (item.settings && item.settings->dub_background != "replace") inputs.push_back(video);
      return inputs;
    }
    case Step::kExport: {
      std::vector<Input> inputs{video, subtitle};
      if (item.settings && item.settings->dub) inputs.push_back({&files.dub, Step::kDub});
      return inputs;
    }
  }
  return {};
}

}  // namespace

std::string_view step_name(Step step) { return kStepNames[static_cast<std::size_t>(step)]; }
std::optional<Step> step_from_name(std::string_view name) { return from_name<Step>(kStepNames, name); }
std::string_view status_name(Status status) { return kStatusNames[static_cast<std::size_t>(status)]; }
std::optional<Status> status_from_name(std::string_view name) { return from_name<Status>(kStatusNames, name); }
std::string_view existing_name(ExistingFiles existing) { return kExistingNames[static_cast<std::size_t>(existing)]; }
std::optional<ExistingFiles> existing_from_name(std::string_view name) {
  return from_name<ExistingFiles>(kExistingNames, name);
}

// The order is fixed: download for links, then subtitles always, then translate, dub and export as
// the settings ask. A link with translate and export plans download, subtitles, translate, export,
// and the list is never empty.
std::vector<Step> planned_steps(const BatchItem& item) {
  std::vector<Step> steps;
  if (item.kind == SourceKind::kLink) steps.push_back(Step::kDownload);
  steps.push_back(Step::kSubtitles);
  if (!item.settings) return steps;
  if (item.settings->translate) steps.push_back(Step::kTranslate);
  if (item.settings->dub) steps.push_back(Step::kDub);
  if (item.settings->export_video) steps.push_back(Step::kExport);
  return steps;
}

bool step_done(const BatchItem& item, Step step) { return contains(item.done, step); }

std::optional<Step> next_step(const BatchItem& item) {
  for (Step step : planned_steps(item)) {
    if (!step_done(item, step)) return step;
  }
  return std::nullopt;
}

// The pause falls after the last text step, which is translate when planned and subtitles
// otherwise, and only when more steps follow. With subtitles, translate and dub, the item pauses
// after translate; with only subtitles and translate, it never pauses.
std::optional<Step> review_step(const BatchItem& item) {
  if (!item.settings || !item.settings->review_after_subtitles || item.reviewed) return std::nullopt;
  const std::vector<Step> steps = planned_steps(item);
  const Step last = contains(steps, Step::kTranslate) ? Step::kTranslate : Step::kSubtitles;
  if (steps.back() == last) return std::nullopt;
  return last;
}

std::optional<std::string> subtitle_in_use(const BatchItem& item) {
  if (step_done(item, Step::kTranslate) && item.files.translated) return item.files.translated;
  return item.files.subtitle;
}

std::expected<std::optional<Step>, std::string> step_to_run(BatchItem& item, const FileExists& exists) {
  // Each pass either answers or takes one more step back as not done, so
  // this ends after at most as many passes as there are steps.
  for (std::size_t pass = 0; pass <= kStepOrder.size(); ++pass) {
    // Example: export needs the dub file, which was deleted. Because dub is done, it leaves done
    // and kept and the pass repeats, and next_step now gives dub. An input whose maker has not run
    // yet is passed over.
    const std::optional<Step> next = next_step(item);
    if (!next) return std::nullopt;
    bool again = false;
    for (const Input& input : inputs_of(item, *next)) {
      const std::optional<std::string>& path = *input.path;
      if (path && exists(*path)) continue;
      if (!input.made_by) return std::unexpected("找不到视频文件：" + item.source);
      if (!step_done(item, *input.made_by)) continue;  // comes first anyway
      erase(item.done, *input.made_by);
      // Clearing kept as well stops a step that must run again from counting toward a skipped
      // item.
      erase(item.kept, *input.made_by);
      again = true;
      break;
    }
    if (!again) return next;
  }
  // This is reached only when every pass took a step back, and the next step is then returned
  // without a check.
  return next_step(item);
}

BatchItem* find_item(BatchQueue& queue, std::uint64_t id) {
  for (auto& item : queue.items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// The current item keeps its turn while it is waiting; otherwise the first waiting item in queue
// order is taken.
BatchItem* next_waiting(BatchQueue& queue) {
  if (queue.current) {
    if (BatchItem* current = find_item(queue, *queue.current); current && current->status == Status::kWaiting) {
      return current;
    }
  }
  for (auto& item : queue.items) {
    if (item.status == Status::kWaiting) return &item;
  }
  return nullptr;
}

// Finishing a step twice still records it only once. An item is skipped when every planned step
// kept an existing file, and done otherwise. With steps left it waits, or stops for review after
// the review step, and its percent restarts at zero for the next step.
void finish_step(BatchItem& item, Step step, bool kept_existing) {
  if (!step_done(item, step)) item.done.push_back(step);
  if (kept_existing && !contains(item.kept, step)) item.kept.push_back(step);
  item.error.reset();
  const std::optional<Step> next = next_step(item);
  if (!next) {
    const std::vector<Step> steps = planned_steps(item);
    const bool all_kept =
        std::all_of(steps.begin(), steps.end(), [&](Step planned) { return contains(item.kept, planned); });
    item.status = all_kept ? Status::kSkipped : Status::kDone;
    item.step.reset();
    item.percent = 100;
    return;
  }
  item.status = review_step(item) == step ? Status::kReview : Status::kWaiting;
  item.step = next;
  item.percent = item_percent(item, 0);
}

// The step and percent stay as they were, so the item still shows where it failed.
void fail_step(BatchItem& item, std::string error) {
  item.status = Status::kFailed;
  item.error = std::move(error);
}

// The step is kept and only its partial progress is dropped, so the step runs again from its
// start.
void cut_step(BatchItem& item) {
  item.status = Status::kWaiting;
  item.percent = item_percent(item, 0);
}

// Only a failed item is retried, and false tells the caller that nothing changed.
bool retry_item(BatchItem& item) {
  if (item.status != Status::kFailed) return false;
  item.status = Status::kWaiting;
  item.error.reset();
  item.percent = item_percent(item, 0);
  return true;
}

bool continue_review(BatchItem& item) {
  if (item.status != Status::kReview) return false;
  item.status = Status::kWaiting;
  item.reviewed = true;
  return true;
}

// Gives the refusal text, or nothing once the item is removed; a running item is never removed.
std::optional<std::string> remove_item(BatchQueue& queue, std::uint64_t id) {
  const auto it =
      std::find_if(queue.items.begin(), queue.items.end(), [id](const auto& item) { return item.id == id; });
  if (it == queue.items.end()) return std::string("队列里没有这个视频");
  if (it->status == Status::kRunning) return std::string("这个视频正在处理，不能移除");
  queue.items.erase(it);
  return std::nullopt;
}

// Running items go back to waiting with their step kept, so that step runs again from its start.
void resume_after_restart(BatchQueue& queue) {
  for (auto& item : queue.items) {
    if (item.status == Status::kRunning) cut_step(item);
  }
}

// Adds the running step's share to the count of done steps. With four planned, two done and the
// step at 50, the result is (2 + 0.5) / 4 * 100 = 62.5. A NaN step percent counts as 0, and
// subtitles is always planned, so the divisor is never zero.
double item_percent(const BatchItem& item, double step_percent) {
  if (item.status == Status::kDone || item.status == Status::kSkipped) return 100;
  const std::vector<Step> steps = planned_steps(item);
  const auto done = std::count_if(steps.begin(), steps.end(), [&](Step step) { return step_done(item, step); });
  const double part = std::isfinite(step_percent) ? std::clamp(step_percent, 0.0, 100.0) / 100 : 0;
  const double whole = (static_cast<double>(done) + part) / static_cast<double>(steps.size()) * 100;
  return std::clamp(whole, 0.0, 100.0);
}

namespace {

// A member's name and the colon, after a comma unless it is the first.
void key(std::string& out, std::string_view name, bool first = false) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out.append(name);
  out.append("\":");
}

void text(std::string& out, std::string_view value) { common::append_page_string(out, value); }

void text_or_null(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    text(out, *value);
  } else {
    out.append("null");
  }
}

void step_names(std::string& out, const std::vector<Step>& steps) {
  out.push_back('[');
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out.push_back(',');
    text(out, step_name(steps[i]));
  }
  out.push_back(']');
}

}  // namespace

// Writes members only, and the caller adds the braces. video is the exported file, download is
// given only for links, and original is given only while a translation is in use.
void append_outputs_json(std::string& out, const BatchItem& item) {
  const auto& files = item.files;
  const bool translated = step_done(item, Step::kTranslate) && files.translated;
  key(out, "video", true);
  text_or_null(out, files.exported);
  key(out, "subtitle");
  text_or_null(out, subtitle_in_use(item));
  key(out, "bilingual");
  text_or_null(out, files.bilingual);
  key(out, "dub");
  text_or_null(out, files.dub);
  key(out, "download");
  text_or_null(out, item.kind == SourceKind::kLink ? files.video : std::nullopt);
  key(out, "original");
  text_or_null(out, translated ? files.subtitle : std::nullopt);
}

void append_item_json(std::string& out, const BatchItem& item) {
  common::JsonWriter writer(out);
  out.push_back('{');
  key(out, "id", true);
  out.append(std::to_string(item.id));
  key(out, "source");
  text(out, item.source);
  key(out, "kind");
  text(out, item.kind == SourceKind::kLink ? "link" : "file");
  key(out, "title");
  text(out, item.title);
  key(out, "status");
  text(out, status_name(item.status));
  key(out, "step");
  text_or_null(out, item.step ? std::optional<std::string>(step_name(*item.step)) : std::nullopt);
  key(out, "percent");
  writer.number(item.percent);
  key(out, "outputs");
  out.push_back('{');
  append_outputs_json(out, item);
  out.push_back('}');
  key(out, "error");
  text_or_null(out, item.error);
  key(out, "steps");
  step_names(out, planned_steps(item));
  key(out, "done");
  step_names(out, item.done);
  key(out, "video");
  text_or_null(out, item.files.video);
  out.push_back('}');
}

std::string item_json(const BatchItem& item) {
  std::string out;
  append_item_json(out, item);
  return out;
}

// With no existing file, every policy gives the default placement, which kNumber gives in every
// case. kReplace carries the existing file's identity, while kSkip sets the flag and carries no
// identity.
Placement placement_for(ExistingFiles policy, const std::optional<files::FileIdentity>& existing) {
  if (!existing) return {};
  switch (policy) {
    case ExistingFiles::kNumber: return {};
    case ExistingFiles::kReplace: return {false, existing};
    case ExistingFiles::kSkip: return {true, std::nullopt};
  }
  return {};
}

}  // namespace korvinta::batch
