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
  // outputPath (absent: transcript_output_path of the media) is another name
  // the user chose over replacing a file of that name; overwriteId the file
  // there they agreed to replace.
  table.add_job("transcribe_media",
                args(path("mediaPath"), address("proxy"),
                     value<std::optional<std::string>>("outputPath", commands::TextKind::kPath),
                     value<std::optional<std::string>>("overwriteId")),
                [](const AppHandle& app, JobState& state, std::string media_path, std::string proxy,
                   std::optional<std::string> output,
                   std::optional<std::string> overwrite) -> std::expected<commands::Record, std::string> {
                  const TranscriptTarget target{std::move(output), files::agreed_replacement(overwrite)};
                  auto placed = transcribe_media_job(app, state, media_path, proxy, target);
                  if (!placed) return std::unexpected(std::move(placed.error()));
                  return files::placed_file_record(*placed);
                });
}

}  // namespace korvinta::transcribe
