#include "download/video_info.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvinta::download {
namespace {

using nlohmann::json;

TEST(VideoInfoCommand, ArgumentsInOrderWithTheCommonTail) {
  const process::Command command =
      build_ytdlp_info_args("/usr/bin/yt-dlp", "https://youtu.be/dQw4w9WgXcQ", std::nullopt);
  EXPECT_EQ(command.program, "/usr/bin/yt-dlp");
  EXPECT_THAT(command.args,
              ::testing::ElementsAre("--no-playlist", "--no-update", "--skip-download", "--encoding", "utf-8", "-J",
                                     "https://youtu.be/dQw4w9WgXcQ", "--ignore-config", "--socket-timeout", "30"));
  EXPECT_FALSE(command.working_dir.has_value());
}

TEST(VideoInfoLines, StderrLinesBecomeMessagesExceptWarnings) {
  EXPECT_EQ(ytdlp_info_line_progress(false, "{\"id\": \"x\"}"), std::nullopt);
  EXPECT_EQ(ytdlp_info_line_progress(true, "   "), std::nullopt);
  EXPECT_EQ(ytdlp_info_line_progress(true, " WARNING: [generic] Falling back"), std::nullopt);
  EXPECT_EQ(ytdlp_info_line_progress(true, "Deprecated Feature: x"), std::nullopt);
  EXPECT_EQ(ytdlp_info_line_progress(true, "warning: lower case is shown"),
            (ProgressUpdate{std::nullopt, "warning: lower case is shown"}));
  EXPECT_EQ(ytdlp_info_line_progress(true, "  [youtube] x: Downloading webpage \r"),
            (ProgressUpdate{std::nullopt, "[youtube] x: Downloading webpage"}));

  // Lengths counted in characters: 180 stay whole, 181 and more are cut to 179 and "…".
  const std::string wide180 = [] {
    std::string s;
    for (int i = 0; i < 180; ++i) s += "字";
    return s;
  }();
  EXPECT_EQ(ytdlp_info_line_progress(true, wide180)->message, wide180);
  const auto cut = ytdlp_info_line_progress(true, std::string(200, 'a'));
  EXPECT_EQ(cut->message, std::string(179, 'a') + "…");
  const auto cut_wide = ytdlp_info_line_progress(true, wide180 + "x");
  EXPECT_EQ(cut_wide->message, wide180.substr(0, 179 * 3) + "…");
}

TEST(VideoInfoOutput, DocumentIsCutFromFirstBraceToLastBrace) {
  const auto doc = parse_ytdlp_info_output("[debug] noise\n{\"id\": \"abc\", \"n\": {\"k\": 1}}\ntrailing words\n");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ((*doc)["n"]["k"], 1);

  EXPECT_EQ(parse_ytdlp_info_output("").error(), "没有收到视频信息");
  EXPECT_EQ(parse_ytdlp_info_output("no document\n").error(), "没有收到视频信息");
  EXPECT_EQ(parse_ytdlp_info_output("}{").error(), "视频信息格式不完整");
  EXPECT_EQ(parse_ytdlp_info_output("{\"id\": ").error(), "视频信息格式不完整");
  const auto broken = parse_ytdlp_info_output("{\"id\": } }");
  ASSERT_FALSE(broken.has_value());
  EXPECT_THAT(broken.error(), ::testing::StartsWith("无法解析视频信息：")) << broken.error();
}

TEST(VideoInfoDocument, MembersAreReadIndependently) {
  const json doc = json::parse(R"({"id": " abc ", "title": "  ", "duration": 12.5, "width": 1920.0,
      "height": 4294967295, "thumbnail": " https://i/x.jpg ", "webpage_url": "https://y/w"})");
  const auto info = video_info_from_document(doc, "\"https://youtu.be/abc\"");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(to_json(*info).dump(), R"({"id":"abc","title":"abc","duration":12.5,"width":null,"height":4294967295,)"
                                   R"("thumbnail":"https://i/x.jpg","webpageUrl":"https://y/w"})");
}

TEST(VideoInfoDocument, AbsentMembersAndTheirFallbacks) {
  struct Case {
    std::string doc;
    std::string expected;
  };
  const std::string url = " 'https://youtu.be/abc' ";
  const std::vector<Case> cases = {
      {R"({"id": "abc"})", R"({"id":"abc","title":"abc","duration":null,"width":null,"height":null,"thumbnail":null,)"
                           R"("webpageUrl":" 'https://youtu.be/abc' "})"},
      {R"({"id": "abc", "title": "T", "duration": 0, "width": 0, "height": -1, "thumbnail": "", "webpage_url": 5})",
       R"({"id":"abc","title":"T","duration":0.0,"width":null,"height":null,"thumbnail":null,)"
       R"("webpageUrl":" 'https://youtu.be/abc' "})"},
      {R"({"id": "abc", "duration": "12", "width": 4294967296, "height": 1e3, "title": 7})",
       R"({"id":"abc","title":"abc","duration":null,"width":null,"height":null,"thumbnail":null,)"
       R"("webpageUrl":" 'https://youtu.be/abc' "})"},
  };
  for (const Case& c : cases) {
    const auto info = video_info_from_document(json::parse(c.doc), url);
    ASSERT_TRUE(info.has_value()) << c.doc;
    EXPECT_EQ(to_json(*info).dump(), c.expected) << c.doc;
  }
  for (const char* doc : {R"({"id": "  "})", R"({"id": 5})", R"({"title": "T"})", R"([1])"}) {
    EXPECT_EQ(video_info_from_document(json::parse(doc), url).error(), "视频信息里没有编号") << doc;
  }
}

}  // namespace
}  // namespace korvinta::download
