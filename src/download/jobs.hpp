// The bodies of the video-site jobs: video information, caption list, video
// download and caption download. Each runs under the job slot that the
// command layer took, reports on job-progress and answers a record or the
// Chinese error text.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "common/failure.hpp"
#include "download/captions.hpp"
#include "download/video_download.hpp"
#include "download/video_info.hpp"
#include "process/job_slot.hpp"

namespace korvinta::download {

// Runs yt-dlp's information mode on the link and answers the parsed document.
// Progress goes out under the phase "info".
std::expected<nlohmann::json, common::Failure> fetch_ytdlp_info_json(const AppHandle& app, JobState& state,
                                                                     std::string_view url, std::string_view proxy);

std::expected<VideoInfo, common::Failure> read_video_info(const AppHandle& app, JobState& state, std::string_view url,
                                                          std::string_view proxy);

// The caption languages of the video; never an empty list.
std::expected<std::vector<CaptionTrack>, common::Failure> list_captions_job(const AppHandle& app, JobState& state,
                                                                            std::string_view url,
                                                                            std::string_view proxy);

// What download_video is asked for.
struct VideoDownloadRequest {
  std::string url;
  std::string output_dir;
  std::string quality;
  std::string proxy;
};

std::expected<DownloadedVideo, common::Failure> download_video_job(const AppHandle& app, JobState& state,
                                                                   const VideoDownloadRequest& request);

// What download_captions is asked for.
struct CaptionDownloadRequest {
  std::string url;
  std::string output_dir;
  std::string language;
  bool automatic = false;
  std::string proxy;
};

std::expected<SavedCaptions, common::Failure> download_captions_job(const AppHandle& app, JobState& state,
                                                                    const CaptionDownloadRequest& request);

}  // namespace korvinta::download
