/*
 * Tests install_tools_job against a loopback HTTP server. The server's handler answers from a map
 * of paths to Served entries and logs every requested path. Each published body has its SHA-256
 * listed in a sums file in the same folder, and archives are built in memory with libarchive.
 * After a run, the tests read back the tools folder, the job-progress events and the request log.
 * Tools that are already found are not downloaded, and the second ffmpeg source is used when the
 * first fails. Other tests cover pinned sums, oversized announcements, cancelling mid-download,
 * replacing files in the tools folder, and addresses overridden through environment variables.
 */
#include "programs/installer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "commands/command_harness.hpp"
#include "common/crypto.hpp"
#include "fakes/loopback_server.hpp"
#include "platform/app_folders.hpp"
#include "programs/status.hpp"
#include "support/background_job.hpp"
#include "support/fake_programs.hpp"
#include "support/wait.hpp"

namespace korvinta::programs {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::write_file;

// Each fake tool is a shell script that prints its version line, which the status check reads; for
// example, the ffmpeg line yields the version 6.1.1.
const std::string kYtdlpScript = "#!/bin/sh\necho 2024.12.13\n";
const std::string kFfmpegScript = "#!/bin/sh\necho 'ffmpeg version 6.1.1-static https://example.invalid'\n";
const std::string kFfprobeScript = "#!/bin/sh\necho 'ffprobe version 6.1.1-static'\n";
// Every ffmpeg failure text ends with this hint about installing ffmpeg by hand.
const std::string kHint = "\n\n也可以手动安装后指定 ffmpeg：sudo apt install ffmpeg";

// An archive built in memory: "zip" or "tar.xz".
std::string make_archive(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& entries) {
  // The archive is written into a fixed 8 MiB buffer (8 << 20 bytes). archive_write_open_memory
  // records the bytes written in used, which then sizes the returned string.
  archive* a = archive_write_new();
  if (kind == "zip") {
    archive_write_set_format_zip(a);
  } else {
    // The restricted pax format with an xz filter gives a tar.xz archive.
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_xz(a);
  }
  std::vector<char> buffer(8 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& [name, content] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    // Entries get mode 0755, so the extracted programs can run.
    archive_entry_set_perm(e, 0755);
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

struct Served {
  int status = 200;
  std::string body;
  bool chunked = false;
  bool stall = false;   // one chunk, then nothing
  size_t announce = 0;  // a Content-Length announced, and no body at all
};

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
    env_.vars = {{"HOME", (root() / "home").string()},
                 {"XDG_DATA_HOME", (root() / "data").string()},
                 {"PATH", (root() / "bin").string()}};
    // The handler copies its Served entry under the lock and answers after releasing it. A
    // stalling body therefore never blocks publish, serve or requests.
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Served served;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(req.path);
        auto it = files_.find(req.path);
        if (it == files_.end()) {
          res.status = 404;
          return;
        }
        served = it->second;
      }
      res.status = served.status;
      // An announced response promises that many bytes in its Content-Length. Its provider fails
      // on the first call, so no body is ever sent.
      if (served.announce > 0) {
        res.set_content_provider(served.announce, "application/octet-stream",
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
      } else if (served.stall) {
        // A stalled response writes the first 100 bytes of the body, so that body must hold at
        // least 100 bytes. After that, each call sleeps 20 ms and keeps the stream open until the
        // server stops.
        res.set_chunked_content_provider("application/octet-stream",
                                         [this, served](size_t offset, httplib::DataSink& sink) {
                                           if (offset == 0) {
                                             sink.write(served.body.data(), 100);
                                             return true;
                                           }
                                           std::this_thread::sleep_for(20ms);
                                           return !server_.stopping();
                                         });
      } else if (served.chunked) {
        // A chunked response has no Content-Length. A body of 2500 bytes goes out as chunks of
        // 1000, 1000 and 500 bytes, and then done().
        res.set_chunked_content_provider(
            "application/octet-stream", [body = served.body](size_t offset, httplib::DataSink& sink) {
              if (offset >= body.size()) {
                sink.done();
              } else {
                sink.write(body.data() + offset, std::min<size_t>(1000, body.size() - offset));
              }
              return true;
            });
      } else {
        res.set_content(served.body, "application/octet-stream");
      }
    });
    server_.start();
  }
  void TearDown() override { server_.stop(); }

  const fs::path& root() const { return dir_.path(); }
  fs::path tools() const { return root() / "data" / "korvinta" / "tools"; }

  // Serves a file and lists its sum in the sums file of its folder.
  void publish(const std::string& path, const std::string& body, const std::string& sums_name = "") {
    std::lock_guard lock(mutex_);
    files_[path] = Served{200, body};
    // The folder keeps its trailing slash. For /a/ffmpeg-a.tar.xz this gives /a/ and the sums file
    // /a/checksums.sha256, with the line "<hex>  ffmpeg-a.tar.xz".
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const std::string sums = folder + (sums_name.empty() ? "checksums.sha256" : sums_name);
    // Sum lines are appended, so publishing the same path twice lists two sums for it.
    files_[sums].body += common::sha256_hex(body) + "  " + path.substr(folder.size()) + "\n";
  }
  void serve(const std::string& path, Served served) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(served);
  }
  // The yt-dlp sums file is named SHA2-256SUMS instead of the default name.
  void publish_ytdlp(const std::string& body = kYtdlpScript) { publish("/yt/yt-dlp_linux", body, "SHA2-256SUMS"); }
  void place_ytdlp_on_path() { testing::fake_tool(root() / "bin" / "yt-dlp", "2024.12.13"); }
  // The job-progress payloads sent so far.
  std::vector<nlohmann::json> events() {
    // Every event recorded by the sink must be a job-progress event.
    std::vector<nlohmann::json> out;
    for (const auto& [name, payload] : sink_->events()) {
      EXPECT_EQ(name, "job-progress");
      out.push_back(nlohmann::json::parse(payload));
    }
    return out;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  InstallerSources sources() {
    InstallerSources s;
    // Each source is an archive address, a sums address and a pinned sum. The pinned sum is left
    // empty here, so the sums file is used.
    s.ytdlp = {server_.url("/yt/yt-dlp_linux"), server_.url("/yt/SHA2-256SUMS"), ""};
    // The ffmpeg sources are tried in this order: the tar.xz under /a first, then the zip under
    // /b.
    s.ffmpeg = {{server_.url("/a/ffmpeg-a.tar.xz"), server_.url("/a/checksums.sha256"), ""},
                {server_.url("/b/ffmpeg-b.zip"), server_.url("/b/checksums.sha256"), ""}};
    return s;
  }
  // Every run shares the same sink, so the events of several runs in one test accumulate.
  std::expected<void, std::string> run() { return install_tools_job(sink_, state_, sources(), env_.reader()); }
  std::vector<std::string> tools_files() const {
    std::vector<std::string> names;
    // A missing tools folder lists as empty.
    if (!fs::exists(tools())) return names;
    for (const auto& e : fs::directory_iterator(tools())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_{"installer"};
  testing::FakeEnv env_;
  testing::LoopbackServer server_;
  // The mutex guards files_ and requests_, which the server thread and the test both use.
  std::mutex mutex_;
  std::map<std::string, Served> files_;
  std::vector<std::string> requests_;
  std::shared_ptr<commands::testing::RecordingSink> sink_ = std::make_shared<commands::testing::RecordingSink>();
  JobState state_;
};

TEST_F(InstallerTest, InstallsEverythingMissingAndTheStatusIsReady) {
  publish_ytdlp();
  // The doc/ffmpeg entry must not be taken for the program; the check below shows the installed
  // ffmpeg is the bin copy.
  publish("/a/ffmpeg-a.tar.xz", make_archive("tar.xz", {{"ffmpeg-n7.1-linux64-gpl/bin/ffmpeg", kFfmpegScript},
                                                        {"ffmpeg-n7.1-linux64-gpl/bin/ffprobe", kFfprobeScript},
                                                        {"ffmpeg-n7.1-linux64-gpl/doc/ffmpeg", "not this one"}}));
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(tools_files(), (std::vector<std::string>{"ffmpeg", "ffprobe", "yt-dlp"}));
  for (const char* name : {"ffmpeg", "ffprobe", "yt-dlp"}) {
    struct stat st {};
    ASSERT_EQ(::stat((tools() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << name;
  }
  EXPECT_EQ(testing::read_file(tools() / "ffmpeg"), kFfmpegScript);
  const ToolStatus status = collect_tool_status(env_.reader());
  EXPECT_TRUE(status.ready);
  EXPECT_EQ(status.ytdlp_version, "2024.12.13");
  EXPECT_EQ(status.ffmpeg_version, "6.1.1");
  // There is no request under /b/, so the second source was never tried once the first one
  // succeeded.
  for (const auto& path : requests()) EXPECT_FALSE(path.starts_with("/b/")) << path;

  const auto sent = events();
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(sent.front(), nlohmann::json::parse(R"({"phase":"tools","percent":null,"message":"正在检查组件…"})"));
  EXPECT_EQ(sent[1]["message"], "正在下载 yt-dlp…");
  // The yt-dlp script is a few dozen bytes, so its download reports 0.0 MB at 100 percent.
  EXPECT_EQ(sent[2], nlohmann::json::parse(R"({"phase":"tools","percent":100.0,"message":"正在下载 yt-dlp… 0.0 MB"})"));
  EXPECT_EQ(sent.back(), nlohmann::json::parse(R"({"phase":"tools","percent":100.0,"message":"组件已就绪"})"));
  EXPECT_NE(std::find_if(sent.begin(), sent.end(), [](const auto& e) { return e["message"] == "正在解压 ffmpeg…"; }),
            sent.end());
}

TEST_F(InstallerTest, ToolsFoundAnywhereAreLeftAlone) {
  // yt-dlp is on PATH and both ffmpeg programs are already in the tools folder. The run makes no
  // request and sends only the check and ready events.
  place_ytdlp_on_path();
  write_file(tools() / "ffmpeg", kFfmpegScript, 0755);
  write_file(tools() / "ffprobe", kFfprobeScript, 0755);
  ASSERT_TRUE(run().has_value());
  EXPECT_TRUE(requests().empty());
  const auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["message"], "正在检查组件…");
  EXPECT_EQ(sent[1]["message"], "组件已就绪");
}

TEST_F(InstallerTest, AFailedFirstSourceGivesWayToTheSecond) {
  place_ytdlp_on_path();
  // The second source: a zip written on Windows (backslashes) with the
  // programs at the top of one folder.
  const std::string good = make_archive(
      "zip", {{"ffmpeg-7.0-static\\ffmpeg", kFfmpegScript}, {"ffmpeg-7.0-static\\ffprobe", kFfprobeScript}});
  struct Case {
    std::string what;
    std::function<void()> first;
  };
  const std::string no_ffprobe = make_archive("tar.xz", {{"bin/ffmpeg", kFfmpegScript}});
  // Each case breaks the first source in a different way. "404" serves nothing at /a. "no ffprobe"
  // serves an archive that lacks ffprobe. "wrong sum" lists the no-ffprobe archive's sum but
  // serves the good one. "not listed" serves the archive with no sums file. "not an archive"
  // serves an HTML page that matches its sum.
  const Case cases[] = {
      {"404", [] {}},
      {"no ffprobe", [&] { publish("/a/ffmpeg-a.tar.xz", no_ffprobe); }},
      {"wrong sum",
       [&] {
         publish("/a/ffmpeg-a.tar.xz", no_ffprobe);
         serve("/a/ffmpeg-a.tar.xz", {200, good});
       }},
      {"not listed",
       [&] {
         serve("/a/ffmpeg-a.tar.xz", {200, good});
       }},
      {"not an archive", [&] { publish("/a/ffmpeg-a.tar.xz", "<html>portal</html>"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mutex_);
      // The map and the tools folder are cleared before each case, so nothing from an earlier case
      // can satisfy a later one.
      files_.clear();
    }
    fs::remove_all(tools());
    c.first();
    publish("/b/ffmpeg-b.zip", good);
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(tools_files(), (std::vector<std::string>{"ffmpeg", "ffprobe"}));
    EXPECT_EQ(testing::read_file(tools() / "ffprobe"), kFfprobeScript);
  }
}

TEST_F(InstallerTest, WhenBothSourcesFailTheSecondTextAndTheHintAnswer) {
  place_ytdlp_on_path();
  // The first archive lacks ffprobe, and the second has ffmpeg only under doc. The error reported
  // is the second source's text.
  publish("/a/ffmpeg-a.tar.xz", make_archive("tar.xz", {{"bin/ffmpeg", kFfmpegScript}}));
  publish("/b/ffmpeg-b.zip", make_archive("zip", {{"x/doc/ffmpeg", kFfmpegScript}, {"bin/ffprobe", kFfprobeScript}}));
  EXPECT_EQ(run().error(), "压缩包里没有 ffmpeg" + kHint);
  // With the second source answering 503, the error becomes that HTTP status, which again comes
  // from the last source tried.
  serve("/b/ffmpeg-b.zip", {503, "busy"});
  EXPECT_EQ(run().error(), "下载 ffmpeg 失败：HTTP 503 Service Unavailable" + kHint);
  EXPECT_TRUE(tools_files().empty());
}

TEST_F(InstallerTest, ABadYtdlpDownloadIsRefusedAndNothingIsWritten) {
  // The HTML body is published with its own sum, so it passes the checksum check and is refused
  // only because it is not executable.
  publish_ytdlp("<html>captive portal</html>");
  EXPECT_EQ(run().error(), "下载到的 yt-dlp 不是可执行文件，可能被网络拦截。请手动指定 yt-dlp。");
  // Republishing adds the real script's sum as a second line. The altered body then matches
  // neither line.
  publish_ytdlp();
  serve("/yt/yt-dlp_linux", {200, kYtdlpScript + "# altered\n"});
  EXPECT_EQ(run().error(), "下载到的 yt-dlp 校验失败（SHA-256 不符），可能被网络拦截");
  serve("/yt/SHA2-256SUMS", {404, ""});
  EXPECT_EQ(run().error(), "下载 yt-dlp 校验文件 失败：HTTP 404 Not Found");
  EXPECT_TRUE(tools_files().empty());
  // No request goes under /a/: once yt-dlp fails, the job stops before ffmpeg.
  for (const auto& path : requests()) EXPECT_FALSE(path.starts_with("/a/")) << path;
}

TEST_F(InstallerTest, APinnedSumNeedsNoSumsFile) {
  place_ytdlp_on_path();
  const std::string archive = make_archive("tar.xz", {{"ffmpeg", kFfmpegScript}, {"ffprobe", kFfprobeScript}});
  // The response is chunked with no length, so the ffmpeg download events below carry a null
  // percent.
  serve("/a/ffmpeg-a.tar.xz", {200, archive, true});  // chunked: no Content-Length
  auto s = sources();
  // A pinned sum replaces the sums file, which is never requested.
  s.ffmpeg[0].pinned_sha256 = common::sha256_hex(archive);
  ASSERT_TRUE(install_tools_job(sink_, state_, s, env_.reader()).has_value());
  EXPECT_EQ(tools_files(), (std::vector<std::string>{"ffmpeg", "ffprobe"}));
  for (const auto& path : requests()) EXPECT_EQ(path.find("checksums"), std::string::npos) << path;
  for (const auto& e : events()) {
    if (e["message"].get<std::string>().starts_with("正在下载 ffmpeg… ")) {
      EXPECT_TRUE(e["percent"].is_null());
    }
  }
}

TEST_F(InstallerTest, AnOversizedAnnouncementIsRefusedBeforeItsBody) {
  place_ytdlp_on_path();
  // The announced length is one byte over kToolSizeCap. Since the body never comes, the refusal
  // must rest on the Content-Length alone.
  serve("/a/ffmpeg-a.tar.xz", {.announce = kToolSizeCap + 1});
  auto s = sources();
  // A single source with no sums address and a pinned sum, so the job goes straight to the
  // download.
  s.ffmpeg = {{server_.url("/a/ffmpeg-a.tar.xz"), "", std::string(64, '0')}};
  EXPECT_EQ(install_tools_job(sink_, state_, s, env_.reader()).error(), "ffmpeg 安装包过大，已取消下载" + kHint);
}

TEST_F(InstallerTest, CancelDuringADownloadStopsWithoutTheSecondSource) {
  place_ytdlp_on_path();
  // Listed in its sums file, which is read before the download starts.
  publish("/a/ffmpeg-a.tar.xz", std::string(1000, 'x'));
  serve("/a/ffmpeg-a.tar.xz", {200, std::string(1000, 'x'), false, true});
  publish("/b/ffmpeg-b.zip", make_archive("zip", {{"ffmpeg", kFfmpegScript}, {"ffprobe", kFfprobeScript}}));
  korvinta::testing::BackgroundJob running(state_, [this] { return run(); });
  // The wait also returns true if the job has already ended, so an early failure is caught by the
  // checks below and does not cost the full 10 s.
  ASSERT_TRUE(korvinta::testing::wait_until(10s, "the ffmpeg download to start", [&] {
    const auto seen = events();
    return running.ended() || std::any_of(seen.begin(), seen.end(), [](const auto& e) {
             return e["message"].template get<std::string>().starts_with("正在下载 ffmpeg… ");
           });
  }));
  // The cancel is requested while the download stalls, after its first 100 bytes.
  state_.cancel_requested = true;
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "已取消");
  // A cancel is not treated as a failed source: /b/ is never requested.
  for (const auto& path : requests()) EXPECT_FALSE(path.starts_with("/b/")) << path;
  EXPECT_TRUE(tools_files().empty());
}

TEST(WriteComponentFile, ReplacesAnOlderProgramAndLeavesNoTemporaryFile) {
  testing::TempDir dir("component");
  const fs::path tools = dir.path() / "tools";
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(tools)) names.insert(entry.path().filename().string());
    return names;
  };
  // The older file has mode 0600 and is replaced with the new content and mode 0755.
  write_file(tools / "ffmpeg", "old", 0600);
  ASSERT_TRUE(write_component_files(tools, {{"ffmpeg", kFfmpegScript}}).has_value());
  EXPECT_EQ(testing::read_file(tools / "ffmpeg"), kFfmpegScript);
  EXPECT_EQ(fs::status(tools / "ffmpeg").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  // A folder named ffprobe makes that write fail. The listing then shows no temporary file was
  // left next to it.
  fs::create_directories(tools / "ffprobe");  // a folder cannot be replaced by a file
  EXPECT_TRUE(write_component_files(tools, {{"ffprobe", "x"}}).error().starts_with("无法保存组件："));
  EXPECT_EQ(listing(), (std::set<std::string>{"ffmpeg", "ffprobe"}));
}

}  // namespace
}  // namespace korvinta::programs

namespace korvinta::programs {
namespace {

// These variables stay set for the rest of the test process.
TEST(InstallerSources, ATestBuildMovesEveryAddressToLoopback) {
  ::setenv("KORVINTA_TEST_URL_YTDLP", "http://127.0.0.1:1/yt-dlp_linux", 1);
  ::setenv("KORVINTA_TEST_URL_YTDLP_SUMS", "http://127.0.0.1:1/SHA2-256SUMS", 1);
  ::setenv("KORVINTA_TEST_URL_FFMPEG", "http://127.0.0.1:1/a.tar.xz", 1);
  ::setenv("KORVINTA_TEST_SHA256_FFMPEG", std::string(64, 'a').c_str(), 1);
  ::setenv("KORVINTA_TEST_URL_FFMPEG_2", "", 1);  // an empty address drops the source
  const InstallerSources sources = installer_sources();
  EXPECT_EQ(sources.ytdlp.url, "http://127.0.0.1:1/yt-dlp_linux");
  EXPECT_EQ(sources.ytdlp.sums_url, "http://127.0.0.1:1/SHA2-256SUMS");
  // The empty second address drops that source, which leaves exactly one ffmpeg source.
  ASSERT_EQ(sources.ffmpeg.size(), 1u);
  EXPECT_EQ(sources.ffmpeg[0].url, "http://127.0.0.1:1/a.tar.xz");
  EXPECT_EQ(sources.ffmpeg[0].pinned_sha256, std::string(64, 'a'));
}

}  // namespace
}  // namespace korvinta::programs
