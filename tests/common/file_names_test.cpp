#include "common/file_names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/text.hpp"

namespace korvinta::common {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FitFileName, ShortensTheStemBetweenCharactersUntilTheNameFits) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 18 bytes
  const std::string accent = "\xCC\x81";                                                                  // U+0301
  struct Case {
    const char* what;
    std::string stem, suffix, name;
  };
  const Case cases[] = {
      {"a short name is kept", "movie", "_subtitled.mp4", "movie_subtitled.mp4"},
      {"a name that just fits", repeat("a", 241), "_subtitled.mp4", repeat("a", 241) + "_subtitled.mp4"},
      {"a name of 255 bytes", repeat("a", 251), "_subtitled.mp4", repeat("a", 241) + "_subtitled.mp4"},
      // 240 bytes of room: 80 characters of 3 bytes, 60 of 4, never part of one.
      {"Chinese", repeat("字", 84), ".recognized.srt", repeat("字", 80) + ".recognized.srt"},
      {"a room between two bytes of a character", repeat("字", 84), ".zh.srt", repeat("字", 82) + ".zh.srt"},
      {"characters of four bytes", repeat("😀", 63), ".recognized.srt", repeat("😀", 60) + ".recognized.srt"},
      // As code points 4 + 3 bytes of the family would fit: it goes whole.
      {"a character of several code points", repeat("a", 230) + family + "b", ".recognized.srt",
       repeat("a", 230) + ".recognized.srt"},
      {"a letter and its accent", repeat("a", 239) + "e" + accent + "b", ".recognized.srt",
       repeat("a", 239) + ".recognized.srt"},
      // One cluster longer than the room is cut between its code points.
      {"one huge cluster", "e" + repeat(accent, 200), ".recognized.srt", "e" + repeat(accent, 119) + ".recognized.srt"},
      // Bytes that are no UTF-8 are cut where the UTF-8 reading allows.
      {"a name that is no UTF-8", repeat("\xFF", 300), ".srt", repeat("\xFF", 251) + ".srt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = fit_file_name(c.stem, c.suffix);
    EXPECT_EQ(name, c.name);
    EXPECT_LE(name.size(), kMaxNameBytes);
    if (is_valid_utf8(c.stem)) {
      EXPECT_TRUE(is_valid_utf8(name));
    }
  }
}

TEST(CheckPathLength, RefusesANameOrAPathTheFileSystemWouldRefuse) {
  const std::string name{kNameTooLongText};
  const std::string path{kPathTooLongText};
  struct Case {
    std::string path;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"/out/film.mp4", std::nullopt},
      {"/out/" + repeat("a", 251) + ".mp4", std::nullopt},
      {"/out/" + repeat("a", 252) + ".mp4", name},
      {"/out/" + repeat("字", 100) + ".mp4", name},
      {"/" + repeat("a", 256) + "/film.mp4", name},
      {repeat("a", 256), name},
      {"/out//" + repeat("a", 255) + "/", std::nullopt},
      {repeat("/" + repeat("a", 255), 15) + "/film.mp4", std::nullopt},
      {repeat("/" + repeat("a", 255), 16) + "/film.mp4", path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size());
    EXPECT_EQ(check_path_length(c.path), c.error);
  }
}

}  // namespace
}  // namespace korvinta::common
