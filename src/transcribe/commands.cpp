#include "transcribe/commands.hpp"

#include "transcribe/components.hpp"
#include "transcribe/transcribe_job.hpp"

namespace korvinta::transcribe {

void register_commands(app::CommandTable& table) {
  using namespace app::arg;
  table.add_sync("transcribe_status", app::args(), [] { return app::Record{{"ready", transcribe_ready()}}; });
  table.add_job("transcribe_media", app::args(str("mediaPath"), str("proxy")),
                [](const AppHandle& app, AppState& state, std::string media_path,
                   std::string proxy) -> std::expected<app::Record, std::string> {
                  auto path = transcribe_media_job(app, state, media_path, proxy);
                  if (!path) return std::unexpected(std::move(path.error()));
                  return app::Record{{"path", std::move(*path)}};
                });
}

}  // namespace korvinta::transcribe
