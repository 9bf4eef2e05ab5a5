/*
 * Tests for the caption side of downloads. list_caption_tracks folds yt-dlp's manual and automatic
 * caption maps into named, filtered, ranked and de-duplicated tracks. Language codes are named,
 * ranked, checked and turned into a yt-dlp pattern. The yt-dlp caption command is assembled, and
 * the saved SRT file is found afterwards from yt-dlp's output lines and the folder. The list tests
 * feed JSON documents shaped like yt-dlp's info output; the file-search tests write real files
 * into a temporary folder and age them to control which one is newest.
 */
#include "download/captions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "commands/command_table.hpp"
#include "test_folder.hpp"

namespace korvinta::download {
namespace {

using nlohmann::json;

// Flattens each track to "auto|manual <language> <name>", so one ElementsAre checks kind, code,
// shown name and order together.
std::vector<std::string> describe(const std::vector<CaptionTrack>& tracks) {
  std::vector<std::string> out;
  for (const CaptionTrack& t : tracks) out.push_back((t.automatic ? "auto " : "manual ") + t.language + " " + t.name);
  return out;
}

// Every code gets one VTT entry with no "name", so the listed name comes from the naming table, or
// from the code itself when the table has none.
json caption_map(std::initializer_list<const char*> codes) {
  json map = json::object();
  for (const char* code : codes) map[code] = json::array({{{"ext", "vtt"}, {"url", "https://x"}}});
  return map;
}

TEST(CaptionTracks, ManualAndAutomaticFoldedAndOrdered) {
  json doc = {{"language", "en"},
              {"subtitles", caption_map({"zh-Hans", "en"})},
              {"automatic_captions", caption_map({"en", "en-orig", "zh-Hans", "fr", "ja"})}};
  // Automatic zh-Hans and en drop out because a manual track has the same code; automatic en-orig
  // has a different code and stays; fr drops out because the video is en and French is none of the
  // kept families.
  EXPECT_THAT(
      describe(list_caption_tracks(doc)),
      ::testing::ElementsAre("manual zh-Hans 中文（简体）", "manual en 英语", "auto en-orig 英语", "auto ja 日语"));

  // With only automatic tracks, en and en-orig share a name and only en-orig is listed;
  // caption_track_sort_key gives an automatic en-orig the lowest first key, 0.
  doc = {{"language", "en"}, {"automatic_captions", caption_map({"en", "en-orig", "ja", "zh-Hans", "zh-Hant", "fr"})}};
  EXPECT_THAT(describe(list_caption_tracks(doc)),
              ::testing::ElementsAre("auto zh-Hans 中文（简体）", "auto zh-Hant 中文（繁体）", "auto en-orig 英语",
                                     "auto ja 日语"));
}

// The video language is pt-BR. pt-BR and pt-BR-x are kept, but pt, de, es, fr, ru and af are not.
// kok is dropped, although it starts with ko, so a family is not matched by a plain prefix.
TEST(CaptionTracks, AutomaticLimitedToVideoLanguageAndFourFamilies) {
  json automatic = json::object();
  for (const char* code : {"af", "de", "de-orig", "en", "en-orig", "es", "fr", "ja", "ko", "pt", "pt-BR", "pt-BR-x",
                           "ru", "zh-Hans", "zh-Hant", "kok"}) {
    automatic[code] = json::array({{{"name", std::string("Label ") + code}}});
  }
  json doc = {{"language", "pt-BR"}, {"subtitles", caption_map({"en"})}, {"automatic_captions", automatic}};
  // Codes in the naming table show the table's name even though each entry carries a site label;
  // pt-BR has no table name, so its site label is shown.
  EXPECT_THAT(describe(list_caption_tracks(doc)),
              ::testing::ElementsAre("auto zh-Hans 中文（简体）", "auto zh-Hant 中文（繁体）", "manual en 英语",
                                     "auto en-orig 英语", "auto ja 日语", "auto ko 韩语", "auto pt-BR Label pt-BR",
                                     "auto pt-BR-x Label pt-BR-x"));
  // Without a usable video language only the four families stay.
  for (const json& language : {json(nullptr), json("  "), json(5)}) {
    // A null, blank or non-string language counts as none. The pt-BR codes drop out and only the
    // zh, en, ja and ko tracks remain.
    doc["language"] = language;
    EXPECT_THAT(describe(list_caption_tracks(doc)),
                ::testing::ElementsAre("auto zh-Hans 中文（简体）", "auto zh-Hant 中文（繁体）", "manual en 英语",
                                       "auto en-orig 英语", "auto ja 日语", "auto ko 韩语"));
  }
}

// No family and no language match. nlohmann::json objects keep their keys sorted, so the codes
// arrive as ar, bad.code, de, ...; bad.code is skipped and the first eight usable codes are
// listed, each named by its own code.
TEST(CaptionTracks, FallbackTakesTheFirstEightAutomaticCodes) {
  json doc = {
      {"language", "xx"},
      {"automatic_captions", caption_map({"ru", "ar", "de", "fr", "it", "es", "nl", "pl", "tr", "uk", "bad.code"})}};
  EXPECT_THAT(describe(list_caption_tracks(doc)),
              ::testing::ElementsAre("auto ar ar", "auto de de", "auto es es", "auto fr fr", "auto it it", "auto nl nl",
                                     "auto pl pl", "auto ru ru"));
  // A subtitles value that is an array and an automatic_captions value that is a number are
  // ignored instead of failing. A document that is not an object gives no tracks.
  EXPECT_TRUE(list_caption_tracks(json{{"subtitles", json::array()}, {"automatic_captions", 5}}).empty());
  EXPECT_TRUE(list_caption_tracks(json::array()).empty());
}

TEST(CaptionTracks, CollectionSkipsUnusableCodesAndReadsSiteLabels) {
  json subtitles = {{"live_chat", json::array()},
                    {"LIVE_CHAT", json::array()},
                    {"en.US", json::array()},
                    {"中文", json::array()},
                    {"", json::array()},
                    {"de", json::array({5, {{"name", "  "}}, {{"name", 3}}, {{"name", " Deutsch "}}, {{"name", "x"}}})},
                    {"fr", "not a list"},
                    {"it", json::array({{{"name", "Italiano"}}})}};
  // live_chat in either case, en.US, 中文 and the empty code are skipped. For de, the first entry
  // whose name is a non-blank string is used, trimmed: 5, a blank name and a numeric name are
  // passed over, " Deutsch " wins and "x" is never reached. fr's value is not a list, yet fr is
  // still listed under its own code.
  EXPECT_THAT(describe(list_caption_tracks(json{{"subtitles", subtitles}})),
              ::testing::ElementsAre("manual de Deutsch", "manual fr fr", "manual it Italiano"));
}

TEST(CaptionNames, ByLowerCasedCode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zh-TW", "中文（繁体）"},
      {"zh-Hant-HK", "中文（繁体）"},
      {"yue-zh-hk", "中文（繁体）"},
      {"zh-Hant", "中文（繁体）"},
      {"zh", "中文（简体）"},
      {"zh-SG", "中文（简体）"},
      {"ZH-hans", "中文（简体）"},
      {"english", "英语"},
      {"EN-us", "英语"},
      {"ja", "日语"},
      {"ko-KR", "韩语"},
      {"de", "Label"},
      {"z", "Label"},
      {"", "Label"},
  };
  // Each code is looked up lower-cased. Hant, TW, HK or a yue lead means traditional Chinese;
  // other zh codes mean simplified. en or english gives 英语, and ko-KR gives 韩语. Anything else, the
  // empty code included, gets the fallback label passed in.
  for (const auto& [code, name] : cases) EXPECT_EQ(caption_language_name(code, "Label"), name) << code;
}

// Ranks ignore case: simplified Chinese is 0, traditional 1, English (en-orig here) 2, and codes
// such as z or the empty code 3.
TEST(CaptionOrder, RanksOffersAndSortKeys) {
  EXPECT_EQ(caption_language_rank("zh-CN"), 0u);
  EXPECT_EQ(caption_language_rank("ZH-HANS"), 0u);
  EXPECT_EQ(caption_language_rank("zh-TW"), 1u);
  EXPECT_EQ(caption_language_rank("en-orig"), 2u);
  EXPECT_EQ(caption_language_rank("z"), 3u);
  EXPECT_EQ(caption_language_rank(""), 3u);

  // A code is compared with the video language without case. The language itself is accepted, and
  // so is a longer code after a hyphen (pt-br-x for pt-BR), but not a shorter one. With no
  // language, english and zhx are not accepted and ko is.
  EXPECT_TRUE(offers_automatic_caption("EN-orig", std::string("en")));
  EXPECT_TRUE(offers_automatic_caption("pt-br-x", std::string("pt-BR")));
  EXPECT_FALSE(offers_automatic_caption("pt", std::string("pt-BR")));
  EXPECT_FALSE(offers_automatic_caption("english", std::nullopt));
  EXPECT_FALSE(offers_automatic_caption("zhx", std::nullopt));
  EXPECT_TRUE(offers_automatic_caption("ko", std::nullopt));

  // The first key puts an automatic en-orig at 0 but a manual one at 4; zh-Hant is 1, zh-HK 2 and
  // plain zh 3. For zh-Hant the second key is the lower-cased code.
  EXPECT_EQ(caption_track_sort_key({"en-orig", "英语", true}).first, 0u);
  EXPECT_EQ(caption_track_sort_key({"en-orig", "英语", false}).first, 4u);
  EXPECT_EQ(caption_track_sort_key({"zh-Hant", "", false}), (std::pair<unsigned, std::string>{1, "zh-hant"}));
  EXPECT_EQ(caption_track_sort_key({"zh-HK", "", false}).first, 2u);
  EXPECT_EQ(caption_track_sort_key({"zh", "", false}).first, 3u);
}

TEST(CaptionOrder, FoldingCodesAndNames) {
  // zh-CN sorts first; the name fold keeps zh-Hans (preference 1) in its place.
  EXPECT_THAT(describe(sort_caption_tracks({{"zh-Hans", "中文（简体）", false}, {"zh-CN", "中文（简体）", false}})),
              ::testing::ElementsAre("manual zh-Hans 中文（简体）"));
  // Manual and automatic of one name both stay; equal codes keep the manual one.
  EXPECT_THAT(describe(sort_caption_tracks({{"EN", "英语", true}, {"en", "英语", false}, {"En", "英语", false}})),
              ::testing::ElementsAre("manual En 英语"));
  // A manual and an automatic track of one name both survive when their codes differ, and the
  // manual en-GB is listed before the automatic en.
  EXPECT_THAT(describe(sort_caption_tracks({{"en", "英语", true}, {"en-GB", "英语", false}})),
              ::testing::ElementsAre("manual en-GB 英语", "auto en 英语"));
  // On equal keys the earlier track stays.
  EXPECT_THAT(describe(sort_caption_tracks({{"de", "X", false}, {"fr", "X", false}})),
              ::testing::ElementsAre("manual de X"));
}

// Surrounding white space is trimmed, and letters, digits, hyphen and underscore pass. A space
// inside, non-ASCII text, a dot or regex characters such as ^ and $ give the one error text.
TEST(CaptionLanguage, CheckAndPattern) {
  EXPECT_EQ(*check_caption_language("  en \t"), "en");
  EXPECT_EQ(*check_caption_language("zh-Hans_x1"), "zh-Hans_x1");
  for (const char* bad : {"", "   ", "zh Hans", "中文", "en.US", "^en$"}) {
    EXPECT_EQ(check_caption_language(bad).error(), "无法识别字幕语言") << bad;
  }
  EXPECT_EQ(sub_langs_pattern("zh-Hans"), "^zh-Hans$");
  // Characters such as . and * are dropped before anchoring, so e.n* becomes ^en$ and matches only
  // the literal code.
  EXPECT_EQ(sub_langs_pattern("e.n*"), "^en$");
}

TEST(CaptionCommand, ArgumentsInOrder) {
  const process::Command manual = build_ytdlp_captions_args("/bin/yt-dlp", "/usr/bin/ffmpeg", "/out/%d", "en", false,
                                                            "https://youtu.be/dQw4w9WgXcQ", std::nullopt);
  // The whole order is fixed. --ffmpeg-location gets ffmpeg's folder, /usr/bin, not the binary.
  // Manual captions add --write-subs. In the output template the folder's % is doubled to %%, so
  // yt-dlp does not read it as a template field. The link comes before the closing config and
  // timeout options.
  EXPECT_THAT(manual.args,
              ::testing::ElementsAre("--skip-download", "--no-playlist", "--no-update", "--newline",
                                     "--windows-filenames", "--encoding", "utf-8", "--retries", "3", "--sub-langs",
                                     "^en$", "--convert-subs", "srt", "--keep-video", "--ffmpeg-location", "/usr/bin",
                                     "--write-subs", "-o", "/out/%%d/%(title).120B [%(id)s].%(ext)s",
                                     "https://youtu.be/dQw4w9WgXcQ", "--ignore-config", "--socket-timeout", "30"));
  // The working folder keeps the single % of the output folder; only the template doubles it.
  EXPECT_EQ(manual.working_dir, std::filesystem::path("/out/%d"));
  const process::Command automatic = build_ytdlp_captions_args(
      "/bin/yt-dlp", "/usr/bin/ffmpeg", "/out", "en", true, "https://youtu.be/dQw4w9WgXcQ", std::string("http://p:1"));
  // Index 16 is where --write-subs stands in the manual list; with automatic set it becomes
  // --write-auto-subs. A proxy adds two arguments at the very end.
  EXPECT_EQ(automatic.args[16], "--write-auto-subs");
  EXPECT_EQ(automatic.args[automatic.args.size() - 2], "--proxy");
  EXPECT_EQ(automatic.args.back(), "http://p:1");
}

TEST(CaptionLines, WritingAndConvertingLinesReportSaving) {
  const ProgressUpdate saving{std::nullopt, "正在保存字幕…"};
  EXPECT_EQ(ytdlp_captions_line_progress("[info] Writing video subtitles to: /o/T [id].en.vtt"), saving);
  EXPECT_EQ(ytdlp_captions_line_progress("[SubtitlesConvertor] Converting subtitles"), saving);
  // Only the exact case of the writing line counts, so a lower-cased one reports nothing, and
  // download percentages are not a saving step.
  EXPECT_EQ(ytdlp_captions_line_progress("[info] writing video subtitles"), std::nullopt);
  EXPECT_EQ(ytdlp_captions_line_progress("[download] 100%"), std::nullopt);
}

TEST(CaptionFiles, LanguageTest) {
  EXPECT_TRUE(is_caption_file_for_language("/o/T [id].EN.srt", "en"));
  // The language matches without case, but the .srt extension must be lower case. en does not
  // match en-orig, a .vtt never matches, and a path holding a byte that is not UTF-8 is refused.
  EXPECT_FALSE(is_caption_file_for_language("/o/T [id].en.SRT", "en"));
  EXPECT_FALSE(is_caption_file_for_language("/o/T [id].en-orig.srt", "en"));
  EXPECT_TRUE(is_caption_file_for_language("/o/T [id].en-orig.srt", "en-orig"));
  EXPECT_TRUE(is_caption_file_for_language("/o/T [id].zh-Hans.srt", "ZH-HANS"));
  EXPECT_FALSE(is_caption_file_for_language("/o/T [id].en.vtt", "en"));
  EXPECT_FALSE(is_caption_file_for_language("/o/T \xff [id].en.srt", "en"));
  // The needle comes first, and only the haystack is folded: the lower-case .en. finds .EN., but
  // the upper-case .EN. does not.
  EXPECT_TRUE(contains_ignore_ascii_case(".en.", "A.EN.srt"));
  EXPECT_FALSE(contains_ignore_ascii_case(".EN.", "A.EN.srt"));
}

class CaptionFileSearch : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, std::string_view content = "1\n") {
    const auto path = dir.path() / name;
    test::write_file(path, content);
    return path;
  }
  // Moves the file's modification time back by `seconds`, so another file becomes the newest when
  // the search falls back to the folder.
  void age(const std::filesystem::path& path, int seconds) {
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::seconds(seconds));
  }
  test::TempFolder dir;
};

TEST_F(CaptionFileSearch, LastNamedExistingSrtWins) {
  const auto first = file("A [id].en.srt");
  const auto second = file("B [id].en.srt");
  const std::vector<std::string> lines = {
      "[info] Writing video subtitles to: " + first.string(), "[download] Destination: \"" + second.string() + "\"",
      "[info] Writing video subtitles to: " + (dir.path() / "C [id].en.srt").string(),  // never written
  };
  // The last line that names an existing .srt wins. C is named last but was never written, so it
  // is passed over. B's Destination line is read with its quotes removed.
  EXPECT_EQ(*find_downloaded_caption_file(dir.path(), "en", lines), second);
}

TEST_F(CaptionFileSearch, VttLineFallsBackToTheNewestSrtOfTheFolder) {
  const auto older = file("Old [a].en.srt");
  age(older, 60);
  const auto srt = file("T [id].en.srt");
  file("T [id].en.vtt");
  file("T [id].en-orig.srt");
  const std::vector<std::string> lines = {
      "[info] Writing video subtitles to: " + (dir.path() / "T [id].en.vtt").string(),
      "[SubtitlesConvertor] Converting subtitles"};
  // The only file named is a VTT, so the search falls back to the folder. The newest .en.srt wins
  // over the aged Old file; the .vtt and the en-orig SRT do not match en.
  EXPECT_EQ(*find_downloaded_caption_file(dir.path(), "en", lines), srt);
}

TEST_F(CaptionFileSearch, ErrorsForMissingFolderAndNoFile) {
  // An empty folder gives the no-SRT message with the language in it; a folder that does not exist
  // gives the unreadable-folder message instead.
  EXPECT_EQ(find_downloaded_caption_file(dir.path(), "zh-Hans", {}).error(), "没有找到 zh-Hans 的 SRT 字幕");
  const auto missing = find_downloaded_caption_file(dir.path() / "gone", "en", {});
  EXPECT_THAT(missing.error(), ::testing::StartsWith("无法读取输出目录："));
}

TEST(CaptionJson, RecordsInDeclaredOrder) {
  // Both records keep their declared field order, so the dump can be compared as an exact string.
  EXPECT_EQ(commands::as_record(std::vector<CaptionTrack>{{"en", "英语", true}}).dump(),
            R"([{"language":"en","name":"英语","automatic":true}])");
  EXPECT_EQ(to_json(SavedCaptions{"/o/a.en.srt", "en", false}).dump(),
            R"({"path":"/o/a.en.srt","language":"en","automatic":false})");
}

}  // namespace
}  // namespace korvinta::download
