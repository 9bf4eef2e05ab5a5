// A playlist link on a loopback video site, listed by Debian's yt-dlp: its
// feed names two video pages, each a <video> with an English caption track,
// as yt-dlp's generic extractor reads them. The playlist becomes two videos
// with their titles, and the batch downloads one and takes its captions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <thread>

#include "batch/commands.hpp"
#include "commands/command_harness.hpp"
#include "commands/job_commands.hpp"
#include "support/clips.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace korvinta::batch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvinta::testing::wait_until;
using nlohmann::json;

// One <video> with an mp4 source and an English subtitle track, both under /media, which is served
// from the site folder. {TITLE} is filled in for each video.
constexpr std::string_view kVideoPage = R"(<!DOCTYPE html>
<html><head><title>{TITLE}</title></head><body>
<video controls><source src="/media/clip.mp4" type="video/mp4">
<track kind="subtitles" srclang="en" label="English" src="/media/en.vtt"></video>
</body></html>
)";

// Replaces the first {TITLE}, which is 7 characters long. For example, page_titled("Lesson One")
// puts "Lesson One" in the <title>.
std::string page_titled(const std::string& title) {
  std::string page(kVideoPage);
  page.replace(page.find("{TITLE}"), 7, title);
  return page;
}

class BatchPlaylist : public ::testing::Test {
 protected:
  void SetUp() override {
    // Needs the system yt-dlp and ffmpeg. A skipped test still runs TearDown, which is why
    // TearDown checks batch_ and listener_ first.
    if (!fs::exists("/usr/bin/yt-dlp") || !fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "yt-dlp or ffmpeg missing";
    // HOME, data, config and cache point into the temporary folder, and PATH holds only system
    // folders.
    fs::create_directories(root_.path() / "home");
    ::setenv("HOME", (root_.path() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_.path() / "cache").c_str(), 1);
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::setenv("KORVINTA_TEST_SITE_HOSTS", "127.0.0.1", 1);
    // No inherited proxy setting applies to the loopback requests.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(name);
    }
    const fs::path site = root_.path() / "site";
    fs::create_directories(site);
    // The site folder backs the /media mount, so clip.mp4 and en.vtt resolve from the pages.
    fs::copy_file(korvinta::testing::mp4_with_aac(), site / "clip.mp4");
    korvinta::testing::write(site / "en.vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\nHello from the site\n");
    // Only the two lesson ids get a page; any other id answers 404.
    server_.Get("/watch", [](const httplib::Request& req, httplib::Response& res) {
      const std::string id = req.get_param_value("v");
      if (id == "lessonone01") return res.set_content(page_titled("Lesson One"), "text/html; charset=utf-8");
      if (id == "lessontwo02") return res.set_content(page_titled("Lesson Two"), "text/html; charset=utf-8");
      res.status = 404;
    });
    // The feed links are built from port_, which is set only after binding. That is safe because
    // requests are handled only once listening starts. Any list other than PLcourse answers 404.
    server_.Get("/playlist", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_param_value("list") != "PLcourse") {
        res.status = 404;
        return;
      }
      const std::string base = "http://127.0.0.1:" + std::to_string(port_);
      res.set_content(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Course</title>"
          "<item><title>第一课</title><link>" +
              base +
              "/watch?v=lessonone01</link></item>"
              "<item><title>第二课</title><link>" +
              base +
              "/watch?v=lessontwo02</link></item>"
              "</channel></rss>\n",
          "application/rss+xml; charset=utf-8");
    });
    ASSERT_TRUE(server_.set_mount_point("/media", site.string()));
    // Binding before listening gives the port before the thread starts, so playlist_ can be built
    // at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    playlist_ = "http://127.0.0.1:" + std::to_string(port_) + "/playlist?list=PLcourse";

    ServiceOptions options;
    // Creates the data folder on demand and keeps the queue in it.
    options.queue_file = [this]() -> std::expected<fs::path, std::string> {
      fs::create_directories(root_.path() / "data");
      return root_.path() / "data" / "batch.json";
    };
    options.environment = default_environment();
    batch_ = std::make_shared<BatchService>(options);
    register_commands(harness_.table, batch_);
  }

  // A running batch is cancelled and given 30s to end before the server stops and the members are
  // destroyed.
  void TearDown() override {
    if (batch_ && batch_->running()) {
      // cancel_job may return nothing. When it returns a callable, calling it sends the signal.
      if (auto signal_tree = commands::cancel_job(*harness_.state)) signal_tree();
    }
    if (batch_) {
      EXPECT_TRUE(wait_until(30s, "the batch's runner to end", [&] { return !batch_->running(); }));
    }
    server_.stop();
    if (listener_.joinable()) listener_.join();
  }

  korvinta::testing::TempDir root_{"batch-playlist"};
  httplib::Server server_;
  int port_ = 0;
  std::thread listener_;
  std::string playlist_;
  std::shared_ptr<BatchService> batch_;
  commands::testing::CommandHarness harness_;
};

TEST_F(BatchPlaylist, APlaylistBecomesItsVideosWithTheirTitles) {
  const auto listed = list_playlist(playlist_, "");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // The two feed items, in feed order, with titles taken from the feed rather than the pages.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].title, "第一课");
  EXPECT_THAT((*listed)[1].url, ::testing::EndsWith("/watch?v=lessontwo02"));

  // An unknown list answers 404, and that status must appear in the error.
  const auto missing = list_playlist("http://127.0.0.1:" + std::to_string(port_) + "/playlist?list=PLgone", "");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), ::testing::HasSubstr("404"));
}

TEST_F(BatchPlaylist, APlaylistsVideoIsDownloadedAndGetsTheSitesCaptions) {
  const fs::path out = root_.path() / "course";
  // The second source asks for list PLcoursex, which answers 404. It is refused, while the real
  // playlist adds its two videos.
  const json args{{"sources", {playlist_, playlist_ + "x"}},
                  {"settings", {{"outputDir", out.string()}, {"subfolders", true}, {"captionLanguage", "en"}}}};
  const auto added = harness_.call("batch_add", args);
  ASSERT_TRUE(added.ok) << added.json;
  const json answer = json::parse(added.json);
  EXPECT_EQ(answer["added"].size(), 2u);
  ASSERT_EQ(answer["refused"].size(), 1u);
  EXPECT_EQ(answer["refused"][0]["source"], playlist_ + "x");

  json state = json::parse(harness_.call("batch_state").json);
  ASSERT_EQ(state["items"].size(), 2u);
  EXPECT_EQ(state["items"][0]["title"], "第一课");
  EXPECT_EQ(state["items"][1]["title"], "第二课");
  // Setting captionLanguage gives each video a subtitles step after its download.
  EXPECT_EQ(state["items"][0]["steps"], json::array({"download", "subtitles"}));
  // One lesson is enough to run: the other leaves the queue.
  ASSERT_TRUE(harness_.call("batch_remove", json{{"id", state["items"][1]["id"]}}).ok);

  ASSERT_TRUE(harness_.call("batch_start").ok);
  // Downloading and fetching captions may take up to 120s.
  ASSERT_TRUE(wait_until(120s, "the batch to settle", [&] { return !batch_->running(); }));
  state = json::parse(harness_.call("batch_state").json);
  ASSERT_EQ(state["items"].size(), 1u);
  const json& video = state["items"][0];
  EXPECT_EQ(video["status"], "done") << video.dump();
  EXPECT_EQ(video["title"], "第一课");
  const fs::path downloaded = video["outputs"]["download"].get<std::string>();
  // A folder of its own for the video, named after its title.
  EXPECT_EQ(downloaded.parent_path(), out / "第一课");
  EXPECT_THAT(downloaded.filename().string(), ::testing::HasSubstr("lessonone01"));
  // The subtitle output holds the caption text served from en.vtt.
  EXPECT_THAT(korvinta::testing::slurp(video["outputs"]["subtitle"].get<std::string>()),
              ::testing::HasSubstr("Hello from the site"));
}

}  // namespace
}  // namespace korvinta::batch
