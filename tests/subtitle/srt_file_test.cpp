/*
 * Tests the SRT layer on its own and on real files. Without files: reading timestamps in many
 * spellings, writing them in whole milliseconds, checking the .srt name, splitting text into cues,
 * building the preview JSON, decoding bytes by mark then UTF-8 then GBK, and counting what a
 * reading lost. With files in a temporary folder: previewing under a size cap, and saving, where
 * the name, size and folder are checked in a fixed order, the old file is overwritten where it
 * stands, and a file read with losses gets a copy kept beside it. preview_as_tree builds the
 * preview JSON a second way so the two can be compared byte for byte.
 */
#include "subtitle/srt_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/file_names.hpp"
#include "subtitle/saving.hpp"
#include "support/temp_dir.hpp"

namespace korvinta::subtitle {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;

using testing::slurp;
using testing::write;

TEST(SrtTimestamp, ReadsTheFormsFilesUse) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // Worked values: "01:02.5" has two fields, minutes and seconds, so 60 + 2.5 = 62.5.
  // "1:02:03.1234" is 3600 + 120 + 3 plus .123, because the fourth fraction digit is dropped.
  // "0:75:90,000" has no range check on its fields: 75·60 + 90 = 4590. "00:00:01,05" reads the
  // fraction as decimal (0.05), not as 5 ms. A fraction that is not digits, or no fraction after
  // the comma, still gives the whole seconds.
  const Case cases[] = {
      {"00:00:01,000", 1.0},
      {"01:02.5", 62.5},
      {"1:02:03.1234", 3723.123},
      {"00:00:01", 1.0},
      {"00:01,abc", 1.0},
      {" 00:00:02,5 ", 2.5},
      {"00:00:01,05", 1.05},
      {"0:75:90,000", 4590.0},
      {"90", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"00:aa:01", std::nullopt},
      {"", std::nullopt},
      {"00: 01:02", std::nullopt},
      {"00:00:01,", 1.0},
      // No finite number of milliseconds: unreadable like any other field.
      {"1e306:00:00,000", std::nullopt},
      {"1e304:00:00", std::nullopt},
      {"-1e306:00:00", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_srt_timestamp(c.text);
    // Compare presence first, so the NEAR check below only dereferences an optional that holds a
    // value.
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text;
    if (got) {
      // A tolerance is needed because values such as 3723.123 have no exact binary form.
      EXPECT_NEAR(*got, *c.seconds, 1e-9) << c.text;
    }
  }
}

TEST(SrtTimestamp, TheCommonFormGivesTheSameNumberAsEveryOtherSpellingOfIt) {
  // "hh:mm:ss,fff" is read on a shorter road than the other forms; a fourth
  // fraction digit (ignored), "." for "," or a "+" in front of a field takes
  // the general road, and all must agree to the last bit.
  for (int i = 0; i < 4000; ++i) {
    // Example: i = 3 gives h = 3/7 = 0, m = 39, s = 87 % 60 = 27 and ms = 23757 % 1000 = 757,
    // which formats as "00:39:27,757". Hours are non-zero only when i is a multiple of 3, and they
    // grow up to 3999/7 = 571.
    const int h = i % 3 == 0 ? i / 7 : 0, m = i * 13 % 60, s = i * 29 % 60, ms = i * 7919 % 1000;
    const auto common = fmt::format("{:02}:{:02}:{:02},{:03}", h, m, s, ms);
    const auto got = parse_srt_timestamp(common);
    ASSERT_TRUE(got.has_value()) << common;
    // The three other spellings are: a fourth fraction digit; "+" signs with unpadded fields and
    // "."; and a leading space, a trailing zero digit and an ideographic space. ASSERT_EQ on
    // optionals demands the exact same double.
    for (const auto& other : {common + "7", fmt::format("+{}:+{}:{}.{:03}", h, m, s, ms),
                              fmt::format(" {}:{:02}:{:02}.{:03}0\u3000", h, m, s, ms)}) {
      ASSERT_EQ(parse_srt_timestamp(other), got) << common << " / " << other;
    }
    // The two-field minutes:seconds form has no hours, so it can only spell a time whose hour is
    // 0.
    if (h == 0) {
      ASSERT_EQ(parse_srt_timestamp(fmt::format("{:02}:{:02},{:03}", m, s, ms)), got) << common;
    }
  }
  // Fields beyond nine digits and a fourth field are not the common form.
  EXPECT_EQ(parse_srt_timestamp("0000000001:00:00,000"), 3600.0);
  EXPECT_EQ(parse_srt_timestamp("1:2:3:4,000"), std::nullopt);
  // Eight digits still fit the common form: 99999999 · 3600 + 0.999 = 359999996400.999.
  EXPECT_EQ(parse_srt_timestamp("99999999:00:00,999"), 99999999.0 * 3600 + 0.999);
}

TEST(SrtTimestamp, IsWrittenInWholeMilliseconds) {
  // Values are rounded to the millisecond. 0.4 ms rounds down, 1.1239 s rounds up to 124 ms, and
  // 59.9999 s rounds to 60000 ms, which carries into the minute. Negative and NaN input give zero.
  // Hours go past two digits (360000 s is 100 h), and even 1e300 comes out as 100000 hours.
  const std::pair<double, const char*> cases[] = {
      {0, "00:00:00,000"},         {1.5, "00:00:01,500"},
      {3725.0004, "01:02:05,000"}, {1.1239, "00:00:01,124"},
      {-2, "00:00:00,000"},        {360000, "100:00:00,000"},
      {1e300, "100000:00:00,000"}, {std::numeric_limits<double>::quiet_NaN(), "00:00:00,000"},
      {59.9999, "00:01:00,000"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_srt_timestamp(seconds), text) << seconds;
}

TEST(SrtName, OnlyNamesEndingInSrtPass) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"/t/out.srt", true},  {"/t/OUT.SRT", true},   {"out.Srt", true},    {"/t/out.srt.txt", false},
      {"/t/out", false},     {"/t/.srt", false},     {".srt", false},      {"/t/out.srtx", false},
      {"/t.srt/out", false}, {"/t/out.srt/", false}, {"/t/a.b.srt", true}, {"", false},
  };
  // The check is case-insensitive and looks only at the last path component. That component needs
  // a stem before ".srt", so ".srt" alone fails, and so does a trailing slash.
  for (const auto& c : cases) EXPECT_EQ(has_srt_extension(c.path), c.ok) << c.path;
  // The system would open "/t/victim.sh": that is no subtitle file.
  using namespace std::string_view_literals;
  // The sv literal keeps the embedded NUL, so the view still ends in ".srt". The check has to stop
  // at the NUL the way the system does.
  EXPECT_FALSE(has_srt_extension("/t/victim.sh\0.srt"sv));
}

TEST(ParseSrt, KeepsWellFormedEntriesInFileOrder) {
  // Walking through: entry 1 keeps the position tags in its time and has its text trimmed. The
  // start-equals-end entry, the backwards entry and the entry with no end time are all dropped.
  // The unnumbered entry keeps its "-->" line as text. Entry 5 is kept with empty text. Entry 7
  // repeats entry 1's time and is kept, ending on a lone "\r". That leaves four cues.
  const std::string text =
      "1\r\n00:00:01,000 --> 00:00:02,500 X1:10 Y1:20\r\n  Hello  \r\n\r\n world\r\n\r\n"
      "2\n00:00:03,000 --> 00:00:03,000\nsame start and end\n\n"
      "00:00:05,000 --> 00:00:04,000\nbackwards\n\n"
      "00:00:06,000 --> 00:00:07,000\nno number line\nsecond line --> arrow\n\n"
      "5\n00:00:08,000 --> 00:00:09,000\n\n"
      "6\n00:00:10,000 -->\nno end\n\n"
      "7\n00:00:01,000 --> 00:00:02,500\nduplicate kept\r";
  const auto preview = parse_srt(text);
  ASSERT_EQ(preview.cueCount, 4u);
  ASSERT_EQ(preview.cues.size(), 4u);
  EXPECT_EQ(preview.cues[0].time, "00:00:01,000 --> 00:00:02,500 X1:10 Y1:20");
  EXPECT_EQ(preview.cues[0].text, "Hello");  // " world" after the empty line is a block of its own
  EXPECT_DOUBLE_EQ(preview.cues[0].start, 1.0);
  EXPECT_DOUBLE_EQ(preview.cues[0].end, 2.5);
  EXPECT_EQ(preview.cues[1].text, "no number line\nsecond line --> arrow");
  EXPECT_EQ(preview.cues[2].text, "");
  EXPECT_EQ(preview.cues[3].text, "duplicate kept");
}

TEST(ParseSrt, ALineOfSpacesDoesNotSeparateEntries) {
  const auto preview =
      parse_srt("1\n00:00:01,000 --> 00:00:02,000\nfirst\n   \n2\n00:00:03,000 --> 00:00:04,000\nsecond");
  ASSERT_EQ(preview.cueCount, 1u);
  EXPECT_EQ(preview.cues[0].text, "first\n2\n00:00:03,000 --> 00:00:04,000\nsecond");
}

TEST(ParseSrt, TextWithoutEntriesGivesNoCues) {
  EXPECT_EQ(parse_srt("").cueCount, 0u);
  EXPECT_EQ(parse_srt("just some words\n\nmore").cueCount, 0u);
}

TEST(ParseSrt, EveryKindOfLineEndEndsALine) {
  // "\r\n", a lone "\r" and "\n" alike; "\r\r\n" is two line ends, so an
  // empty line between two entries.
  const char* texts[] = {
      "1\r00:00:01,000 --> 00:00:02,000\ra\r\r2\r00:00:03,000 --> 00:00:04,000\rb",
      "1\r\n00:00:01,000 --> 00:00:02,000\r\na\r\r\n2\n00:00:03,000 --> 00:00:04,000\nb\r\n",
      "1\n00:00:01,000 --> 00:00:02,000\na\n\r2\r\n00:00:03,000 --> 00:00:04,000\r\nb\n\n\n",
  };
  for (const char* text : texts) {
    const auto preview = parse_srt(text);
    ASSERT_EQ(preview.cueCount, 2u) << text;
    EXPECT_EQ(preview.cues[0].text, "a");
    EXPECT_EQ(preview.cues[1].time, "00:00:03,000 --> 00:00:04,000");
    EXPECT_EQ(preview.cues[1].text, "b");
  }
}

// The answer as a tree of the preview would give it: the text the page got
// before the preview was written without one.
std::string preview_as_tree(std::string_view text) {
  // Built independently of subtitle_preview_json, so the byte-for-byte tests below compare two
  // separate builders. ordered_json keeps the key order the page sees.
  const auto preview = parse_srt(text);
  nlohmann::ordered_json out;
  out["cueCount"] = preview.cueCount;
  out["cues"] = nlohmann::ordered_json::array();
  for (const auto& cue : preview.cues) {
    nlohmann::ordered_json item;
    item["time"] = cue.time;
    item["text"] = cue.text;
    item["start"] = cue.start;
    item["end"] = cue.end;
    out["cues"].push_back(std::move(item));
  }
  // What the reading left out follows, when it left anything out.
  if (const auto losses = subtitle_reading_losses(text); losses.any()) {
    auto& tree = out["losses"];
    tree["replaced"] = losses.replaced;
    tree["skippedEntries"] = losses.skipped_entries;
    tree["skipped"] = nlohmann::ordered_json::array();
    for (const auto& skip : losses.skipped) {
      nlohmann::ordered_json item;
      // An entry left out with no number line of its own becomes JSON null.
      item["number"] = skip.number ? nlohmann::ordered_json(*skip.number) : nlohmann::ordered_json();
      item["line"] = skip.line;
      tree["skipped"].push_back(std::move(item));
    }
    tree["droppedLines"] = losses.dropped_lines;
  }
  // Dumped compact, with non-ASCII left as UTF-8 and invalid UTF-8 replaced by U+FFFD rather than
  // throwing.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(SubtitlePreviewJson, IsTheTextATreeWouldGiveByteForByte) {
  // Text read without loss carries no "losses" key, and whole seconds are printed as 1.0 and 2.0.
  EXPECT_EQ(subtitle_preview_json("1\n00:00:01,000 --> 00:00:02,000\n你好"),
            R"({"cueCount":1,"cues":[{"time":"00:00:01,000 --> 00:00:02,000","text":"你好","start":1.0,"end":2.0}]})");
  EXPECT_EQ(
      subtitle_preview_json("no entries"),
      R"({"cueCount":0,"cues":[],"losses":{"replaced":0,"skippedEntries":1,"skipped":[{"number":null,"line":1}],"droppedLines":0}})");
  // Covers JSON escaping (quotes, backslash, control bytes, DEL), characters outside the BMP, and
  // tiny, huge, fractional and unreadable times, with an endless end that makes its entry skipped.
  const std::string tricky =
      "1\n00:00:01,000 --> 00:00:02,500 X1:10\n\"quoted\" back\\slash\n"
      "tab\tinside\x01\x1f\x7f \b\f end\n😀 中文\u3000 \n\n"
      "00:00:00,001 --> 00:00:00,1\nsmall\n\n"
      "1e3:00,000 --> 99999999:00:00,999\nlarge\n\n"
      "0:0.333 --> 0:0.3334\nthirds\n\n"
      "00:00:00 --> 1e306:00:00\ninfinite end\n\n"
      "00:00:01 --> 00:00:02\n";
  EXPECT_EQ(subtitle_preview_json(tricky), preview_as_tree(tricky));
  std::string many;
  for (int i = 0; i < 500; ++i) {
    // 500 entries in the general spelling. For example, i = 61 gives "00:1:1.427 --> 00:1:1.999".
    // Number formatting has to agree across many values.
    many += std::to_string(i) + "\n00:" + std::to_string(i / 60) + ":" + std::to_string(i % 60) + "." +
            std::to_string(i * 7 % 1000) + " --> 00:" + std::to_string(i / 60) + ":" + std::to_string(i % 60) +
            ".999\n第 " + std::to_string(i) + " 行\nline\n\n";
  }
  EXPECT_EQ(subtitle_preview_json(many), preview_as_tree(many));
}

TEST(DecodeSubtitleBytes, FollowsTheMarkThenUtf8ThenGbk) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // A byte-order mark decides the reading even when the bytes after it are bad. UTF-16 drops an
  // odd last byte and turns an unpaired surrogate into U+FFFD. A bare mark gives empty text.
  const Case cases[] = {
      {"\xEF\xBB\xBF"
       "abc",
       "abc"},
      {"\xEF\xBB\xBF"
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // bad UTF-8 after the mark → U+FFFD
      {std::string("\xFF\xFE"
                   "a\0\x2D\x4E",
                   6),
       "a中"},                                         // UTF-16 LE
      {std::string("\xFE\xFF\0a\x4E\x2D", 6), "a中"},  // UTF-16 BE
      {std::string("\xFF\xFE"
                   "a\0b",
                   5),
       "a"},  // odd last byte dropped
      {std::string("\xFF\xFE\x3D\xD8"
                   "a\0",
                   6),
       "\xEF\xBF\xBD"
       "a"},                                                             // unpaired surrogate
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},  // a surrogate pair
      {"\xFF\xFE", ""},
      {"\xE4\xB8\xAD\xE6\x96\x87", "中文"},  // UTF-8 without a mark
      {"\xD6\xD0\xCE\xC4", "中文"},          // the same text in GBK
  };
  for (const auto& c : cases) EXPECT_EQ(decode_subtitle_bytes(c.bytes), c.text) << c.text;
}

// This GBK text is not valid UTF-8. The file cases below read it with nothing replaced, which
// shows the GBK fallback is taken.
constexpr std::string_view kGbkChinese =
    "\xD6\xD0\xCE\xC4\xD7\xD6\xC4\xBB\xA3\xAC\xD5\xE2\xCA\xC7\xD2\xBB\xB8\xF6\xB2\xE2\xCA\xD4\xA1\xA3\xB5\xDA\xB6\xFE"
    "\xD0\xD0\xD2\xB2\xCA\xC7\xD6\xD0\xCE\xC4\xA1\xA3";  // 中文字幕，这是一个测试。第二行也是中文。
// A number and timing line with no text, so each case can add its own text after it.
constexpr std::string_view kEntry = "1\n00:00:01,000 --> 00:00:02,000\n";

TEST(SubtitleReadingLosses, TellWhatTheReadingLeftOut) {
  struct Case {
    const char* what;
    std::string bytes;
    size_t replaced;
    size_t skipped_entries;
    size_t dropped_lines;
  };
  using namespace std::string_literals;
  const std::string entry(kEntry);
  // The counts work like this. Entries with zero or negative span, text after a blank line, an
  // endless time or no timing at all are skipped entries. Lines before the first entry are dropped
  // lines. A timing line inside text counts as text, not a loss. Each U+FFFD that decoding had to
  // insert adds one to replaced. A lone decoded character with no timing is one skipped entry.
  const Case cases[] = {
      {"well-formed UTF-8", entry + "你好\n\n2\n00:00:03,000 --> 00:00:04,000 X1:1\n世界\n", 0, 0, 0},
      {"marks, line ends, blanks", "\xEF\xBB\xBF" + entry + "  a  \r\n   \r\n\r\n\r\n\n", 0, 0, 0},
      {"an entry without its number", "00:00:01,000 --> 00:00:02,000\na\n", 0, 0, 0},
      {"a timing line in the text", entry + "a\n2\n00:00:03,000 --> 00:00:04,000\nb\n", 0, 0, 0},
      {"start equal to end", entry + "a\n\n2\n00:00:03,000 --> 00:00:03,000\nzero\n", 0, 1, 0},
      {"end before start", entry + "a\n\n2\n00:00:05,000 --> 00:00:04,000\nback\n", 0, 1, 0},
      {"text after a blank line", entry + "a\n\nmore text\n", 0, 1, 0},
      {"stray text before the timing line", "note\n" + entry + "a\n", 0, 0, 1},
      {"stray text before the number", "note\nnote\n" + entry + "a\n", 0, 0, 2},
      {"an endless time", entry + "a\n\n2\n00:00:03,000 --> 1e306:00:00\nb\n", 0, 1, 0},
      {"no entry at all", "just words\n", 0, 1, 0},
      {"UTF-8 with a stray Latin-1 byte",
       entry + "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C caf\xE9\n", 1, 0, 0},
      {"a GBK file", "1\r\n00:00:01,000 --> 00:00:02,000\r\n" + std::string(kGbkChinese) + "\r\n", 0, 0, 0},
      {"GBK cut inside a character", entry + std::string(kGbkChinese) + "\xD6\n", 1, 0, 0},
      {"a bad byte after a UTF-8 mark", "\xEF\xBB\xBF" + entry + "a\xFF\n", 1, 0, 0},
      {"UTF-16 read exactly", "\xFF\xFE" + std::string("1\0\n\0", 4), 0, 1, 0},
      {"UTF-16 with an odd byte", "\xFF\xFE" + std::string("1\0\n\0x", 5), 1, 1, 0},
      {"UTF-16 with an unpaired surrogate", "\xFE\xFF\xD8\x3D"s, 1, 1, 0},
  };
  for (const auto& c : cases) {
    const auto losses = subtitle_reading_losses(c.bytes);
    EXPECT_EQ(losses.replaced, c.replaced) << c.what;
    EXPECT_EQ(losses.skipped_entries, c.skipped_entries) << c.what;
    EXPECT_EQ(losses.dropped_lines, c.dropped_lines) << c.what;
    // any() is true exactly when at least one of the three counts is non-zero.
    EXPECT_EQ(losses.any(), c.replaced + c.skipped_entries + c.dropped_lines > 0) << c.what;
  }
}

TEST(SubtitleReadingLosses, NameTheFirstEntriesLeftOut) {
  // Entries 2, 4 (no number of its own), 5 to 9 are left out; the first five
  // are named, by their number where they have one and by their line.
  std::string text = "1\r\n00:00:01,000 --> 00:00:02,000\r\na\r\n\r\n";
  text += "2\r\n00:00:03,000 --> 00:00:03,000\r\nzero\r\n\r\n";
  text += "3\r\n00:00:04,000 --> 00:00:05,000\r\nb\r\n\r\nlost line\r\n\r\n";
  // For n from 5 to 9 the cue runs from n seconds back to 1 second, so each of these entries is
  // skipped.
  for (int n = 5; n <= 9; ++n) text += fmt::format("{}\r\n00:00:0{},000 --> 00:00:01,000\r\nback\r\n\r\n", n, n);
  const auto losses = subtitle_reading_losses(text);
  EXPECT_EQ(losses.skipped_entries, 7u);
  ASSERT_EQ(losses.skipped.size(), kListedSkips);
  const std::pair<std::optional<std::string>, size_t> named[] = {
      {"2", 5}, {std::nullopt, 13}, {"5", 15}, {"6", 19}, {"7", 23}};
  for (size_t i = 0; i < kListedSkips; ++i) {
    EXPECT_EQ(losses.skipped[i].number, named[i].first) << i;
    EXPECT_EQ(losses.skipped[i].line, named[i].second) << i;
  }
  // The decoded text itself needs no replacement. The 2 passed here is what the JSON reports as
  // replaced, so a count from reading the file is carried into the preview. Only entries 1 and 3
  // survive.
  const auto json = nlohmann::json::parse(subtitle_preview_json(decode_subtitle_bytes(text), 2));
  EXPECT_EQ(json["cueCount"], 2);
  EXPECT_EQ(json["losses"]["replaced"], 2);
  EXPECT_EQ(json["losses"]["skippedEntries"], 7);
  EXPECT_EQ(json["losses"]["skipped"][0], nlohmann::json::parse(R"({"number":"2","line":5})"));
  EXPECT_EQ(json["losses"]["skipped"][1], nlohmann::json::parse(R"({"number":null,"line":13})"));
  EXPECT_EQ(json["losses"]["droppedLines"], 0);
}

class SubtitleFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"subtitle-file"};
};

TEST_F(SubtitleFileTest, PreviewSubtitleAtTheFiveMebibyteCap) {
  const std::string entry = "1\n00:00:01,000 --> 00:00:02,000\nx\n\n";
  std::string text = entry;
  // Padding the one entry's text with 'x' up to the cap keeps it a single cue.
  text.resize(kSubtitleFileCap, 'x');
  const auto path = dir_.path() / "big.srt";
  write(path, text);
  // Blanks around the path are trimmed, the ideographic space among them.
  const auto preview = preview_subtitle("  " + path.string() + "\u3000");
  ASSERT_TRUE(preview.has_value()) << preview.error();
  EXPECT_EQ(nlohmann::json::parse(*preview)["cueCount"], 1);
  text += 'x';
  write(path, text);
  // One byte over the cap is refused, with the message in Chinese.
  EXPECT_EQ(preview_subtitle(path.string()).error(), "字幕文件过大");
}

TEST_F(SubtitleFileTest, PreviewOfAMarkOnlyFileIsEmpty) {
  const auto path = dir_.path() / "mark.srt";
  write(path, "\xFF\xFE");
  const auto preview = preview_subtitle(path.string());
  ASSERT_TRUE(preview.has_value());
  // An empty file still reports the encoding its mark chose, and it has no losses.
  EXPECT_EQ(*preview, R"({"cueCount":0,"cues":[],"encoding":"UTF-16LE","encodingLabel":"Unicode（UTF-16LE）"})");
}

TEST_F(SubtitleFileTest, SaveChecksNameSizeAndFolderInOrder) {
  struct Case {
    std::string path;
    size_t size;
    const char* error;
  };
  const auto missing = dir_.path() / "missing";
  const char* too_long = common::kNameTooLongText.data();
  // The order is checked by pitting faults against each other. A 256-character name fails as too
  // long before its oversize content or missing folder is looked at. Oversize content fails before
  // the missing folder. A parent that is a file counts as a missing folder.
  const Case cases[] = {
      {(dir_.path() / "a.txt").string(), 1, "只能保存 .srt 字幕"},
      {(dir_.path() / "a").string(), 1, "只能保存 .srt 字幕"},
      {(dir_.path() / ".srt").string(), 1, "只能保存 .srt 字幕"},
      {(missing / (std::string(252, 'a') + ".srt")).string(), kSavedSubtitleCap + 1, too_long},
      {(missing / std::string(256, 'a') / "a.srt").string(), 1, too_long},
      {(missing / "a.srt").string(), kSavedSubtitleCap + 1, "字幕内容过大"},
      {(missing / "a.srt").string(), 1, "字幕所在文件夹不存在"},
      {(dir_.path() / "a.srt" / "b.srt").string(), 1, "字幕所在文件夹不存在"},
  };
  write(dir_.path() / "a.srt", "x");
  for (const auto& c : cases) {
    EXPECT_EQ(save_subtitle(c.path, std::string(c.size, 'x')).error(), c.error) << c.path;
  }
  // No check creates folders along the way.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(SubtitleFileTest, SaveWritesTheBytesAsReceivedOverTheOldFile) {
  const auto path = dir_.path() / "out.SRT";
  write(path, "1\n00:00:01,000 --> 00:00:02,000\nold content that is longer\n");
  ::chmod(path.c_str(), 0600);
  const std::string text = "1\r\n00:00:01,000 --> 00:00:02,000\r\n中文\n";
  // Spaces around the path are trimmed. The text is written unchanged, mixed line ends included,
  // over a longer old file.
  ASSERT_TRUE(save_subtitle(" " + path.string() + " ", text).has_value());
  EXPECT_EQ(slurp(path), text);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The old file's mode survives the save.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the file itself is left in the folder.
  EXPECT_THAT(testing::names_in(dir_.path()), ElementsAre("out.SRT"));
  // Content of exactly kSavedSubtitleCap bytes is accepted; one more is refused above.
  EXPECT_TRUE(save_subtitle(path.string(), std::string(kSavedSubtitleCap, 'x')).has_value());
}

TEST_F(SubtitleFileTest, SaveKeepsTheOriginalOfAFileReadWithLossesOnce) {
  const auto path = dir_.path() / "film.srt";
  const std::string original = std::string(kEntry) + "第一句\n\n2\n00:00:03,000 --> 00:00:03,000\nzero\n\n" +
                               "3\n00:00:05,000 --> 00:00:04,000\nbackwards\n";
  write(path, original);
  ::chmod(path.c_str(), 0640);
  const std::string edited = "1\n00:00:01,000 --> 00:00:02,000\n改过的\n";
  const auto first = save_subtitle(path.string(), edited);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->kept_original.has_value());
  EXPECT_EQ(*first->kept_original, dir_.path() / "film.original.srt");
  EXPECT_EQ(slurp(*first->kept_original), original);
  EXPECT_EQ(slurp(path), edited);
  struct stat st {};
  ASSERT_EQ(::stat(first->kept_original->c_str(), &st), 0);
  // The kept copy takes the mode of the file it copies.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Every key is present and null unless it has something to say.
  EXPECT_EQ(to_json(*first).dump(),
            R"({"keptOriginal":")" + first->kept_original->string() +
                R"(","changedOutside":null,"copyFailed":null,"savedAsUtf8":null,"encoding":null})");

  // The file now holds what the page read: a later save keeps nothing more.
  const auto second = save_subtitle(path.string(), edited + "\n2\n00:00:03,000 --> 00:00:04,000\n再改\n");
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->kept_original.has_value());
  EXPECT_TRUE(to_json(*second).is_null());
  EXPECT_EQ(slurp(dir_.path() / "film.original.srt"), original);
  EXPECT_THAT(testing::names_in(dir_.path()), ElementsAre("film.original.srt", "film.srt"));

  // A name already taken is never replaced; a file read exactly gets no copy.
  write(path, original + "\xFF");
  const auto third = save_subtitle(path.string(), edited);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->kept_original, dir_.path() / "film.original-2.srt");
  EXPECT_EQ(slurp(dir_.path() / "film.original.srt"), original);
  EXPECT_EQ(slurp(dir_.path() / "film.original-2.srt"), original + "\xFF");
  const auto gbk = dir_.path() / "gbk.srt";
  write(gbk, "1\r\n00:00:01,000 --> 00:00:02,000\r\n" + std::string(kGbkChinese) + "\r\n");
  ASSERT_TRUE(save_subtitle(gbk.string(), edited).has_value());
  // A GBK file read exactly is written back in GBK, keeping its CR LF line ends, and gets no copy.
  EXPECT_EQ(slurp(gbk), "1\r\n00:00:01,000 --> 00:00:02,000\r\n\xB8\xC4\xB9\xFD\xB5\xC4\r\n") << "still GBK with CR LF";
  EXPECT_THAT(testing::names_in(dir_.path()),
              ElementsAre("film.original-2.srt", "film.original.srt", "film.srt", "gbk.srt"));
}

TEST_F(SubtitleFileTest, AnOriginalIsKeptOnlyWhenAskedAndNeverAtTheCostOfTheFile) {
  const auto path = dir_.path() / "film.srt";
  const std::string lossy = std::string(kEntry) + "a\n\n2\n00:00:05,000 --> 00:00:04,000\nback\n";
  const std::string edited = std::string(kEntry) + "b\n";
  // Not asked (a later save of the same reading): the file alone is written.
  write(path, lossy);
  // The third argument false means no copy is asked for, even though the reading has losses.
  const auto unasked = save_subtitle(path.string(), edited, false);
  ASSERT_TRUE(unasked.has_value());
  EXPECT_FALSE(unasked->kept_original.has_value());
  EXPECT_THAT(testing::names_in(dir_.path()), ElementsAre("film.srt"));
  // Every name for the copy taken: the oldest copy makes room for the newest.
  write(path, lossy);
  for (unsigned attempt = 1; attempt <= kKeptOriginalNames; ++attempt) {
    const fs::path copy = kept_original_path(path, attempt);
    write(copy, "mine");
    // Copy 37 is given the earliest modification time of all, so it is the one the save
    // overwrites.
    const timespec times[2] = {{1'700'000'000 + attempt, 0}, {1'700'000'000 + (attempt == 37 ? 0 : attempt), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
  }
  const auto past_limit = save_subtitle(path.string(), edited);
  ASSERT_TRUE(past_limit.has_value()) << past_limit.error();
  EXPECT_EQ(past_limit->kept_original, kept_original_path(path, 37));
  EXPECT_EQ(slurp(kept_original_path(path, 37)), lossy);
  EXPECT_EQ(slurp(dir_.path() / "film.original.srt"), "mine");
  EXPECT_EQ(slurp(path), edited);
  // The count is the file plus the copies, with no temporary file beside them.
  EXPECT_EQ(testing::names_in(dir_.path()).size(), 101u) << "no temporary file is left";

  // No name can take a copy (each is a folder): the save goes on and says so.
  fs::remove_all(dir_.path());
  // A fresh folder, so the earlier copies do not take part.
  fs::create_directories(dir_.path());
  write(path, lossy);
  for (unsigned attempt = 1; attempt <= kKeptOriginalNames; ++attempt) {
    // A folder cannot be overwritten by a copy, so no name can hold one.
    fs::create_directories(kept_original_path(path, attempt));
  }
  const auto without_copy = save_subtitle(path.string(), edited);
  ASSERT_TRUE(without_copy.has_value()) << without_copy.error();
  EXPECT_FALSE(without_copy->kept_original.has_value());
  // The failure to keep a copy is reported in copy_failed, and the edit is still written.
  EXPECT_EQ(without_copy->copy_failed, "已有 100 个保留的原文件");
  EXPECT_EQ(slurp(path), edited);
  EXPECT_EQ(testing::names_in(dir_.path()).size(), 101u) << "no temporary file is left";
}

TEST_F(SubtitleFileTest, TheKeptOriginalsNameFitsBesideALongName) {
  // A 254-character name: adding ".original-3" as it stands would pass the 255-byte limit, so the
  // stem must give way.
  const fs::path file = dir_.path() / (std::string(250, 'a') + ".srt");
  const auto kept = kept_original_path(file, 3);
  EXPECT_LE(kept.filename().string().size(), 255u);
  EXPECT_TRUE(kept.filename().string().ends_with(".original-3.srt"));
  EXPECT_EQ(kept.parent_path(), dir_.path());
}

TEST_F(SubtitleFileTest, SaveThroughALinkReplacesTheLinkedFile) {
  const auto real = dir_.path() / "real.srt";
  const auto link = dir_.path() / "link.srt";
  write(real, "old");
  fs::create_symlink(real, link);
  // Saving through a link writes the file it names and leaves the link as a link.
  ASSERT_TRUE(save_subtitle(link.string(), "new").has_value());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(real), "new");
}

// What is replaced must be a subtitle file, whatever the text said: the
// name the system opens ends at a NUL, and a link names another file.
TEST_F(SubtitleFileTest, SaveReplacesNothingButASubtitleFile) {
  const auto victim = dir_.path() / "victim.sh";
  write(victim, "#!/bin/sh\necho mine\n");
  ::chmod(victim.c_str(), 0755);
  const auto link = dir_.path() / "evil.srt";
  fs::create_symlink(victim, link);
  using namespace std::string_literals;
  // One path has a NUL before ".srt", so the system would open the ".sh" file. The other is an
  // ".srt" link to a non-.srt file. Both are refused by the extension check.
  for (const std::string& path : {victim.string() + "\0.srt"s, link.string()}) {
    EXPECT_EQ(save_subtitle(path, "1\n00:00:01,000 --> 00:00:02,000\nx\n").error(), "只能保存 .srt 字幕");
  }
  EXPECT_EQ(slurp(victim), "#!/bin/sh\necho mine\n");
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  // The target keeps both its bytes and its mode.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace korvinta::subtitle
