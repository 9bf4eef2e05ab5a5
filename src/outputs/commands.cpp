#include "outputs/commands.hpp"

#include "outputs/path_status.hpp"
#include "outputs/reveal.hpp"

namespace korvinta::outputs {

void register_commands(commands::CommandTable& table) {
  using namespace commands::arg;
  using commands::args;

  // Each looks at the file system or the desktop (the file manager over
  // D-Bus), so each runs on a blocking worker, never on the window's thread.
  table.add_blocking("reveal_path", "无法打开文件管理器：{}", args(path("path")),
                     [](std::string path) -> std::expected<void, std::string> { return reveal_in_explorer(path); });

  // Whether an output the page is about to have written would replace a file.
  table.add_blocking("path_exists", "无法读取文件信息：{}", args(path("path")),
                     [](std::string path) { return path_status(path); });

  // The user's answer about an output that went beside a name another file
  // took while its job ran: 覆盖 moves it over that file (only the one the
  // page names), 取消 removes it (only while it is the window's own).
  table.add_blocking(
      "replace_output", "无法保存文件：{}",
      args(path("path"), str("fileId"), path("target"), value<std::optional<std::string>>("overwriteId")),
      [](std::string path, std::string file_id, std::string target,
         std::optional<std::string> overwrite) -> std::expected<commands::Record, std::string> {
        auto placed = replace_output(path, file_id, target, overwrite);
        if (!placed) return std::unexpected(std::move(placed.error()));
        return files::placed_file_record(*placed);
      });
  table.add_blocking("discard_output", "无法删除文件：{}", args(path("path"), str("fileId")),
                     [](std::string path, std::string file_id) { discard_output(path, file_id); });
}

}  // namespace korvinta::outputs
