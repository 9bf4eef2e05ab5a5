// Korvinta: turns online or local videos into subtitled and dubbed videos.
#include <cstdio>
#include <cstdlib>

#include "app/startup.hpp"
#include "platform/allocator.hpp"
#include "platform/locale.hpp"
#include "platform/webview/asset_table.hpp"
#include "platform/webview/paint_mode.hpp"

int main(int argc, char** argv) {
  korvinta::platform::use_user_locale();
  korvinta::platform::bound_allocator_memory();
  korvinta::platform::choose_paint_mode();
  korvinta::app::run(korvinta::platform::embedded_assets(), korvinta::app::parse_run_options(argc, argv));
  // The window has closed and no job runs any more: the process ends here,
  // without waiting for the workers of calls that are not jobs.
  std::fflush(nullptr);
  std::_Exit(0);
}
