// Saves of the page's cues over the file they were read from: what the
// edits change is rewritten, and every other byte stays.
#include "subtitle/rewrite.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "subtitle/encode_text.hpp"
#include "subtitle/saving.hpp"
#include "subtitle/srt_file.hpp"
#include "subtitle/subtitle_texts.hpp"
#include "support/temp_dir.hpp"

namespace korvinta::subtitle {
namespace {

namespace fs = std::filesystem;
using namespace test;
using Cues = std::vector<EditedCue>;

// The page's side of a file: loaded through preview_subtitle, its cues
// edited and saved with save_subtitle, with the one memory of the commands.
class PageFile {
 public:
  explicit PageFile(fs::path file) : file_(std::move(file)) {}

  // The cues as the page holds them after loading, each with its origin.
  Cues load(std::optional<std::string_view> encoding = std::nullopt) {
    const auto answer = preview_subtitle(file_.string(), &memory_, encoding);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    if (!answer) return {};
    const auto preview = nlohmann::json::parse(*answer);
    reading_ = preview["reading"].get<std::uint64_t>();
    encoding_ = preview["encoding"].get<std::string>();
    Cues cues;
    for (const auto& cue : preview["cues"]) {
      cues.push_back({static_cast<std::uint32_t>(cues.size()), cue["text"], cue["time"]});
    }
    return cues;
  }
  // What the save answers the page ("failed" when it failed).
  nlohmann::ordered_json save(const Cues& cues, bool first_of_reading = true) {
    const auto saved = save_subtitle(file_.string(), SubtitleEdit{cues, reading_}, first_of_reading, &memory_);
    EXPECT_TRUE(saved.has_value()) << saved.error();
    return saved ? to_json(*saved) : nlohmann::ordered_json("failed");
  }
  const std::string& encoding() const { return encoding_; }

 private:
  fs::path file_;
  SubtitleFileMemory memory_;
  std::uint64_t reading_ = 0;
  std::string encoding_;
};

class RewriteTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"subtitle-rewrite"};
  fs::path file_ = dir_.path() / "film.srt";
  fs::path kept_ = dir_.path() / "film.original.srt";
};

// A file of six cues of the first lines, as Windows editors write it.
std::string six_cues(std::span<const std::string_view> lines) {
  std::string text;
  for (std::size_t i = 0; i < 6; ++i) {
    text += fmt::format("{}\r\n00:00:0{},000 --> 00:00:0{},500\r\n{}\r\n\r\n", i + 1, i, i, lines[i]);
  }
  return text;
}

// A split as the page makes one: both parts stem from the cue split, each
// with its own times.
void split(Cues& cues, std::size_t at, std::string first, std::string second, std::string first_time,
           std::string second_time) {
  EditedCue later{cues[at].origin, std::move(second), std::move(second_time)};
  cues[at].text = std::move(first);
  cues[at].time = std::move(first_time);
  cues.insert(cues.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(later));
}

// Each edit as the page makes it, and the file it leaves, byte for byte.
TEST_F(RewriteTest, EachEditRewritesOnlyWhatItChanges) {
  struct Case {
    const char* what;
    std::string file;
    std::function<void(Cues&)> edit;
    std::string written;
  };
  const std::string gaps =
      "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello there.   \r\n\r\n"
      "3\r\n00:00:03,000 --> 00:00:04,000 X1:10 X2:20\r\n  Second line, padded.  \r\n\r\n"
      "5\r\n00:00:05,000 --> 00:00:06,000\r\nThird.\r\nStill third.\r\n\r\n";
  const std::string counted =
      "1\n00:00:01,000 --> 00:00:02,000\nOne.\n\n"
      "2\n00:00:03,000 --> 00:00:05,000\nTwo. And a half.\n\n"
      "3\n00:00:06,000 --> 00:00:07,000\nThree.\n\n"
      "4\n00:00:08,000 --> 00:00:09,000\nFour.\n";
  const std::string junk =
      "1\n00:00:01,000 --> 00:00:02,000\nOne.\n\n"
      "not an entry\n\n"
      "2\n00:00:03,000 --> 00:00:04,000\nTwo.\n\n"
      "3\n00:00:05,000 --> 00:00:06,000\nThree.\n";
  const Case cases[] = {
      {"typing into the first cue of a file with gaps, blanks and CR LF", gaps,
       [](Cues& c) { c[0].text = "Hello there. ok"; },
       "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello there. ok   \r\n\r\n"
       "3\r\n00:00:03,000 --> 00:00:04,000 X1:10 X2:20\r\n  Second line, padded.  \r\n\r\n"
       "5\r\n00:00:05,000 --> 00:00:06,000\r\nThird.\r\nStill third.\r\n\r\n"},
      {"one line of two", gaps, [](Cues& c) { c[2].text = "Third.\nStill the third."; },
       "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello there.   \r\n\r\n"
       "3\r\n00:00:03,000 --> 00:00:04,000 X1:10 X2:20\r\n  Second line, padded.  \r\n\r\n"
       "5\r\n00:00:05,000 --> 00:00:06,000\r\nThird.\r\nStill the third.\r\n\r\n"},
      {"a line added", gaps, [](Cues& c) { c[1].text = "Second line, padded.\nAnd more."; },
       "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello there.   \r\n\r\n"
       "3\r\n00:00:03,000 --> 00:00:04,000 X1:10 X2:20\r\n  Second line, padded.  \r\nAnd more.\r\n\r\n"
       "5\r\n00:00:05,000 --> 00:00:06,000\r\nThird.\r\nStill third.\r\n\r\n"},
      {"a line taken away", gaps, [](Cues& c) { c[2].text = "Still third."; },
       "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello there.   \r\n\r\n"
       "3\r\n00:00:03,000 --> 00:00:04,000 X1:10 X2:20\r\n  Second line, padded.  \r\n\r\n"
       "5\r\n00:00:05,000 --> 00:00:06,000\r\nStill third.\r\n\r\n"},
      {"a time changed", gaps, [](Cues& c) { c[1].time = "00:00:03,500 --> 00:00:04,000"; },
       "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello there.   \r\n\r\n"
       "3\r\n00:00:03,500 --> 00:00:04,000\r\n  Second line, padded.  \r\n\r\n"
       "5\r\n00:00:05,000 --> 00:00:06,000\r\nThird.\r\nStill third.\r\n\r\n"},
      {"a split where numbers have gaps: the new cue follows the one split", gaps,
       [](Cues& c) {
         split(c, 0, "Hello", "there.", "00:00:01,000 --> 00:00:01,500", "00:00:01,500 --> 00:00:02,000");
       },
       "1\r\n00:00:01,000 --> 00:00:01,500\r\nHello   \r\n\r\n"
       "2\r\n00:00:01,500 --> 00:00:02,000\r\nthere.\r\n\r\n"
       "3\r\n00:00:03,000 --> 00:00:04,000 X1:10 X2:20\r\n  Second line, padded.  \r\n\r\n"
       "5\r\n00:00:05,000 --> 00:00:06,000\r\nThird.\r\nStill third.\r\n\r\n"},
      {"a split in a counted file: number lines after it alone change", counted,
       [](Cues& c) {
         split(c, 1, "Two.", "And a half.", "00:00:03,000 --> 00:00:04,000", "00:00:04,000 --> 00:00:05,000");
       },
       "1\n00:00:01,000 --> 00:00:02,000\nOne.\n\n"
       "2\n00:00:03,000 --> 00:00:04,000\nTwo.\n\n"
       "3\n00:00:04,000 --> 00:00:05,000\nAnd a half.\n\n"
       "4\n00:00:06,000 --> 00:00:07,000\nThree.\n\n"
       "5\n00:00:08,000 --> 00:00:09,000\nFour.\n"},
      {"a merge", counted,
       [](Cues& c) {
         c[0].text = "One.Two. And a half.";
         c[0].time = "00:00:01,000 --> 00:00:05,000";
         c.erase(c.begin() + 1);
       },
       "1\n00:00:01,000 --> 00:00:05,000\nOne.Two. And a half.\n\n"
       "2\n00:00:06,000 --> 00:00:07,000\nThree.\n\n"
       "3\n00:00:08,000 --> 00:00:09,000\nFour.\n"},
      {"the first cue deleted", counted, [](Cues& c) { c.erase(c.begin()); },
       "1\n00:00:03,000 --> 00:00:05,000\nTwo. And a half.\n\n"
       "2\n00:00:06,000 --> 00:00:07,000\nThree.\n\n"
       "3\n00:00:08,000 --> 00:00:09,000\nFour.\n"},
      {"the last cue deleted, the file's end kept", gaps, [](Cues& c) { c.pop_back(); },
       "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello there.   \r\n\r\n"
       "3\r\n00:00:03,000 --> 00:00:04,000 X1:10 X2:20\r\n  Second line, padded.  \r\n\r\n"},
      {"every cue deleted", counted, [](Cues& c) { c.clear(); }, ""},
      {"an entry the reading skipped stays when the cue before it goes", junk, [](Cues& c) { c.erase(c.begin()); },
       "not an entry\n\n"
       "1\n00:00:03,000 --> 00:00:04,000\nTwo.\n\n"
       "2\n00:00:05,000 --> 00:00:06,000\nThree.\n"},
      {"text given to a cue that had none, at a file's end without a line end",
       "1\n00:00:01,000 --> 00:00:02,000\nOne.\n\n2\n00:00:03,000 --> 00:00:04,000",
       [](Cues& c) { c[1].text = "Two."; },
       "1\n00:00:01,000 --> 00:00:02,000\nOne.\n\n2\n00:00:03,000 --> 00:00:04,000\nTwo.\n"},
      {"the last line without a line end", "1\n00:00:01,000 --> 00:00:02,000\nOne.",
       [](Cues& c) { c[0].text = "Only one."; }, "1\n00:00:01,000 --> 00:00:02,000\nOnly one."},
      {"ideographic spaces padding Japanese lines",
       "1\n00:00:01,000 --> 00:00:02,000\n　どうしたの？　\n　学校で何かあった？　\n\n",
       [](Cues& c) { c[0].text = "どうしたの？\n学校で何があった？"; },
       "1\n00:00:01,000 --> 00:00:02,000\n　どうしたの？　\n　学校で何があった？　\n\n"},
  };
  for (const auto& c : cases) {
    testing::write(file_, c.file);
    PageFile page(file_);
    Cues cues = page.load();
    c.edit(cues);
    EXPECT_TRUE(page.save(cues, false).is_null()) << c.what;
    EXPECT_EQ(testing::slurp(file_), c.written) << c.what;
  }
}

// The lines of a file's bytes (line ends included), by the reader's rules.
std::vector<std::string> byte_lines(std::string_view bytes, std::string_view encoding, std::size_t mark) {
  const std::string_view body = bytes.substr(mark);
  const auto starts = byte_line_starts(body, encoding);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i)
    lines.emplace_back(body.substr(starts[i], starts[i + 1] - starts[i]));
  return lines;
}

// The kinds of file the random files are written in, with text their
// encodings hold.
struct FileKind {
  const char* encoding;
  std::string_view mark;
  std::span<const std::string_view> lines;
  bool padded;  // its text may pad lines with ideographic spaces
};

// Random subtitle files of every form (encoding, mark, line ends,
// numbering, blanks), each read as the page reads it and one random text
// edit saved: the file is its own bytes but for that cue's text lines, is
// in its encoding still, and reads back as the page's cues.
TEST_F(RewriteTest, ARandomTextEditChangesOnlyThatCuesLines) {
  const FileKind kinds[] = {
      {"UTF-8", "", kSimplified, true},
      {"UTF-8", "\xEF\xBB\xBF", kJapanese, true},
      {"GBK", "", kSimplified, true},
      {"Big5", "", kTraditional, true},
      {"Shift_JIS", "", kJapanese, true},
      {"EUC-KR", "", kKorean, true},
      {"windows-1252", "", kEnglishTyped, false},
      {"windows-1252", "", kSpanish, false},
      {"windows-1251", "", kRussian, false},
      {"UTF-16LE", "\xFF\xFE", kGreek, true},
      {"UTF-16BE", "\xFE\xFF", kKorean, true},
      {"UTF-32LE", std::string_view("\xFF\xFE\0\0", 4), kTraditional, true},
  };
  std::mt19937 random(20240917);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int round = 0; round < 200; ++round) {
    const FileKind& kind = kinds[pick(std::size(kinds))];
    const std::string_view line_end = std::array<std::string_view, 3>{"\n", "\r\n", "\r"}[pick(3)];
    const std::size_t numbering = pick(4);  // 1, 2, 3…; from 101; with gaps; some missing
    const std::size_t count = 1 + pick(12);
    const bool last_empty_line = pick(2) == 0;
    std::string text;
    std::vector<std::vector<std::string>> shown(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += std::string(line_end) + (pick(6) == 0 ? std::string(line_end) : "");
      const std::size_t number = numbering == 1 ? 101 + i : numbering == 2 ? 2 * i + 1 : i + 1;
      if (numbering != 3 || pick(3) != 0) text += fmt::format("{}{}", number, line_end);
      text += fmt::format("00:{:02}:{:02},000 --> 00:{:02}:{:02},500{}", i / 20, i * 3 % 60, i / 20, i * 3 % 60 + 2,
                          line_end);
      const std::size_t lines = 1 + pick(3);
      for (std::size_t k = 0; k < lines; ++k) {
        const std::string_view said = kind.lines[pick(kind.lines.size())];
        const std::string_view lead = kind.padded && pick(4) == 0 ? "　" : pick(5) == 0 ? "  " : "";
        const std::string_view trail = kind.padded && pick(4) == 0 ? "　" : pick(4) == 0 ? "   " : "";
        text += fmt::format("{}{}{}{}", lead, said, trail, line_end);
        shown[i].emplace_back(said);
        if (pick(8) == 0) text += fmt::format(" {}", line_end);  // a line of blanks inside the entry
      }
    }
    if (last_empty_line) text += line_end;
    const std::string bytes = std::string(kind.mark) + encode(text, kind.encoding);
    testing::write(file_, bytes);

    PageFile page(file_);
    Cues cues = page.load();
    const auto what = fmt::format("round {}: {} cues in {}", round, count, kind.encoding);
    ASSERT_EQ(cues.size(), count) << what;
    const std::size_t edited = pick(count);
    std::vector<std::string> lines = shown[edited];
    const std::size_t line = pick(lines.size());
    switch (pick(3)) {
      case 0: lines[line] = kind.lines[pick(kind.lines.size())]; break;
      case 1: lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(line), std::string(kind.lines[0])); break;
      default: lines[line] += std::string(kind.lines[1]); break;
    }
    std::string joined;
    for (const auto& l : lines) joined += (joined.empty() ? "" : "\n") + l;
    cues[edited].text = joined;
    EXPECT_TRUE(page.save(cues).is_null()) << what;

    const std::string after = testing::slurp(file_);
    ASSERT_TRUE(after.starts_with(kind.mark)) << what;
    const auto before_lines = byte_lines(bytes, kind.encoding, kind.mark.size());
    const auto after_lines = byte_lines(after, kind.encoding, kind.mark.size());
    // The lines before and after the edited cue's text stand as they were
    // (all of them, where the edit gave the text it had).
    const SrtLayout layout = srt_layout(std::string_view(text));
    const SrtEntryLines& entry = layout.entries[edited];
    if (joined == cues[edited].text && lines == shown[edited]) {
      EXPECT_EQ(after, bytes) << what;
      continue;
    }
    std::size_t same_start = 0;
    while (same_start < std::min(before_lines.size(), after_lines.size()) &&
           before_lines[same_start] == after_lines[same_start]) {
      ++same_start;
    }
    std::size_t same_end = 0;
    while (same_end < std::min(before_lines.size(), after_lines.size()) - same_start &&
           before_lines[before_lines.size() - 1 - same_end] == after_lines[after_lines.size() - 1 - same_end]) {
      ++same_end;
    }
    EXPECT_GT(same_start, entry.timing) << what << ": a line before the cue's text changed";
    EXPECT_LE(before_lines.size() - same_end, entry.end) << what << ": a line after the cue changed";
    // And it reads back as the page's cues, in its encoding.
    PageFile reread(file_);
    const Cues back = reread.load();
    ASSERT_EQ(back.size(), cues.size()) << what;
    for (std::size_t i = 0; i < cues.size(); ++i) EXPECT_EQ(back[i].text, cues[i].text) << what << ", cue " << i;
    EXPECT_EQ(reread.encoding(), page.encoding()) << what;
  }
}

// An edit whose text the file's encoding cannot hold: the file is written
// in UTF-8 (every line, read as it was), its own bytes are kept beside it,
// and the page is told once. GBK and EUC-KR files keep to their own codes,
// though GB18030 and cp949 would hold the character.
TEST_F(RewriteTest, TextTheEncodingCannotHoldIsSavedAsUtf8WithTheOriginalKept) {
  struct Case {
    const char* what;
    std::span<const std::string_view> lines;
    const char* encoding;
    const char* read_as;
    std::string typed;
  };
  const Case cases[] = {
      {"an emoji in GBK", kSimplified, "GBK", "GBK", "好的😀"},
      {"a syllable beyond EUC-KR", kKorean, "EUC-KR", "EUC-KR", "똠얌꿍 먹자"},
      {"Chinese in English from Windows", kEnglishTyped, "windows-1252", "windows-1252", "I don’t know 中"},
      {"a zero-width space in Big5, which Big5's converter drops", kTraditional, "Big5", "Big5", "好\u200B的"},
  };
  for (const auto& c : cases) {
    const std::string text = six_cues(c.lines);
    const std::string original = encode(text, c.encoding);
    testing::write(file_, original);
    PageFile page(file_);
    Cues cues = page.load();
    ASSERT_EQ(page.encoding(), c.read_as) << c.what;
    cues[2].text = c.typed;
    const auto saved = page.save(cues);
    EXPECT_EQ(saved["savedAsUtf8"]["from"][0]["encoding"], c.read_as) << c.what;
    EXPECT_EQ(saved["encoding"]["encoding"], "UTF-8") << c.what;
    EXPECT_EQ(saved["keptOriginal"], kept_.string()) << c.what;
    EXPECT_EQ(testing::slurp(kept_), original) << c.what;
    std::string expected = text;
    expected.replace(expected.find(c.lines[2]), c.lines[2].size(), c.typed);
    EXPECT_EQ(testing::slurp(file_), expected) << c.what;
    fs::remove(kept_);
  }
}

// The file is in the encoding the last save wrote: once a character made a
// save write UTF-8, the later ones write UTF-8 too (never bytes of its own
// encoding among it), until an undo gives back the text the file held in
// its own encoding, which is written in it again, byte for byte.
TEST_F(RewriteTest, AFileWrittenInUtf8StaysSoUntilAnUndoWritesItsOwnEncodingBack) {
  const std::string text = six_cues(kEnglishTyped);
  const std::string original = encode(text, "windows-1252");
  testing::write(file_, original);
  PageFile page(file_);
  const Cues read = page.load();
  ASSERT_EQ(page.encoding(), "windows-1252");
  const auto with = [&](std::initializer_list<std::pair<std::size_t, std::string_view>> typed) {
    Cues cues = read;
    std::string expected = text;
    for (const auto& [cue, added] : typed) {
      cues[cue].text += added;
      const std::size_t at = expected.find(kEnglishTyped[cue]) + kEnglishTyped[cue].size();
      expected.insert(at, added);
    }
    return std::pair(cues, expected);
  };
  const nlohmann::json utf8 = {{"encoding", "UTF-8"}, {"label", "Unicode（UTF-8）"}};

  const auto [emoji, emoji_text] = with({{3, " 😀"}});
  const auto fell_back = page.save(emoji);
  EXPECT_EQ(fell_back["savedAsUtf8"]["from"][0]["encoding"], "windows-1252");
  EXPECT_EQ(fell_back["encoding"], utf8);
  EXPECT_EQ(testing::slurp(file_), emoji_text) << "UTF-8 with the file's own CR LF";
  EXPECT_EQ(testing::slurp(kept_), original);

  // An edit that windows-1252 could hold is written in UTF-8 all the same.
  const auto [both, both_text] = with({{3, " 😀"}, {1, " Crème brûlée."}});
  EXPECT_TRUE(page.save(both, false).is_null());
  EXPECT_EQ(testing::slurp(file_), both_text);
  // Taking back that edit leaves the file in UTF-8: it was UTF-8 then.
  EXPECT_TRUE(page.save(emoji, false).is_null());
  EXPECT_EQ(testing::slurp(file_), emoji_text);

  // Taking back the emoji gives back the file's own bytes, and its encoding.
  const auto undone = page.save(read, false);
  EXPECT_EQ(undone["encoding"], nlohmann::json({{"encoding", "windows-1252"}, {"label", "西欧（Windows-1252）"}}));
  EXPECT_TRUE(undone["savedAsUtf8"].is_null());
  EXPECT_EQ(testing::slurp(file_), original);
  // …and the saves after it write windows-1252, the edited line alone.
  const auto [creme, creme_text] = with({{1, " Crème brûlée."}});
  EXPECT_TRUE(page.save(creme, false).is_null());
  EXPECT_EQ(testing::slurp(file_), encode(creme_text, "windows-1252"));

  // The emoji again: said again, and no second copy kept.
  const auto again = page.save(emoji, false);
  EXPECT_EQ(again["encoding"], utf8);
  EXPECT_TRUE(again["keptOriginal"].is_null());
  EXPECT_EQ(testing::names_in(dir_.path()), (std::vector<std::string>{"film.original.srt", "film.srt"}));
  // Read again while it holds what the page wrote: UTF-8, as it is.
  page.load();
  EXPECT_EQ(page.encoding(), "UTF-8");
}

// An encoding only iconv converts (ISO-8859-16, which ICU 72 lacks) reads
// the file as written, and an edit rewrites that line alone, in it.
TEST_F(RewriteTest, AnEncodingOnlyIconvConvertsKeepsTheFilesBytes) {
  const std::string text = six_cues(kRomanian);
  testing::write(file_, encode(text, "ISO-8859-16"));
  PageFile page(file_);
  Cues cues = page.load("ISO-8859-16");
  ASSERT_EQ(cues.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(cues[i].text, kRomanian[i]);
  cues[2].text += " Da.";
  EXPECT_TRUE(page.save(cues).is_null());
  std::string expected = text;
  expected.insert(expected.find(kRomanian[2]) + kRomanian[2].size(), " Da.");
  EXPECT_EQ(testing::slurp(file_), encode(expected, "ISO-8859-16"));
}

// A stray byte after the last whole code unit of UTF-16 stays last: what a
// save writes after the last line it keeps keeps to whole code units.
TEST_F(RewriteTest, AStrayByteAfterUtf16StaysLast) {
  const std::string text = fmt::format("1\n00:00:01,000 --> 00:00:02,000\n{}\n\n2\n00:00:03,000 --> 00:00:04,000\n{}\n",
                                       kSimplified[0], kSimplified[1]);
  testing::write(file_, encode(text, "UTF-16LE") + "x");
  PageFile page(file_);
  Cues cues = page.load();
  ASSERT_EQ(page.encoding(), "UTF-16LE");
  ASSERT_EQ(cues.size(), 2u);
  // The last cue split after its text: its line kept, a cue after it.
  split(cues, 1, std::string(kSimplified[1]), std::string(kSimplified[2]), "00:00:03,000 --> 00:00:03,500",
        "00:00:03,500 --> 00:00:04,000");
  EXPECT_TRUE(page.save(cues, false).is_null());
  const std::string expected = fmt::format(
      "1\n00:00:01,000 --> 00:00:02,000\n{}\n\n2\n00:00:03,000 --> 00:00:03,500\n{}\n\n"
      "3\n00:00:03,500 --> 00:00:04,000\n{}\n",
      kSimplified[0], kSimplified[1], kSimplified[2]);
  EXPECT_EQ(testing::slurp(file_), encode(expected, "UTF-16LE") + "x");
}

// An encoding the user chose to read a file in is the one its saves write,
// and its later readings keep, while the file holds what the page wrote.
TEST_F(RewriteTest, TheEncodingChosenIsKeptForTheFile) {
  std::string text;
  for (std::size_t i = 0; i < 5; ++i) {
    text += fmt::format("{}\n00:00:0{},000 --> 00:00:0{},500\n{}\n\n", i + 1, i, i, kSimplified[i]);
  }
  testing::write(file_, encode(text, "GBK"));
  PageFile page(file_);
  page.load();
  EXPECT_EQ(page.encoding(), "GBK");
  Cues cues = page.load("GB18030");
  EXPECT_EQ(page.encoding(), "GB18030");
  cues[1].text = "好的😀";
  EXPECT_TRUE(page.save(cues).is_null()) << "GB18030 holds it";
  std::string expected = text;
  expected.replace(expected.find(kSimplified[1]), kSimplified[1].size(), "好的😀");
  EXPECT_EQ(testing::slurp(file_), encode(expected, "GB18030"));
  page.load();
  EXPECT_EQ(page.encoding(), "GB18030") << "read again as chosen";

  // Another program's version is read as what it is.
  testing::write(file_, encode(text, "GBK"));
  page.load();
  EXPECT_EQ(page.encoding(), "GBK");
}

// Lines in several encodings (subtitles joined from two files) keep their
// bytes; the edited line is written in the encoding most of the file is in.
TEST_F(RewriteTest, AFileOfSeveralEncodingsKeepsTheBytesOfEveryLineNotEdited) {
  std::string bytes;
  std::string text;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string entry = fmt::format("{}\n00:00:0{},000 --> 00:00:0{},500\n{}\n\n", i + 1, i, i, kSimplified[i]);
    bytes += i == 5 ? encode(entry, "GBK") : entry;
    text += i == 2 ? fmt::format("{}\n00:00:0{},000 --> 00:00:0{},500\n{}\n\n", i + 1, i, i, kSimplified[12]) : entry;
  }
  testing::write(file_, bytes);
  PageFile page(file_);
  Cues cues = page.load();
  cues[2].text = kSimplified[12];
  EXPECT_TRUE(page.save(cues).is_null());
  std::string expected = bytes;
  expected.replace(expected.find(kSimplified[2]), kSimplified[2].size(), kSimplified[12]);
  EXPECT_EQ(testing::slurp(file_), expected);
}

// Another program changed the file since it was read: its version is kept
// beside it, and the page's edits of what it read are written in the form
// of that version.
TEST_F(RewriteTest, AFileChangedOutsideGetsThePagesEditsInItsNewForm) {
  const std::string text =
      "1\r\n00:00:01,000 --> 00:00:02,000\r\n你好   \r\n\r\n3\r\n00:00:03,000 --> 00:00:04,000\r\n再见\r\n";
  testing::write(file_, encode(text, "GBK"));
  PageFile page(file_);
  Cues cues = page.load();
  const std::string theirs =
      "\xEF\xBB\xBF"
      "1\n00:00:01,000 --> 00:00:02,000\n别人改的\n";
  testing::write(file_, theirs);
  cues[1].text = "明天见";
  const auto saved = page.save(cues);
  EXPECT_EQ(saved["changedOutside"], "changed");
  EXPECT_EQ(testing::slurp(kept_), theirs);
  EXPECT_EQ(testing::slurp(file_),
            "\xEF\xBB\xBF"
            "1\n00:00:01,000 --> 00:00:02,000\n你好   \n\n3\n00:00:03,000 --> 00:00:04,000\n明天见\n");
}

}  // namespace
}  // namespace korvinta::subtitle
