/*
 * Turns the batch queue into the JSON text of its file and back, and loads or saves that file.
 * When writing, queue_json collects each distinct settings object once into a `settings` array and
 * gives every item the index of its own. When reading, read_queue first rebuilds those settings as
 * shared objects, then read_item points each item at one by that index, so items that shared
 * settings share one object again. Reading is lenient: an unreadable settings entry becomes
 * default settings, and a bad item record or a repeated id is dropped. QueueFile ties this to one
 * path: load sets an unreadable file aside and starts empty, and save writes the whole text at
 * once.
 */
#include "batch/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "common/json.hpp"
#include "common/read_file.hpp"
#include "files/atomic_file.hpp"

namespace korvinta::batch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// read_queue refuses any file whose `version` is not exactly this, including a file without one,
// which reads as 0.
constexpr int kVersion = 1;
// The file of a queue of many thousand videos stays well under this.
constexpr std::uintmax_t kQueueFileCap = 64u << 20;

// A member that may be left out: its value, `fallback` when absent, an
// error naming the key when it is of another kind.
template <typename T>
std::expected<T, std::string> member(const json& object, std::string_view key, T fallback) {
  const auto found = object.find(key);
  // An absent key and an explicit null both give the fallback, so a null is never reported as the
  // wrong kind.
  if (found == object.end() || found->is_null()) return fallback;
  bool fits = false;
  if constexpr (std::is_same_v<T, bool>) {
    fits = found->is_boolean();
  } else if constexpr (std::is_same_v<T, std::string>) {
    fits = found->is_string();
  } else if constexpr (std::is_same_v<T, double>) {
    // A double accepts any JSON number, integers included.
    fits = found->is_number();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    // Only a non-negative integer fits a uint64: -1 or 2.5 is refused with the key's error rather
    // than converted.
    fits = found->is_number_unsigned();
  }
  if (!fits) return std::unexpected(fmt::format("批量设置 `{}` 的值不对", key));
  return found->get<T>();
}

// Like member, but for an object: absent or null gives an empty object, and any other non-object
// value is refused.
std::expected<json, std::string> object_member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return json::object();
  if (!found->is_object()) return std::unexpected(fmt::format("批量设置 `{}` 的值不对", key));
  return *found;
}

// Reads the members into `settings`, stopping at the first that fails.
std::optional<std::string> read_settings_into(const json& value, BatchSettings& s) {
  std::optional<std::string> error;
  // Once one member has failed, take leaves every later member untouched, so only the first error
  // is reported.
  const auto take = [&](auto result, auto& into) {
    if (error) return;
    if (!result) {
      error = std::move(result.error());
      return;
    }
    into = std::move(*result);
  };
  take(member<std::string>(value, "outputDir", ""), s.output_dir);
  take(member<bool>(value, "subfolders", false), s.subfolders);
  take(member<std::string>(value, "quality", "1080"), s.quality);
  std::string subtitles;
  take(member<std::string>(value, "subtitles", "captions-or-speech"), subtitles);
  // member only checks that the value is a string, so the allowed values are checked here;
  // "captions" fails with this fixed text.
  if (!error && subtitles != "captions-or-speech" && subtitles != "speech") {
    error = "批量设置 `subtitles` 只能是 captions-or-speech 或 speech";
  }
  // Any text other than "speech" maps to kCaptionsOrSpeech. This runs even after an error, but
  // read_settings then discards the settings.
  s.subtitles = subtitles == "speech" ? SubtitleSource::kSpeech : SubtitleSource::kCaptionsOrSpeech;
  take(member<std::string>(value, "captionLanguage", ""), s.caption_language);
  take(member<bool>(value, "translate", false), s.translate);
  take(member<bool>(value, "bilingual", false), s.bilingual);
  take(member<bool>(value, "dub", false), s.dub);
  take(member<bool>(value, "export", false), s.export_video);
  take(member<bool>(value, "reviewAfterSubtitles", false), s.review_after_subtitles);
  take(object_member(value, "voice"), s.voice);
  take(member<std::string>(value, "dubBackground", "replace"), s.dub_background);
  take(object_member(value, "exportStyle"), s.export_style);
  return error;
}

// Unlike member, a value of the wrong kind counts here as absent rather than as an error.
std::optional<std::string> text_or_none(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Nothing is written as null, which text_or_none reads back as nothing.
json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json steps_json(const std::vector<Step>& steps) {
  json names = json::array();
  for (Step step : steps) names.push_back(step_name(step));
  return names;
}

// Entries that are not strings or whose names step_from_name does not know are skipped. A repeated
// step is kept once, in its first position.
std::vector<Step> read_steps(const json& object, std::string_view key) {
  std::vector<Step> steps;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return steps;
  for (const auto& name : *found) {
    if (!name.is_string()) continue;
    const auto step = step_from_name(name.get<std::string>());
    if (step && std::find(steps.begin(), steps.end(), *step) == steps.end()) steps.push_back(*step);
  }
  return steps;
}

json files_json(const ItemFiles& files) {
  return json{{"folder", text_or_null(files.folder)},       {"video", text_or_null(files.video)},
              {"subtitle", text_or_null(files.subtitle)},   {"translated", text_or_null(files.translated)},
              {"bilingual", text_or_null(files.bilingual)}, {"dub", text_or_null(files.dub)},
              {"exported", text_or_null(files.exported)}};
}

ItemFiles read_files(const json& object) {
  const auto found = object.find("files");
  if (found == object.end() || !found->is_object()) return {};
  const json& f = *found;
  return ItemFiles{text_or_none(f, "folder"),     text_or_none(f, "video"),     text_or_none(f, "subtitle"),
                   text_or_none(f, "translated"), text_or_none(f, "bilingual"), text_or_none(f, "dub"),
                   text_or_none(f, "exported")};
}

// A record missing id, source, settings index or status, or holding a bad one, is rejected. Every
// other member falls back to a default through value_or.
std::optional<BatchItem> read_item(const json& record, const std::vector<std::shared_ptr<const BatchSettings>>& all) {
  if (!record.is_object()) return std::nullopt;
  const auto id = member<std::uint64_t>(record, "id", 0);
  const auto source = member<std::string>(record, "source", "");
  // The fallback is an index one past the end, so an item without an index fails the range check:
  // with three settings read, it becomes 3, and 3 >= 3 rejects it.
  const auto settings = member<std::uint64_t>(record, "settings", all.size());
  const auto status = status_from_name(member<std::string>(record, "status", "").value_or(""));
  // An id of 0 is refused, as is an empty source.
  if (!id || *id == 0 || !source || source->empty() || !settings || *settings >= all.size() || !status) {
    return std::nullopt;
  }
  BatchItem item;
  item.id = *id;
  item.kind =
      member<std::string>(record, "kind", "file").value_or("file") == "link" ? SourceKind::kLink : SourceKind::kFile;
  item.source = *source;
  item.title = member<std::string>(record, "title", "").value_or("");
  item.status = *status;
  if (auto step = text_or_none(record, "step")) item.step = step_from_name(*step);
  item.percent = member<double>(record, "percent", 0).value_or(0);
  item.done = read_steps(record, "done");
  item.kept = read_steps(record, "kept");
  item.reviewed = member<bool>(record, "reviewed", false).value_or(false);
  item.error = text_or_none(record, "error");
  item.files = read_files(record);
  item.video_id = member<std::string>(record, "videoId", "").value_or("");
  // Caption entries that are not objects, or that lack a non-empty language, are skipped. An
  // unreadable `automatic` reads as false.
  if (const auto captions = record.find("captions"); captions != record.end() && captions->is_array()) {
    for (const auto& caption : *captions) {
      if (!caption.is_object()) continue;
      auto language = member<std::string>(caption, "language", "");
      if (!language || language->empty()) continue;
      item.captions.push_back({*language, member<bool>(caption, "automatic", false).value_or(false)});
    }
  }
  // Every item that named the same index shares this one settings object.
  item.settings = all[*settings];
  return item;
}

}  // namespace

std::expected<BatchSettings, std::string> read_settings(const json& value) {
  if (!value.is_object()) return std::unexpected(std::string("批量设置应当是一个对象"));
  BatchSettings settings;
  if (auto error = read_settings_into(value, settings)) return std::unexpected(std::move(*error));
  return settings;
}

// Writes each member under the key read_settings_into reads it by, so written settings read back
// under the same keys.
json settings_json(const BatchSettings& s) {
  return json{{"outputDir", s.output_dir},
              {"subfolders", s.subfolders},
              {"quality", s.quality},
              {"subtitles", s.subtitles == SubtitleSource::kSpeech ? "speech" : "captions-or-speech"},
              {"captionLanguage", s.caption_language},
              {"translate", s.translate},
              {"bilingual", s.bilingual},
              {"dub", s.dub},
              {"export", s.export_video},
              {"reviewAfterSubtitles", s.review_after_subtitles},
              {"voice", s.voice},
              {"dubBackground", s.dub_background},
              {"exportStyle", s.export_style}};
}

std::string queue_json(const BatchQueue& queue) {
  // The settings each video was added with, written once for all the
  // videos that share them.
  std::vector<const BatchSettings*> shared;
  json settings = json::array();
  json items = json::array();
  for (const auto& item : queue.items) {
    std::size_t index = 0;
    while (index < shared.size() && shared[index] != item.settings.get()) ++index;
    if (index == shared.size()) {
      shared.push_back(item.settings.get());
      // An item without settings gets an empty object, which read_settings turns back into default
      // settings.
      settings.push_back(item.settings ? settings_json(*item.settings) : json::object());
    }
    json captions = json::array();
    for (const auto& caption : item.captions) {
      captions.push_back(json{{"language", caption.language}, {"automatic", caption.automatic}});
    }
    items.push_back(json{{"id", item.id},
                         {"kind", item.kind == SourceKind::kLink ? "link" : "file"},
                         {"source", item.source},
                         {"title", item.title},
                         {"status", status_name(item.status)},
                         {"step", item.step ? json(step_name(*item.step)) : json(nullptr)},
                         {"percent", item.percent},
                         {"done", steps_json(item.done)},
                         {"kept", steps_json(item.kept)},
                         {"reviewed", item.reviewed},
                         {"error", text_or_null(item.error)},
                         {"files", files_json(item.files)},
                         {"videoId", item.video_id},
                         {"captions", std::move(captions)},
                         {"settings", index}});
  }
  json file{{"version", kVersion},
            {"nextId", queue.next_id},
            {"existing", existing_name(queue.existing)},
            {"paused", queue.paused},
            {"current", queue.current ? json(*queue.current) : json(nullptr)},
            {"settings", std::move(settings)},
            {"items", std::move(items)}};
  // Writes compact JSON on one line. error_handler_t::replace turns invalid UTF-8 in any text into
  // the replacement character instead of throwing.
  return file.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::expected<BatchQueue, std::string> read_queue(std::string_view text) {
  auto parsed = common::parse_json_lenient(text);
  if (!parsed) return std::unexpected(std::move(parsed.error().text));
  const json& file = *parsed;
  // A `version` of another kind also falls to 0 through value_or and fails the check.
  if (!file.is_object() || member<std::uint64_t>(file, "version", 0).value_or(0) != kVersion) {
    return std::unexpected(std::string("不是批量处理的队列文件"));
  }
  std::vector<std::shared_ptr<const BatchSettings>> all;
  if (const auto settings = file.find("settings"); settings != file.end() && settings->is_array()) {
    for (const auto& value : *settings) {
      auto read = read_settings(value);
      // A settings entry that fails to read still takes its place as default settings, so the
      // indices of the entries after it stay aligned.
      all.push_back(std::make_shared<const BatchSettings>(read.value_or(BatchSettings{})));
    }
  }
  BatchQueue queue;
  if (const auto items = file.find("items"); items != file.end() && items->is_array()) {
    for (const auto& record : *items) {
      auto item = read_item(record, all);
      // The first record of an id wins, and later records with the same id are dropped.
      if (!item || find_item(queue, item->id) != nullptr) continue;
      queue.next_id = std::max(queue.next_id, item->id + 1);
      queue.items.push_back(std::move(*item));
    }
  }
  // next_id already lies past every kept id, and the stored nextId can only raise it. Ids 4 and 9
  // with nextId 7 give 10, so a new id never repeats one that was read.
  queue.next_id = std::max(queue.next_id, member<std::uint64_t>(file, "nextId", 1).value_or(1));
  // An unknown or missing name falls back to kNumber.
  queue.existing =
      existing_from_name(member<std::string>(file, "existing", "number").value_or("")).value_or(ExistingFiles::kNumber);
  queue.paused = member<bool>(file, "paused", false).value_or(false);
  // A current of 0, or none at all, leaves no current item.
  if (auto current = member<std::uint64_t>(file, "current", 0); current && *current != 0) queue.current = *current;
  return queue;
}

BatchQueue QueueFile::load() const {
  std::error_code ec;
  // A missing file gives an empty queue and touches nothing.
  if (!fs::exists(path_, ec)) return {};
  auto text = common::read_capped_file(path_, kQueueFileCap);
  // A read that fails is handled like text that does not parse: the file is set aside below.
  std::expected<BatchQueue, std::string> queue = text ? read_queue(*text) : std::unexpected(std::string("无法读取"));
  if (queue) return std::move(*queue);
  // Kept beside it under a name of its own, for whoever wants to look.
  const auto stamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Renames the file to batch.unreadable-<seconds since the epoch>.json in the same folder. A
  // failed rename is only recorded in ec, and an empty queue is returned all the same.
  fs::rename(path_, path_.parent_path() / fmt::format("batch.unreadable-{}.json", stamp), ec);
  return {};
}

std::expected<void, std::string> QueueFile::save(const BatchQueue& queue) const {
  // Writes the whole queue each time through write_file_atomic, with permissions 0600 (read and
  // write for the owner only).
  return files::write_file_atomic(path_, queue_json(queue), {.mode = 0600});
}

}  // namespace korvinta::batch
