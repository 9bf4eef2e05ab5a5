#include "export/subtitle_encoding.hpp"

#include <uchardet/uchardet.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucsdet.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "common/text.hpp"

namespace korvinta::exporter {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The detectors and the comparison of readings look at the file's head
// only: thousands of entries of text, in far less time than reading the
// whole file takes.
constexpr std::size_t kSampleBytes = 64 * 1024;
// ICU's detector names its weak guesses too; below this it is guessing.
constexpr int32_t kLeastConfidence = 10;
// One replaced byte weighs as much as this many unlikely characters.
constexpr std::size_t kReplacementWeight = 10;

struct Encoding {
  std::string_view converter;
  TextScript script;
  // Encodings subtitle files are written in; a detector's rarer answers
  // (DOS and Mac code pages) win only by reading better.
  bool usual = true;
};

// The detectors' names for the encodings read here, upper-case. Every one
// keeps ASCII as ASCII (or is UTF-16/32), so the timing lines read the same
// whatever is chosen; the state-shifting encodings (ISO-2022, HZ, UTF-7) and
// EBCDIC are never chosen.
struct KnownEncoding {
  std::string_view name;
  Encoding encoding;
};
constexpr KnownEncoding kKnown[] = {
    {"UTF-8", {"UTF-8", TextScript::unicode}},
    {"UTF-16LE", {"UTF-16LE", TextScript::unicode}},
    {"UTF-16BE", {"UTF-16BE", TextScript::unicode}},
    {"UTF-32LE", {"UTF-32LE", TextScript::unicode}},
    {"UTF-32BE", {"UTF-32BE", TextScript::unicode}},
    {"GB18030", {"GB18030", TextScript::chinese}},
    {"GB2312", {"GB18030", TextScript::chinese}},
    {"GBK", {"GB18030", TextScript::chinese}},
    {"EUC-CN", {"GB18030", TextScript::chinese}},
    {"CP936", {"GB18030", TextScript::chinese}},
    {"BIG5", {"Big5", TextScript::chinese}},
    {"CP950", {"Big5", TextScript::chinese}},
    {"BIG5-HKSCS", {"Big5-HKSCS", TextScript::chinese}},
    {"SHIFT_JIS", {"Shift_JIS", TextScript::japanese}},
    {"WINDOWS-31J", {"Shift_JIS", TextScript::japanese}},
    {"CP932", {"Shift_JIS", TextScript::japanese}},
    {"EUC-JP", {"EUC-JP", TextScript::japanese}},
    {"EUC-KR", {"windows-949", TextScript::korean}},
    {"UHC", {"windows-949", TextScript::korean}},
    {"CP949", {"windows-949", TextScript::korean}},
    // Files labelled Latin-1 are written in its Windows superset.
    {"ISO-8859-1", {"windows-1252", TextScript::single_byte}},
    {"WINDOWS-1252", {"windows-1252", TextScript::single_byte}},
    {"ISO-8859-15", {"ISO-8859-15", TextScript::single_byte}},
    {"ISO-8859-2", {"ISO-8859-2", TextScript::single_byte}},
    {"WINDOWS-1250", {"windows-1250", TextScript::single_byte}},
    {"ISO-8859-3", {"ISO-8859-3", TextScript::single_byte}},
    {"ISO-8859-4", {"ISO-8859-4", TextScript::single_byte}},
    {"ISO-8859-5", {"ISO-8859-5", TextScript::single_byte}},
    {"WINDOWS-1251", {"windows-1251", TextScript::single_byte}},
    {"KOI8-R", {"KOI8-R", TextScript::single_byte}},
    {"KOI8-U", {"KOI8-U", TextScript::single_byte}},
    {"ISO-8859-6", {"ISO-8859-6", TextScript::single_byte}},
    {"WINDOWS-1256", {"windows-1256", TextScript::single_byte}},
    {"ISO-8859-7", {"ISO-8859-7", TextScript::single_byte}},
    {"WINDOWS-1253", {"windows-1253", TextScript::single_byte}},
    {"ISO-8859-8", {"ISO-8859-8", TextScript::single_byte}},
    {"ISO-8859-8-I", {"ISO-8859-8", TextScript::single_byte}},
    {"WINDOWS-1255", {"windows-1255", TextScript::single_byte}},
    {"ISO-8859-9", {"windows-1254", TextScript::single_byte}},
    {"WINDOWS-1254", {"windows-1254", TextScript::single_byte}},
    {"ISO-8859-10", {"ISO-8859-10", TextScript::single_byte}},
    {"ISO-8859-13", {"ISO-8859-13", TextScript::single_byte}},
    {"WINDOWS-1257", {"windows-1257", TextScript::single_byte}},
    {"ISO-8859-16", {"ISO-8859-16", TextScript::single_byte}},
    {"TIS-620", {"windows-874", TextScript::single_byte}},
    {"ISO-8859-11", {"windows-874", TextScript::single_byte}},
    {"WINDOWS-874", {"windows-874", TextScript::single_byte}},
    {"WINDOWS-1258", {"windows-1258", TextScript::single_byte}},
    {"IBM852", {"ibm-852", TextScript::single_byte, false}},
    {"IBM855", {"ibm-855", TextScript::single_byte, false}},
    {"IBM866", {"ibm-866", TextScript::single_byte, false}},
    {"MAC-CENTRALEUROPE", {"x-mac-centraleurroman", TextScript::single_byte, false}},
    {"MAC-CYRILLIC", {"x-mac-cyrillic", TextScript::single_byte, false}},
};

constexpr Encoding kUtf8{"UTF-8", TextScript::unicode};
constexpr Encoding kGb18030{"GB18030", TextScript::chinese};
constexpr Encoding kBig5Hkscs{"Big5-HKSCS", TextScript::chinese};

std::optional<Encoding> known_encoding(std::string_view detector_name) {
  for (const auto& known : kKnown) {
    if (common::ascii_iequals(known.name, detector_name)) return known.encoding;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- decoding

struct UConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using UniqueConverter = std::unique_ptr<UConverter, UConverterCloser>;

UniqueConverter open_converter(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  UniqueConverter converter(ucnv_open(std::string(name).c_str(), &status));
  if (U_FAILURE(status)) converter.reset();
  return converter;
}

// Writes U+FFFD for every sequence the converter cannot read (ICU's own
// substitute writes U+001A for some code pages) and counts them.
void U_CALLCONV replace_and_count(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                                  UConverterCallbackReason reason, UErrorCode* status) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  ++*static_cast<std::size_t*>(const_cast<void*>(context));
  *status = U_ZERO_ERROR;
  static constexpr UChar kFffd = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &kFffd, 1, 0, status);
}

// Well-formed sequences kept, each ill-formed one as U+FFFD.
DecodedSubtitle decode_utf8(std::string_view bytes) {
  DecodedSubtitle out{.text = {}, .replaced = 0, .encoding = std::string(kUtf8.converter)};
  out.text.reserve(bytes.size() + 16);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    if (c < 0) {
      out.text += kReplacement;
      ++out.replaced;
    } else {
      out.text.append(bytes.data() + start, static_cast<size_t>(i - start));
    }
  }
  return out;
}

// Through an ICU converter into UTF-8, a piece at a time, without the whole
// text in UTF-16 between. Nothing when ICU has no such converter.
std::optional<DecodedSubtitle> decode_with_converter(std::string_view bytes, std::string_view name) {
  UniqueConverter source = open_converter(name);
  UniqueConverter utf8 = open_converter("UTF-8");
  if (!source || !utf8) return std::nullopt;
  DecodedSubtitle out{.text = {}, .replaced = 0, .encoding = std::string(name)};
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(source.get(), replace_and_count, &out.replaced, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::array<UChar, 4096> pivot{};
  UChar* pivot_source = pivot.data();
  UChar* pivot_target = pivot.data();
  const char* in = bytes.data();
  const char* const in_end = in + bytes.size();
  // CJK text grows by half from two bytes to three; single-byte text by at
  // most two thirds.
  out.text.resize(bytes.size() + bytes.size() / 2 + 16);
  std::size_t used = 0;
  bool reset = true;
  while (true) {
    char* target = out.text.data() + used;
    status = U_ZERO_ERROR;
    ucnv_convertEx(utf8.get(), source.get(), &target, out.text.data() + out.text.size(), &in, in_end, pivot.data(),
                   &pivot_source, &pivot_target, pivot.data() + pivot.size(), reset, true, &status);
    reset = false;
    used = static_cast<std::size_t>(target - out.text.data());
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.text.resize(out.text.size() * 2);
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    break;
  }
  out.text.resize(used);
  return out;
}

// Calls `on_char` with each code point of UTF-16 text (without its mark), or
// with -1 for an unpaired surrogate; a last odd byte is not read.
template <typename OnChar>
void for_each_utf16_char(std::string_view bytes, bool big_endian, OnChar&& on_char) {
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) -> uint16_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return big_endian ? static_cast<uint16_t>(a << 8 | b) : static_cast<uint16_t>(b << 8 | a);
  };
  for (size_t i = 0; i < units; ++i) {
    const uint16_t u = unit(i);
    UChar32 c = u;
    if (U16_IS_LEAD(u) && i + 1 < units && U16_IS_TRAIL(unit(i + 1))) {
      c = U16_GET_SUPPLEMENTARY(u, unit(i + 1));
      ++i;
    } else if (U16_IS_SURROGATE(u)) {
      c = -1;
    }
    on_char(c);
  }
}

void append_code_point(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, U8_MAX_LENGTH, c, error);
  if (error) {
    out += kReplacement;
  } else {
    out.append(buf, static_cast<size_t>(len));
  }
}

DecodedSubtitle decode_utf16(std::string_view bytes, bool big_endian) {
  DecodedSubtitle out{.text = {}, .replaced = bytes.size() % 2, .encoding = big_endian ? "UTF-16BE" : "UTF-16LE"};
  out.text.reserve(bytes.size() + bytes.size() / 2);
  for_each_utf16_char(bytes, big_endian, [&out](UChar32 c) {
    if (c < 0) {
      out.text += kReplacement;
      ++out.replaced;
    } else {
      append_code_point(out.text, c);
    }
  });
  return out;
}

std::optional<DecodedSubtitle> decode_as(std::string_view bytes, const Encoding& encoding) {
  if (encoding.converter == "UTF-8") return decode_utf8(bytes);
  if (encoding.converter == "UTF-16LE") return decode_utf16(bytes, false);
  if (encoding.converter == "UTF-16BE") return decode_utf16(bytes, true);
  return decode_with_converter(bytes, encoding.converter);
}

// ------------------------------------------------------- telling the encoding

// How much of the text above ASCII is well-formed UTF-8: its bytes inside
// well-formed sequences and outside them.
struct Utf8Shape {
  std::size_t well_formed = 0;
  std::size_t ill_formed = 0;
};

Utf8Shape utf8_shape(std::string_view bytes) {
  Utf8Shape shape;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    (c < 0 ? shape.ill_formed : shape.well_formed) += static_cast<std::size_t>(i - start);
  }
  return shape;
}

// A UTF-8 file with a few stray bytes: a byte of another encoding pasted in,
// a file cut in the middle of a character. In text of any other encoding
// only a few byte pairs happen to form UTF-8 sequences.
bool few_stray_bytes(const Utf8Shape& shape) { return shape.ill_formed * 100 < shape.well_formed + shape.ill_formed; }

// The head of the file, ending at a line end where one is near.
std::string_view head_of(std::string_view bytes) {
  if (bytes.size() <= kSampleBytes) return bytes;
  std::string_view head = bytes.substr(0, kSampleBytes);
  if (const size_t newline = head.rfind('\n'); newline != std::string_view::npos && newline >= kSampleBytes / 2) {
    head = head.substr(0, newline + 1);
  }
  return head;
}

// The head cut to whole code units of the encoding, so that a reading of it
// is not charged for a character the cut split.
std::string_view whole_units(std::string_view head, const Encoding& encoding) {
  if (encoding.converter.starts_with("UTF-16")) return head.substr(0, head.size() / 2 * 2);
  if (encoding.converter.starts_with("UTF-32")) return head.substr(0, head.size() / 4 * 4);
  return head;
}

std::string uchardet_answer(std::string_view head) {
  using Detector = std::remove_pointer_t<uchardet_t>;
  std::unique_ptr<Detector, decltype(&uchardet_delete)> detector(uchardet_new(), &uchardet_delete);
  if (!detector || uchardet_handle_data(detector.get(), head.data(), head.size()) != 0) return {};
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  return name ? std::string(name) : std::string();
}

// ICU's guesses, most confident first.
std::vector<std::string> icu_answers(std::string_view head) {
  std::vector<std::string> names;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector(ucsdet_open(&status), &ucsdet_close);
  if (U_FAILURE(status)) return names;
  ucsdet_setText(detector.get(), head.data(), static_cast<int32_t>(head.size()), &status);
  int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
  if (U_FAILURE(status)) return names;
  for (int32_t i = 0; i < count; ++i) {
    if (ucsdet_getConfidence(matches[i], &status) < kLeastConfidence) break;
    if (const char* name = ucsdet_getName(matches[i], &status); U_SUCCESS(status) && name) names.emplace_back(name);
  }
  return names;
}

// The encodings to compare, in the order that settles a tie.
class Candidates {
 public:
  // UTF-16 and UTF-32 are compared only for text that has them: a subtitle
  // in either has its ASCII (numbers, times, line ends) beside zero bytes,
  // while no other encoding writes a zero byte at all.
  explicit Candidates(bool wide) : wide_(wide) {}

  void add(const Encoding& encoding) {
    if ((encoding.converter.starts_with("UTF-16") || encoding.converter.starts_with("UTF-32")) != wide_) return;
    if (std::none_of(list_.begin(), list_.end(),
                     [&](const Encoding& e) { return e.converter == encoding.converter; })) {
      list_.push_back(encoding);
    }
    // Big5 files from Hong Kong use the characters of HKSCS beside it.
    if (encoding.converter == "Big5") add(kBig5Hkscs);
  }
  // The usual encodings before the rare ones, each group in the order added.
  const std::vector<Encoding>& ordered() {
    std::stable_partition(list_.begin(), list_.end(), [](const Encoding& e) { return e.usual; });
    return list_;
  }

 private:
  bool wide_;
  std::vector<Encoding> list_;
};

// Whether a zero byte stands in at least one of every sixteen bytes.
bool has_wide_characters(std::string_view head) {
  return static_cast<std::size_t>(std::count(head.begin(), head.end(), '\0')) * 16 >= head.size();
}

// The reading of the head that replaces fewest bytes and gives fewest
// unlikely characters; the first of the list on a tie.
Encoding best_reading(std::string_view head, const std::vector<Encoding>& candidates) {
  Encoding best = kGb18030;
  std::size_t best_score = SIZE_MAX;
  for (const auto& encoding : candidates) {
    const auto reading = decode_as(whole_units(head, encoding), encoding);
    if (!reading) continue;
    const std::size_t score = reading->replaced * kReplacementWeight + oddness(reading->text, encoding.script);
    if (score < best_score) {
      best_score = score;
      best = encoding;
    }
  }
  return best;
}

// Which encoding bytes that carry no mark and are not UTF-8 throughout are in.
Encoding tell_encoding(std::string_view bytes) {
  const std::string_view head = head_of(bytes);
  const bool wide = has_wide_characters(head);
  // A file whose head is mostly UTF-8 is looked at whole: a stray byte
  // anywhere in it is one of a few, or of many.
  const Utf8Shape head_shape = utf8_shape(head);
  const bool mostly_utf8 = !wide && head_shape.well_formed > head_shape.ill_formed;
  if (mostly_utf8 && few_stray_bytes(utf8_shape(bytes))) return kUtf8;
  const std::string chardet = uchardet_answer(head);
  const auto chardet_encoding = known_encoding(chardet);
  // uchardet tells UTF-8 by its structure; where it says so of a file that
  // is mostly UTF-8, the stray bytes are the file's fault, not a sign of
  // another encoding.
  if (mostly_utf8 && chardet_encoding && chardet_encoding->converter == kUtf8.converter) return kUtf8;
  const std::vector<std::string> icu = icu_answers(head);
  const auto icu_first = icu.empty() ? std::nullopt : known_encoding(icu.front());
  std::vector<Encoding> named;
  if (chardet_encoding) named.push_back(*chardet_encoding);
  for (const auto& name : icu) {
    if (auto encoding = known_encoding(name)) named.push_back(*encoding);
  }
  Candidates candidates(wide);
  // The detectors agree: their answer comes first.
  if (chardet_encoding && icu_first && icu_first->converter == chardet_encoding->converter) {
    candidates.add(*chardet_encoding);
  }
  if (mostly_utf8) candidates.add(kUtf8);
  // Where a reading as GB18030 is as good as another, the text reads as
  // Chinese in both: a CJK encoding a detector names comes first, then
  // GB18030, then a single-byte encoding, whose reading of a few Chinese
  // characters is as plausible as any short run of letters.
  for (const auto& encoding : named) {
    if (encoding.script != TextScript::single_byte) candidates.add(encoding);
  }
  candidates.add(kGb18030);
  for (const auto& encoding : named) candidates.add(encoding);
  return best_reading(head, candidates.ordered());
}

// ------------------------------------------------------ unlikely characters

// The frequent characters of the CJK encodings, read from their tables: the
// first levels of GB2312, Big5 and JIS X 0208 (the characters of daily
// text), and the Hangul of KS X 1001.
struct FrequentCharacters {
  static constexpr UChar32 kHanFirst = 0x4E00;
  static constexpr UChar32 kHanLast = 0x9FFF;
  static constexpr UChar32 kHangulFirst = 0xAC00;
  static constexpr UChar32 kHangulLast = 0xD7A3;
  std::bitset<kHanLast - kHanFirst + 1> han;
  std::bitset<kHangulLast - kHangulFirst + 1> hangul;

  FrequentCharacters() {
    read("GB18030", 0xB0, 0xD7, {{0xA1, 0xFE}});
    read("Big5", 0xA4, 0xC6, {{0x40, 0x7E}, {0xA1, 0xFE}});
    read("EUC-JP", 0xB0, 0xCF, {{0xA1, 0xFE}});
    read("windows-949", 0xB0, 0xC8, {{0xA1, 0xFE}});
  }

 private:
  void read(std::string_view converter, unsigned lead_first, unsigned lead_last,
            std::initializer_list<std::pair<unsigned, unsigned>> trails) {
    std::string pairs;
    for (unsigned lead = lead_first; lead <= lead_last; ++lead) {
      for (const auto& [first, last] : trails) {
        for (unsigned trail = first; trail <= last; ++trail) {
          pairs += static_cast<char>(lead);
          pairs += static_cast<char>(trail);
        }
      }
    }
    const auto text = decode_with_converter(pairs, converter);
    if (!text) return;
    size_t i = 0;
    while (i < text->text.size()) {
      const char32_t c = common::next_code_point(text->text, i);
      if (c >= kHanFirst && c <= kHanLast) han.set(c - kHanFirst);
      if (c >= kHangulFirst && c <= kHangulLast) hangul.set(c - kHangulFirst);
    }
  }
};

const FrequentCharacters& frequent_characters() {
  static const FrequentCharacters table;
  return table;
}

bool is_cjk(TextScript script) {
  return script == TextScript::chinese || script == TextScript::japanese || script == TextScript::korean;
}

// Symbols common in subtitles: notes around sung lines, the reference mark,
// degrees Celsius.
bool is_subtitle_symbol(UChar32 c) { return c == 0x266A || c == 0x266B || c == 0x203B || c == 0x2103; }

bool is_odd_letter(UChar32 c, TextScript script, std::size_t run) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode letter_script = uscript_getScript(c, &status);
  if (is_cjk(script)) {
    // Zhuyin in Taiwanese text; Greek, Cyrillic and the like come from the
    // symbol rows of a CJK table read as another.
    return letter_script != USCRIPT_LATIN && letter_script != USCRIPT_BOPOMOFO;
  }
  // Western text has a letter above ASCII here and there, not in runs; UTF-8
  // or a CJK encoding read as one byte a character gives runs.
  return script == TextScript::single_byte && letter_script == USCRIPT_LATIN && run >= 3;
}

}  // namespace

std::size_t oddness(std::string_view utf8, TextScript script) {
  const FrequentCharacters& frequent = frequent_characters();
  std::size_t odd = 0;
  std::size_t run = 0;  // characters above ASCII in a row
  size_t i = 0;
  while (i < utf8.size()) {
    const auto c = static_cast<UChar32>(common::next_code_point(utf8, i));
    if (c < 0x80) {
      run = 0;
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ++odd;
      continue;
    }
    ++run;
    if (c == 0xFFFD) continue;  // counted as a replaced byte
    if (c >= FrequentCharacters::kHanFirst && c <= FrequentCharacters::kHanLast) {
      if (script == TextScript::korean || !frequent.han[c - FrequentCharacters::kHanFirst]) ++odd;
      continue;
    }
    if (c >= FrequentCharacters::kHangulFirst && c <= FrequentCharacters::kHangulLast) {
      if (script != TextScript::unicode &&
          (script != TextScript::korean || !frequent.hangul[c - FrequentCharacters::kHangulFirst])) {
        ++odd;
      }
      continue;
    }
    if (c >= 0x3041 && c <= 0x30FF) {  // hiragana and katakana
      if (script != TextScript::japanese && script != TextScript::unicode) ++odd;
      continue;
    }
    if (c >= 0xFF61 && c <= 0xFF9F) {  // half-width katakana
      ++odd;
      continue;
    }
    // CJK punctuation and the full-width forms of ASCII.
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF5E)) continue;
    switch (u_charType(c)) {
      case U_UPPERCASE_LETTER:
      case U_LOWERCASE_LETTER:
      case U_TITLECASE_LETTER:
      case U_MODIFIER_LETTER:
      case U_OTHER_LETTER:
        if (is_odd_letter(c, script, run)) ++odd;
        break;
      case U_DASH_PUNCTUATION:
      case U_START_PUNCTUATION:
      case U_END_PUNCTUATION:
      case U_CONNECTOR_PUNCTUATION:
      case U_OTHER_PUNCTUATION:
      case U_INITIAL_PUNCTUATION:
      case U_FINAL_PUNCTUATION:
      case U_SPACE_SEPARATOR:
      case U_DECIMAL_DIGIT_NUMBER:
      case U_CURRENCY_SYMBOL: break;
      case U_PRIVATE_USE_CHAR:
        // A character no font draws the same: as bad as a replaced byte.
        odd += kReplacementWeight;
        break;
      default:
        if (!is_subtitle_symbol(c)) ++odd;
    }
  }
  return odd;
}

namespace {

std::optional<DecodedSubtitle> decode_marked(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  return std::nullopt;
}

// Bytes without a mark that are not UTF-8 throughout.
DecodedSubtitle decode_unmarked(std::string_view bytes) {
  if (auto reading = decode_as(bytes, tell_encoding(bytes))) return std::move(*reading);
  if (auto reading = decode_with_converter(bytes, kGb18030.converter)) return std::move(*reading);
  return decode_utf8(bytes);
}

}  // namespace

std::string decode_utf16_text(std::string_view bytes, bool big_endian) { return decode_utf16(bytes, big_endian).text; }

DecodedSubtitle decode_subtitle(std::string_view bytes) {
  if (auto marked = decode_marked(bytes)) return std::move(*marked);
  if (common::is_valid_utf8(bytes)) return {.text = std::string(bytes), .replaced = 0, .encoding = "UTF-8"};
  return decode_unmarked(bytes);
}

DecodedSubtitle decode_subtitle(std::string&& bytes) {
  if (auto marked = decode_marked(bytes)) return std::move(*marked);
  if (common::is_valid_utf8(bytes)) return {.text = std::move(bytes), .replaced = 0, .encoding = "UTF-8"};
  return decode_unmarked(bytes);
}

}  // namespace korvinta::exporter
