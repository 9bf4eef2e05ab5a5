// The module's commands through the command table.
#include "subtitle/commands.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "../commands/command_harness.hpp"
#include "support/temp_dir.hpp"

namespace korvinta::subtitle {
namespace {
namespace fs = std::filesystem;
using commands::testing::CommandHarness;
using nlohmann::json;

// Two cues, the first holding characters above ASCII; used both as a text to save and as a file
// already on disk.
constexpr std::string_view kTwoEntries =
    "1\n00:00:00,000 --> 00:00:03,000\n字幕 Subtitle\n\n2\n00:00:03,000 --> 00:00:04,000\nsecond\n";

class SubtitleCommandsTest : public ::testing::Test {
 protected:
  // Registering in the constructor gives each test a table of the module's commands, called by
  // name through the harness; each test also gets its own temporary directory.
  SubtitleCommandsTest() { register_commands(harness_.table); }

  korvinta::testing::TempDir dir_{"subtitle-commands"};
  CommandHarness harness_;
};

TEST_F(SubtitleCommandsTest, SaveThenPreviewASubtitle) {
  const auto path = dir_.path() / "a.srt";
  // A save with nothing to report answers JSON null.
  const auto saved = harness_.call("save_subtitle", json{{"path", path.string()}, {"text", kTwoEntries}});
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, "null");
  const auto preview = harness_.call("preview_subtitle", json{{"path", path.string()}});
  ASSERT_TRUE(preview.ok) << preview.json;
  EXPECT_EQ(json::parse(preview.json)["cueCount"], 2);
  // text() yields the error message: a path not ending in .srt is refused, and a directory counts
  // as no subtitle file.
  EXPECT_EQ(harness_.call("save_subtitle", json{{"path", "a.txt"}, {"text", "x"}}).text(), "只能保存 .srt 字幕");
  EXPECT_EQ(harness_.call("preview_subtitle", json{{"path", dir_.path().string()}}).text(), "找不到字幕文件");
}

// The save knows what the preview read: a version another program wrote in
// between is kept beside the file before the save replaces it.
TEST_F(SubtitleCommandsTest, TheSaveSeesWhatThePreviewRead) {
  const auto path = dir_.path() / "film.srt";
  korvinta::testing::write(path, kTwoEntries);
  // The preview stores what it read in the harness's memory; the file written afterwards stands
  // for a change made by another program.
  ASSERT_TRUE(harness_.call("preview_subtitle", json{{"path", path.string()}}).ok);
  const std::string outside = std::string(kTwoEntries) + "\n3\n00:00:05,000 --> 00:00:06,000\n别处加的\n";
  korvinta::testing::write(path, outside);

  const std::string edit = "1\n00:00:01,000 --> 00:00:02,000\n改过\n";
  // Though keepOriginal is false, the change made outside still leads to a copy,
  // film.original.srt, holding the outside bytes, and changedOutside is "changed".
  const auto saved =
      harness_.call("save_subtitle", json{{"path", path.string()}, {"text", edit}, {"keepOriginal", false}});
  ASSERT_TRUE(saved.ok) << saved.json;
  const auto answer = json::parse(saved.json);
  EXPECT_EQ(answer["changedOutside"], "changed") << saved.json;
  const fs::path kept = dir_.path() / "film.original.srt";
  EXPECT_EQ(answer["keptOriginal"], kept.string()) << saved.json;
  EXPECT_EQ(korvinta::testing::slurp(kept), outside);
  EXPECT_EQ(korvinta::testing::slurp(path), edit);
}

// The page's round: a file read, its cues saved with their origins and the
// reading they came from, and read again in an encoding the user chose from
// those the file is likely in.
TEST_F(SubtitleCommandsTest, CuesAreSavedOverTheReadingTheyCameFrom) {
  const auto path = dir_.path() / "film.srt";
  // English saved on Windows: a curly apostrophe (0x92) and an ellipsis (0x85).
  const std::string file =
      "1\r\n00:00:01,000 --> 00:00:02,000\r\nI don\x92t know\x85\r\n\r\n"
      "3\r\n00:00:03,000 --> 00:00:04,000\r\nWait.  \r\n";
  korvinta::testing::write(path, file);
  const auto preview = harness_.call("preview_subtitle", json{{"path", path.string()}});
  ASSERT_TRUE(preview.ok) << preview.json;
  const auto read = json::parse(preview.json);
  // The CR LF file with bytes 0x92 and 0x85 is read as windows-1252, and those bytes become the
  // curly apostrophe and the ellipsis.
  EXPECT_EQ(read["encoding"], "windows-1252");
  EXPECT_EQ(read["cues"][0]["text"], "I don’t know…");
  json cues = json::array();
  for (std::size_t i = 0; i < read["cues"].size(); ++i) {
    // Each cue's origin is its index in the reading, and the reading is sent back with the save,
    // so the saved cues are tied to the bytes they came from.
    cues.push_back({{"origin", i}, {"text", read["cues"][i]["text"]}, {"time", read["cues"][i]["time"]}});
  }
  // The expected file keeps the first cue's bytes, writes the new ellipsis back as 0x85, and keeps
  // the CR LF ends and the two trailing spaces after the edited text.
  cues[1]["text"] = "Wait… ok";
  const auto saved =
      harness_.call("save_subtitle", json{{"path", path.string()}, {"cues", cues}, {"reading", read["reading"]}});
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(korvinta::testing::slurp(path),
            "1\r\n00:00:01,000 --> 00:00:02,000\r\nI don\x92t know\x85\r\n\r\n"
            "3\r\n00:00:03,000 --> 00:00:04,000\r\nWait\x85 ok  \r\n");

  // The likely encoding is listed first with a sample of the cue texts joined by " / ", and the
  // last choice is not likely.
  const auto choices = harness_.call("subtitle_encodings", json{{"path", path.string()}});
  ASSERT_TRUE(choices.ok) << choices.json;
  const auto listed = json::parse(choices.json);
  EXPECT_EQ(listed[0]["encoding"], "windows-1252");
  EXPECT_EQ(listed[0]["likely"], true);
  EXPECT_EQ(listed[0]["sample"], "I don’t know… / Wait… ok");
  EXPECT_EQ(listed.back()["likely"], false);

  // A named encoding overrides detection; UTF-7 is refused with a message naming it.
  const auto chosen = harness_.call("preview_subtitle", json{{"path", path.string()}, {"encoding", "windows-1250"}});
  ASSERT_TRUE(chosen.ok) << chosen.json;
  EXPECT_EQ(json::parse(chosen.json)["encoding"], "windows-1250");
  EXPECT_EQ(harness_.call("preview_subtitle", json{{"path", path.string()}, {"encoding", "UTF-7"}}).text(),
            "无法按 UTF-7 编码读取字幕");
}

}  // namespace
}  // namespace korvinta::subtitle
