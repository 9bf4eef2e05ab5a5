// Debian's yt-dlp against a loopback site: an HTML page whose <video> holds a
// <source> and a <track kind="subtitles">, which yt-dlp's generic extractor
// reads as one video with manual captions.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/statvfs.h>

#include <fstream>
#include <thread>

#include "download/jobs.hpp"
#include "files/file_identity.hpp"
#include "job_fixture.hpp"
#include "outputs/finish.hpp"
#include "process/job_slot.hpp"
#include "process/left_outputs.hpp"
#include "process/spawn.hpp"
#include "support/build_dir.hpp"
#include "support/child_reaper.hpp"
#include "support/temp_dir.hpp"
#include "support/tmpfs.hpp"
#include "support/wait.hpp"

namespace korvinta::download {
namespace {

constexpr std::string_view kPage = R"(<!DOCTYPE html>
<html><head><title>Loopback Clip</title></head><body>
<video controls poster="http://127.0.0.1/media/thumb.jpg"><source src="/media/clip.mp4" type="video/mp4">
<track kind="subtitles" srclang="en" label="English" src="/media/en.vtt"></video>
</body></html>
)";

// A WebM, which yt-dlp downloads under its own name and then remuxes into
// an MP4, deleting the WebM.
constexpr std::string_view kWebmPage = R"(<!DOCTYPE html>
<html><head><title>Loopback WebM</title></head><body>
<video controls><source src="/media/clip.webm" type="video/webm"></video>
</body></html>
)";

// A long file served a little at a time: still downloading when the test
// kills the download.
constexpr std::string_view kSlowPage = R"(<!DOCTYPE html>
<html><head><title>Slow Clip</title></head><body>
<video controls><source src="/slow/clip.mp4" type="video/mp4"></video>
</body></html>
)";
constexpr std::size_t kSlowBytes = 8 << 20;

class RealYtdlp : public test::JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    if (!std::filesystem::exists("/usr/bin/yt-dlp") || !std::filesystem::exists("/usr/bin/ffmpeg")) {
      GTEST_SKIP() << "yt-dlp or ffmpeg is not installed";
    }
    site = root.path() / "site";
    std::filesystem::create_directories(site);
    const std::string clip = (site / "clip.mp4").string();
    const std::string make_clip =
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i "
        "sine=frequency=440:sample_rate=8000 "
        "-t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" +
        clip + "'";
    ASSERT_EQ(std::system(make_clip.c_str()), 0);
    const std::string make_webm =
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -t 1 -c:v libvpx-vp9 -c:a libopus -shortest '" +
        (site / "clip.webm").string() + "'";
    ASSERT_EQ(std::system(make_webm.c_str()), 0);
    test::write_file(site / "en.vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:00.800\nHello loopback\n");

    // Three video pages; a removed video answers 410, any other id 404.
    server.Get("/watch", [](const httplib::Request& req, httplib::Response& res) {
      const std::string id = req.get_param_value("v");
      if (id == "abcdefghijk" || id == "webmwebmweb" || id == "slowslowslo") {
        const std::string_view page = id == "abcdefghijk" ? kPage : id == "webmwebmweb" ? kWebmPage : kSlowPage;
        res.set_content(std::string(page), "text/html; charset=utf-8");
      } else {
        res.status = id == "removedvide" ? 410 : 404;
      }
    });
    server.Get("/slow/clip.mp4", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kSlowBytes, "video/mp4", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string block(std::min<std::size_t>(16 << 10, kSlowBytes - offset), '\0');
        return sink.write(block.data(), block.size());
      });
    });
    ASSERT_TRUE(server.set_mount_point("/media", site.string()));
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // The socket listens from the bind on, so yt-dlp's connection waits for the accept loop.
    listener = std::thread([this] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/watch?v=";
    link = base + "abcdefghijk";
    webm_link = base + "webmwebmweb";
    slow_link = base + "slowslowslo";
  }
  void TearDown() override {
    server.stop();
    if (listener.joinable()) listener.join();
  }

  std::filesystem::path site;
  httplib::Server server;
  int port = 0;
  std::thread listener;
  std::string link;
  std::string webm_link;
  std::string slow_link;
};

TEST_F(RealYtdlp, VideoInformationAndCaptionList) {
  const auto info = read_video_info(app, state, "  \"" + link + "\"  ", "");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_THAT(info->id, ::testing::HasSubstr("abcdefghijk"));
  EXPECT_THAT(info->title, ::testing::StartsWith("Loopback Clip"));
  EXPECT_EQ(info->webpage_url, link);
  EXPECT_EQ(info->thumbnail, "http://127.0.0.1/media/thumb.jpg");
  const auto events = sink->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().dump(), R"({"phase":"info","percent":null,"message":"正在读取视频信息…"})");
  for (const auto& message : sink->messages()) EXPECT_THAT(message, ::testing::Not(::testing::StartsWith("WARNING")));

  const auto tracks = list_captions_job(app, state, link, " ");
  ASSERT_TRUE(tracks.has_value()) << tracks.error();
  EXPECT_THAT(*tracks, ::testing::ElementsAre(CaptionTrack{"en", "英语", false}));
}

TEST_F(RealYtdlp, DownloadsIntoAFolderWithPercentInItsNameAndProbesTheFile) {
  const auto folder = root.path() / "50% off" / "new";
  const auto video = download_video_job(app, state, {.url = link, .output_dir = folder.string(), .quality = "720"});
  ASSERT_TRUE(video.has_value()) << video.error();
  const std::filesystem::path path(video->path);
  EXPECT_EQ(path.parent_path(), folder);
  EXPECT_EQ(path.extension(), ".mp4");
  EXPECT_EQ(video->bytes, std::filesystem::file_size(path));
  EXPECT_EQ(video->width, 64u);
  EXPECT_EQ(video->height, 48u);
  ASSERT_TRUE(video->duration.has_value());
  EXPECT_NEAR(*video->duration, 1.0, 0.2);

  // yt-dlp named the file in the result-path file of the work folder, as
  // it wrote it in its own folder inside the output folder, gone now.
  std::ifstream last(work_folder() / "last-download.txt");
  std::string named;
  std::getline(last, named);
  EXPECT_EQ(std::filesystem::path(named).filename(), path.filename());
  EXPECT_EQ(std::filesystem::path(named).parent_path().parent_path(), folder);
  EXPECT_EQ(korvinta::testing::names_in(folder), std::vector{path.filename().string()});
  EXPECT_EQ(to_json(*video)["fileId"], files::identity_text(*files::replaceable_file(path)));

  const auto events = sink->events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["message"], "正在下载视频…");
  EXPECT_THAT(sink->messages(), ::testing::Contains(::testing::StartsWith("正在下载 ")));
  EXPECT_EQ(events.back().dump(), R"({"phase":"download","percent":100.0,"message":"正在检查下载的视频…"})");
}

// yt-dlp downloads the WebM under its own name, remuxes it into an MP4 and
// deletes the WebM; it takes a file of either name that stands in its
// folder for its own. The user's files of those names in the output folder
// are never seen or touched: yt-dlp works in a folder of its own, and the
// MP4 goes beside the user's, whose name the answer gives for the question.
TEST_F(RealYtdlp, TheUsersFilesOfYtdlpsNamesAreNeverTouched) {
  const auto first = download_video_job(
      app, state, {.url = webm_link, .output_dir = (root.path() / "first").string(), .quality = "720"});
  ASSERT_TRUE(first.has_value()) << first.error();
  const std::string name = std::filesystem::path(first->path).stem().string();
  ASSERT_EQ(std::filesystem::path(first->path).extension(), ".mp4");

  const auto folder = root.path() / "videos";
  std::filesystem::create_directories(folder);
  const auto webm = folder / (name + ".webm");
  const auto mp4 = folder / (name + ".mp4");
  test::write_file(webm, "the user's own webm");
  test::write_file(mp4, "the user's own mp4");
  const auto video =
      download_video_job(app, state, {.url = webm_link, .output_dir = folder.string(), .quality = "720"});
  ASSERT_TRUE(video.has_value()) << video.error();
  EXPECT_EQ(video->path, (folder / (name + "-2.mp4")).string());
  EXPECT_EQ(to_json(*video)["takenPath"], mp4.string());
  EXPECT_EQ(video->width, 64u) << "the video itself, remuxed";
  EXPECT_EQ(test::read_file(webm), "the user's own webm");
  EXPECT_EQ(test::read_file(mp4), "the user's own mp4");
  EXPECT_EQ(korvinta::testing::names_in(folder), (std::vector{name + "-2.mp4", name + ".mp4", name + ".webm"}));
}

// A download killed mid-way (the application crashed, or was killed)
// leaves its part file only in its own folder, which the ledger names: the
// next start removes it, and the output folder holds what it held before.
TEST_F(RealYtdlp, ADownloadCutShortByACrashLeavesNothingAfterTheNextStart) {
  const auto folder = root.path() / "crash";
  std::filesystem::create_directories(folder);
  test::write_file(folder / "mine.txt", "the user's");
  auto started = process::spawn_piped_child(testing::built_file("tests/download/download_starter").string(),
                                            {slow_link, folder.string()}, {});
  ASSERT_TRUE(started.has_value()) << started.error();
  korvinta::testing::ChildReaper run(started->pid);
  bool downloading = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!downloading && std::chrono::steady_clock::now() < deadline) {
    const auto line = korvinta::testing::read_line_within(started->out.get(), std::chrono::seconds(60));
    if (!line) break;
    downloading = line->find("正在下载 ") != std::string::npos;
  }
  ASSERT_TRUE(downloading) << "the download reported its percent within 60 s";
  const auto names = korvinta::testing::names_in(folder);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with(".kv-")) << names[0];
  ASSERT_TRUE(
      korvinta::testing::wait_until(std::chrono::seconds(10), "the part file in the download's own folder", [&] {
        for (const auto& name : korvinta::testing::names_in(folder / names[0])) {
          if (name.ends_with(".part")) return true;
        }
        return false;
      }));

  run.kill_now();
  const auto ledger = platform::output_ledger();
  ASSERT_TRUE(ledger.has_value()) << ledger.error();
  const auto cleared = process::clear_left_outputs(*ledger);
  EXPECT_GE(cleared.removed, 1u);
  EXPECT_EQ(korvinta::testing::names_in(folder), std::vector<std::string>{"mine.txt"});
  EXPECT_EQ(test::read_file(folder / "mine.txt"), "the user's");
  EXPECT_TRUE(ledger->entries().empty()) << "the download's folder, its work folder and yt-dlp were all cleared";
}

// A folder that cannot take the video fails in the user's words, whether it
// refuses the download's own folder or yt-dlp's writing, and keeps nothing
// of the download.
TEST_F(RealYtdlp, AReadOnlyOrFullFolderFailsInChineseAndKeepsNothing) {
  const auto read_only = root.path() / "read-only";
  const auto full = root.path() / "full";
  std::filesystem::create_directories(read_only);
  std::filesystem::create_directories(full);
  const korvinta::testing::Tmpfs read_only_disk(read_only, "size=1m", MS_RDONLY);
  const korvinta::testing::Tmpfs full_disk(full, "size=64k");
  if (!read_only_disk.mounted() || !full_disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  test::write_file(full / "filler", std::string(60 << 10, 'f'));

  const auto refused =
      download_video_job(app, state, {.url = link, .output_dir = read_only.string(), .quality = "720"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), read_only.string() + " 所在的磁盘是只读的，无法写入。请换一个保存位置。");
  const auto captions =
      download_captions_job(app, state, {.url = link, .output_dir = read_only.string(), .language = "en"});
  ASSERT_FALSE(captions.has_value());
  EXPECT_EQ(captions.error(), refused.error());

  const auto cut_short = download_video_job(app, state, {.url = link, .output_dir = full.string(), .quality = "720"});
  ASSERT_FALSE(cut_short.has_value()) << cut_short->path;
  EXPECT_EQ(cut_short.error().message,
            "磁盘空间不足，无法写入 " + full.string() + "。请清理出空间，或换一个保存位置。");
  EXPECT_THAT(cut_short.error().detail, ::testing::Not(::testing::HasSubstr(".kv-"))) << "the user's folder is named";
  EXPECT_EQ(korvinta::testing::names_in(full), std::vector<std::string>{"filler"});
  EXPECT_TRUE(korvinta::testing::names_in(read_only).empty());
}

TEST_F(RealYtdlp, SavesCaptionsAsSrtAndRemovesTheWebVtt) {
  const auto folder = root.path() / "captions";
  const auto saved =
      download_captions_job(app, state, {.url = link, .output_dir = folder.string(), .language = " en "});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->language, "en");
  EXPECT_FALSE(saved->automatic);
  const std::filesystem::path path(saved->path);
  EXPECT_EQ(path.parent_path(), folder);
  EXPECT_THAT(path.filename().string(), ::testing::EndsWith(".en.srt"));
  std::ifstream in(path);
  const std::string srt((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(srt, ::testing::HasSubstr("Hello loopback"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).replace_extension("vtt")));
  EXPECT_EQ(sink->messages().front(), "正在下载字幕…");
  EXPECT_THAT(sink->messages(), ::testing::Contains("正在保存字幕…"));
  EXPECT_EQ(sink->events().back().dump(), R"({"phase":"captions","percent":100.0,"message":"字幕已保存"})");
}

// A yt-dlp.conf in the chosen folder (a browser may drop one into
// ~/Downloads, and yt-dlp runs with that folder as its working folder) and a
// configuration of the user each tell yt-dlp to run a command. Neither is
// read: no marker appears, for the information, the video or the captions.
TEST_F(RealYtdlp, ReadsNoConfigurationFileOfTheChosenFolderOrTheUser) {
  const auto folder = root.path() / "Downloads";
  const auto user_config = home / "config" / "yt-dlp";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(user_config);
  auto exec_lines = [&](std::string_view name) {
    const std::string marker = (root.path() / name).string();
    return "--exec \"pre_process:touch '" + marker + "-pre'\"\n--exec \"touch '" + marker + "-after'\"\n";
  };
  test::write_file(folder / "yt-dlp.conf", exec_lines("folder"));
  test::write_file(user_config / "config", exec_lines("user"));

  ASSERT_TRUE(read_video_info(app, state, link, "").has_value());
  const auto video = download_video_job(app, state, {.url = link, .output_dir = folder.string(), .quality = "720"});
  ASSERT_TRUE(video.has_value()) << video.error();
  const auto saved = download_captions_job(app, state, {.url = link, .output_dir = folder.string(), .language = "en"});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  for (const char* marker : {"folder-pre", "folder-after", "user-pre", "user-after"}) {
    EXPECT_FALSE(std::filesystem::exists(root.path() / marker)) << marker;
  }
}

// A link to a page that is not there gets the hint about the link; a page
// that opened but whose video or caption file is missing gets the general
// line, never the link hint.
TEST_F(RealYtdlp, AMissingPageIsExplainedAndAMissingFileBehindAPageIsNotTakenForIt) {
  const std::string missing = "这个链接打不开：网页不存在或已被删除。请检查链接是否完整、正确。";
  const std::string other = "yt-dlp 没能完成这一步，它给出的原因见详细信息。";
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/watch?v=";
  for (const auto& [id, status] : {std::pair{"nosuchvideo", "HTTP Error 404"}, {"removedvide", "HTTP Error 410"}}) {
    const auto info = read_video_info(app, state, base + id, "");
    ASSERT_FALSE(info.has_value()) << id;
    EXPECT_EQ(info.error().message, missing);
    EXPECT_THAT(info.error().detail, ::testing::StartsWith("ERROR: ")) << info.error();
    EXPECT_THAT(info.error().detail, ::testing::HasSubstr(status)) << info.error();
  }

  std::filesystem::remove(site / "clip.mp4");
  std::filesystem::remove(site / "en.vtt");
  const auto folder = root.path() / "out";
  const auto video = download_video_job(app, state, {.url = link, .output_dir = folder.string(), .quality = "720"});
  ASSERT_FALSE(video.has_value());
  EXPECT_EQ(video.error().message, other);
  EXPECT_THAT(video.error().detail, ::testing::HasSubstr("unable to download video data: HTTP Error 404"));
  const auto saved = download_captions_job(app, state, {.url = link, .output_dir = folder.string(), .language = "en"});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, other);
  EXPECT_THAT(saved.error().detail,
              ::testing::HasSubstr("Unable to download video subtitles for 'en': HTTP Error 404"));
}

// yt-dlp converts the site's WebVTT with ffmpeg, which ends well when the
// disk fills up halfway through the SRT, and yt-dlp would then delete the
// WebVTT: the SRT is checked against it, cue for cue, and a cut-short one
// never takes the name, nor goes beside the user's own complete file there.
TEST_F(RealYtdlp, CaptionsCutShortByAFullDiskAreNeverCalledSaved) {
  std::string vtt = "WEBVTT\n\n";
  for (int i = 0; i < 600; ++i) {
    const auto at = [](int ms) {
      return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    };
    vtt +=
        at(i * 1000) + " --> " + at(i * 1000 + 900) + "\nLine number " + std::to_string(i + 1) + " of the captions\n\n";
  }
  test::write_file(site / "en.vtt", vtt);
  // On a disk with room, every cue arrives: the name yt-dlp gives them.
  const auto whole = download_captions_job(
      app, state, {.url = link, .output_dir = (root.path() / "roomy").string(), .language = "en"});
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(outputs::count_whole_cues(whole->path), 600u);
  const std::string name = std::filesystem::path(whole->path).filename().string();

  const auto folder = root.path() / "small";
  std::filesystem::create_directories(folder);
  const korvinta::testing::Tmpfs disk(folder, "size=256k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string theirs = "1\n00:00:00,000 --> 00:00:01,000\nThe user's own complete captions\n\n";
  test::write_file(folder / name, theirs);
  struct statvfs st {};
  ASSERT_EQ(::statvfs(folder.c_str(), &st), 0);
  const std::uint64_t room = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  ASSERT_GT(room, 60u << 10);
  test::write_file(folder / "filler", std::string(room - (60 << 10), 'f'));

  const auto saved = download_captions_job(app, state, {.url = link, .output_dir = folder.string(), .language = "en"});
  ASSERT_FALSE(saved.has_value()) << saved->path;
  EXPECT_EQ(saved.error().message, "磁盘空间不足，无法写入 " + folder.string() + "。请清理出空间，或换一个保存位置。");
  EXPECT_THAT(saved.error().detail, ::testing::StartsWith((folder / name).string() + "：只有 "));
  EXPECT_THAT(saved.error().detail, ::testing::EndsWith("条完整的字幕，网站的字幕里有 600 条"));
  EXPECT_EQ(korvinta::testing::names_in(folder), (std::vector<std::string>{name, "filler"}));
  std::ifstream in(folder / name);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), theirs);
}

// yt-dlp finds no French captions and writes nothing: the French SRT of an
// earlier download in the folder is not this run's result.
TEST_F(RealYtdlp, AnEarlierCaptionFileIsNeverTheResult) {
  const auto folder = root.path() / "captions";
  std::filesystem::create_directories(folder);
  test::write_file(folder / "Earlier [zzzzzzzzzzz].fr.srt", "1\n00:00:00,000 --> 00:00:01,000\nold\n");
  const auto saved = download_captions_job(app, state, {.url = link, .output_dir = folder.string(), .language = "fr"});
  ASSERT_FALSE(saved.has_value()) << saved->path;
  EXPECT_EQ(saved.error(), "没有找到 fr 的 SRT 字幕");
}

}  // namespace
}  // namespace korvinta::download
