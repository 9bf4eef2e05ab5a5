#include "app/register_all.hpp"

#include "account/commands.hpp"
#include "ai_service/commands.hpp"
#include "batch/commands.hpp"
#include "commands/job_commands.hpp"
#include "download/commands.hpp"
#include "export/commands.hpp"
#include "media/commands.hpp"
#include "omnivoice/commands.hpp"
#include "outputs/commands.hpp"
#include "programs/commands.hpp"
#include "subtitle/commands.hpp"
#include "subtitle_ai/commands.hpp"
#include "system_stats/system_stats.hpp"
#include "transcribe/commands.hpp"

// A module adds its include here, its call below, and its library to
// `command_modules` in app/CMakeLists.txt; its register_commands takes the
// commands::CommandTable.

namespace korvinta::app {

void register_all_commands(commands::CommandTable& table, const AppHooks& hooks) {
  commands::register_job_commands(table);
  transcribe::register_commands(table);
  subtitle::register_commands(table);
  exporter::register_commands(table);
  download::register_commands(table);
  omnivoice::register_commands(table);
  programs::register_commands(table);
  outputs::register_commands(table);
  system_stats::register_commands(table);
  account::register_commands(table);
  ai_service::register_commands(table);
  subtitle_ai::register_commands(table);
  media::register_commands(table);
  batch::register_commands(table, batch::application_batch(hooks.keep_awake));
}

}  // namespace korvinta::app
