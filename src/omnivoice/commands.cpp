/*
 * Registers the voice commands in the command table. The status runs as a sync command; saving a
 * sample, the cache status and clearing the cache are blocking commands with a "{}" error format;
 * dubbing, the two installs and the model check are jobs that receive the app handle and the
 * JobState. The cache status and the cache clearing both take their folders from
 * dub_cache_folders, so they always see the same two paths.
 */
#include "omnivoice/commands.hpp"

#include "files/output_place.hpp"
#include "omnivoice/dub_cache.hpp"
#include "omnivoice/dub_job.hpp"
#include "omnivoice/dub_request.hpp"
#include "omnivoice/environment.hpp"
#include "omnivoice/installer.hpp"
#include "omnivoice/model.hpp"
#include "omnivoice/separation.hpp"
#include "omnivoice/separator.hpp"
#include "omnivoice/voice_sample.hpp"

namespace korvinta::omnivoice {
namespace {

// The dub cache's folders: the clips (nothing without a data folder) and the
// separated backgrounds (nothing without a voice environment's folder).
std::pair<std::filesystem::path, std::filesystem::path> dub_cache_folders() {
  // Either path is empty when its base is missing: the clips without a data folder, the
  // backgrounds without a voice home.
  auto home = voice_home();
  return {dub_cache_root().value_or(std::filesystem::path()),
          home ? *home / kSeparatedFolder : std::filesystem::path()};
}

}  // namespace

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
                   const std::optional<std::string>& overwrite) -> std::expected<commands::Record, common::Failure> {
                  // The optional overwrite id becomes the agreed replacement for the output's
                  // name, and the placed file is turned into the command's record.
                  auto placed = dub_video_job(app, state, request, files::agreed_replacement(overwrite));
                  if (!placed) return std::unexpected(std::move(placed.error()));
                  return files::placed_file_record(*placed);
                });
  table.add_blocking("dub_cache_status", "无法读取缓存：{}", args(), [] {
    const auto [clips, separated] = dub_cache_folders();
    // The two folders are looked up on each call, so a voice home created later is counted.
    return commands::Record{{"bytes", dub_cache_bytes(clips, separated)}};
  });
  // Under the job slot: a dub or separation that runs keeps its files.
  table.add_blocking("clear_dub_cache", "无法清除缓存：{}", args(state()),
                     [](JobState& state) -> std::expected<commands::Record, std::string> {
                       // The folders are looked up and cleared inside run_job, which uses the same
                       // JobState as the jobs.
                       return commands::run_job(state, [&]() -> std::expected<commands::Record, std::string> {
                         const auto [clips, separated] = dub_cache_folders();
                         auto freed = clear_dub_cache(clips, separated);
                         if (!freed) return std::unexpected(std::move(freed.error()));
                         // The record reports the freed value as clear_dub_cache returned it.
                         return commands::Record{{"freed", *freed}};
                       });
                     });
  // The proxy arrives through the address argument and goes, as a string, to the installer.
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
        // The job's updated flag is returned under the key "updated"; its error text is passed on
        // unchanged.
        auto updated = check_omnivoice_model_job(app, state, proxy);
        if (!updated) return std::unexpected(std::move(updated.error()));
        return commands::Record{{"updated", *updated}};
      });
}

}  // namespace korvinta::omnivoice
