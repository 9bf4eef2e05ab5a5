#include "tools/commands.hpp"

#include "net/proxy.hpp"
#include "tools/config.hpp"
#include "tools/installer.hpp"
#include "tools/path_status.hpp"
#include "tools/status.hpp"

namespace korvinta::tools {

void register_commands(commands::CommandTable& table) {
  using namespace commands::arg;
  using commands::args;

  table.add_blocking("tool_status", "无法检查组件：{}", args(), [] { return collect_tool_status(); });

  // Both run outside programs (version probes; the file manager over D-Bus),
  // so they run on a blocking worker, never on the window's thread; their
  // answers are the same as if they ran at once.
  table.add_blocking("set_tool_path", "无法保存设置：{}", args(str("kind"), path("path")),
                     [](std::string kind, std::string path) { return save_tool_path(kind, path); });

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
        return common::placed_file_record(*placed);
      });
  table.add_blocking("discard_output", "无法删除文件：{}", args(path("path"), str("fileId")),
                     [](std::string path, std::string file_id) { discard_output(path, file_id); });

  table.add_job("install_tools", args(),
                [](const AppHandle& handle, JobState& state) -> std::expected<ToolStatus, std::string> {
                  if (auto done = install_tools_job(handle, state, installer_sources()); !done) {
                    return std::unexpected(std::move(done.error()));
                  }
                  return collect_tool_status();
                });

  table.add_blocking("test_proxy", commands::kJobFailureTemplate, args(address("proxy")),
                     [](std::string proxy) { return net::run_proxy_test(proxy); });
}

}  // namespace korvinta::tools
