/*
 * Registers the four video-site jobs in the command table, each with an argument spec and a lambda
 * that forwards the decoded arguments to its job body in jobs.cpp. fetch_video_info and
 * list_captions take url and proxy as two address arguments. The two download jobs each take one
 * request record, whose keys come from the record_fields overloads, told apart by their
 * std::type_identity tag.
 */
#include "download/commands.hpp"

#include <type_traits>

#include "commands/command_table.hpp"
#include "download/jobs.hpp"

namespace korvinta::download {

// The keys of download_video and download_captions, in the order the
// commands take them.
constexpr auto record_fields(std::type_identity<VideoDownloadRequest>) {
  using R = VideoDownloadRequest;
  using commands::address_field;
  // url and proxy go through address_field, like the address() arguments of the two information
  // jobs, while outputDir goes through path_field.
  return commands::fields("VideoDownloadRequest", address_field("url", &R::url),
                          commands::path_field("outputDir", &R::output_dir), commands::field("quality", &R::quality),
                          address_field("proxy", &R::proxy));
}

constexpr auto record_fields(std::type_identity<CaptionDownloadRequest>) {
  using R = CaptionDownloadRequest;
  using commands::address_field;
  using commands::field;
  // Same keys as the video request, except that language and the automatic flag stand where
  // quality stood.
  return commands::fields("CaptionDownloadRequest", address_field("url", &R::url),
                          commands::path_field("outputDir", &R::output_dir), field("language", &R::language),
                          field("automatic", &R::automatic), address_field("proxy", &R::proxy));
}

void register_commands(commands::CommandTable& table) {
  using namespace commands::arg;
  using commands::args;
  table.add_job("fetch_video_info", args(address("url"), address("proxy")),
                [](const AppHandle& app, JobState& state, std::string url, std::string proxy) {
                  // The lambda holds url and proxy as strings of its own, so the string_view
                  // parameters of the job body stay valid for the whole call.
                  return read_video_info(app, state, url, proxy);
                });
  table.add_job("list_captions", args(address("url"), address("proxy")),
                [](const AppHandle& app, JobState& state, std::string url, std::string proxy) {
                  return list_captions_job(app, state, url, proxy);
                });
  table.add_job("download_video", args(request<VideoDownloadRequest>()),
                [](const AppHandle& app, JobState& state, const VideoDownloadRequest& request) {
                  return download_video_job(app, state, request);
                });
  table.add_job("download_captions", args(request<CaptionDownloadRequest>()),
                [](const AppHandle& app, JobState& state, const CaptionDownloadRequest& request) {
                  return download_captions_job(app, state, request);
                });
}

}  // namespace korvinta::download
