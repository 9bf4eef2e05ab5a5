#include "programs/commands.hpp"

#include "net/proxy.hpp"
#include "programs/config.hpp"
#include "programs/installer.hpp"
#include "programs/status.hpp"

namespace korvinta::programs {

void register_commands(commands::CommandTable& table) {
  using namespace commands::arg;
  using commands::args;

  table.add_blocking("tool_status", "无法检查组件：{}", args(), [] { return collect_tool_status(); });

  // Runs version probes, so it runs on a blocking worker, never on the
  // window's thread; its answer is the same as if it ran at once.
  table.add_blocking("set_tool_path", "无法保存设置：{}", args(str("kind"), path("path")),
                     [](std::string kind, std::string path) { return save_tool_path(kind, path); });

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

}  // namespace korvinta::programs
