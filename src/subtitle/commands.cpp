#include "subtitle/commands.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/records.hpp"
#include "common/read_file.hpp"
#include "subtitle/saving.hpp"
#include "subtitle/srt_file.hpp"

namespace korvinta::subtitle {

// One cue of save_subtitle's `cues`: {"origin": index or null, "text", "time"}.
constexpr auto record_fields(std::type_identity<EditedCue>) {
  using commands::field;
  using commands::text_field;
  return commands::fields("EditedCue", field("origin", &EditedCue::origin), text_field("text", &EditedCue::text),
                          text_field("time", &EditedCue::time));
}

namespace {

nlohmann::ordered_json to_json(const std::vector<EncodingChoice>& choices) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& choice : choices) {
    out.push_back(
        {{"encoding", choice.encoding}, {"label", choice.label}, {"likely", choice.likely}, {"sample", choice.sample}});
  }
  return out;
}

}  // namespace

void register_commands(commands::CommandTable& table) {
  using namespace commands::arg;
  using commands::args;

  // What the page read from a subtitle file or wrote to it last, so that a
  // save keeps a version another program wrote since, and the bytes of what
  // the edits leave.
  auto seen_files = std::make_shared<SubtitleFileMemory>();
  // encoding (absent: told from the bytes) reads the file in an encoding the user chose.
  table.add_blocking(
      "preview_subtitle", "无法读取字幕：{}", args(path("path"), opt_str("encoding")),
      [seen_files](std::string path,
                   std::optional<std::string> encoding) -> std::expected<commands::JsonText, std::string> {
        auto answer = preview_subtitle(path, seen_files.get(), encoding);
        if (!answer) return std::unexpected(std::move(answer.error()));
        return commands::JsonText{std::move(*answer)};
      });

  // The page's cues with the reading they stem from (cues, reading), or a
  // rendered text (text). keepOriginal (absent: true) asks to keep the
  // original of a file read with losses first.
  table.add_blocking("save_subtitle", "无法保存字幕：{}",
                     args(path("path"), value<std::optional<std::string>>("text", commands::TextKind::kFreeText),
                          value<std::optional<std::vector<EditedCue>>>("cues"),
                          value<std::optional<std::int64_t>>("reading"), value<std::optional<bool>>("keepOriginal")),
                     [seen_files](std::string path, std::optional<std::string> text,
                                  std::optional<std::vector<EditedCue>> cues, std::optional<std::int64_t> reading,
                                  std::optional<bool> keep) -> std::expected<SavedSubtitle, std::string> {
                       if (cues) {
                         SubtitleEdit edit{.cues = std::move(*cues), .reading = std::nullopt};
                         if (reading && *reading > 0) edit.reading = static_cast<std::uint64_t>(*reading);
                         return save_subtitle(path, edit, keep.value_or(true), seen_files.get());
                       }
                       if (!text) return std::unexpected("没有要保存的字幕");
                       return save_subtitle(path, *text, keep.value_or(true), seen_files.get());
                     });

  // The encodings the file can be read in, the likely ones first, each with
  // the file's first lines read in it.
  table.add_blocking("subtitle_encodings", "无法读取字幕：{}", args(path("path")),
                     [](std::string path) -> std::expected<nlohmann::ordered_json, std::string> {
                       auto bytes = common::read_user_file(path, kSubtitleFileCap, kSubtitleLabel);
                       if (!bytes) return std::unexpected(std::move(bytes.error()));
                       return to_json(subtitle_encoding_choices(*bytes));
                     });
}

}  // namespace korvinta::subtitle
