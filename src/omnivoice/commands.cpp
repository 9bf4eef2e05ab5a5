#include "omnivoice/commands.hpp"

#include "files/output_place.hpp"
#include "omnivoice/dub_job.hpp"
#include "omnivoice/dub_request.hpp"
#include "omnivoice/environment.hpp"
#include "omnivoice/installer.hpp"
#include "omnivoice/model.hpp"
#include "omnivoice/separator.hpp"
#include "omnivoice/voice_sample.hpp"

namespace korvinta::omnivoice {

void register_commands(commands::CommandTable& table) {
  using namespace commands::arg;
  using commands::args;
  table.add_sync("omnivoice_status", args(), [] { return omnivoice_status(); });
  // Runs ffmpeg twice: on a worker, so the window stays responsive.
  table.add_blocking("save_voice_sample", "无法保存录音：{}", args(str("wavBase64")),
                     [](std::string wav_base64) { return store_voice_sample(wav_base64); });
  // overwriteId: the file at the output's name the user agreed to replace.
  table.add_job("dub_video", args(record<DubRequest>("request"), value<std::optional<std::string>>("overwriteId")),
                [](const AppHandle& app, JobState& state, const DubRequest& request,
                   const std::optional<std::string>& overwrite) -> std::expected<commands::Record, std::string> {
                  auto placed = dub_video_job(app, state, request, files::agreed_replacement(overwrite));
                  if (!placed) return std::unexpected(std::move(placed.error()));
                  return files::placed_file_record(*placed);
                });
  table.add_job("install_omnivoice", args(address("proxy")),
                [](const AppHandle& app, JobState& state, std::string proxy) {
                  return run_install_omnivoice_command(app, state, proxy);
                });
  table.add_job("install_separator", args(address("proxy")),
                [](const AppHandle& app, JobState& state, std::string proxy) {
                  return run_install_separator_command(app, state, proxy);
                });
  table.add_job(
      "check_omnivoice_model", args(address("proxy")),
      [](const AppHandle& app, JobState& state, std::string proxy) -> std::expected<commands::Record, std::string> {
        auto updated = check_omnivoice_model_job(app, state, proxy);
        if (!updated) return std::unexpected(std::move(updated.error()));
        return commands::Record{{"updated", *updated}};
      });
}

}  // namespace korvinta::omnivoice
