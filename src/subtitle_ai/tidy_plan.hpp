// The pure steps of the tidy job: reading its request, cleaning and ordering
// the cues, the language decision, cutting chunks and the progress messages.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commands/records.hpp"
#include "files/output_place.hpp"
#include "subtitle_ai/tidy_cue.hpp"

namespace korvinta::subtitle_ai {

struct TidyRequest {
  std::string output_path;
  std::vector<TidyCue> cues;
  // A translating tidy also writes the bilingual file (Chinese over the
  // original); ignored by a tidy that does not translate.
  bool bilingual = false;
  // Where that file goes; none: bilingual_output_path of the output.
  std::optional<std::string> bilingual_path;
};

struct TidyResult {
  std::string path;
  std::size_t cue_count = 0;
  bool fallback = false;
  bool translated = false;
  // Chunks of a translating job whose replies could not be used: they keep
  // their own texts and times. 0 when the job does not translate.
  std::size_t untranslated = 0;
  // Chunks of a job that does not translate whose replies could not be
  // used: the program split their own texts by punctuation. 0 when the job
  // translates.
  std::size_t split_locally = 0;
  // How many chunks the cues were sent in.
  std::size_t chunk_count = 0;
  // "fileId", and "takenPath" when another file held the name asked for.
  std::optional<files::PlacedFile> placed;
  // The bilingual file, when one was asked for and the tidy translated;
  // else why it could not be written after the Chinese file was.
  std::optional<files::PlacedFile> bilingual;
  std::optional<std::string> bilingual_error;
};

// {path, cueCount, fallback, translated, untranslated, splitLocally,
// chunkCount}, in this order, then what `placed` adds, then the bilingual
// file's "bilingualPath", "bilingualFileId" and "bilingualTakenPath" (what
// `placed` adds for it) or "bilingualError".
nlohmann::ordered_json to_json(const TidyResult& result);

constexpr auto record_fields(std::type_identity<TidyCue>) {
  using commands::field;
  return commands::fields("TidyCue", commands::text_field("text", &TidyCue::text), field("start", &TidyCue::start),
                          field("end", &TidyCue::end));
}

constexpr auto record_fields(std::type_identity<TidyRequest>) {
  return commands::fields("TidyRequest", commands::path_field("outputPath", &TidyRequest::output_path),
                          commands::field("cues", &TidyRequest::cues),
                          commands::defaulted_field("bilingual", &TidyRequest::bilingual),
                          // May be left out of the array form too.
                          commands::Field<TidyRequest, std::optional<std::string>>{
                              "bilingualPath", &TidyRequest::bilingual_path, true, commands::TextKind::kPath});
}

// The `request` of tidy_subtitles: an object {outputPath, cues, bilingual,
// bilingualPath} (the last two may be left out) or the array [outputPath,
// cues, …]; each cue an object {text, start, end} or an array of the three.
// The texts are the JSON reader's.
inline std::expected<TidyRequest, std::string> read_tidy_request(const nlohmann::json& value) {
  return commands::read_record<TidyRequest>(value);
}

namespace tidy_texts {
inline constexpr std::string_view kNotSignedIn = "请先登录账号，再使用 AI 整理字幕。";
inline constexpr std::string_view kNeedsSrt = "整理结果需要保存为 .srt";
inline constexpr std::string_view kNothingToTidy = "字幕里没有可以整理的文本";
inline constexpr std::string_view kNothingLeft = "整理后没有字幕";
inline constexpr std::string_view kWorkerLost = "任务中断";
inline constexpr std::string_view kBilingualSameFile = "双语字幕不能和中文字幕保存为同一个文件";
}  // namespace tidy_texts

// Why a translating job wrote nothing: not one chunk's replies could be
// used. Says why the last one could not (reply_faults) and quotes its start
// (the caller hides the key in it first).
std::string unreadable_replies_text(std::string_view fault, std::string_view last_reply);

// The heaviest a chunk may grow (in visible characters) before the next cue
// starts a new one.
inline constexpr std::size_t kChunkWeight = 3500;

// The cue with carriage returns removed and its text trimmed; nothing when
// the text is then empty, a time is not finite or start ≥ end.
std::optional<TidyCue> clean_input_cue(const TidyCue& cue);
std::vector<TidyCue> clean_input_cues(const std::vector<TidyCue>& cues);

// Sorts by start (stable) and cuts each cue's end at a later cue's start
// that falls inside it.
void order_cues(std::vector<TidyCue>& cues);

// Drops cues without time or without a readable character.
void keep_readable_cues(std::vector<TidyCue>& cues);

// True when letters of other scripts (kana, Hangul, Latin, Cyrillic, Greek,
// Arabic, Thai…) outnumber the Chinese characters: the texts are mostly in
// another language than Chinese. Digits count for neither side.
bool is_mostly_foreign(const std::vector<TidyCue>& cues);

// Consecutive chunks of at most kChunkWeight visible characters (a heavier
// cue forms a chunk of its own); at least one chunk for a non-empty list.
// The chunks are views of `cues`, which must outlive them.
std::vector<std::span<const TidyCue>> chunk_cues(const std::vector<TidyCue>& cues);
// The same with another weight (the own service's setting).
std::vector<std::span<const TidyCue>> chunk_cues(const std::vector<TidyCue>& cues, std::size_t max_weight);

// The message of chunk `index` (from 0) of `count`.
std::string chunk_progress_message(std::size_t index, std::size_t count, bool translated);

}  // namespace korvinta::subtitle_ai
