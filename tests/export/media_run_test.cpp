// Track extraction, the logo and the export with the real ffmpeg and
// ffprobe on clips the tests make, and with fake ffmpeg scripts for the
// failures a real one does not show on demand.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/crypto.hpp"
#include "common/event_sink.hpp"
#include "common/file_names.hpp"
#include "export/embedded_tracks.hpp"
#include "export/export_job.hpp"
#include "export/logo.hpp"
#include "export/subtitle_wrap.hpp"
#include "files/file_identity.hpp"
#include "media/probe.hpp"
#include "process/left_outputs.hpp"
#include "subtitle/srt_file.hpp"
#include "support/background_job.hpp"
#include "support/clips.hpp"
#include "support/fs_shim.hpp"
#include "support/kept_outputs.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace korvinta::exporter {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::kFfmpeg;
using testing::kFfprobe;
using ::testing::Not;
using ::testing::StartsWith;

const fs::path kFakes = fs::path(KORVINTA_SOURCE_DIR) / "tests" / "fakes";

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    if (event == "job-progress") events_.push_back(nlohmann::json::parse(payload_json));
  }
  std::vector<nlohmann::json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<nlohmann::json> events_;
};

using testing::slurp;

// A program made for one test: a shell script at `path`.
fs::path write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// ffprobe's duration of a media file; 0 when it gives none.
double duration_of(const fs::path& path) {
  return media::probe_media_info(kFfprobe, path).value_or(media::MediaInfo{}).duration.value_or(0);
}

// --- embedded tracks -------------------------------------------------------------

TEST(EmbeddedTracks, ListsTheTracksOfAnMkv) {
  const auto tracks = list_embedded_subtitles(kFfprobe, testing::mkv_with_subtitles().string());
  ASSERT_TRUE(tracks.has_value()) << tracks.error();
  ASSERT_EQ(tracks->size(), 4u);
  EXPECT_EQ((*tracks)[0].name, "英语 · English");
  EXPECT_EQ((*tracks)[0].codec, "subrip");
  EXPECT_EQ((*tracks)[0].index, 1u);
  EXPECT_EQ((*tracks)[1].name, "中文");
  EXPECT_EQ((*tracks)[1].codec, "ass");
  // Matroska stores "und" as the absence of a language, so ffprobe reports none.
  EXPECT_THAT((*tracks)[3].language, ::testing::AnyOf("", "und"));
  EXPECT_EQ((*tracks)[2].name, "字幕 3");
  EXPECT_EQ((*tracks)[3].name, "字幕 4");
  for (const auto& t : *tracks) EXPECT_TRUE(t.text);
  EXPECT_TRUE(list_embedded_subtitles(kFfprobe, testing::mp4_with_aac().string())->empty());
}

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    video_ = dir_.path() / "film.mkv";
    fs::copy_file(testing::mkv_with_subtitles(), video_);
    // The output ledger lives in the data folder.
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
  }
  testing::TempDir dir_{"extract"};
  fs::path video_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  AppHandle app_ = sink_;
  JobState state_;
};

TEST_F(ExtractTest, ExtractsTextTracksBesideTheVideo) {
  const auto eng = extract_embedded_subtitle(app_, state_, kFfmpeg, kFfprobe, " " + video_.string(), 1);
  ASSERT_TRUE(eng.has_value()) << eng.error();
  EXPECT_EQ(eng->path, dir_.path() / "film.eng.extracted.srt");
  EXPECT_EQ(subtitle::parse_srt(slurp(eng->path)).cueCount, 2u);
  const auto events = sink_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["phase"], "extract-subs");
  EXPECT_TRUE(events[0]["percent"].is_null());
  EXPECT_EQ(events[0]["message"], "正在提取英语 · English…");
  EXPECT_EQ(events[1]["percent"], 100);
  EXPECT_EQ(events[1]["message"], "字幕已提取");

  const auto ass = extract_embedded_subtitle(app_, state_, kFfmpeg, kFfprobe, video_.string(), 2);
  ASSERT_TRUE(ass.has_value()) << ass.error();
  EXPECT_EQ(subtitle::parse_srt(slurp(ass->path)).cues.at(0).text, "字幕 Subtitle");
  EXPECT_EQ(extract_embedded_subtitle(app_, state_, kFfmpeg, kFfprobe, video_.string(), 3)->path.filename(),
            "film.extracted-3.srt");
  EXPECT_THAT(extract_embedded_subtitle(app_, state_, kFfmpeg, kFfprobe, video_.string(), 4)->path.filename().string(),
              ::testing::AnyOf("film.und.extracted.srt", "film.extracted-4.srt"));
}

// The name the user chose over replacing a file of the usual name; the
// file of that name stays as it was.
TEST_F(ExtractTest, WritesToAnotherNameWhenGivenOne) {
  const fs::path usual = dir_.path() / "film.eng.extracted.srt";
  std::ofstream(usual) << "the user's edits";
  const fs::path other = dir_.path() / "film.eng.extracted-2.srt";
  const auto written =
      extract_embedded_subtitle(app_, state_, kFfmpeg, kFfprobe, video_.string(), 1, " " + other.string() + " ");
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(written->path, other);
  EXPECT_EQ(subtitle::parse_srt(slurp(other)).cueCount, 2u);
  EXPECT_EQ(slurp(usual), "the user's edits");
  EXPECT_EQ(
      extract_embedded_subtitle(app_, state_, kFfmpeg, kFfprobe, video_.string(), 1, (dir_.path() / "a.txt").string())
          .error(),
      "只能保存 .srt 字幕");
  EXPECT_FALSE(fs::exists(dir_.path() / "a.txt"));
}

TEST_F(ExtractTest, RefusesStreamsThatAreNoTextTrack) {
  EXPECT_EQ(extract_embedded_subtitle(app_, state_, kFfmpeg, kFfprobe, video_.string(), 0).error(),
            "找不到这条字幕轨道");
  EXPECT_EQ(extract_embedded_subtitle(app_, state_, kFfmpeg, kFfprobe, video_.string(), 9).error(),
            "找不到这条字幕轨道");
  EXPECT_EQ(extract_embedded_subtitle(app_, state_, kFfmpeg, kFfprobe, (dir_.path() / "x.mkv").string(), 1).error(),
            "找不到视频文件");
}

// Through a link of the output's name the track would replace its own video.
TEST_F(ExtractTest, AnOutputThatIsTheVideoIsRefused) {
  const auto before = fs::file_size(video_);
  fs::create_symlink(video_, dir_.path() / "film.eng.extracted.srt");
  EXPECT_EQ(extract_embedded_subtitle(app_, state_, kFfmpeg, kFfprobe, video_.string(), 1).error(),
            "字幕文件不能和原视频相同");
  EXPECT_EQ(fs::file_size(video_), before);
  EXPECT_TRUE(sink_->events().empty()) << "ffmpeg never ran";
}

TEST_F(ExtractTest, AnEmptyResultIsRemovedAndAnOldOneKept) {
  const auto fake = kFakes / "ffmpeg-exit-zero";
  EXPECT_EQ(extract_embedded_subtitle(app_, state_, fake, kFfprobe, video_.string(), 1).error(),
            "没有提取到文字。这条轨道可能不是可转换的字幕。");
  EXPECT_FALSE(fs::exists(dir_.path() / "film.eng.extracted.srt"));
  std::ofstream(dir_.path() / "film.und.extracted.srt") << "";  // a 0-byte leftover
  EXPECT_EQ(extract_embedded_subtitle(app_, state_, fake, kFfprobe, video_.string(), 4).error(),
            "没有提取到文字。这条轨道可能不是可转换的字幕。");
  std::ofstream(dir_.path() / "film.extracted-3.srt") << "earlier result";
  EXPECT_EQ(extract_embedded_subtitle(app_, state_, fake, kFfprobe, video_.string(), 3).error(),
            "没有提取到文字。这条轨道可能不是可转换的字幕。");
  EXPECT_EQ(slurp(dir_.path() / "film.extracted-3.srt"), "earlier result");
  EXPECT_THAT(
      extract_embedded_subtitle(app_, state_, kFakes / "ffmpeg-no-subtitles-filter", kFfprobe, video_.string(), 1)
          .error()
          .message,
      StartsWith("当前 ffmpeg 没有字幕滤镜。"));
}

// --- logo ------------------------------------------------------------------------

TEST(Logo, TheBuiltInLogoIsThePagesFile) {
  EXPECT_EQ(builtin_logo_svg(), slurp(fs::path(KORVINTA_SOURCE_DIR) / "frontend" / "public" / "logo-norquill.svg"));
  const auto preview = preview_logo("   ");
  ASSERT_TRUE(preview.has_value()) << preview.error();
  EXPECT_EQ(preview->width, 480u);
  EXPECT_EQ(preview->height, 160u);
  const auto json = to_json(*preview);
  EXPECT_EQ(json.begin().key(), "pngBase64");
  EXPECT_TRUE(preview->pngBase64.starts_with("iVBORw0KGgo"));  // the PNG signature
  // Drawn when the program was built, and byte for byte what drawing it now gives.
  const auto drawn = svg_raster::render_svg_to_png(builtin_logo_svg(), 480, std::nullopt);
  ASSERT_TRUE(drawn.has_value()) << drawn.error();
  EXPECT_EQ(preview->pngBase64, common::base64_encode(drawn->png));
  EXPECT_EQ(preview->height, drawn->height);
  const auto wide = svg_raster::render_svg_to_png(builtin_logo_svg(), 538, std::nullopt);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->height, 179u);
}

TEST(Logo, PreviewReadsAUserFileUnderItsCap) {
  testing::TempDir dir("logo");
  EXPECT_EQ(preview_logo(dir.path().string()).error(), "找不到SVG文件");
  const auto big = dir.path() / "big.svg";
  std::ofstream(big) << std::string(3'000'000, ' ');
  EXPECT_EQ(preview_logo(big.string()).error(), "SVG文件过大");
  const auto utf16 = dir.path() / "utf16.svg";
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="5"/>)";
  std::string bytes = "\xFF\xFE";
  for (const char c : svg) bytes += std::string{c, '\0'};
  std::ofstream(utf16, std::ios::binary) << bytes;
  const auto preview = preview_logo(utf16.string());
  ASSERT_TRUE(preview.has_value()) << preview.error();
  EXPECT_EQ(preview->height, 240u);
  const auto bad = dir.path() / "bad.svg";
  std::ofstream(bad) << "not svg";
  EXPECT_THAT(preview_logo(bad.string()).error(), StartsWith("无法解析 SVG："));
}

// --- export ----------------------------------------------------------------------

struct StreamFacts {
  std::string video_codec, pix_fmt, audio_codec;
  int width = 0, height = 0, audio_streams = 0;
  double duration = 0;
};

StreamFacts probe_result(const fs::path& file) {
  const auto out = testing::run_tool(
      kFfprobe, {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", file.string()});
  const auto report = nlohmann::json::parse(out.stdout_text);
  StreamFacts facts;
  for (const auto& s : report["streams"]) {
    if (s["codec_type"] == "video") {
      facts.video_codec = s["codec_name"];
      facts.pix_fmt = s["pix_fmt"];
      facts.width = s["width"];
      facts.height = s["height"];
    } else if (s["codec_type"] == "audio") {
      ++facts.audio_streams;
      facts.audio_codec = s["codec_name"];
    }
  }
  facts.duration = std::stod(report["format"]["duration"].get<std::string>());
  return facts;
}

// A disk with 12 KiB free and a track of 400 cues, more than fit: the
// user agreed to replace their own file of the track's name. Either every
// cue is written, or the job fails naming the disk: a cut-short track never
// takes the place of the user's file, though ffmpeg ends well after the
// closing of its file failed.
TEST_F(ExtractTest, ATrackThatDoesNotFitNeverReplacesTheUsersFile) {
  std::string srt;
  for (int i = 0; i < 400; ++i) {
    srt += fmt::format("{}\n00:{:02}:{:02},000 --> 00:{:02}:{:02},500\n这是第 {} 句字幕，写得长一点，占满磁盘\n\n",
                       i + 1, i * 2 / 60, i * 2 % 60, i * 2 / 60, i * 2 % 60, i + 1);
  }
  put(dir_.path() / "long.srt", srt);
  const fs::path track = dir_.path() / "long.mkv";
  ASSERT_EQ(std::system(fmt::format("'{}' -v error -y -i '{}' -c:s srt '{}'", kFfmpeg.string(),
                                    (dir_.path() / "long.srt").string(), track.string())
                            .c_str()),
            0);
  // 12 KiB, and a disk with no room at all, which is said as full too.
  for (const std::uint64_t room : {std::uint64_t{12} << 10, std::uint64_t{0}}) {
    SCOPED_TRACE(room);
    testing::SmallDisk disk(dir_.path() / ("small-" + std::to_string(room)));
    const fs::path output = disk.path() / "long.srt";
    const std::string theirs = "1\n00:00:01,000 --> 00:00:02,000\n用户自己的字幕\n";
    put(output, theirs);
    const auto agreed = files::replaceable_file(output);
    disk.leave_free(room);

    const auto answer =
        extract_embedded_subtitle(app_, state_, kFfmpeg, kFfprobe, track.string(), 0, output.string(), agreed);
    if (answer) {
      EXPECT_EQ(answer->path, output);
      EXPECT_EQ(outputs::count_whole_cues(output), 400u) << "all of it, or none";
    } else {
      EXPECT_THAT(answer.error().message, StartsWith("磁盘空间不足，无法写入 " + disk.path().string() + "。"))
          << disk.real();
      EXPECT_EQ(slurp(output), theirs) << "the user's file as it was";
    }
    const auto names = testing::names_in(disk.path());
    EXPECT_TRUE(std::ranges::none_of(names, [](const std::string& name) { return name.starts_with(".kv-"); }))
        << "no partial track left beside it";
  }
}

class ExportTest : public ::testing::Test {
 protected:
  ExportRequest request(const fs::path& video) {
    ExportRequest r;
    r.video_path = video.string();
    r.output_path = (dir_.path() / "out" / "film.mp4").string();
    return r;
  }
  ExportEnvironment environment(fs::path ffmpeg = kFfmpeg) {
    return ExportEnvironment{
        .tools =
            [ffmpeg] {
              return std::expected<ExportTools, std::string>(ExportTools{ffmpeg, kFfprobe});
            },
        .work_dir = [this] { return std::expected<fs::path, std::string>(work_); },
        .now = std::chrono::steady_clock::now,
        .probes = nullptr,
        .places = {.ledger = [this] { return std::expected<files::OutputLedger, std::string>(ledger_); },
                   .kept_dir = [this] { return std::expected<fs::path, std::string>(dir_.path() / "data" / "kept"); }},
    };
  }
  std::expected<ExportedVideo, common::Failure> run(const ExportRequest& r, fs::path ffmpeg = kFfmpeg) {
    return export_video_job(app_, state_, r, environment(std::move(ffmpeg)));
  }
  void SetUp() override { fs::create_directories(work_); }

  testing::TempDir dir_{"export"};
  fs::path work_ = dir_.path() / "work";
  files::OutputLedger ledger_{dir_.path() / "temporary-outputs", process::current_ledger_owner()};
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  AppHandle app_ = sink_;
  JobState state_;
};

TEST_F(ExportTest, BurnsSubtitlesAndTheLogoWhereTheOptionsSay) {
  const auto video = testing::mp4_with_aac();
  auto r = request(video);
  r.srt_text = testing::small_srt();
  r.bundled_logo = true;
  r.logo_position = "top-left";
  r.logo_margin = 10;
  r.logo_width_percent = 40;  // 128 pixels of 320
  r.logo_opacity = 1;
  r.logo_color = "#ff00ff";
  r.font_size = 40;
  r.subtitle_margin = 20;
  r.output_path = " " + r.output_path + " ";
  const auto result = run(r);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->path, (dir_.path() / "out" / "film.mp4").string());
  EXPECT_EQ(result->bytes, fs::file_size(result->path));
  EXPECT_TRUE(fs::exists(work_ / "subs.srt"));
  EXPECT_TRUE(fs::exists(work_ / "logo.png"));

  const auto facts = probe_result(result->path);
  EXPECT_EQ(facts.video_codec, "h264");
  EXPECT_EQ(facts.pix_fmt, "yuv420p");
  EXPECT_EQ(facts.width, 320);
  EXPECT_EQ(facts.height, 240);
  EXPECT_EQ(facts.audio_codec, "aac");  // copied

  const auto before = testing::frame_rgb(video, 1.0);
  const auto after = testing::frame_rgb(result->path, 1.0);
  ASSERT_EQ(before.size(), 320u * 240 * 3);
  ASSERT_EQ(after.size(), before.size());
  // The logo's box (128 × 43 at 10,10), the subtitle line above the bottom
  // margin, and a corner where neither is drawn.
  EXPECT_GT(testing::mean_difference(before, after, 320, 12, 12, 136, 50), 15.0);
  EXPECT_GT(testing::mean_difference(before, after, 320, 60, 175, 260, 222), 10.0);
  EXPECT_LT(testing::mean_difference(before, after, 320, 200, 10, 310, 60), 6.0);

  const auto events = sink_->events();
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events.front()["message"], "正在读取视频信息…");
  EXPECT_EQ(events[1]["message"], "正在准备字幕…");
  EXPECT_EQ(events[2]["message"], "正在准备 Logo…");
  EXPECT_EQ(events[3]["message"], "正在导出 0%");
  EXPECT_EQ(events.back()["message"], "导出完成");
  EXPECT_EQ(events.back()["percent"], 100);
  for (const auto& e : events) EXPECT_EQ(e["phase"], "export");
}

// --- subtitle track ------------------------------------------------------------

// The packets of a file's first video stream: times, flags and a hash of
// their bytes, one line each.
std::string video_packets(const fs::path& file) {
  return testing::run_tool(kFfprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "packet=pts,dts,duration,flags,data_hash", "-show_data_hash", "MD5", "-of",
                                      "csv=p=0", file.string()})
      .stdout_text;
}

struct SubtitleStreamFacts {
  int count = 0;
  std::string codec, language, handler;
  bool shown_first = false;
  // The texts of the track, read back by ffmpeg.
  std::vector<std::string> texts;
};

SubtitleStreamFacts subtitle_streams(const fs::path& file) {
  const auto report = nlohmann::json::parse(
      testing::run_tool(kFfprobe, {"-v", "error", "-print_format", "json", "-show_streams", file.string()})
          .stdout_text);
  SubtitleStreamFacts facts;
  for (const auto& s : report["streams"]) {
    if (s["codec_type"] != "subtitle") continue;
    if (facts.count++ > 0) continue;
    facts.codec = s["codec_name"];
    facts.language = s["tags"].value("language", "");
    facts.handler = s["tags"].value("handler_name", "");
    facts.shown_first = s["disposition"]["default"] == 1;
  }
  if (facts.count == 0) return facts;
  const auto srt = testing::run_tool(kFfmpeg, {"-v", "error", "-i", file.string(), "-map", "0:s:0", "-f", "srt", "-"});
  for (const auto& cue : subtitle::parse_srt(srt.stdout_text).cues) facts.texts.push_back(cue.text);
  return facts;
}

// The track's own name (the "name" box of its user data), where QuickTime and
// VLC look for a title.
bool holds_track_name(const fs::path& file, const std::string& title) {
  return slurp(file).find("name" + title) != std::string::npos;
}

TEST_F(ExportTest, ATrackWithoutALogoCopiesThePictureAndAddsTheCuesAsTheyRead) {
  const auto video = testing::mp4_with_aac();
  auto r = request(video);
  // A line that reads as a timing line, and a long Chinese line a burn would mark for wrapping.
  r.srt_text =
      "1\n00:00:00,000 --> 00:00:00,800\n这是一个非常长的中文字幕句子，用来检查字幕轨里的文字\n\n"
      "2\n00:00:01,000 --> 00:00:01,5\n第二句\n00:00:03,000 --> 00:00:04,000 也是第二句\n";
  r.subtitle_mode = "track";
  const auto result = run(r);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(video_packets(result->path), video_packets(video));
  const auto facts = probe_result(result->path);
  EXPECT_EQ(facts.audio_codec, "aac");
  EXPECT_EQ(facts.audio_streams, 1);
  const auto track = subtitle_streams(result->path);
  EXPECT_EQ(track.count, 1);
  EXPECT_EQ(track.codec, "mov_text");
  EXPECT_THAT(track.language, ::testing::AnyOf("chi", "zho"));
  EXPECT_EQ(track.handler, "中文");
  EXPECT_TRUE(holds_track_name(result->path, "中文"));
  EXPECT_TRUE(track.shown_first);
  EXPECT_THAT(track.texts, ::testing::ElementsAre("这是一个非常长的中文字幕句子，用来检查字幕轨里的文字",
                                                  "第二句\n00:00:03,000 --> 00:00:04,000 也是第二句"));
  EXPECT_FALSE(fs::exists(work_ / "logo.png")) << "nothing is drawn";

  const auto events = sink_->events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[1]["message"], "正在准备字幕…");
  EXPECT_EQ(events[2]["message"], "正在导出 0%");
  EXPECT_EQ(events.back()["message"], "导出完成");
}

// With a logo the picture is encoded again for the logo alone; a bilingual
// file's track says so in its title. A dub replaces the sound as in a burn.
TEST_F(ExportTest, ATrackWithALogoDrawsOnlyTheLogo) {
  const auto video = testing::three_second_mp4();
  const auto srt = dir_.path() / "film.bilingual.srt";
  std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:02,500\n你好\nHello\n";
  auto r = request(video);
  r.srt_path = srt.string();
  r.subtitle_mode = "track";
  r.bundled_logo = true;
  r.logo_position = "top-left";
  r.logo_margin = 10;
  r.logo_width_percent = 40;
  r.logo_color = "#ff00ff";
  r.logo_opacity = 1;
  r.audio_path = testing::five_second_dub().string();
  const auto result = run(r);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_NE(video_packets(result->path), video_packets(video));
  const auto track = subtitle_streams(result->path);
  EXPECT_EQ(track.count, 1);
  EXPECT_EQ(track.handler, "中英双语");
  EXPECT_TRUE(holds_track_name(result->path, "中英双语"));
  EXPECT_THAT(track.texts, ::testing::ElementsAre("你好\nHello"));
  const auto facts = probe_result(result->path);
  EXPECT_EQ(facts.video_codec, "h264");
  EXPECT_EQ(facts.audio_codec, "aac");
  EXPECT_NEAR(facts.duration, 3.0, 0.2);
  // The logo's box differs from the source; where a burn draws the subtitle line nothing does.
  const auto before = testing::frame_rgb(video, 1.0);
  const auto after = testing::frame_rgb(result->path, 1.0);
  EXPECT_GT(testing::mean_difference(before, after, 320, 12, 12, 136, 50), 15.0);
  EXPECT_LT(testing::mean_difference(before, after, 320, 60, 175, 260, 222), 6.0);
}

// A picture an MP4 cannot carry as it is (FFV1, and an odd size) is encoded
// as an export without a logo would, and the sound made AAC.
TEST_F(ExportTest, ATrackOfAPictureAnMp4CannotCarryEncodesIt) {
  auto r = request(testing::mkv_with_opus());
  r.srt_text = testing::small_srt();
  r.subtitle_mode = "track";
  const auto result = run(r);
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto facts = probe_result(result->path);
  EXPECT_EQ(facts.video_codec, "h264");
  EXPECT_EQ(facts.width, 320);
  EXPECT_EQ(facts.height, 240);
  EXPECT_EQ(facts.audio_codec, "aac");
  EXPECT_THAT(subtitle_streams(result->path).texts, ::testing::ElementsAre("字幕 Subtitle", "second"));
}

// --- long lines ------------------------------------------------------------------

const std::string kCue41 = "这是一个非常长的中文字幕句子，用来检查导出的视频会不会把两边的文字切掉吗？";
const std::string kCue80 =
    "这是一个更长的中文字幕句子，一共有八十个字左右，用来检查导出的视频在竖屏和横屏里都能把整句话分成几行，"
    "而且每一行都在画面的边距以内，不会丢字。";
const std::string kMixed =
    "我们今天用Python和FFmpeg来做一个Subtitle Wrapping的小实验，看看中英文混排的时候会不会断得自然。";

// Where the white strokes of a subtitle drawn on black lie: the outermost
// columns and the number of separate bands of rows.
struct Ink {
  int left = -1, right = -1, top = -1, bottom = -1, lines = 0;
};
Ink find_ink(const std::string& gray, int width, int height) {
  Ink ink;
  bool in_line = false;
  for (int y = 0; y < height; ++y) {
    bool row = false;
    for (int x = 0; x < width; ++x) {
      if (static_cast<unsigned char>(gray[static_cast<size_t>(y) * width + x]) < 160) continue;
      row = true;
      if (ink.left < 0 || x < ink.left) ink.left = x;
      ink.right = std::max(ink.right, x);
    }
    if (row) {
      if (ink.top < 0) ink.top = y;
      ink.bottom = y;
    }
    if (row && !in_line) ++ink.lines;
    in_line = row;
  }
  return ink;
}

std::string srt_of(const std::string& text) { return "1\n00:00:00,000 --> 00:00:05,000\n" + text + "\n"; }

// One frame of black with the SRT burned in by ffmpeg's subtitles filter, as
// grey bytes, straight from the filter without encoding.
std::string render_srt(const fs::path& dir, const std::string& srt, const std::string& size, int font_size) {
  const auto file = dir / "render.srt";
  std::ofstream(file, std::ios::binary) << srt;
  return testing::run_tool(kFfmpeg, {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "color=c=black:size=" + size + ":rate=5:duration=1", "-vf",
                                     "subtitles=" + file.string() +
                                         ":charenc=UTF-8:force_style='FontName=Noto Sans CJK SC,FontSize=" +
                                         std::to_string(font_size) + ",Outline=2,MarginV=48,MarginL=24,MarginR=24'",
                                     "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"})
      .stdout_text;
}

// The bands of rows that hold ink, top to bottom, each with its columns.
std::vector<Ink> ink_bands(const std::string& gray, int width, int height) {
  std::vector<Ink> bands;
  bool in_band = false;
  for (int y = 0; y < height; ++y) {
    int left = -1, right = -1;
    for (int x = 0; x < width; ++x) {
      if (static_cast<unsigned char>(gray[static_cast<size_t>(y) * width + x]) < 160) continue;
      if (left < 0) left = x;
      right = x;
    }
    if (left < 0) {
      in_band = false;
      continue;
    }
    if (!in_band) bands.push_back({left, right, y, y, 1});
    in_band = true;
    Ink& band = bands.back();
    band.left = std::min(band.left, left);
    band.right = std::max(band.right, right);
    band.bottom = y;
  }
  return bands;
}

// A file named as bilingual is burned with its original line at three
// quarters of the Chinese size; the same text under another name at one size.
TEST_F(ExportTest, ABilingualFilesOriginalLineIsBurnedAtThreeQuartersOfTheSize) {
  const auto clip =
      testing::make_clip("black-640x360.mp4", {"-f", "lavfi", "-i", "color=c=black:size=640x360:rate=10:duration=1",
                                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  const auto bands_of = [&](const std::string& name) {
    auto r = request(clip);
    r.srt_path = (dir_.path() / name).string();
    r.srt_text = srt_of("中文字幕\nHELLO WORLD");
    r.font_size = 40;
    r.subtitle_outline = false;
    r.output_path = (dir_.path() / "out" / (name + ".mp4")).string();
    const auto result = run(r);
    EXPECT_TRUE(result.has_value()) << result.error();
    if (!result) return std::vector<Ink>{};
    return ink_bands(testing::run_tool(kFfmpeg, {"-hide_banner", "-loglevel", "error", "-ss", "0.5", "-i", result->path,
                                                 "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"})
                         .stdout_text,
                     640, 360);
  };
  const auto one_size = bands_of("film.srt");
  const auto bilingual = bands_of("film.bilingual.srt");
  ASSERT_EQ(one_size.size(), 2u);
  ASSERT_EQ(bilingual.size(), 2u);
  const auto height = [](const Ink& i) { return double(i.bottom - i.top + 1); };
  const auto width = [](const Ink& i) { return double(i.right - i.left + 1); };
  // The Chinese line as it was; the original's letters three quarters as tall and wide.
  EXPECT_NEAR(height(bilingual[0]), height(one_size[0]), 1);
  EXPECT_NEAR(width(bilingual[0]), width(one_size[0]), 2);
  EXPECT_NEAR(height(bilingual[1]) / height(one_size[1]), 0.75, 0.06);
  EXPECT_NEAR(width(bilingual[1]) / width(one_size[1]), 0.75, 0.04);
}

TEST(WrapPointsRendered, TheMarkIsInvisibleWhereTheLineFitsAndWrapsWhereItDoesNot) {
  testing::TempDir dir{"wrap-render"};
  // A line that fits is drawn where it is drawn without the marks, markup and all (glyph runs split at the
  // marks only change the anti-aliasing of a few edge pixels). A "{" that nothing closes is drawn as text, and
  // no mark's "}" may close it and hide the text between them, across the cue's lines too.
  for (const std::string text : {"字幕的位置和大小", "{\\an8}<i>中文</i>和English混排", "你好，世界。\n第二行",
                                 "{这是测试文字", "测试{文字", "注意{\n中文字幕", "note {\n中文字幕"}) {
    const auto marked =
        find_ink(render_srt(dir.path(), srt_of(with_wrap_points(text, kZeroWidthWrapPoint)), "640x360", 22), 640, 360);
    const auto bare = find_ink(render_srt(dir.path(), srt_of(text), "640x360", 22), 640, 360);
    SCOPED_TRACE(text);
    EXPECT_EQ(marked.lines, bare.lines);
    EXPECT_NEAR(marked.left, bare.left, 1);
    EXPECT_NEAR(marked.right, bare.right, 1);
    EXPECT_EQ(marked.top, bare.top);
    EXPECT_EQ(marked.bottom, bare.bottom);
  }
  // Unmarked, a long Chinese line runs off both edges; marked, it wraps inside the margins (40 pixels here).
  const auto bare = find_ink(render_srt(dir.path(), srt_of(kCue41), "640x360", 22), 640, 360);
  EXPECT_EQ(bare.lines, 1);
  EXPECT_EQ(bare.left, 0);
  EXPECT_EQ(bare.right, 639);
  const auto wrapped =
      find_ink(render_srt(dir.path(), srt_of(with_wrap_points(kCue41, kZeroWidthWrapPoint)), "640x360", 22), 640, 360);
  EXPECT_EQ(wrapped.lines, 2);
  EXPECT_GE(wrapped.left, 36);
  EXPECT_LE(wrapped.right, 640 - 36);
}

TEST_F(ExportTest, LongChineseLinesWrapInsideTheFrame) {
  struct Case {
    std::string size;
    int width, height;
    std::uint32_t font_size;
    std::string text;
    int lines;
  };
  const Case cases[] = {
      {"640x360", 640, 360, 22, kCue41, 2}, {"640x360", 640, 360, 22, kCue80, 3}, {"640x360", 640, 360, 22, kMixed, 2},
      {"640x360", 640, 360, 40, kCue41, 3}, {"360x640", 360, 640, 22, kCue41, 5}, {"360x640", 360, 640, 22, kMixed, 6},
  };
  // The cases of one frame size and font size are the cues of one export, a
  // second each, and each is looked at in the middle of its second.
  std::map<std::pair<std::string, std::uint32_t>, std::vector<const Case*>> exports;
  for (const auto& c : cases) exports[{c.size, c.font_size}].push_back(&c);
  for (const auto& [key, group] : exports) {
    const auto& [size, font_size] = key;
    ASSERT_LE(group.size(), 3u);
    const auto clip = testing::make_clip(
        "black-" + size + "-3s.mp4", {"-f", "lavfi", "-i", "color=c=black:size=" + size + ":rate=10:duration=3", "-c:v",
                                      "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    auto r = request(clip);
    r.srt_text.emplace();
    for (size_t i = 0; i < group.size(); ++i) {
      *r.srt_text += fmt::format("{}\n00:00:0{},000 --> 00:00:0{},000\n{}\n\n", i + 1, i, i + 1, group[i]->text);
    }
    r.font_size = font_size;
    const auto result = run(r);
    ASSERT_TRUE(result.has_value()) << result.error();
    for (size_t i = 0; i < group.size(); ++i) {
      const Case& c = *group[i];
      SCOPED_TRACE(c.size + " " + std::to_string(c.font_size) + " " + c.text);
      const auto frame =
          testing::run_tool(kFfmpeg, {"-hide_banner", "-loglevel", "error", "-ss", std::to_string(i) + ".5", "-i",
                                      result->path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"})
              .stdout_text;
      ASSERT_EQ(frame.size(), static_cast<size_t>(c.width) * c.height);
      const auto ink = find_ink(frame, c.width, c.height);
      // Every line inside the side margins (24 of 384 script pixels each), a few pixels of outline aside.
      const int margin = c.width * 24 / 384 - 4;
      EXPECT_EQ(ink.lines, c.lines);
      EXPECT_GE(ink.left, margin);
      EXPECT_LE(ink.right, c.width - 1 - margin);
    }
  }
}

TEST_F(ExportTest, TimingLinesBurnAsTheCueListReadsThem) {
  // One colour, so that only the subtitles differ from frame to frame.
  const auto video = testing::make_clip(
      "flat-five.mp4", testing::join({{"-f", "lavfi", "-i", "color=c=0x405060:size=320x240:rate=25:duration=5"},
                                      {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}}));
  // Forms ffmpeg's own reader takes otherwise: "00:00:03" has no
  // milliseconds (ffmpeg drew the whole entry inside the one before it) and
  // ",5" is half a second (1.005 s to ffmpeg).
  const auto forms = dir_.path() / "forms.srt";
  std::ofstream(forms) << "1\n00:00:00,000 --> 00:00:01,000\n第一句\n\n2\n00:00:01,5 --> 00:00:03\n第二句\n\n"
                          "3\n00:00:03,000 --> 00:00:04,000\n第三句\n";
  auto read = request(video);
  read.srt_path = forms.string();
  read.output_path = (dir_.path() / "out" / "forms.mp4").string();
  auto plain = request(video);
  plain.srt_text =
      "1\n00:00:00,000 --> 00:00:01,000\n第一句\n\n2\n00:00:01,500 --> 00:00:03,000\n第二句\n\n"
      "3\n00:00:03,000 --> 00:00:04,000\n第三句\n";
  plain.output_path = (dir_.path() / "out" / "plain.mp4").string();
  const auto a = run(read);
  ASSERT_TRUE(a.has_value()) << a.error();
  const auto b = run(plain);
  ASSERT_TRUE(b.has_value()) << b.error();
  const auto none = testing::frame_rgb(video, 1.2);
  for (const double t : {0.5, 1.2, 2.0, 3.5}) {
    const auto frame = testing::frame_rgb(a->path, t);
    EXPECT_LT(testing::mean_difference(frame, testing::frame_rgb(b->path, t), 320, 0, 0, 320, 240), 0.5) << t;
    // Between the first cue's end and the second's start nothing is drawn.
    const double from_source = testing::mean_difference(frame, none, 320, 100, 140, 220, 230);
    if (t == 1.2) {
      EXPECT_LT(from_source, 1.0) << t;
    } else {
      EXPECT_GT(from_source, 1.0) << t;
    }
  }
}

TEST_F(ExportTest, ReencodesOpusAndEvensAnOddPicture) {
  auto r = request(testing::mkv_with_opus());
  r.bundled_logo = true;
  r.logo_position = "bottom-right";
  const auto result = run(r);
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto facts = probe_result(result->path);
  EXPECT_EQ(facts.width, 320);
  EXPECT_EQ(facts.height, 240);
  EXPECT_EQ(facts.pix_fmt, "yuv420p");
  EXPECT_EQ(facts.audio_codec, "aac");
}

TEST_F(ExportTest, ASilentVideoGivesASilentMp4FromAGbkSubtitleFile) {
  auto r = request(testing::silent_mp4());
  const auto srt = dir_.path() / "gbk.srt";
  std::ofstream(srt, std::ios::binary) << "1\r\n00:00:00,000 --> 00:00:01,500\r\n\xD6\xD0\xCE\xC4\r\n";
  r.srt_path = srt.string();
  const auto result = run(r);
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto facts = probe_result(result->path);
  EXPECT_EQ(facts.audio_streams, 0);
  // Decoded, with the place where the line may wrap marked for the renderer.
  EXPECT_EQ(slurp(work_ / "subs.srt"), "1\n00:00:00,000 --> 00:00:01,500\n中{ \\fscx0} { \\fscx}文\n\n");
}

TEST_F(ExportTest, ADubReplacesTheSoundAndIsCutToTheVideo) {
  auto r = request(testing::three_second_mp4());
  r.bundled_logo = true;
  r.audio_path = testing::five_second_dub().string();
  const auto result = run(r);
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto facts = probe_result(result->path);
  EXPECT_EQ(facts.audio_streams, 1);
  EXPECT_EQ(facts.audio_codec, "aac");
  EXPECT_NEAR(facts.duration, 3.0, 0.2);
}

TEST_F(ExportTest, RefusesSubtitlesWithoutEntriesBeforeRunningFfmpeg) {
  auto r = request(testing::mp4_with_aac());
  r.srt_text = "no timing here";
  r.srt_path = "/does/not/matter.srt";
  EXPECT_EQ(run(r).error(), "字幕里没有找到带时间轴的条目。请确认这是 SRT 文件。");
  EXPECT_FALSE(fs::exists(dir_.path() / "out" / "film.mp4"));
}

TEST_F(ExportTest, FfmpegWithoutTheSubtitlesFilterGetsTheHint) {
  auto r = request(testing::mp4_with_aac());
  r.srt_text = testing::small_srt();
  EXPECT_EQ(run(r, kFakes / "ffmpeg-no-subtitles-filter").error(),
            common::Failure("当前 ffmpeg 没有字幕滤镜。请安装带 libass 的完整版，或在左侧重新指定 ffmpeg。",
                            "[AVFilterGraph @ 0x55d0c0a1e2c0] No such filter: 'subtitles'\n"
                            "Error initializing complex filters.\nInvalid argument"));
}

TEST_F(ExportTest, SuccessWithoutANewOutputIsAFailure) {
  auto r = request(testing::mp4_with_aac());
  r.bundled_logo = true;
  const auto fake = kFakes / "ffmpeg-exit-zero";
  EXPECT_EQ(run(r, fake).error(), "导出结束了，但没有找到输出文件");
  EXPECT_TRUE(fs::is_empty(dir_.path() / "out"));
  // An output left by an earlier export is not this run's result, and stays.
  std::ofstream(dir_.path() / "out" / "film.mp4") << "earlier export";
  EXPECT_EQ(run(r, fake).error(), "导出结束了，但没有找到输出文件");
  EXPECT_EQ(slurp(dir_.path() / "out" / "film.mp4"), "earlier export");
  EXPECT_EQ(testing::names_in(dir_.path() / "out"), std::vector<std::string>{"film.mp4"});
}

// The page names every export of a video alike, so a second export lands on
// the first: until it has succeeded, the first stays whole.
TEST_F(ExportTest, AnExportCancelledOrFailedOverAnEarlierOneLeavesItByteForByte) {
  auto r = request(testing::mp4_with_aac());
  r.bundled_logo = true;
  const auto first = run(r);
  ASSERT_TRUE(first.has_value()) << first.error();
  const fs::path out = dir_.path() / "out";
  const std::string earlier = slurp(first->path);
  ASSERT_GT(earlier.size(), 1000u);
  EXPECT_EQ(first->bytes, earlier.size());
  EXPECT_EQ(testing::names_in(out), std::vector<std::string>{"film.mp4"});

  // The real ffmpeg, reading a minute of video no faster than it plays, is
  // cancelled once part of its MP4 is on the disk.
  const auto realtime = write_script(dir_.path() / "ffmpeg-realtime", "exec /usr/bin/ffmpeg -readrate 1 \"$@\"\n");
  r.video_path = testing::one_minute_mp4().string();
  r.srt_text = testing::small_srt();
  korvinta::testing::BackgroundJob job(state_, [&] { return run(r, realtime); });
  const auto partial_written = [&] {
    for (const auto& entry : fs::directory_iterator(out)) {
      std::error_code ec;
      if (entry.path().filename() != "film.mp4" && fs::file_size(entry.path(), ec) > 0 && !ec) return true;
    }
    return false;
  };
  ASSERT_TRUE(korvinta::testing::wait_until(30s, "ffmpeg to write part of the new export",
                                            [&] { return partial_written() || job.ended(); }));
  ASSERT_FALSE(job.ended()) << job.get().error();
  state_.cancel_requested = true;
  ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(job.get().error(), "已取消");
  EXPECT_EQ(slurp(out / "film.mp4"), earlier);
  EXPECT_EQ(testing::names_in(out), std::vector<std::string>{"film.mp4"});
  state_.cancel_requested = false;

  // An ffmpeg that fails after writing part of its file.
  const auto failing = write_script(dir_.path() / "ffmpeg-failing",
                                    "for last; do :; done\nprintf partial > \"$last\"\n"
                                    "echo 'Conversion failed!' >&2\nexit 1\n");
  EXPECT_EQ(run(r, failing).error(), common::Failure("导出失败：ffmpeg 没有完成导出", "Conversion failed!"));
  EXPECT_EQ(slurp(out / "film.mp4"), earlier);
  EXPECT_EQ(testing::names_in(out), std::vector<std::string>{"film.mp4"});
  EXPECT_TRUE(ledger_.entries().empty()) << "every temporary output was struck off the ledger";
}

// ffmpeg's log of a full disk, a read-only or a vanished folder is said as
// such in Chinese first: the user learns which, and where, before the log.
TEST_F(ExportTest, AFullDiskOrAFolderThatCannotBeWrittenIsSaidFirst) {
  auto r = request(testing::mp4_with_aac());
  r.bundled_logo = true;
  const fs::path out = dir_.path() / "out";
  struct Case {
    std::string said;
    std::string answer;
  };
  const Case cases[] = {
      {"No space left on device", "磁盘空间不足，无法写入 " + out.string() + "。请清理出空间，或换一个保存位置。"},
      {"Read-only file system", out.string() + " 所在的磁盘是只读的，无法写入。请换一个保存位置。"},
      {"No such file or directory",
       "保存位置 " + out.string() + " 不存在了（可能已被移走、删除或断开）。请换一个保存位置。"},
  };
  for (const auto& c : cases) {
    const auto ffmpeg = write_script(dir_.path() / "ffmpeg-failing",
                                     "for last; do :; done\nprintf partial > \"$last\"\n"
                                     "echo \"[out#0/mp4] Error writing trailer of $last: " +
                                         c.said + "\" >&2\necho 'Conversion failed!' >&2\nexit 1\n");
    const auto answer = run(r, ffmpeg);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), common::Failure(c.answer, "[out#0/mp4] Error writing trailer of " +
                                                            (out / "film.mp4").string() + ": " + c.said))
        << "the log names the file the user chose, not the temporary one";
    EXPECT_TRUE(fs::is_empty(out));
  }
}

// A real full disk: a 3 MiB tmpfs (only where this test may mount one).
TEST_F(ExportTest, AnExportIntoAFullTmpfsIsSaidToLackSpace) {
  const fs::path small = dir_.path() / "small";
  fs::create_directories(small);
  if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=3m") != 0) {
    GTEST_SKIP() << "mounting a tmpfs needs root; the fake ffmpeg of the test above stands in for it";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  // Most of it is taken already, as a disk that is nearly full.
  std::ofstream(small / "filler", std::ios::binary) << std::string((3 << 20) - (256 << 10), 'f');
  auto r = request(testing::one_minute_mp4());
  r.srt_text = testing::small_srt();
  r.bundled_logo = true;
  r.output_path = (small / "film.mp4").string();
  const auto answer = run(r);
  ASSERT_FALSE(answer.has_value()) << "a minute of video fits in 256 KiB";
  // The banner's text is the cause and the folder; ffmpeg's and x264's lines
  // are the detail, and only the one that names the failure.
  EXPECT_EQ(answer.error().message, "磁盘空间不足，无法写入 " + small.string() + "。请清理出空间，或换一个保存位置。");
  EXPECT_THAT(answer.error().detail, HasSubstr("No space left on device"));
  EXPECT_THAT(answer.error().detail, Not(HasSubstr("x264")));
  EXPECT_THAT(answer.error().detail, Not(HasSubstr(".kv-")));
  EXPECT_EQ(testing::names_in(small), std::vector<std::string>{"filler"}) << "the partial export went";
}

// A file system without renameat2's flags nor hard links (exFAT or NTFS
// through FUSE, network and phone mounts): the finished export takes its
// name all the same, whole, and goes beside a file of the user's.
TEST_F(ExportTest, AnExportOntoAFileSystemWithoutRenameFlagsOrLinksIsSaved) {
  auto r = request(testing::mp4_with_aac());
  r.srt_text = testing::small_srt();
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  const testing::PlainFileSystem plain(out);
  const auto saved = run(r);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->path, (out / "film.mp4").string());
  EXPECT_NEAR(duration_of(saved->path), duration_of(testing::mp4_with_aac()), 0.5);
  EXPECT_EQ(saved->bytes, fs::file_size(saved->path));

  put(out / "film.mp4", "the user's own film");
  const auto beside = run(r);
  ASSERT_TRUE(beside.has_value()) << beside.error();
  EXPECT_EQ(beside->path, (out / "film-2.mp4").string());
  EXPECT_EQ(slurp(out / "film.mp4"), "the user's own film");
  EXPECT_EQ(testing::names_in(out), (std::vector<std::string>{"film-2.mp4", "film.mp4"}));
}

// The folder turned read-only while ffmpeg wrote (a remount, a stick's lock):
// the finished export is kept in the application's folder, and the answer
// says where it is and why it is not at its name, for the page to offer
// another folder.
TEST_F(ExportTest, AFinishedExportItsFolderRefusesIsKept) {
  auto r = request(testing::mp4_with_aac());
  r.srt_text = testing::small_srt();
  const fs::path out = dir_.path() / "out";
  auto env = environment();
  env.places = testing::places_in(dir_.path() / "data");
  fs::create_directories(out);
  // ffmpeg (a program of its own) writes there still; this process can no
  // longer rename or remove anything in it.
  std::optional<testing::ScopedEnv> read_only(std::in_place, "KORVINTA_FS_SHIM_READ_ONLY", out.string());
  const auto answer = export_video_job(app_, state_, r, env);
  read_only.reset();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->path, answer->placed.path.string());
  testing::expect_kept_by_the_step(answer->placed, dir_.path() / "data", out / "film.mp4", "导出视频");
  EXPECT_NEAR(duration_of(answer->path), duration_of(testing::mp4_with_aac()), 0.5) << "whole";
  EXPECT_EQ(to_json(*answer)["notSaved"], (nlohmann::ordered_json{{"path", (out / "film.mp4").string()},
                                                                  {"reason", answer->placed.unplaced->reason}}));
}

// The output folder was renamed while ffmpeg wrote: the finished export is
// found where its folder went and kept, and no full-size hidden file is
// left behind there, nor written down for a later start.
TEST_F(ExportTest, AnExportWhoseFolderWasRenamedMeanwhileLeavesNothingBehind) {
  auto r = request(testing::mp4_with_aac());
  r.srt_text = testing::small_srt();
  const fs::path out = dir_.path() / "out";
  const fs::path renamed = dir_.path() / "out (renamed)";
  fs::create_directories(out);
  fs::create_directories(dir_.path() / "data" / "kept");
  // The folder goes once the export is written; the checks after it run
  // this ffmpeg too.
  const std::string move = "mv '" + out.string() + "' '" + renamed.string() + "'";
  const auto ffmpeg = write_script(dir_.path() / "ffmpeg-renaming", "/usr/bin/ffmpeg \"$@\" || exit $?\nif [ -d '" +
                                                                        out.string() + "' ]; then " + move + "; fi\n");
  const auto answer = run(r, ffmpeg);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->placed.path, dir_.path() / "data" / "kept" / "film.mp4");
  ASSERT_TRUE(answer->placed.unplaced.has_value());
  EXPECT_EQ(answer->placed.unplaced->reason,
            "保存位置 " + out.string() + " 不存在了（可能已被移走、删除或断开）。请换一个保存位置。");
  EXPECT_NEAR(duration_of(answer->path), duration_of(testing::mp4_with_aac()), 0.5) << "whole";
  EXPECT_EQ(testing::names_in(renamed), std::vector<std::string>{});
  EXPECT_TRUE(ledger_.entries().empty()) << "nothing left written down";
}

// ffmpeg ends with 0 when only its trailer could not be written: such an
// export is short, and said so in the disk's words, never saved.
TEST_F(ExportTest, AnExportWhoseTrailerFailedIsNeverCalledSaved) {
  auto r = request(testing::mp4_with_aac());
  r.bundled_logo = true;
  const fs::path out = dir_.path() / "out";
  const auto ffmpeg = write_script(dir_.path() / "ffmpeg-trailer",
                                   "for last; do :; done\n/usr/bin/ffmpeg \"$@\" || exit $?\n"
                                   "truncate -s 2000 \"$last\"\n"
                                   "echo \"[out#0/mp4] Error writing trailer of $last: No space left on device\" >&2\n"
                                   "echo \"Error closing file $last: No space left on device\" >&2\nexit 0\n");
  const auto answer = run(r, ffmpeg);
  ASSERT_FALSE(answer.has_value());
  EXPECT_THAT(answer.error().message, StartsWith("磁盘空间不足，无法写入 " + out.string() + "。"));
  EXPECT_THAT(answer.error().detail, HasSubstr("Error writing trailer of " + (out / "film.mp4").string()));
  EXPECT_TRUE(fs::is_empty(out));

  // Cut short without a word in the log: the file itself says so.
  const auto quiet = write_script(dir_.path() / "ffmpeg-quiet",
                                  "for last; do :; done\n/usr/bin/ffmpeg \"$@\" || exit $?\n"
                                  "truncate -s 2000 \"$last\"\nexit 0\n");
  const auto short_one = run(r, quiet);
  ASSERT_FALSE(short_one.has_value());
  EXPECT_THAT(short_one.error().message, StartsWith((out / "film.mp4").string() + " 没有完整写入（"));
  EXPECT_TRUE(fs::is_empty(out));
}

// A folder of the output's name would fail only once the whole video is
// encoded: it is refused before any program runs.
TEST_F(ExportTest, AnOutputNamedLikeAFolderIsRefusedBeforeAnyProgramRuns) {
  auto r = request(testing::mp4_with_aac());
  r.bundled_logo = true;
  const fs::path folder = dir_.path() / "out" / "film.mp4";
  fs::create_directories(folder);
  const auto marker = dir_.path() / "ffmpeg-ran";
  const auto ffmpeg = write_script(dir_.path() / "ffmpeg-marker", "touch '" + marker.string() + "'\nexit 1\n");
  EXPECT_EQ(run(r, ffmpeg).error(), folder.string() + " 是一个文件夹，不能作为输出文件。请换一个文件名。");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(sink_->events().empty()) << "not even ffprobe ran";
  EXPECT_TRUE(fs::is_empty(folder));
}

// A dub track without sound ends in words before ffmpeg ever runs, not in
// ffmpeg's log about a stream it cannot map.
TEST_F(ExportTest, ADubWithoutSoundIsSaidBeforeFfmpegRuns) {
  auto r = request(testing::mp4_with_aac());
  r.bundled_logo = true;
  const auto srt = dir_.path() / "subs.srt";
  std::ofstream(srt) << testing::small_srt();
  const auto text = dir_.path() / "notes.txt";
  std::ofstream(text) << "no sound in here\n";
  const auto marker = dir_.path() / "ffmpeg-ran";
  const auto ffmpeg = write_script(dir_.path() / "ffmpeg-marker", "touch '" + marker.string() + "'\nexit 1\n");
  for (const fs::path& dub : {srt, text, testing::silent_mp4()}) {
    r.audio_path = dub.string();
    EXPECT_EQ(run(r, ffmpeg).error(), "配音文件里没有音频") << dub;
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "out"));
}

TEST_F(ExportTest, CancellingStopsFfmpegAndKeepsTheWorkFiles) {
  auto r = request(testing::mp4_with_aac());
  r.srt_text = testing::small_srt();
  r.bundled_logo = true;
  korvinta::testing::BackgroundJob job(state_, [&] { return run(r, kFakes / "ffmpeg-slow"); });
  // ffprobe runs under the job too: wait for ffmpeg, which starts once the
  // logo is drawn.
  ASSERT_TRUE(korvinta::testing::wait_until(20s, "ffmpeg to start after the logo was drawn", [&] {
    return state_.child_pid.load() != 0 && fs::exists(work_ / "logo.png");
  }));
  state_.cancel_requested = true;
  ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(job.get().error(), "已取消");
  EXPECT_TRUE(fs::is_directory(dir_.path() / "out"));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "out")) << "no empty or partial file of a fresh export";
  EXPECT_TRUE(fs::exists(work_ / "subs.srt"));
  EXPECT_TRUE(fs::exists(work_ / "logo.png"));
}

TEST_F(ExportTest, ANameTooLongIsSaidBeforeAnyToolRuns) {
  auto r = request(testing::mp4_with_aac());
  r.bundled_logo = true;
  int asked = 0;
  auto env = environment();
  env.tools = [&asked] {
    ++asked;
    return std::expected<ExportTools, std::string>(ExportTools{kFfmpeg, kFfprobe});
  };
  const auto out = dir_.path() / "out";
  for (const fs::path& output : {out / (std::string(296, 'a') + ".mp4"), out / std::string(300, 'b') / "film.mp4"}) {
    r.output_path = output.string();
    EXPECT_EQ(export_video_job(app_, state_, r, env).error(), common::kNameTooLongText);
  }
  EXPECT_EQ(asked, 0) << "neither ffprobe nor ffmpeg is looked for";
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_FALSE(fs::exists(out));
  // A name of 255 bytes, the most there may be, is exported.
  r.output_path = (out / (std::string(251, 'c') + ".mp4")).string();
  const auto longest = export_video_job(app_, state_, r, env);
  ASSERT_TRUE(longest.has_value()) << longest.error();
  EXPECT_EQ(testing::names_in(out), std::vector<std::string>{std::string(251, 'c') + ".mp4"});
}

TEST_F(ExportTest, ToolAndWorkFolderErrorsEndTheJob) {
  auto r = request(testing::mp4_with_aac());
  r.bundled_logo = true;
  auto env = environment();
  env.tools = [] { return std::expected<ExportTools, std::string>(std::unexpected("未找到 ffmpeg")); };
  EXPECT_EQ(export_video_job(app_, state_, r, env).error(), "未找到 ffmpeg");
  EXPECT_TRUE(sink_->events().empty());
  env = environment();
  env.work_dir = [] { return std::expected<fs::path, std::string>(std::unexpected("无法创建工作目录")); };
  EXPECT_EQ(export_video_job(app_, state_, r, env).error(), "无法创建工作目录");
}

}  // namespace
}  // namespace korvinta::exporter
