#include "subtitle/commands.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "subtitle/saving.hpp"
#include "subtitle/srt_file.hpp"

namespace korvinta::subtitle {

void register_commands(commands::CommandTable& table) {
  using namespace commands::arg;
  using commands::args;

  // What the page read from a subtitle file or wrote to it last, so that a
  // save keeps a version another program wrote since.
  auto seen_files = std::make_shared<SubtitleFileMemory>();
  table.add_blocking("preview_subtitle", "无法读取字幕：{}", args(path("path")),
                     [seen_files](std::string path) -> std::expected<commands::JsonText, std::string> {
                       auto answer = preview_subtitle(path, seen_files.get());
                       if (!answer) return std::unexpected(std::move(answer.error()));
                       return commands::JsonText{std::move(*answer)};
                     });

  // keepOriginal (absent: true) asks to keep the original of a file read with losses first.
  table.add_blocking("save_subtitle", "无法保存字幕：{}",
                     args(path("path"), text("text"), value<std::optional<bool>>("keepOriginal")),
                     [seen_files](std::string path, std::string text, std::optional<bool> keep) {
                       return save_subtitle(path, text, keep.value_or(true), seen_files.get());
                     });
}

}  // namespace korvinta::subtitle
