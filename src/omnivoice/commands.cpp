#include "omnivoice/commands.hpp"

#include "omnivoice/environment.hpp"
#include "omnivoice/installer.hpp"
#include "omnivoice/model.hpp"

namespace korvinta::omnivoice {

void register_commands(commands::CommandTable& table) {
  using namespace commands::arg;
  table.add_sync("omnivoice_status", commands::args(), [] { return to_record(omnivoice_status()); });
  table.add_job(
      "install_omnivoice", commands::args(str("proxy")),
      [](const AppHandle& app, JobState& state, std::string proxy) -> std::expected<commands::Record, std::string> {
        auto status = run_install_omnivoice_command(app, state, proxy);
        if (!status) return std::unexpected(std::move(status.error()));
        return to_record(*status);
      });
  table.add_job(
      "check_omnivoice_model", commands::args(str("proxy")),
      [](const AppHandle& app, JobState& state, std::string proxy) -> std::expected<commands::Record, std::string> {
        auto updated = check_omnivoice_model_job(app, state, proxy);
        if (!updated) return std::unexpected(std::move(updated.error()));
        return commands::Record{{"updated", *updated}};
      });
}

}  // namespace korvinta::omnivoice
