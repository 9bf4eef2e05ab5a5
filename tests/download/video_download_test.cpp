#include "download/video_download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "test_folder.hpp"

namespace korvinta::download {
namespace {

using Clock = DownloadLineState::Clock;
using std::chrono::milliseconds;

TEST(QualitySelector, ThreeKeysExactly) {
  EXPECT_EQ(*quality_format_selector("720"),
            "bv*[height<=720][vcodec^=avc1]+ba[acodec^=mp4a]/bv*[height<=720]+ba/b[height<=720]/b");
  EXPECT_EQ(*quality_format_selector("1080"),
            "bv*[height<=1080][vcodec^=avc1]+ba[acodec^=mp4a]/bv*[height<=1080]+ba/b[height<=1080]/b");
  EXPECT_EQ(*quality_format_selector("best"), "bv*[vcodec^=avc1]+ba[acodec^=mp4a]/bv*+ba/b");
  for (const char* bad : {" 720", "720p", "Best", "", "480"}) {
    EXPECT_EQ(quality_format_selector(bad).error(), "不支持的清晰度") << bad;
  }
}

TEST(DownloadCommand, ArgumentsInOrderWithEscapedTemplates) {
  const process::Command command = build_ytdlp_download_args(
      "/usr/bin/yt-dlp", "/opt/ff/ffmpeg", "/home/u/Videos/50% off", "/data/work/last-download.txt", "b",
      "https://youtu.be/dQw4w9WgXcQ", std::string("http://127.0.0.1:7890"));
  EXPECT_THAT(
      command.args,
      ::testing::ElementsAre("--no-playlist", "--no-update", "--newline", "--windows-filenames", "--encoding", "utf-8",
                             "--retries", "3", "--fragment-retries", "3", "-f", "b", "--merge-output-format", "mp4",
                             "--remux-video", "mp4", "--ffmpeg-location", "/opt/ff", "-o",
                             "/home/u/Videos/50%% off/%(title).120B [%(id)s].%(ext)s", "--print-to-file",
                             "after_move:%(filepath)s", "/data/work/last-download.txt", "https://youtu.be/dQw4w9WgXcQ",
                             "--ignore-config", "--socket-timeout", "30", "--proxy", "http://127.0.0.1:7890"));
  EXPECT_EQ(command.working_dir, std::filesystem::path("/home/u/Videos/50% off"));
}

TEST(DownloadLines, PercentsAndDestinations) {
  struct Case {
    std::string line;
    std::optional<double> percent;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"[download]  45.3% of ~10.00MiB at 1.00MiB/s ETA 00:05", 45.3, std::nullopt},
      {"[download] 100% of 10.00MiB in 00:00:01", 100, std::nullopt},
      {"[download] 150%", std::nullopt, std::nullopt},
      {"[download] 0.0%", 0, std::nullopt},
      {"[download] -1%", std::nullopt, std::nullopt},
      {"[download] 1.2.3%", std::nullopt, std::nullopt},
      {"[download] 42", 42, std::nullopt},
      {"[download]", std::nullopt, std::nullopt},
      {"[download] Destination: x.mp4", std::nullopt, "x.mp4"},
      {"  [download] Destination:  \"/v/T [id].f137.mp4\"  ", std::nullopt, "/v/T [id].f137.mp4"},
      {"[download] Destination: \"\"", std::nullopt, std::nullopt},
      {"[Merger] Merging formats into \"/v/T [id].mp4\"", std::nullopt, "/v/T [id].mp4"},
      {"[Merger] Merging formats into \"/v/T \"quoted\" [id].mp4\"", std::nullopt, "/v/T \"quoted\" [id].mp4"},
      {"[Merger] Merging formats into \"/v/unterminated.mp4", std::nullopt, std::nullopt},
      {"[download] /v/T [id].mp4 has already been downloaded", std::nullopt, "/v/T [id].mp4"},
      // Prefix and suffix share the blank: 38 bytes, too short to name a file.
      {"[download] has already been downloaded", std::nullopt, std::nullopt},
      {"[download] a has already been downloaded", std::nullopt, "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_ytdlp_download_percent(c.line), c.percent) << c.line;
    EXPECT_EQ(parse_ytdlp_destination_line(c.line), c.path) << c.line;
  }
}

TEST(DownloadLines, PercentEventsAreThrottledOtherMessagesAreNot) {
  const Clock::time_point t0 = Clock::now();
  DownloadLineState state(t0);
  // The first percent line is reported at once.
  EXPECT_EQ(ytdlp_download_line_progress("[download]  12.5% of 1MiB", state, t0),
            (ProgressUpdate{12.5, "正在下载 12%"}));
  EXPECT_EQ(ytdlp_download_line_progress("[download]  20.0% of 1MiB", state, t0 + milliseconds(50)), std::nullopt);
  // A merge line right after a percent line is reported, and does not move the throttle.
  EXPECT_EQ(ytdlp_download_line_progress("[Merger] Merging formats into \"/v/a.mp4\"", state, t0 + milliseconds(60)),
            (ProgressUpdate{std::nullopt, "正在合并视频和音频…"}));
  EXPECT_EQ(state.last_path, "/v/a.mp4");
  EXPECT_EQ(ytdlp_download_line_progress("[download]  45.3% of 1MiB", state, t0 + milliseconds(200)),
            (ProgressUpdate{45.3, "正在下载 45%"}));
  EXPECT_EQ(ytdlp_download_line_progress("[download]  13.5% of 1MiB", state, t0 + milliseconds(400)),
            (ProgressUpdate{13.5, "正在下载 14%"}));
  EXPECT_EQ(ytdlp_download_line_progress("[FixupM3u8] Fixing", state, t0 + milliseconds(401)),
            (ProgressUpdate{std::nullopt, "正在整理视频文件…"}));
  EXPECT_EQ(ytdlp_download_line_progress("[ExtractAudio] x", state, t0 + milliseconds(402)),
            (ProgressUpdate{std::nullopt, "正在整理视频文件…"}));
  EXPECT_EQ(ytdlp_download_line_progress("[merger] lower case", state, t0 + milliseconds(403)), std::nullopt);
}

TEST(LastDownloadFile, LastNonEmptyLine) {
  test::TempFolder dir;
  const auto file = dir.path() / "last-download.txt";
  EXPECT_EQ(read_last_download_path(file), std::nullopt);
  test::write_file(file, "/v/a.mp4\n  /v/b.mp4  \r\n\n   \n");
  EXPECT_EQ(read_last_download_path(file), "/v/b.mp4");
  test::write_file(file, "");
  EXPECT_EQ(read_last_download_path(file), std::nullopt);
  test::write_file(file, "/v/\xff.mp4\n");
  EXPECT_EQ(read_last_download_path(file), std::nullopt);
}

TEST(ResolveDownloadedFile, AbsoluteRelativeQuotedAndMissing) {
  test::TempFolder dir;
  test::write_file(dir.path() / "T [id].mp4", "x");
  std::filesystem::create_directory(dir.path() / "folder.mp4");
  const std::string absolute = (dir.path() / "T [id].mp4").string();
  EXPECT_EQ(*resolve_downloaded_file(dir.path(), absolute), dir.path() / "T [id].mp4");
  EXPECT_EQ(*resolve_downloaded_file("/elsewhere", " \"" + absolute + "\" "), dir.path() / "T [id].mp4");
  EXPECT_EQ(*resolve_downloaded_file(dir.path(), "T [id].mp4"), dir.path() / "T [id].mp4");
  EXPECT_EQ(resolve_downloaded_file(dir.path(), "folder.mp4").error(),
            "找不到下载好的文件：" + (dir.path() / "folder.mp4").string());
  EXPECT_EQ(resolve_downloaded_file(dir.path(), "gone.mp4").error(),
            "找不到下载好的文件：" + (dir.path() / "gone.mp4").string());
}

TEST(DownloadedVideoJson, MembersInOrder) {
  const DownloadedVideo video{"/v/a.mp4", 1234, 5.5, 640, std::nullopt};
  EXPECT_EQ(to_json(video).dump(), R"({"path":"/v/a.mp4","bytes":1234,"duration":5.5,"width":640,"height":null})");
}

}  // namespace
}  // namespace korvinta::download
