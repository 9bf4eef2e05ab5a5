#include "subtitle/encoding.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/lines.hpp"
#include "subtitle/encode_text.hpp"
#include "subtitle/encoding/table.hpp"
#include "subtitle/saving.hpp"
#include "subtitle/srt_file.hpp"
#include "subtitle/subtitle_texts.hpp"
#include "support/temp_dir.hpp"

namespace korvinta::subtitle {
namespace {

namespace fs = std::filesystem;
using namespace test;

// An SRT file of the lines, one cue each, three seconds apart; under each
// line a line of `second` when given (bilingual subtitles).
std::string srt_of(std::span<const std::string_view> lines, std::string_view line_end = "\n",
                   std::span<const std::string_view> second = {}) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t at = i * 3;
    text += fmt::format("{}{}00:{:02}:{:02},000 --> 00:{:02}:{:02},500{}{}{}", i + 1, line_end, at / 60, at % 60,
                        at / 60, at % 60 + 2, line_end, lines[i], line_end);
    if (!second.empty()) text += fmt::format("{}{}", second[i % second.size()], line_end);
    text += line_end;
  }
  return text;
}

template <size_t N>
std::span<const std::string_view> first(const std::string_view (&lines)[N], size_t count) {
  return std::span<const std::string_view>(lines, std::min(N, count));
}

// A subtitle file of `count` cues taking the lines in turn, as an editor
// writes it: a number, a timing line and the text, then an empty line.
std::string srt_cycling(std::span<const std::string_view> lines, size_t count, std::string_view line_end = "\r\n") {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    const size_t ms = i * 3200;
    text +=
        fmt::format("{}{}{:02}:{:02}:{:02},{:03} --> {:02}:{:02}:{:02},{:03}{}{}{}{}", i + 1, line_end, ms / 3'600'000,
                    ms / 60'000 % 60, ms / 1000 % 60, ms % 1000, (ms + 2500) / 3'600'000, (ms + 2500) / 60'000 % 60,
                    (ms + 2500) / 1000 % 60, (ms + 2500) % 1000, line_end, lines[i % lines.size()], line_end, line_end);
  }
  return text;
}

// The lines that hold characters above ASCII: a short file made of lines
// of plain ASCII would tell nothing of its encoding.
std::vector<std::string_view> beyond_ascii(std::span<const std::string_view> lines) {
  std::vector<std::string_view> out;
  for (const auto line : lines) {
    if (std::ranges::any_of(line, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) out.push_back(line);
  }
  return out;
}

// Where two texts part, line by line: empty when they are the same.
std::string first_difference(std::string_view read, std::string_view written) {
  if (read == written) return {};
  const auto read_lines = common::lines(read, common::CarriageReturn::kLineEnd);
  const auto written_lines = common::lines(written, common::CarriageReturn::kLineEnd);
  auto r = read_lines.begin();
  auto w = written_lines.begin();
  for (size_t line = 1;; ++line, ++r, ++w) {
    const bool r_end = r == read_lines.end();
    const bool w_end = w == written_lines.end();
    if (r_end || w_end || *r != *w) {
      return fmt::format("line {}: read \"{}\", written \"{}\"", line, r_end ? "" : *r, w_end ? "" : *w);
    }
  }
}

// Real subtitles in the encodings their languages are saved in.
struct EncodedSample {
  const char* what;
  std::span<const std::string_view> lines;
  const char* written_in;
  // The name the encoding is read as, where the text tells it.
  const char* read_as;
  std::string_view mark = {};
};

std::vector<EncodedSample> encoded_samples() {
  return {
      {"English", kEnglishTyped, "windows-1252", "windows-1252"},
      // Read alike in Latin-9: of equals, the encoding Windows saves in.
      {"French", kFrench, "windows-1252", "windows-1252"},
      {"French with œ and €", kFrenchLatin9, "ISO-8859-15", "ISO-8859-15"},
      {"French with œ and € from Windows", kFrenchLatin9, "windows-1252", "windows-1252"},
      {"Spanish", kSpanish, "windows-1252", nullptr},
      {"Spanish in Latin-1", kSpanish, "ISO-8859-1", nullptr},
      {"Spanish, only its opening marks", kSpanishMarks, "windows-1252", nullptr},
      {"Portuguese", kPortuguese, "windows-1252", nullptr},
      {"German", kGerman, "windows-1252", nullptr},
      {"Polish from Windows", kPolish, "windows-1250", "windows-1250"},
      {"Polish in Latin-2", kPolish, "ISO-8859-2", "ISO-8859-2"},
      {"Czech from Windows", kCzech, "windows-1250", "windows-1250"},
      {"Turkish from Windows", kTurkish, "windows-1254", "windows-1254"},
      {"Turkish in Latin-5", kTurkish, "ISO-8859-9", nullptr},
      {"Russian from Windows", kRussian, "windows-1251", "windows-1251"},
      {"Russian in KOI8-R", kRussian, "KOI8-R", "KOI8-R"},
      {"Russian in ISO-8859-5", kRussian, "ISO-8859-5", "ISO-8859-5"},
      {"Russian from DOS", kRussian, "ibm-866", "ibm-866"},
      {"Ukrainian from Windows", kUkrainian, "windows-1251", "windows-1251"},
      {"Ukrainian in KOI8-U", kUkrainian, "KOI8-U", "KOI8-U"},
      {"Greek from Windows", kGreek, "windows-1253", nullptr},
      {"Greek in ISO-8859-7", kGreek, "ISO-8859-7", nullptr},
      {"simplified Chinese in GBK", kSimplified, "GBK", "GBK"},
      {"simplified Chinese beyond GBK", kSimplifiedBeyondGbk, "GB18030", "GB18030"},
      {"English with Chinese punctuation in GBK", kEnglishChinesePunctuation, "GBK", "GBK"},
      {"traditional Chinese in Big5", kTraditional, "Big5", "Big5"},
      {"Cantonese in Big5-HKSCS", kCantonese, "Big5-HKSCS", "Big5-HKSCS"},
      {"Japanese in Shift_JIS", kJapanese, "Shift_JIS", "Shift_JIS"},
      {"English with Japanese brackets in Shift_JIS", kEnglishJapanesePunctuation, "Shift_JIS", "Shift_JIS"},
      {"Japanese in EUC-JP", kJapanese, "EUC-JP", "EUC-JP"},
      {"Korean in EUC-KR", kKorean, "EUC-KR", "EUC-KR"},
      {"Korean beyond EUC-KR", kKoreanExtended, "windows-949", "windows-949"},
      {"simplified Chinese in UTF-16LE", kSimplified, "UTF-16LE", "UTF-16LE", "\xFF\xFE"},
      {"Japanese in UTF-16BE", kJapanese, "UTF-16BE", "UTF-16BE", "\xFE\xFF"},
      {"French in UTF-16LE without a mark", kFrench, "UTF-16LE", "UTF-16LE"},
      {"Korean in UTF-32LE", kKorean, "UTF-32LE", "UTF-32LE", std::string_view("\xFF\xFE\0\0", 4)},
      {"Greek in UTF-32BE", kGreek, "UTF-32BE", "UTF-32BE", std::string_view("\0\0\xFE\xFF", 4)},
      {"Russian in UTF-8 with its mark", kRussian, "UTF-8", "UTF-8", "\xEF\xBB\xBF"},
  };
}

// Every sample reads exactly, in files of one, two and three cues (of its
// lines that hold characters above ASCII) and of 20, 60 and 200 cues, and
// writes back to the same bytes in the encoding it was read in.
TEST(DecodeSubtitle, ReadsRealSubtitlesInEachEncodingExactly) {
  for (const auto& sample : encoded_samples()) {
    const std::vector<std::string_view> telling = beyond_ascii(sample.lines);
    ASSERT_FALSE(telling.empty()) << sample.what;
    for (const size_t count : {1, 2, 3, 20, 60, 200}) {
      const std::span<const std::string_view> lines = count <= 3 ? std::span(telling) : sample.lines;
      const std::string text = srt_cycling(lines, std::min(count, count <= 3 ? telling.size() : count));
      const std::string bytes = std::string(sample.mark) + encode(text, sample.written_in);
      const auto what = fmt::format("{}, {} cues", sample.what, count);
      const DecodedSubtitle decoded = decode_subtitle(bytes);
      EXPECT_EQ(first_difference(decoded.text, text), "") << what << ", read as " << decoded.encoding;
      EXPECT_EQ(decoded.replaced, 0u) << what;
      if (sample.read_as) {
        EXPECT_EQ(decoded.encoding, sample.read_as) << what;
      }
      EXPECT_TRUE(encode_subtitle(decoded.text, subtitle_format(decoded)) == bytes) << what << ": written back";
    }
  }
}

// Texts the charset detectors read in another encoding, in files of five
// cues (of their lines above ASCII) and of forty: each reads exactly, in its
// own encoding, and writes back to its own bytes.
TEST(DecodeSubtitle, ReadsWhatTheDetectorsMisreadInFiveAndFortyCues) {
  struct Case {
    const char* what;
    std::span<const std::string_view> lines;
    const char* encoding;
  };
  const Case cases[] = {
      {"French prices with the euro sign in Latin-9", kFrenchEuro, "ISO-8859-15"},
      {"Romanian in ISO-8859-16", kRomanian, "ISO-8859-16"},
      {"Polish in ISO-8859-16", kPolish, "ISO-8859-16"},
      {"Croatian in ISO-8859-16", kCroatian, "ISO-8859-16"},
      {"Slovenian in ISO-8859-16", kSlovenian, "ISO-8859-16"},
      {"Lithuanian in ISO-8859-10", kLithuanian, "ISO-8859-10"},
      {"Vietnamese in windows-1258", kVietnamese, "windows-1258"},
      {"Hebrew with its points in windows-1255", kHebrewPointed, "windows-1255"},
      {
          "Czech from DOS",
          kCzech,
          "ibm-852",
      },
      {"Polish from DOS", kPolish, "ibm-852"},
      {"Russian in KOI8-R, a few words a line", kRussianShort, "KOI8-R"},
      {"Russian from DOS, a few words a line", kRussianShort, "ibm-866"},
      {"Russian from a Mac, a few words a line", kRussianShort, "x-mac-cyrillic"},
      {"Russian from a Mac", kRussian, "x-mac-cyrillic"},
      {"Korean in EUC-KR", kKorean, "EUC-KR"},
      {"Korean in EUC-KR, a few words a line", kKoreanShort, "EUC-KR"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> telling = beyond_ascii(c.lines);
    for (const std::size_t count : {5, 40}) {
      const std::string text = count == 5
                                   ? srt_cycling(std::span(telling).first(std::min<std::size_t>(5, telling.size())), 5)
                                   : srt_cycling(c.lines, count);
      const std::string bytes = encode(text, c.encoding);
      const auto what = fmt::format("{}, {} cues", c.what, count);
      const DecodedSubtitle decoded = decode_subtitle(bytes);
      EXPECT_EQ(first_difference(decoded.text, text), "") << what << ", read as " << decoded.encoding;
      EXPECT_EQ(decoded.encoding, c.encoding) << what;
      EXPECT_TRUE(encode_subtitle(decoded.text, subtitle_format(decoded)) == bytes) << what << ": written back";
    }
  }
}

// Two readings that stay close are both told, the encodings they differ
// in first among the choices; a reading far ahead of the rest is told alone.
TEST(DecodeSubtitle, TellsTheReadingsThatComeClose) {
  const std::string greek = encode(srt_cycling(kGreek, 40), "windows-1253");
  const DecodedSubtitle close = decode_subtitle(greek);
  EXPECT_EQ(close.encoding, "windows-1253");
  EXPECT_EQ(close.close_encodings, std::vector<std::string>{"ISO-8859-7"});
  const auto choices = subtitle_encoding_choices(greek);
  ASSERT_GE(choices.size(), 2u);
  EXPECT_EQ(choices[0].encoding, "windows-1253");
  EXPECT_EQ(choices[1].encoding, "ISO-8859-7");
  EXPECT_TRUE(choices[1].likely);

  const DecodedSubtitle alone = decode_subtitle(encode(srt_cycling(kEnglishTyped, 40), "windows-1252"));
  EXPECT_EQ(alone.encoding, "windows-1252");
  EXPECT_TRUE(alone.close_encodings.empty());
}

// An encoding ICU lacks (ISO-8859-16 in ICU 72) is read and written through
// iconv, and offered only where it reads a file plausibly: a UTF-8 file of
// Chinese is no file of it.
TEST(DecodeSubtitle, ReadsAndWritesWhatOnlyIconvConverts) {
  const std::string text = srt_cycling(kRomanian, 10);
  const std::string bytes = encode(text, "ISO-8859-16");
  ASSERT_TRUE(is_subtitle_encoding_choice("ISO-8859-16"));
  const auto chosen = decode_subtitle_as(bytes, "ISO-8859-16");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->text, text);
  EXPECT_EQ(chosen->replaced, 0u);
  EXPECT_EQ(encode_subtitle(text, subtitle_format(*chosen)), bytes);
  EXPECT_EQ(subtitle_encoding_label("ISO-8859-16"), "东南欧（ISO-8859-16）");

  const std::string chinese = srt_of(kSimplified);
  for (const auto& choice : subtitle_encoding_choices(chinese)) {
    if (choice.encoding != "ISO-8859-16") continue;
    EXPECT_FALSE(choice.likely);
    EXPECT_EQ(choice.sample.find("吃"), std::string::npos) << choice.sample;
  }
}

// Every encoding the table names is offered, once, under its own label, and
// read and written by a converter of its own: a single-byte one reads its
// bytes above ASCII as characters (not each as U+FFFD under another
// converter) and writes each back to its byte; any other reads and writes
// a text of its languages.
TEST(DecodeSubtitle, EveryEncodingOfferedReadsAndWritesItsOwnCharacters) {
  const std::map<std::string_view, std::span<const std::string_view>> wide_texts = {
      {"UTF-8", kSimplified},
      {"GB18030", kSimplifiedBeyondGbk},
      {"GBK", kSimplified},
      {"Big5", kTraditional},
      {"Big5-HKSCS", kCantonese},
      {"Shift_JIS", kJapanese},
      {"EUC-JP", kJapanese},
      {"EUC-KR", kKorean},
      {"windows-949", kKoreanExtended},
      {"UTF-16LE", kKorean},
      {"UTF-16BE", kJapanese},
      {"UTF-32LE", kGreek},
      {"UTF-32BE", kRussian},
  };
  std::set<std::string> offered;
  for (const EncodingChoice& choice : subtitle_encoding_choices(srt_of(kEnglish))) {
    const std::string& name = choice.encoding;
    EXPECT_TRUE(offered.insert(name).second) << name << " offered twice";
    EXPECT_TRUE(is_subtitle_encoding_choice(name)) << name;
    EXPECT_EQ(choice.label, subtitle_encoding_label(name)) << name;
    std::string bytes;
    std::string text;
    if (const auto wide = wide_texts.find(name); wide != wide_texts.end()) {
      text = srt_of(wide->second);
      bytes = encode(text, name.c_str());
    } else {
      for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        const auto read = decode_subtitle_as(one, name);
        ASSERT_TRUE(read.has_value()) << name;
        const auto lead = static_cast<unsigned char>(read->text[0]);
        const bool control = lead < 0x20 || (lead == 0xC2 && static_cast<unsigned char>(read->text[1]) < 0xA0);
        if (read->replaced > 0 || control) continue;
        bytes += one;
        text += read->text;
      }
      // Arabic's ISO-8859-6 has the fewest: 51.
      EXPECT_GE(bytes.size(), 48u) << name << " reads few of its bytes";
    }
    const auto read = decode_subtitle_as(bytes, name);
    ASSERT_TRUE(read.has_value()) << name;
    EXPECT_EQ(read->replaced, 0u) << name;
    EXPECT_EQ(first_difference(read->text, text), "") << name;
    EXPECT_TRUE(encode_subtitle(text, {name, false, LineEnd::lf}, std::nullopt) == bytes) << name << ": written back";
  }
  for (const charset::EncodingRow& row : charset::encoding_rows()) {
    EXPECT_TRUE(offered.contains(std::string(row.name))) << row.name << " is named but not offered";
  }
}

// UTF-16 and UTF-32 without a mark, told by where their zero bytes stand;
// bytes after the last whole code unit are counted, never read shifted.
TEST(DecodeSubtitle, ReadsUtf16AndUtf32WithoutAMark) {
  using namespace std::string_literals;
  const std::string ascii = srt_of(first(kEnglish, 3));
  const std::string chinese = srt_of(first(kSimplified, 3));
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
    std::size_t replaced;
    const char* encoding;
  };
  const Case cases[] = {
      {"ASCII in UTF-16LE", encode(ascii, "UTF-16LE"), ascii, 0, "UTF-16LE"},
      {"ASCII in UTF-16BE", encode(ascii, "UTF-16BE"), ascii, 0, "UTF-16BE"},
      {"Chinese in UTF-16LE", encode(chinese, "UTF-16LE"), chinese, 0, "UTF-16LE"},
      {"Chinese in UTF-16BE", encode(chinese, "UTF-16BE"), chinese, 0, "UTF-16BE"},
      {"Chinese in UTF-32LE", encode(chinese, "UTF-32LE"), chinese, 0, "UTF-32LE"},
      {"ASCII in UTF-32BE", encode(ascii, "UTF-32BE"), ascii, 0, "UTF-32BE"},
      {"one cue in UTF-16LE and a stray byte", encode(srt_of(first(kEnglish, 1)), "UTF-16LE") + "x",
       srt_of(first(kEnglish, 1)), 1, "UTF-16LE"},
      {"Chinese in UTF-32LE cut inside a code unit", encode(chinese, "UTF-32LE") + "\0\0"s, chinese, 1, "UTF-32LE"},
  };
  for (const auto& c : cases) {
    const DecodedSubtitle decoded = decode_subtitle(c.bytes);
    EXPECT_EQ(decoded.text, c.text) << c.what;
    EXPECT_EQ(decoded.replaced, c.replaced) << c.what;
    EXPECT_EQ(decoded.encoding, c.encoding) << c.what;
    EXPECT_FALSE(decoded.bom) << c.what;
    EXPECT_EQ(parse_srt(decoded.text).cues.size(), parse_srt(c.text).cues.size()) << c.what;
  }
}

// A file of GB18030 whose only four-byte characters have the digit 9 second
// is no GBK file, nor a file of cp949's syllables with trail bytes under A1
// an EUC-KR one: a save keeps each within what it holds.
TEST(DecodeSubtitle, NamesAnOlderEncodingOnlyForBytesWithinIt) {
  const std::string cue = "1\n00:00:01,000 --> 00:00:02,000\n";
  // U+3400 and U+340A are 81 39 EE 39 and 81 39 EF 39 in GB18030 (every
  // second byte a 9); U+C8A5 is A1 41 in cp949.
  const std::string beyond_gbk = cue + "㐀㐊，你好\n";
  const std::string beyond_euc_kr = srt_of(first(kKorean, 6)) + "7\n00:00:21,000 --> 00:00:22,000\n좥 좦, 안녕\n";
  EXPECT_EQ(decode_subtitle(encode(beyond_gbk, "GB18030")).encoding, "GB18030");
  EXPECT_EQ(decode_subtitle(encode(beyond_euc_kr, "windows-949")).encoding, "windows-949");
  EXPECT_EQ(encode_subtitle(beyond_gbk, {"GBK", false, LineEnd::lf}), std::nullopt);
  EXPECT_EQ(encode_subtitle(beyond_euc_kr, {"EUC-KR", false, LineEnd::lf}), std::nullopt);
}

// Bilingual files (English over the Chinese line) and LF line ends.
TEST(DecodeSubtitle, ReadsBilingualFilesAsTheirChineseEncoding) {
  struct Case {
    const char* what;
    std::string text;
    const char* written_in;
    const char* read_as;
  };
  const Case cases[] = {
      {"GBK, LF", srt_of(kSimplified), "GBK", "GBK"},
      {"GBK, five cues under English lines", srt_of(first(kSimplified, 5), "\n", kEnglish), "GBK", "GBK"},
      {"traditional Chinese in GBK", srt_of(kTraditional), "GBK", "GBK"},
      {"Big5, five cues under English lines", srt_of(first(kTraditional, 5), "\r\n", kEnglish), "Big5", "Big5"},
      {"Shift_JIS, three cues under English lines", srt_of(first(kJapanese, 3), "\n", kEnglish), "Shift_JIS",
       "Shift_JIS"},
  };
  for (const auto& c : cases) {
    const DecodedSubtitle decoded = decode_subtitle(encode(c.text, c.written_in));
    EXPECT_EQ(decoded.text, c.text) << c.what;
    EXPECT_EQ(decoded.replaced, 0u) << c.what;
    EXPECT_EQ(decoded.encoding, c.read_as) << c.what;
  }
}

TEST(DecodeSubtitle, ReadsUtf8WithStrayBytesAsUtf8) {
  const std::string chinese = srt_of(kSimplified);
  // One stray byte of Latin-1 in the twelfth cue: "caf" and 0xE9.
  const std::string twelfth(kSimplified[11]);
  auto with_stray = [&](std::string_view stray) {
    std::string text = chinese;
    text.insert(text.find(twelfth) + twelfth.size(), stray);
    return text;
  };
  // A stray byte after every tenth Chinese character: far beyond a few,
  // and still a UTF-8 file to uchardet.
  std::string sprinkled;
  std::string sprinkled_read;
  size_t chinese_characters = 0;
  for (size_t i = 0; i < chinese.size();) {
    const size_t start = i;
    const bool wide = static_cast<unsigned char>(chinese[i]) >= 0x80;
    i += wide ? 3 : 1;
    sprinkled += chinese.substr(start, i - start);
    sprinkled_read += chinese.substr(start, i - start);
    if (wide && ++chinese_characters % 10 == 0) {
      sprinkled += '\xE9';
      sprinkled_read += "\uFFFD";
    }
  }
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
    size_t replaced;
  };
  const Case cases[] = {
      {"one stray 0xE9", with_stray(" caf\xE9"), with_stray(" caf\uFFFD"), 1},
      {"two stray bytes in a row", with_stray("\xE9\xE9"), with_stray("\uFFFD\uFFFD"), 2},
      {"a file cut inside its last character", chinese + "\xE4\xB8", chinese + "\uFFFD", 1},
      {"a stray byte in every tenth character", sprinkled, sprinkled_read, chinese_characters / 10},
      {"a mark and an ill-formed byte", "\xEF\xBB\xBF" + with_stray("\xFF"), with_stray("\uFFFD"), 1},
  };
  for (const auto& c : cases) {
    const DecodedSubtitle decoded = decode_subtitle(c.bytes);
    EXPECT_EQ(decoded.text, c.text) << c.what;
    EXPECT_EQ(decoded.replaced, c.replaced) << c.what;
    EXPECT_EQ(decoded.encoding, "UTF-8") << c.what;
  }
}

TEST(DecodeSubtitle, CountsWhatItCouldNotRead) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
    size_t replaced;
    const char* encoding;
  };
  using namespace std::string_literals;
  const std::string gbk = encode(srt_of(kSimplified), "GBK");
  const Case cases[] = {
      {"two Chinese characters in GBK", "\xD6\xD0\xCE\xC4", "中文", 0, "GBK"},
      {"GBK cut inside its last character", gbk + "\xD6", srt_of(kSimplified) + "\uFFFD", 1, "GBK"},
      {"UTF-16 with an odd byte", "\xFF\xFE" + "a\0b"s, "a", 1, "UTF-16LE"},
      {"UTF-16 with an unpaired surrogate", "\xFE\xFF\xD8\x3D\0a"s, "\uFFFDa", 1, "UTF-16BE"},
      {"UTF-32 cut inside its last character", "\xFF\xFE\0\0"s + "a\0\0\0b\0"s, "a", 1, "UTF-32LE"},
      {"UTF-32 beyond U+10FFFF", "\0\0\xFE\xFF"s + "\0\x11\0\0\0\0\0a"s, "\uFFFDa", 1, "UTF-32BE"},
      {"well-formed UTF-8 holding U+FFFD itself", "a\uFFFDb", "a\uFFFDb", 0, "UTF-8"},
  };
  for (const auto& c : cases) {
    const DecodedSubtitle decoded = decode_subtitle(c.bytes);
    EXPECT_EQ(decoded.text, c.text) << c.what;
    EXPECT_EQ(decoded.replaced, c.replaced) << c.what;
    EXPECT_EQ(decoded.encoding, c.encoding) << c.what;
  }
}

// A file joined from the cues of several files: cue i (from 0) holds line i
// of the lines `source(i)` gives, in that source's encoding.
struct Source {
  std::span<const std::string_view> lines;
  const char* encoding;
};
struct JoinedFile {
  std::string bytes;
  std::vector<std::string> texts;
};
JoinedFile joined_srt(size_t count, const std::function<Source(size_t)>& source) {
  JoinedFile file;
  for (size_t i = 0; i < count; ++i) {
    const Source from = source(i);
    const std::string text(from.lines[i % from.lines.size()]);
    file.bytes += fmt::format("{}\r\n00:{:02}:{:02},000 --> 00:{:02}:{:02},500\r\n", i + 1, i * 3 / 60, i * 3 % 60,
                              i * 3 / 60, i * 3 % 60 + 2);
    file.bytes += encode(text, from.encoding) + "\r\n\r\n";
    file.texts.push_back(text);
  }
  return file;
}

// Files of UTF-8 lines and lines of other encodings: every line reads as it
// was written, and nothing counts as replaced.
TEST(DecodeSubtitle, ReadsTheLinesOfMixedFilesEachInItsEncoding) {
  struct Case {
    const char* what;
    JoinedFile file;
    // The encoding most of the text was read in (none where the sources'
    // texts are of about one length), and every encoding read.
    const char* main;
    std::set<std::string> encodings;
  };
  const Case cases[] = {
      {"UTF-8, every tenth of 100 cues in GBK",
       joined_srt(100,
                  [](size_t i) {
                    return Source{kSimplified, i % 10 == 9 ? "GBK" : "UTF-8"};
                  }),
       "UTF-8",
       {"UTF-8", "GBK"}},
      {"UTF-8, every fifth cue in Big5",
       joined_srt(40,
                  [](size_t i) {
                    return i % 5 == 2 ? Source{kTraditional, "Big5"} : Source{kSimplified, "UTF-8"};
                  }),
       "UTF-8",
       {"UTF-8", "Big5"}},
      {"UTF-8, one cue in GBK",
       joined_srt(30,
                  [](size_t i) {
                    return Source{kSimplified, i == 17 ? "GBK" : "UTF-8"};
                  }),
       "UTF-8",
       {"UTF-8", "GBK"}},
      {"UTF-8, GBK, Big5 and Shift_JIS in turn",
       joined_srt(80,
                  [](size_t i) {
                    const Source sources[] = {
                        {kSimplified, "UTF-8"}, {kSimplified, "GBK"}, {kTraditional, "Big5"}, {kJapanese, "Shift_JIS"}};
                    return sources[i % 4];
                  }),
       nullptr,
       {"UTF-8", "GBK", "Big5", "Shift_JIS"}},
      {"Korean UTF-8, every third cue in EUC-KR",
       joined_srt(30,
                  [](size_t i) {
                    return Source{kKorean, i % 3 == 0 ? "EUC-KR" : "UTF-8"};
                  }),
       "UTF-8",
       {"UTF-8", "EUC-KR"}},
      {"GBK, every fourth cue in UTF-8",
       joined_srt(60,
                  [](size_t i) {
                    return Source{kSimplified, i % 4 == 1 ? "UTF-8" : "GBK"};
                  }),
       "GBK",
       {"GBK", "UTF-8"}},
      {"UTF-8 Japanese, every sixth cue in Shift_JIS",
       joined_srt(60,
                  [](size_t i) {
                    return Source{kJapanese, i % 6 == 5 ? "Shift_JIS" : "UTF-8"};
                  }),
       "UTF-8",
       {"UTF-8", "Shift_JIS"}},
  };
  for (const auto& c : cases) {
    const DecodedSubtitle decoded = decode_subtitle(c.file.bytes);
    const SubtitlePreview preview = parse_srt(decoded.text);
    ASSERT_EQ(preview.cues.size(), c.file.texts.size()) << c.what;
    for (size_t i = 0; i < preview.cues.size(); ++i) {
      EXPECT_EQ(preview.cues[i].text, c.file.texts[i]) << c.what << ", cue " << i;
    }
    EXPECT_EQ(decoded.replaced, 0u) << c.what;
    if (c.main) {
      EXPECT_EQ(decoded.encoding, c.main) << c.what;
    }
    std::set<std::string> encodings{decoded.encoding};
    encodings.insert(decoded.line_encodings.begin(), decoded.line_encodings.end());
    EXPECT_EQ(encodings, c.encodings) << c.what;
    EXPECT_EQ(decoded.line_encodings.size() + 1, encodings.size()) << c.what << ": each named once";
  }

  // What could not be read is counted as it stands: a GBK entry cut inside
  // its last character, in a UTF-8 file with GBK entries.
  JoinedFile cut = joined_srt(20, [](size_t i) { return Source{kSimplified, i % 5 == 4 ? "GBK" : "UTF-8"}; });
  cut.bytes += "21\r\n00:01:00,000 --> 00:01:02,500\r\n" + encode("你好", "GBK") + "\xD6\r\n";
  const DecodedSubtitle decoded = decode_subtitle(cut.bytes);
  EXPECT_EQ(decoded.replaced, 1u);
  const SubtitlePreview preview = parse_srt(decoded.text);
  ASSERT_EQ(preview.cues.size(), 21u);
  EXPECT_EQ(preview.cues[19].text, cut.texts[19]);
  EXPECT_EQ(preview.cues[20].text, "你好\uFFFD");
}

// Files as editors of their encodings write them, and the form each is read in.
struct WrittenForm {
  const char* what;
  std::span<const std::string_view> lines;
  const char* encoding;
  std::string_view line_end;
  std::string_view mark;
  SubtitleFormat form;
};
std::vector<WrittenForm> written_forms() {
  return {
      {"Big5, CR LF", kTraditional, "Big5", "\r\n", "", {"Big5", false, LineEnd::crlf}},
      {"Big5, LF", kTraditional, "Big5", "\n", "", {"Big5", false, LineEnd::lf}},
      {"Cantonese in Big5-HKSCS", kCantonese, "Big5-HKSCS", "\r\n", "", {"Big5-HKSCS", false, LineEnd::crlf}},
      {"GBK, CR LF", kSimplified, "GBK", "\r\n", "", {"GBK", false, LineEnd::crlf}},
      {"Shift_JIS, CR LF", kJapanese, "Shift_JIS", "\r\n", "", {"Shift_JIS", false, LineEnd::crlf}},
      {"EUC-KR, LF", kKorean, "EUC-KR", "\n", "", {"EUC-KR", false, LineEnd::lf}},
      {"windows-1252, CR LF", kFrench, "windows-1252", "\r\n", "", {"windows-1252", false, LineEnd::crlf}},
      {"windows-1251, LF", kRussian, "windows-1251", "\n", "", {"windows-1251", false, LineEnd::lf}},
      {"KOI8-R, CR", kRussian, "KOI8-R", "\r", "", {"KOI8-R", false, LineEnd::cr}},
      {"UTF-16LE with its mark, CR LF", kSimplified, "UTF-16LE", "\r\n", "\xFF\xFE", {"UTF-16LE", true, LineEnd::crlf}},
      {"UTF-16BE with its mark, LF", kJapanese, "UTF-16BE", "\n", "\xFE\xFF", {"UTF-16BE", true, LineEnd::lf}},
      {"UTF-8 with its mark, CR LF", kTraditional, "UTF-8", "\r\n", "\xEF\xBB\xBF", {"UTF-8", true, LineEnd::crlf}},
      {"UTF-8, LF", kKorean, "UTF-8", "\n", "", {"UTF-8", false, LineEnd::lf}},
  };
}

// A file read, one cue edited as the page edits it, and written back: in
// the file's own encoding, with its line ends and mark, byte for byte as an
// editor of that encoding would have saved it.
TEST(EncodeSubtitle, WritesAnEditInTheFormTheFileWasReadIn) {
  for (const auto& c : written_forms()) {
    const auto lines = c.lines.first(8);
    const std::string original = std::string(c.mark) + encode(srt_of(lines, c.line_end), c.encoding);
    const DecodedSubtitle decoded = decode_subtitle(original);
    const SubtitleFormat form = subtitle_format(decoded);
    EXPECT_EQ(form, c.form) << c.what;
    // The page writes LF line ends and no mark.
    std::vector<std::string_view> edited(lines.begin(), lines.end());
    edited[3] = c.lines[9];
    const auto written = encode_subtitle(srt_of(edited), form);
    ASSERT_TRUE(written.has_value()) << c.what;
    EXPECT_EQ(*written, std::string(c.mark) + encode(srt_of(edited, c.line_end), c.encoding)) << c.what;
    EXPECT_EQ(encode_subtitle(decoded.text, form), original) << c.what << ": read and written unchanged";
  }
}

// What the encoding has no code for, or what no one encoding writes: the
// caller writes UTF-8 instead. GBK and EUC-KR keep to their own codes, though
// the converters of GB18030 and cp949 that read and write them have more.
TEST(EncodeSubtitle, WritesOnlyWhatTheEncodingHolds) {
  struct Case {
    const char* what;
    std::string text;
    SubtitleFormat form;
    // The bytes, or nothing where the form cannot hold the text.
    std::optional<std::string> written;
  };
  const std::string cue = "1\n00:00:01,000 --> 00:00:02,000\n";
  const Case cases[] = {
      {"simplified Chinese in Big5", cue + "我们走吧\n", {"Big5", false, LineEnd::crlf}, std::nullopt},
      {"simplified Chinese in Shift_JIS", cue + "们\n", {"Shift_JIS", false, LineEnd::lf}, std::nullopt},
      {"Chinese in windows-1252", cue + "Café 中\n", {"windows-1252", false, LineEnd::lf}, std::nullopt},
      {"an emoji in cp949", cue + "좋아 😀\n", {"windows-949", false, LineEnd::lf}, std::nullopt},
      {"U+FFFD of a lossy reading in Big5", cue + "你\uFFFD\n", {"Big5", false, LineEnd::lf}, std::nullopt},
      // Big5's converter drops it without a word: only reading back tells.
      {"a zero-width space in Big5", cue + "你\u200B好\n", {"Big5", false, LineEnd::lf}, std::nullopt},
      {"a file of UTF-8 and GBK lines", cue + "你好\n", {"UTF-8", false, LineEnd::lf, {"GBK"}}, std::nullopt},
      {"an emoji in GBK", cue + "好 😀\n", {"GBK", false, LineEnd::lf}, std::nullopt},
      {"an emoji in GB18030", cue + "好 😀\n", {"GB18030", false, LineEnd::lf}, encode(cue + "好 😀\n", "GB18030")},
      {"dashes and dots in GBK",
       cue + "等等——我……\n",
       {"GBK", false, LineEnd::lf},
       encode(cue + "等等——我……\n", "GBK")},
      {"똠 in EUC-KR", cue + "똠얌꿍\n", {"EUC-KR", false, LineEnd::lf}, std::nullopt},
      {"똠 in cp949", cue + "똠얌꿍\n", {"windows-949", false, LineEnd::lf}, encode(cue + "똠얌꿍\n", "windows-949")},
      {"Korean in EUC-KR",
       cue + "왜 이제 왔어?\n",
       {"EUC-KR", false, LineEnd::lf},
       encode(cue + "왜 이제 왔어?\n", "EUC-KR")},
      {"GB18030 writes every character", "😀\uFFFD", {"GB18030", false, LineEnd::lf}, encode("😀\uFFFD", "GB18030")},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_subtitle(c.text, c.form), c.written) << c.what;
}

class PreviewEncodingTest : public ::testing::Test {
 protected:
  nlohmann::json preview(std::string_view bytes) {
    const fs::path path = dir_.path() / "film.srt";
    std::ofstream(path, std::ios::binary) << bytes;
    const auto answer = preview_subtitle(path.string());
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? nlohmann::json::parse(*answer) : nlohmann::json();
  }
  testing::TempDir dir_{"subtitle-encoding"};
};

TEST_F(PreviewEncodingTest, PreviewGivesTheTextsOfLegacyFilesExactly) {
  struct Case {
    const char* what;
    std::span<const std::string_view> lines;
    const char* encoding;
  };
  const Case cases[] = {
      {"Big5", kTraditional, "Big5"},
      {"Shift_JIS", kJapanese, "Shift_JIS"},
      {"GBK", kSimplified, "GBK"},
  };
  for (const auto& c : cases) {
    const auto answer = preview(encode(srt_of(c.lines), c.encoding));
    ASSERT_EQ(answer["cueCount"], c.lines.size()) << c.what;
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(answer["cues"][i]["text"], c.lines[i]) << c.what;
    EXPECT_FALSE(answer.contains("losses")) << c.what;
  }
}

TEST_F(PreviewEncodingTest, PreviewOfUtf8WithAStrayByteSaysItReplacedOne) {
  std::vector<std::string_view> lines(std::begin(kSimplified), std::end(kSimplified));
  const std::string damaged = std::string(lines[4]) + "caf\xE9";
  lines[4] = damaged;
  const auto answer = preview(srt_of(lines));
  ASSERT_EQ(answer["cueCount"], 20);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(answer["cues"][i]["text"], i == 4 ? std::string(kSimplified[4]) + "caf\uFFFD" : lines[i]);
  }
  EXPECT_EQ(answer["losses"],
            nlohmann::json::parse(R"({"replaced":1,"skippedEntries":0,"skipped":[],"droppedLines":0})"));
}

// A UTF-8 file with every tenth cue in GBK, as subtitles joined from two
// sources are: every text as written, and nothing said lost.
TEST_F(PreviewEncodingTest, PreviewGivesEveryTextOfAMixedFileExactly) {
  const JoinedFile file = joined_srt(100, [](size_t i) { return Source{kSimplified, i % 10 == 9 ? "GBK" : "UTF-8"}; });
  const auto answer = preview(file.bytes);
  ASSERT_EQ(answer["cueCount"], 100);
  for (size_t i = 0; i < file.texts.size(); ++i) EXPECT_EQ(answer["cues"][i]["text"], file.texts[i]) << i;
  EXPECT_FALSE(answer.contains("losses"));
}

// The page loads a file through preview_subtitle and saves its edits with
// save_subtitle, both with the one memory of the command table.
class SaveEncodingTest : public ::testing::Test {
 protected:
  void load() {
    const auto answer = preview_subtitle(file_.string(), &memory_);
    ASSERT_TRUE(answer.has_value()) << answer.error();
  }
  // What the save answers the page.
  nlohmann::ordered_json save(const std::string& text, bool first_of_reading = false) {
    const auto saved = save_subtitle(file_.string(), text, first_of_reading, &memory_);
    EXPECT_TRUE(saved.has_value()) << saved.error();
    return saved ? to_json(*saved) : nlohmann::ordered_json("failed");
  }
  std::vector<std::string> names() const { return testing::names_in(dir_.path()); }

  testing::TempDir dir_{"subtitle-save-encoding"};
  fs::path file_ = dir_.path() / "film.srt";
  fs::path kept_ = dir_.path() / "film.original.srt";
  SubtitleFileMemory memory_;
};

// The edits, as the page writes them (LF, no mark), land in the file's own
// encoding, line ends and mark, save after save.
TEST_F(SaveEncodingTest, EditsAreSavedInTheFormTheFileWasWrittenIn) {
  for (const auto& c : written_forms()) {
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    const auto written = [&](std::span<const std::string_view> lines) {
      return std::string(c.mark) + encode(srt_of(lines, c.line_end), c.encoding);
    };
    std::vector<std::string_view> lines(c.lines.begin(), c.lines.begin() + 10);
    testing::write(file_, written(lines));
    load();
    lines[2] = c.lines[12];
    EXPECT_TRUE(save(srt_of(lines), true).is_null()) << c.what << ": nothing to say";
    EXPECT_EQ(testing::slurp(file_), written(lines)) << c.what;
    lines.erase(lines.begin() + 5);
    EXPECT_TRUE(save(srt_of(lines)).is_null()) << c.what;
    EXPECT_EQ(testing::slurp(file_), written(lines)) << c.what << ", the second save";
    EXPECT_EQ(names(), std::vector<std::string>{"film.srt"}) << c.what;
  }
}

// A character the file's encoding has no code for: the file is saved as
// UTF-8 with its line ends, its own bytes are kept beside it, and the page
// is told once. The file is UTF-8 from then on, whatever the later edits.
TEST_F(SaveEncodingTest, TextTheEncodingCannotHoldIsSavedAsUtf8WithTheOriginalKept) {
  const std::string_view simplified = "我们走吧。";  // 们 is not in Big5
  std::vector<std::string_view> lines(std::begin(kTraditional), std::begin(kTraditional) + 6);
  const std::string original = encode(srt_of(lines, "\r\n"), "Big5");
  testing::write(file_, original);
  load();

  std::vector<std::string_view> unfit = lines;
  unfit[1] = simplified;
  const auto first = save(srt_of(unfit), true);
  EXPECT_EQ(first.dump(), R"({"keptOriginal":")" + kept_.string() +
                              R"(","changedOutside":null,"copyFailed":null,"savedAsUtf8":{"from":[{"encoding":"Big5",)"
                              R"("label":"繁体中文（Big5）"}],"mixed":false},"encoding":{"encoding":"UTF-8",)"
                              R"("label":"Unicode（UTF-8）"}})");
  EXPECT_EQ(testing::slurp(file_), srt_of(unfit, "\r\n"));
  EXPECT_EQ(testing::slurp(kept_), original);

  unfit[3] = simplified;
  EXPECT_TRUE(save(srt_of(unfit)).is_null()) << "said once";
  EXPECT_EQ(testing::slurp(file_), srt_of(unfit, "\r\n"));
  lines[4] = kTraditional[10];
  EXPECT_TRUE(save(srt_of(lines)).is_null());
  EXPECT_EQ(testing::slurp(file_), srt_of(lines, "\r\n")) << "UTF-8 though Big5 would hold it";
  EXPECT_TRUE(save(srt_of(unfit)).is_null()) << "said once, kept once";
  EXPECT_EQ(testing::slurp(file_), srt_of(unfit, "\r\n"));
  EXPECT_EQ(testing::slurp(kept_), original);
  EXPECT_EQ(names(), (std::vector<std::string>{"film.original.srt", "film.srt"}));

  // Read afresh: the file is UTF-8 now, and stays so.
  load();
  EXPECT_TRUE(save(srt_of(lines), true).is_null());
  EXPECT_EQ(testing::slurp(file_), srt_of(lines, "\r\n"));
}

// No one encoding writes a file of lines in several, nor the U+FFFD of a
// lossy reading: UTF-8, with one copy of the original.
TEST_F(SaveEncodingTest, MixedAndLossyFilesAreSavedAsUtf8WithOneCopyKept) {
  struct Case {
    const char* what;
    std::string bytes;
    nlohmann::json saved_as;
  };
  const Case cases[] = {
      {"UTF-8 with a cue in GBK",
       joined_srt(12,
                  [](size_t i) {
                    return Source{kSimplified, i == 7 ? "GBK" : "UTF-8"};
                  })
           .bytes,
       {{"from",
         {{{"encoding", "UTF-8"}, {"label", "Unicode（UTF-8）"}}, {{"encoding", "GBK"}, {"label", "简体中文（GBK）"}}}},
        {"mixed", true}}},
      {"Big5 cut inside its last character",
       encode(srt_of(first(kTraditional, 6)), "Big5") + "\xA4",
       {{"from", {{{"encoding", "Big5"}, {"label", "繁体中文（Big5）"}}}}, {"mixed", false}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    testing::write(file_, c.bytes);
    load();
    const DecodedSubtitle decoded = decode_subtitle(c.bytes);
    const std::string edited = decoded.text + "7\r\n00:01:00,000 --> 00:01:01,000\r\n新\r\n";
    const auto saved = save(edited, true);
    EXPECT_EQ(saved["savedAsUtf8"], c.saved_as) << c.what;
    EXPECT_EQ(saved["keptOriginal"], kept_.string()) << c.what;
    EXPECT_EQ(testing::slurp(kept_), c.bytes) << c.what;
    EXPECT_EQ(testing::slurp(file_), edited) << c.what;
    EXPECT_EQ(names(), (std::vector<std::string>{"film.original.srt", "film.srt"})) << c.what;
  }
}

// The form is the file's, not the page's: another program's version is
// kept and its form written; a file deleted meanwhile is written again in
// the form it was read in.
TEST_F(SaveEncodingTest, AFileChangedOutsideIsSavedInItsNewForm) {
  std::vector<std::string_view> lines(std::begin(kSimplified), std::begin(kSimplified) + 8);
  testing::write(file_, encode(srt_of(lines, "\r\n"), "GBK"));
  load();
  const std::string theirs = "\xEF\xBB\xBF" + srt_of(lines);
  testing::write(file_, theirs);
  lines[0] = kSimplified[15];
  const auto saved = save(srt_of(lines));
  EXPECT_EQ(saved["changedOutside"], "changed");
  EXPECT_EQ(testing::slurp(kept_), theirs);
  EXPECT_EQ(testing::slurp(file_), "\xEF\xBB\xBF" + srt_of(lines)) << "UTF-8 with a mark and LF, as theirs";

  fs::remove(file_);
  testing::write(file_, encode(srt_of(lines, "\r\n"), "GBK"));
  load();
  fs::remove(file_);
  lines[1] = kSimplified[16];
  EXPECT_EQ(save(srt_of(lines))["changedOutside"], "deleted");
  EXPECT_EQ(testing::slurp(file_), encode(srt_of(lines, "\r\n"), "GBK"));
}

}  // namespace
}  // namespace korvinta::subtitle
