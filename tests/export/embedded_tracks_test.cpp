/*
 * Checks the reading of an ffprobe stream report into subtitle tracks, their display names and
 * text-or-picture flag, the name of the file an extracted track is written to, and the ffmpeg
 * arguments for that extraction. The helper `list` wraps a bare streams array in a report object,
 * so each test states only the streams. The record form of a track list is checked through the
 * command table's `as_record`, the same form the page receives.
 */
#include "export/embedded_tracks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_table.hpp"

namespace korvinta::exporter {
namespace {

// On a parse error the test is marked failed and an empty list comes back, so the caller's size
// assertion fails instead of indexing into nothing.
std::vector<EmbeddedSubtitleTrack> list(const std::string& streams) {
  auto tracks = list_subtitle_tracks(R"({"streams":)" + streams + "}");
  EXPECT_TRUE(tracks.has_value()) << tracks.error();
  return tracks.value_or(std::vector<EmbeddedSubtitleTrack>{});
}

// Only subtitle streams are kept. The first one has no "index", so it takes its position in the
// streams array (2); the second keeps its own 5. The fallback names count subtitle tracks ("字幕 1",
// "字幕 2"), not stream positions, and missing tags give an empty language.
TEST(ListSubtitleTracks, IndexesFallBackToThePositionInTheReport) {
  const auto tracks = list(R"([{"codec_type":"video"},{"codec_type":"audio","index":1},)"
                           R"({"codec_type":"subtitle","codec_name":"subrip"},)"
                           R"({"codec_type":"subtitle","index":5,"codec_name":"ass"}])");
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].index, 2u);
  EXPECT_EQ(tracks[1].index, 5u);
  EXPECT_EQ(commands::as_record(tracks).dump(),
            R"([{"index":2,"language":"","name":"字幕 1","codec":"subrip","text":true},)"
            R"({"index":5,"language":"","name":"字幕 2","codec":"ass","text":true}])");
}

// A known language code becomes a Chinese name, and the trimmed title follows after " · " unless
// it is blank or equals the code ignoring case ("CHI"). "und" and blank codes count as no
// language. An unknown code like "zh-TW" is shown lowercased, and the language field always keeps
// the raw tag.
TEST(ListSubtitleTracks, NamesTracksByLanguageAndTitle) {
  struct Case {
    const char* tags;
    const char* name;
    const char* language;
  };
  const Case cases[] = {
      {R"({"language":"chi","title":"Chinese"})", "中文 · Chinese", "chi"},
      {R"({"language":"chi","title":"CHI"})", "中文", "chi"},
      {R"({"language":"chi","title":"中文"})", "中文 · 中文", "chi"},
      {R"({"language":"und"})", "字幕 1", "und"},
      {R"({"language":"und","title":" Director "})", "Director", "und"},
      {R"({"language":"zh-TW"})", "zh-tw", "zh-TW"},
      {R"({"language":" ENG "})", "英语", " ENG "},
      {R"({"language":"ger","title":" "})", "德语", "ger"},
      {R"({"language":"   "})", "字幕 1", "   "},
      {R"(null)", "字幕 1", ""},
  };
  for (const auto& c : cases) {
    const auto tracks = list(std::string(R"([{"codec_type":"subtitle","tags":)") + c.tags + "}]");
    ASSERT_EQ(tracks.size(), 1u) << c.tags;
    EXPECT_EQ(tracks[0].name, c.name) << c.tags;
    EXPECT_EQ(tracks[0].language, c.language) << c.tags;
  }
  // The fallback number is the track's place among subtitle tracks (third), whatever its stream
  // index (9).
  const auto third = list(R"([{"codec_type":"subtitle","tags":{"language":"eng"}},{"codec_type":"subtitle",)"
                          R"("tags":{"language":"fre"}},{"codec_type":"subtitle","index":9}])");
  ASSERT_EQ(third.size(), 3u);
  EXPECT_EQ(third[2].name, "字幕 3");
}

// Matching is exact and lowercase, so "HDMV_PGS_SUBTITLE" is not a picture codec. A stream without
// a codec_name counts as text, with an empty codec.
TEST(ListSubtitleTracks, TellsPictureSubtitlesApart) {
  for (const char* codec :
       {"hdmv_pgs_subtitle", "pgssub", "dvd_subtitle", "dvdsub", "dvb_subtitle", "dvbsub", "xsub"}) {
    EXPECT_TRUE(is_image_subtitle_codec(codec)) << codec;
  }
  for (const char* codec : {"HDMV_PGS_SUBTITLE", "subrip", "ass", "mov_text", ""}) {
    EXPECT_FALSE(is_image_subtitle_codec(codec)) << codec;
  }
  const auto tracks = list(R"([{"codec_type":"subtitle","codec_name":"hdmv_pgs_subtitle"},{"codec_type":"subtitle"}])");
  EXPECT_FALSE(tracks[0].text);
  EXPECT_TRUE(tracks[1].text);
  EXPECT_EQ(tracks[1].codec, "");
}

// A report without "streams" is an empty list, not an error. A string index is a type error,
// reported behind the Chinese prefix.
TEST(ListSubtitleTracks, AReportWithoutStreamsListsNothingAndABadOneFails) {
  EXPECT_TRUE(list_subtitle_tracks("{}")->empty());
  EXPECT_THAT(list_subtitle_tracks(R"({"streams":[{"index":"1"}]})").error(),
              ::testing::StartsWith("无法解析视频信息：invalid type"));
}

// The language tag is kept once characters such as spaces and '!' are dropped ("e n!g" → "eng"). A
// non-ASCII or empty tag gives ".extracted-<index>.srt" instead. Only the last extension is cut,
// ".hidden" keeps its whole name, a path without a file name uses "video", and a relative path
// stays relative.
TEST(ExtractedSubtitlePath, NamesTheFileBesideTheVideo) {
  struct Case {
    const char* video;
    const char* language;
    std::uint32_t index;
    const char* path;
  };
  const Case cases[] = {
      {"/v/film.mkv", "en-US", 2, "/v/film.en-US.extracted.srt"},
      {"/v/film.mkv", "und", 2, "/v/film.und.extracted.srt"},
      {"/v/film.mkv", "中文", 4, "/v/film.extracted-4.srt"},
      {"/v/film.mkv", "", 4, "/v/film.extracted-4.srt"},
      {"/v/film.mkv", "e n!g", 3, "/v/film.eng.extracted.srt"},
      {"/v/.hidden", "eng", 1, "/v/.hidden.eng.extracted.srt"},
      {"/v/a.b.mkv", "eng", 1, "/v/a.b.eng.extracted.srt"},
      {"/v/", "eng", 1, "/v/video.eng.extracted.srt"},
      {"film.mkv", "eng", 1, "film.eng.extracted.srt"},
  };
  for (const auto& c : cases) EXPECT_EQ(extracted_subtitle_path(c.video, c.language, c.index).string(), c.path);
  // Names the file system takes, however long the video's name or the track's language tag.
  EXPECT_EQ(extracted_subtitle_path("/v/" + std::string(251, 'a') + ".mkv", "eng", 1).string(),
            "/v/" + std::string(237, 'a') + ".eng.extracted.srt");
  // The stem above is cut so the name is 255 bytes (237 + 18 for ".eng.extracted.srt"). Here the
  // language tag is cut to 32 characters.
  EXPECT_EQ(extracted_subtitle_path("/v/film.mkv", std::string(300, 'x'), 1).string(),
            "/v/film." + std::string(32, 'x') + ".extracted.srt");
  // "0:3" maps the stream by its absolute index in the file, and "-c:s srt" converts whatever
  // codec it had.
  EXPECT_THAT(
      build_extract_args("/v/film.mkv", 3, "/v/film.eng.extracted.srt"),
      ::testing::ElementsAre("-y", "-i", "/v/film.mkv", "-map", "0:3", "-c:s", "srt", "/v/film.eng.extracted.srt"));
}

}  // namespace
}  // namespace korvinta::exporter
