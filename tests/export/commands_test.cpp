// The module's commands through the command table, with the tools found on a
// PATH the test sets and the data folder in the test's own folder.
#include "export/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "../commands/command_harness.hpp"
#include "files/file_identity.hpp"
#include "platform/app_folders.hpp"
#include "platform/texts.hpp"
#include "support/clips.hpp"
#include "support/export_style.hpp"
#include "support/temp_dir.hpp"

namespace korvinta::exporter {
namespace {
namespace fs = std::filesystem;
using commands::testing::CommandHarness;
using nlohmann::json;
using ::testing::HasSubstr;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ExportCommandsTest : public ::testing::Test {
 protected:
  ExportCommandsTest() { register_commands(harness_.table); }

  // Every key the page sends, for a logo-only export of `video`.
  json export_args(const fs::path& video, const fs::path& output) {
    return korvinta::testing::export_look_with({{"videoPath", video.string()},
                                                {"srtPath", nullptr},
                                                {"srtText", nullptr},
                                                {"svgPath", ""},
                                                {"bundledLogo", true},
                                                {"outputPath", output.string()},
                                                {"audioPath", nullptr}});
  }

  testing::TempDir dir_{"commands"};
  ScopedEnv home_{"HOME", dir_.path().string()};
  ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  ScopedEnv path_{"PATH", "/usr/bin:/bin"};
  CommandHarness harness_;
};

TEST_F(ExportCommandsTest, ProbeMediaAnswersTheRecord) {
  const auto clip = testing::mp4_with_aac();
  const auto answer = harness_.call("probe_media", json{{"path", " " + clip.string()}});
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto record = json::parse(answer.json);
  EXPECT_EQ(record["path"], clip.string());
  EXPECT_EQ(record["width"], 320);
  EXPECT_EQ(record["height"], 240);
  EXPECT_EQ(record["bytes"], fs::file_size(clip));
  EXPECT_THAT(answer.json, ::testing::StartsWith(R"({"path":)"));
  EXPECT_EQ(harness_.call("probe_media", json::object()).text(),
            "invalid args `path` for command `probe_media`: command probe_media missing required key path");
}

TEST_F(ExportCommandsTest, WithoutFfmpegEveryToolCommandSaysSoFirst) {
  ScopedEnv empty_path("PATH", (dir_.path() / "nothing").string());
  for (const char* name : {"probe_media", "list_embedded_subtitles"}) {
    EXPECT_EQ(harness_.call(name, json{{"path", dir_.path().string()}}).text(), platform::texts::kFfmpegMissing)
        << name;
  }
  EXPECT_EQ(harness_.call("extract_embedded_subtitle", json{{"videoPath", "/x.mkv"}, {"streamIndex", 1}}).text(),
            platform::texts::kFfmpegMissing);
  EXPECT_EQ(harness_.call("export_video", export_args(testing::mp4_with_aac(), dir_.path() / "o.mp4")).text(),
            platform::texts::kFfmpegMissing);
}

TEST_F(ExportCommandsTest, PreviewLogoAndListTracks) {
  const auto logo = harness_.call("preview_logo", json{{"path", ""}});
  ASSERT_TRUE(logo.ok) << logo.json;
  const auto record = json::parse(logo.json);
  EXPECT_EQ(record["width"], 480);
  EXPECT_EQ(record["height"], 160);
  EXPECT_THAT(logo.json, ::testing::StartsWith(R"({"pngBase64":")"));
  const auto tracks = harness_.call("list_embedded_subtitles", json{{"path", testing::mkv_with_subtitles().string()}});
  ASSERT_TRUE(tracks.ok) << tracks.json;
  EXPECT_EQ(json::parse(tracks.json).size(), 4u);
  EXPECT_THAT(tracks.json, ::testing::StartsWith(R"([{"index":1,"language":"eng","name":)"));
}

TEST_F(ExportCommandsTest, ExtractTakesAnUnsignedIndex) {
  EXPECT_EQ(harness_.call("extract_embedded_subtitle", json{{"videoPath", "/x.mkv"}, {"streamIndex", -1}}).text(),
            "invalid args `streamIndex` for command `extract_embedded_subtitle`: invalid value: integer `-1`, "
            "expected u32");
  const auto video = dir_.path() / "film.mkv";
  fs::copy_file(testing::mkv_with_subtitles(), video);
  const auto answer =
      harness_.call("extract_embedded_subtitle", json{{"videoPath", video.string()}, {"streamIndex", 2}});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(json::parse(answer.json)["path"], (dir_.path() / "film.chi.extracted.srt").string());
}

TEST_F(ExportCommandsTest, ExportVideoRunsAsAJob) {
  const auto output = dir_.path() / "out" / "film.mp4";
  auto args = export_args(testing::mp4_with_aac(), output);
  const auto answer = harness_.call("export_video", args);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, nlohmann::ordered_json({{"path", output.string()},
                                                 {"bytes", fs::file_size(output)},
                                                 {"fileId", files::identity_text(*files::replaceable_file(output))}})
                             .dump());
  // The work files live in this run's folder in the data folder the test set.
  const auto work = platform::work_dir();
  ASSERT_TRUE(work.has_value()) << work.error();
  EXPECT_EQ(work->parent_path(), dir_.path() / "data" / "korvinta" / "work");
  EXPECT_TRUE(fs::exists(*work / "logo.png"));

  // The window's own export, unchanged: the page names it and it is
  // replaced. The user's file put at the name since: kept, the export goes
  // beside it and the answer says which name was taken.
  const std::string own = files::identity_text(*files::replaceable_file(output));
  args["overwriteId"] = own;
  args["fontSize"] = 30;
  const auto again = json::parse(harness_.call("export_video", args).json);
  EXPECT_EQ(again["path"], output.string());
  EXPECT_FALSE(again.contains("takenPath"));
  fs::remove(output);
  std::ofstream(output) << "the user's own film";
  const auto beside = json::parse(harness_.call("export_video", args).json);
  EXPECT_EQ(beside["path"], (dir_.path() / "out" / "film-2.mp4").string());
  EXPECT_EQ(beside["takenPath"], output.string());
  EXPECT_EQ(beside["bytes"], fs::file_size(dir_.path() / "out" / "film-2.mp4"));
  EXPECT_EQ(fs::file_size(output), std::string("the user's own film").size());

  // subtitleMode may be missing (a burn), null or a mode the export knows.
  args["subtitleMode"] = "soft";
  EXPECT_EQ(harness_.call("export_video", args).text(), "字幕方式只能是 burn 或 track");
  args["subtitleMode"] = 1;
  EXPECT_THAT(harness_.call("export_video", args).text(), HasSubstr("`subtitleMode`"));
  args["subtitleMode"] = nullptr;
  EXPECT_TRUE(harness_.call("export_video", args).ok);

  args.erase("logoMargin");
  EXPECT_THAT(harness_.call("export_video", args).text(), HasSubstr("missing required key logoMargin"));

  // A second job while one holds the slot is refused before its body runs.
  {
    std::lock_guard lock(harness_.state->job_mutex);
    harness_.state->job_running = true;
  }
  EXPECT_EQ(harness_.call("export_video", export_args(testing::mp4_with_aac(), output)).text(),
            "已有任务正在进行，请等待结束或取消。");
  std::lock_guard lock(harness_.state->job_mutex);
  harness_.state->job_running = false;
}

TEST_F(ExportCommandsTest, TheExportReusesTheProbeOfAnUnchangedVideo) {
  // ffmpeg and ffprobe on PATH are wrappers of the real ones; ffprobe notes
  // every run with its arguments (the check of the finished export probes
  // the export too, which is no probe of the video).
  const auto bin = dir_.path() / "bin";
  const auto runs = dir_.path() / "ffprobe-runs";
  fs::create_directories(bin);
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    std::ofstream script(bin / tool);
    script << "#!/bin/sh\n";
    if (std::string_view(tool) == "ffprobe") script << "echo \"$*\" >> '" << runs.string() << "'\n";
    script << "exec /usr/bin/" << tool << " \"$@\"\n";
    script.close();
    fs::permissions(bin / tool, fs::perms::owner_all);
  }
  ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  const auto count = [&] {
    std::ifstream in(runs);
    int probes = 0;
    for (std::string line; std::getline(in, line);) probes += line.ends_with("clip.mp4") ? 1 : 0;
    return probes;
  };
  const auto clip = dir_.path() / "clip.mp4";
  fs::copy_file(testing::mp4_with_aac(), clip);

  ASSERT_TRUE(harness_.call("probe_media", json{{"path", clip.string()}}).ok);
  EXPECT_EQ(count(), 1);
  const auto first = harness_.call("export_video", export_args(clip, dir_.path() / "a.mp4"));
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(count(), 1);

  // The video written anew since: the export probes it again.
  fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(5));
  const auto second = harness_.call("export_video", export_args(clip, dir_.path() / "b.mp4"));
  ASSERT_TRUE(second.ok) << second.json;
  EXPECT_EQ(count(), 2);
}

}  // namespace
}  // namespace korvinta::exporter
