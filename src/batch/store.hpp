// The batch kept in the application's data folder ("batch.json"): its
// videos, the steps each has done, their files and the settings they were
// added with, written whole (a temporary file and a rename) after every
// change of a video's state, so that a start after a crash finds the queue
// as it stood. The proxy text is never written there: it comes with each
// start of the batch.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "batch/queue.hpp"

namespace korvinta::batch {

inline constexpr std::string_view kQueueFileName = "batch.json";

// The settings as the page sends them (batch_add's `settings`): outputDir,
// subfolders, quality, subtitles ("captions-or-speech" | "speech"),
// captionLanguage, translate, bilingual, dub, export, reviewAfterSubtitles,
// voice, dubBackground, exportStyle. A member left out keeps its default;
// one of the wrong kind is refused with its key.
std::expected<BatchSettings, std::string> read_settings(const nlohmann::json& value);
nlohmann::json settings_json(const BatchSettings& settings);

// The queue as the file holds it, and back. Reading takes what it can: a
// video whose record cannot be read is left out.
std::string queue_json(const BatchQueue& queue);
std::expected<BatchQueue, std::string> read_queue(std::string_view text);

class QueueFile {
 public:
  explicit QueueFile(std::filesystem::path path) : path_(std::move(path)) {}

  // The queue kept there; an empty one when there is no file. A file that
  // cannot be read is set aside under another name (never lost) and an
  // empty queue begins.
  BatchQueue load() const;
  std::expected<void, std::string> save(const BatchQueue& queue) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace korvinta::batch
