// Korvinta: turns online or local videos into subtitled and dubbed videos.
#include <cstdio>
#include <cstdlib>

#include "app/startup.hpp"
#include "platform/allocator.hpp"
#include "platform/locale.hpp"
#include "platform/webview/asset_table.hpp"
#include "platform/webview/paint_mode.hpp"

int main(int argc, char** argv) {
  const auto options = korvinta::app::parse_run_options(argc, argv);
  // --help, --version and an unknown option are answered on the terminal,
  // without a window.
  if (const auto answer = korvinta::app::terminal_answer(options)) {
    std::fputs(answer->out.c_str(), stdout);
    std::fputs(answer->err.c_str(), stderr);
    std::fflush(nullptr);
    return answer->exit_code;
  }
  korvinta::platform::use_user_locale();
  korvinta::platform::bound_allocator_memory();
  korvinta::platform::choose_paint_mode();
  korvinta::app::run(korvinta::platform::embedded_assets(), options);
  // The window has closed and no job runs any more: the process ends here,
  // without waiting for the workers of calls that are not jobs.
  std::fflush(nullptr);
  std::_Exit(0);
}
