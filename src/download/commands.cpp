#include "download/commands.hpp"

#include "commands/command_table.hpp"
#include "download/jobs.hpp"

namespace korvinta::download {
namespace {

// The record of a body's answer, or its error text unchanged.
template <typename T>
std::expected<commands::Record, std::string> as_record(std::expected<T, std::string>&& result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return to_json(*result);
}

}  // namespace

void register_commands(commands::CommandTable& table) {
  using namespace commands::arg;
  table.add_job("fetch_video_info", commands::args(str("url"), str("proxy")),
                [](const AppHandle& app, JobState& state, std::string url, std::string proxy) {
                  return as_record(read_video_info(app, state, url, proxy));
                });
  table.add_job("list_captions", commands::args(str("url"), str("proxy")),
                [](const AppHandle& app, JobState& state, std::string url, std::string proxy) {
                  return as_record(list_captions_job(app, state, url, proxy));
                });
  table.add_job(
      "download_video", commands::args(str("url"), str("outputDir"), str("quality"), str("proxy")),
      [](const AppHandle& app, JobState& state, std::string url, std::string output_dir, std::string quality,
         std::string proxy) { return as_record(download_video_job(app, state, url, output_dir, quality, proxy)); });
  table.add_job("download_captions",
                commands::args(str("url"), str("outputDir"), str("language"), boolean("automatic"), str("proxy")),
                [](const AppHandle& app, JobState& state, std::string url, std::string output_dir, std::string language,
                   bool automatic, std::string proxy) {
                  return as_record(download_captions_job(app, state, url, output_dir, language, automatic, proxy));
                });
}

}  // namespace korvinta::download
