#include "transcribe/commands.hpp"

#include "transcribe/components.hpp"
#include "transcribe/transcribe_job.hpp"

namespace korvinta::transcribe {

void register_commands(commands::CommandTable& table) {
  using namespace commands::arg;
  using commands::args;
  // A recogniser installed outside the application's folder is searched for
  // on PATH and in the install folders: file-system work that stays off the
  // window's thread, so the answer comes from a blocking worker.
  table.add_blocking("transcribe_status", commands::kJobFailureTemplate, args(), [] {
    return commands::Record{{"ready", transcribe_ready()}};
  });
  table.add_job("transcribe_media", args(path("mediaPath"), address("proxy")),
                [](const AppHandle& app, JobState& state, std::string media_path,
                   std::string proxy) -> std::expected<commands::Record, std::string> {
                  auto path = transcribe_media_job(app, state, media_path, proxy);
                  if (!path) return std::unexpected(std::move(path.error()));
                  return commands::Record{{"path", std::move(*path)}};
                });
}

}  // namespace korvinta::transcribe
