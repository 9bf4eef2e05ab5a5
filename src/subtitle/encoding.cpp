#include "subtitle/encoding.hpp"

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
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

#include "common/lines.hpp"
#include "common/text.hpp"

namespace korvinta::subtitle {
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

// Encodings that write a language's letters at other codes, or a few more
// letters than another: a file a detector names one of is as likely the
// other (detectors tell the relatives apart poorly).
constexpr std::pair<std::string_view, Encoding> kRelatives[] = {
    {"Big5", {"Big5-HKSCS", TextScript::chinese}},  // Hong Kong's characters beside Big5
    {"windows-1252", {"ISO-8859-15", TextScript::single_byte}},
    {"ISO-8859-15", {"windows-1252", TextScript::single_byte}},
    {"windows-1250", {"ISO-8859-2", TextScript::single_byte}},
    {"ISO-8859-2", {"windows-1250", TextScript::single_byte}},
    {"windows-1253", {"ISO-8859-7", TextScript::single_byte}},
    {"ISO-8859-7", {"windows-1253", TextScript::single_byte}},
    {"KOI8-R", {"KOI8-U", TextScript::single_byte}},
    {"KOI8-U", {"KOI8-R", TextScript::single_byte}},
};

// The encodings Windows saves Western, Central European and Turkish text in,
// with Latin-9 and Latin-2: every file that is not UTF-16 or UTF-32 is read
// in them too. Detectors trained on longer texts name a CJK or another Latin
// encoding for text whose only bytes above ASCII are a few curly quotes,
// dashes and accented letters.
constexpr Encoding kLatinFamily[] = {
    {"windows-1252", TextScript::single_byte}, {"ISO-8859-15", TextScript::single_byte},
    {"windows-1250", TextScript::single_byte}, {"ISO-8859-2", TextScript::single_byte},
    {"windows-1254", TextScript::single_byte},
};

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

// Eight bytes' high bits: a word with none of them set is eight ASCII bytes.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Calls `pair` with the lead and trail byte of every two-byte character of
// a double-byte encoding (ASCII single); answers false as soon as it does.
// A GB18030 lead byte followed by a digit begins a four-byte character,
// which `pair` is asked about with the digit as its trail.
template <typename Pair>
bool all_pairs(std::string_view bytes, Pair&& pair) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // Eight ASCII bytes at a time: the numbers and times of every entry.
    if (size - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + i, 8);
      if ((word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    if (data[i] < 0x80 || i + 1 == size) {
      ++i;
      continue;
    }
    if (!pair(data[i], data[i + 1])) return false;
    i += 2;
  }
  return true;
}

bool within_gbk(std::string_view bytes) {
  return all_pairs(bytes, [](unsigned char, unsigned char trail) { return trail < 0x30 || trail > 0x39; });
}

bool within_euc_kr(std::string_view bytes) {
  return all_pairs(bytes, [](unsigned char lead, unsigned char trail) { return lead >= 0xA1 && trail >= 0xA1; });
}

// GBK and EUC-KR are read and written by the converters of the encodings
// that grew out of them (ICU's own tables for them map a few characters
// otherwise: GBK's A1AA is U+2015 there, U+2014 in GB18030); a file that
// uses only the older one's codes is named for it (seen_name), and a save
// keeps it within them (within_subset).
struct Subset {
  std::string_view name;
  std::string_view converter;
  bool (*within)(std::string_view bytes);
};
constexpr Subset kSubsets[] = {{"GBK", "GB18030", within_gbk}, {"EUC-KR", "windows-949", within_euc_kr}};

std::string_view converter_of(std::string_view name) {
  for (const Subset& subset : kSubsets) {
    if (name == subset.name) return subset.converter;
  }
  return name;
}

UniqueConverter open_converter(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  UniqueConverter converter(ucnv_open(std::string(converter_of(name)).c_str(), &status));
  if (U_FAILURE(status)) converter.reset();
  return converter;
}

// Whether bytes written by the converter of `name` keep to its codes.
bool within_subset(std::string_view name, std::string_view bytes) {
  for (const Subset& subset : kSubsets) {
    if (name == subset.name) return subset.within(bytes);
  }
  return true;
}

// The older encoding a converter's encoding grew out of, if any.
std::string_view subset_of(std::string_view converter) {
  for (const Subset& subset : kSubsets) {
    if (converter == subset.converter) return subset.name;
  }
  return {};
}

// The name of the encoding bytes read by `converter` were seen in.
std::string seen_name(std::string_view converter, std::string_view bytes) {
  const std::string_view subset = subset_of(converter);
  return std::string(!subset.empty() && within_subset(subset, bytes) ? subset : converter);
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
// text in UTF-16 between. Nothing when the conversion fails.
std::optional<DecodedSubtitle> convert_to_utf8(UConverter* source, UConverter* utf8, std::string_view bytes,
                                               std::string_view name) {
  ucnv_reset(source);
  ucnv_reset(utf8);
  DecodedSubtitle out{.text = {}, .replaced = 0, .encoding = std::string(name)};
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(source, replace_and_count, &out.replaced, nullptr, nullptr, &status);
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
    ucnv_convertEx(utf8, source, &target, out.text.data() + out.text.size(), &in, in_end, pivot.data(), &pivot_source,
                   &pivot_target, pivot.data() + pivot.size(), reset, true, &status);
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

// Nothing when ICU has no such converter.
std::optional<DecodedSubtitle> decode_with_converter(std::string_view bytes, std::string_view name) {
  UniqueConverter source = open_converter(name);
  UniqueConverter utf8 = open_converter("UTF-8");
  if (!source || !utf8) return std::nullopt;
  return convert_to_utf8(source.get(), utf8.get(), bytes, name);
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

// The byte-order mark of an encoding of Unicode; empty for any other.
std::string_view mark_of(std::string_view encoding) {
  if (encoding == "UTF-8") return "\xEF\xBB\xBF";
  if (encoding == "UTF-16LE") return "\xFF\xFE";
  if (encoding == "UTF-16BE") return "\xFE\xFF";
  if (encoding == "UTF-32LE") return std::string_view("\xFF\xFE\0\0", 4);
  if (encoding == "UTF-32BE") return std::string_view("\0\0\xFE\xFF", 4);
  return {};
}

std::optional<DecodedSubtitle> decode_as(std::string_view bytes, const Encoding& encoding) {
  if (encoding.converter == "UTF-8") return decode_utf8(bytes);
  if (encoding.converter == "UTF-16LE") return decode_utf16(bytes, false);
  if (encoding.converter == "UTF-16BE") return decode_utf16(bytes, true);
  return decode_with_converter(bytes, encoding.converter);
}

// Readings of many short pieces in a few encodings, each converter opened
// once.
class Converters {
 public:
  std::optional<DecodedSubtitle> decode(std::string_view bytes, const Encoding& encoding) {
    if (encoding.converter == "UTF-8") return decode_utf8(bytes);
    if (!utf8_) utf8_ = open_converter("UTF-8");
    auto it = std::ranges::find(open_, encoding.converter, &Open::first);
    if (it == open_.end()) it = open_.insert(open_.end(), {encoding.converter, open_converter(encoding.converter)});
    if (!utf8_ || !it->second) return std::nullopt;
    return convert_to_utf8(it->second.get(), utf8_.get(), bytes, encoding.converter);
  }

 private:
  using Open = std::pair<std::string_view, UniqueConverter>;
  UniqueConverter utf8_;
  std::vector<Open> open_;
};

// ------------------------------------------------------- telling the encoding

// How much of the text above ASCII is well-formed UTF-8: its bytes inside
// well-formed sequences and outside them.
struct Utf8Shape {
  std::size_t well_formed = 0;
  std::size_t ill_formed = 0;
};

// The shape of the bytes. With `stray_parts`, the scan stops where more than
// one byte in that many above ASCII is ill-formed whatever follows, and the
// bytes after that point count as ill-formed unread (a line of another
// encoding is seen for one after a few characters).
Utf8Shape utf8_shape(std::string_view bytes, std::optional<std::size_t> stray_parts = std::nullopt) {
  Utf8Shape shape;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    // Eight ASCII bytes at a time: most lines are numbers and times.
    if (length - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + i, 8);
      if ((word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    const int32_t from = i;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    (c < 0 ? shape.ill_formed : shape.well_formed) += static_cast<std::size_t>(i - from);
    const auto rest = static_cast<std::size_t>(length - i);
    if (stray_parts && shape.ill_formed * *stray_parts > shape.well_formed + shape.ill_formed + rest) {
      shape.ill_formed += rest;
      break;
    }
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

// The two detectors, kept for many questions.
class Detectors {
 public:
  using Uchardet = std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)>;
  using IcuDetector = std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)>;

  // The encodings known here that the detectors name for the text:
  // uchardet's answer, then ICU's guesses, most confident first.
  struct Named {
    std::optional<Encoding> chardet;
    std::vector<Encoding> icu;
    // ICU's most confident guess, when it is known here.
    std::optional<Encoding> icu_first;
    std::vector<Encoding> all() const {
      std::vector<Encoding> out;
      if (chardet) out.push_back(*chardet);
      out.insert(out.end(), icu.begin(), icu.end());
      return out;
    }
    bool agree() const { return chardet && icu_first && icu_first->converter == chardet->converter; }
  };

  Named name(std::string_view head) {
    Named named;
    named.chardet = known_encoding(uchardet_answer(head));
    const std::vector<std::string> answers = icu_answers(head);
    if (!answers.empty()) named.icu_first = known_encoding(answers.front());
    for (const auto& answer : answers) {
      if (auto encoding = known_encoding(answer)) named.icu.push_back(*encoding);
    }
    return named;
  }

 private:
  std::string uchardet_answer(std::string_view head) {
    if (!uchardet_) uchardet_.reset(uchardet_new());
    if (!uchardet_) return {};
    uchardet_reset(uchardet_.get());
    if (uchardet_handle_data(uchardet_.get(), head.data(), head.size()) != 0) return {};
    uchardet_data_end(uchardet_.get());
    const char* name = uchardet_get_charset(uchardet_.get());
    return name ? std::string(name) : std::string();
  }

  // ICU's guesses, most confident first.
  std::vector<std::string> icu_answers(std::string_view head) {
    std::vector<std::string> names;
    UErrorCode status = U_ZERO_ERROR;
    if (!icu_) icu_.reset(ucsdet_open(&status));
    if (!icu_ || U_FAILURE(status)) return names;
    ucsdet_setText(icu_.get(), head.data(), static_cast<int32_t>(head.size()), &status);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(icu_.get(), &count, &status);
    if (U_FAILURE(status)) return names;
    for (int32_t i = 0; i < count; ++i) {
      if (ucsdet_getConfidence(matches[i], &status) < kLeastConfidence) break;
      if (const char* name = ucsdet_getName(matches[i], &status); U_SUCCESS(status) && name) names.emplace_back(name);
    }
    return names;
  }

  Uchardet uchardet_{nullptr, &uchardet_delete};
  IcuDetector icu_{nullptr, &ucsdet_close};
};

// The encodings to compare, in the order that settles a tie.
class Candidates {
 public:
  // UTF-16 and UTF-32 are compared only for text that has them: a subtitle
  // in either has its ASCII (numbers, times, line ends) beside zero bytes,
  // while no other encoding writes a zero byte at all.
  explicit Candidates(bool wide) : wide_(wide) {}

  void add(const Encoding& encoding) {
    if ((encoding.converter.starts_with("UTF-16") || encoding.converter.starts_with("UTF-32")) != wide_) return;
    if (std::ranges::any_of(list_, [&](const Encoding& e) { return e.converter == encoding.converter; })) return;
    list_.push_back(encoding);
    for (const auto& [of, relative] : kRelatives) {
      if (of == encoding.converter) add(relative);
    }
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

std::size_t oddness_up_to(std::string_view utf8, TextScript script, std::size_t limit);

// The reading of the head that replaces fewest bytes and gives fewest
// unlikely characters; the first of the list on a tie.
Encoding best_reading(std::string_view head, const std::vector<Encoding>& candidates) {
  Encoding best = kGb18030;
  std::size_t best_score = SIZE_MAX;
  for (const auto& encoding : candidates) {
    const auto reading = decode_as(whole_units(head, encoding), encoding);
    if (!reading) continue;
    const std::size_t replaced = reading->replaced * kReplacementWeight;
    if (replaced >= best_score) continue;
    const std::size_t score = replaced + oddness_up_to(reading->text, encoding.script, best_score - replaced);
    if (score < best_score) {
      best_score = score;
      best = encoding;
    }
  }
  return best;
}

// Whether the bytes above ASCII in the head are few beside its ASCII
// letters, as in Western text: there a single-byte reading comes before a
// CJK one that reads as well.
bool few_bytes_above_ascii(std::string_view head) {
  std::size_t above = 0;
  std::size_t letters = 0;
  for (const char ch : head) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      ++above;
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      ++letters;
    }
  }
  constexpr std::size_t kLettersPerByte = 4;
  return above * kLettersPerByte < letters;
}

// The encodings to compare for text the detectors named `named` for, in the
// order that settles a tie.
std::vector<Encoding> candidates_for(const Detectors::Named& named, bool wide, bool with_utf8, bool western) {
  Candidates candidates(wide);
  // The detectors agree: their answer comes first.
  if (named.agree()) candidates.add(*named.chardet);
  if (with_utf8) candidates.add(kUtf8);
  if (western) {
    for (const auto& encoding : kLatinFamily) candidates.add(encoding);
  }
  // Where a reading as GB18030 is as good as another, the text reads as
  // Chinese in both: a CJK encoding a detector names comes first, then
  // GB18030, then a single-byte encoding, whose reading of a few Chinese
  // characters is as plausible as any short run of letters.
  const std::vector<Encoding> all = named.all();
  for (const auto& encoding : all) {
    if (encoding.script != TextScript::single_byte) candidates.add(encoding);
  }
  candidates.add(kGb18030);
  for (const auto& encoding : all) candidates.add(encoding);
  for (const auto& encoding : kLatinFamily) candidates.add(encoding);
  return candidates.ordered();
}

// Which encoding bytes that carry no mark and are not UTF-8 throughout are in.
Encoding tell_encoding(std::string_view bytes, Detectors& detectors) {
  const std::string_view head = head_of(bytes);
  const bool wide = has_wide_characters(head);
  // A file whose head is mostly UTF-8 is looked at whole: a stray byte
  // anywhere in it is one of a few, or of many.
  const Utf8Shape head_shape = utf8_shape(head);
  const bool mostly_utf8 = !wide && head_shape.well_formed > head_shape.ill_formed;
  if (mostly_utf8 && few_stray_bytes(utf8_shape(bytes))) return kUtf8;
  const Detectors::Named named = detectors.name(head);
  // uchardet tells UTF-8 by its structure; where it says so of a file that
  // is mostly UTF-8, the stray bytes are the file's fault, not a sign of
  // another encoding.
  if (mostly_utf8 && named.chardet && named.chardet->converter == kUtf8.converter) return kUtf8;
  return best_reading(head, candidates_for(named, wide, mostly_utf8, few_bytes_above_ascii(head)));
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

// The letters above ASCII of the languages single-byte encodings are used
// for, lower-case. A reading of text in one of them holds the letters of one
// language (names aside); a reading in a relative of its encoding swaps a
// few of them for letters no one language uses together: Spanish read as
// Latin-2 gives ń, ż and Ą beside á, é and í, Turkish read as windows-1252
// gives ð, ý and þ beside ç and ü.
struct LanguageLetters {
  static constexpr UChar32 kLast = 0x06FF;  // Latin, Greek, Cyrillic, Hebrew, Arabic
  // Bit k: a letter of language k.
  std::array<std::uint32_t, kLast + 1> languages{};

  static constexpr std::string_view kLanguages[] = {
      "àâæçéèêëîïôœùûüÿ",   // French
      "áéíóúñü",            // Spanish
      "áâãàçéêíóôõúü",      // Portuguese
      "àèéìíòóùúî",         // Italian
      "äöüß",               // German
      "áéíóúàèëïöü",        // Dutch
      "àçèéíïòóúü",         // Catalan
      "æøåé",               // Danish, Norwegian
      "åäöé",               // Swedish, Finnish
      "áðéíóúýþæö",         // Icelandic
      "ąćęłńóśźż",          // Polish
      "áčďéěíňóřšťúůýž",    // Czech
      "áäčďéíĺľňóôŕšťúýž",  // Slovak
      "áéíóöőúüű",          // Hungarian
      "ăâîșțşţ",            // Romanian
      "čćđšž",              // Croatian, Bosnian, Serbian, Slovenian
      "çğıöşüâîû",          // Turkish
      "äõöüšž",             // Estonian
      "āčēģīķļņšūž",        // Latvian
      "ąčęėįšųūž",          // Lithuanian
      "çë",                 // Albanian
      "ёєіїґўђјљњћџѓѕќ",    // Cyrillic languages (with the range below)
      "άέήίόύώΐΰς",         // Greek (with the range below)
  };
  // And Hebrew and Arabic.
  static constexpr std::size_t kCount = std::size(kLanguages) + 2;

  LanguageLetters() {
    for (std::size_t k = 0; k < std::size(kLanguages); ++k) {
      std::size_t i = 0;
      while (i < kLanguages[k].size()) {
        const auto c = static_cast<UChar32>(common::next_code_point(kLanguages[k], i));
        if (c <= kLast) languages[static_cast<std::size_t>(c)] |= 1U << k;
      }
    }
    // Whole alphabets: Cyrillic, Greek, Hebrew, Arabic.
    const auto all = [&](UChar32 first, UChar32 last, std::size_t k) {
      for (UChar32 c = first; c <= last; ++c) languages[static_cast<std::size_t>(c)] |= 1U << k;
    };
    all(0x0430, 0x044F, std::size(kLanguages) - 2);
    all(0x03B1, 0x03CE, std::size(kLanguages) - 1);
    all(0x05D0, 0x05EA, std::size(kLanguages));
    all(0x0621, 0x064A, std::size(kLanguages) + 1);
  }
};

const LanguageLetters& language_letters() {
  static const LanguageLetters table;
  return table;
}

// Counts the letters above ASCII of a reading by the languages they belong
// to; those outside the language most of them belong to are unlikely.
class LanguageTally {
 public:
  void add(UChar32 c) {
    const UChar32 lower = u_tolower(c);
    if (lower > LanguageLetters::kLast) return;
    const std::uint32_t mask = language_letters().languages[static_cast<std::size_t>(lower)];
    if (mask == 0) return;
    ++letters_;
    for (std::size_t k = 0; k < LanguageLetters::kCount; ++k) {
      if ((mask >> k) & 1U) ++of_language_[k];
    }
  }
  std::size_t outside_one_language() const { return letters_ - *std::ranges::max_element(of_language_); }

 private:
  std::size_t letters_ = 0;
  std::array<std::size_t, LanguageLetters::kCount> of_language_{};
};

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

namespace {

// How unlikely one character is, by itself, in a reading of `script`; `run`
// counts the characters above ASCII in a row up to it.
std::size_t odd_character(UChar32 c, TextScript script, std::size_t run) {
  const FrequentCharacters& frequent = frequent_characters();
  if (c < 0x80) return c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? 1 : 0;
  if (c == 0xFFFD) return 0;  // counted as a replaced byte
  // C1 controls: no text has them, while EUC-JP and ISO-8859 read the
  // quotes, dashes and ellipses of windows-1252 as them.
  if (c <= 0x9F) return kReplacementWeight;
  if (c >= FrequentCharacters::kHanFirst && c <= FrequentCharacters::kHanLast) {
    return script == TextScript::korean || !frequent.han[c - FrequentCharacters::kHanFirst] ? 1 : 0;
  }
  if (c >= FrequentCharacters::kHangulFirst && c <= FrequentCharacters::kHangulLast) {
    return script != TextScript::unicode &&
                   (script != TextScript::korean || !frequent.hangul[c - FrequentCharacters::kHangulFirst])
               ? 1
               : 0;
  }
  if (c >= 0x3041 && c <= 0x30FF) {  // hiragana and katakana
    return script != TextScript::japanese && script != TextScript::unicode ? 1 : 0;
  }
  if (c >= 0xFF61 && c <= 0xFF9F) return 1;  // half-width katakana
  // CJK punctuation and the full-width forms of ASCII.
  if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF5E)) return 0;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: return is_odd_letter(c, script, run) ? 1 : 0;
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_SPACE_SEPARATOR:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CURRENCY_SYMBOL: return 0;
    // A character no font draws the same: as bad as a replaced byte.
    case U_PRIVATE_USE_CHAR: return kReplacementWeight;
    default: return is_subtitle_symbol(c) ? 0 : 1;
  }
}

// What a character is to its neighbours.
struct Neighbour {
  bool above_ascii = false;
  bool ascii_letter = false;
  // ASCII symbols that text puts beside letters and numbers of ASCII only:
  // in a single-byte reading of Big5 or Shift_JIS, trail bytes.
  bool rare_symbol = false;
  bool lower = false;  // a lower-case letter
  bool upper = false;  // an upper-case letter
  // Above ASCII and not a Latin letter: Greek or Cyrillic letters, symbols;
  // not punctuation.
  bool foreign = false;
  bool han = false;
  // Han, kana or Hangul: a letter of a CJK script.
  bool cjk = false;
  // A letter above ASCII of a script other than Latin.
  bool other_script_letter = false;
  // ‘ or ’.
  bool single_quote = false;
  bool space = false;
};

Neighbour neighbour(UChar32 c) {
  Neighbour n;
  if (c < 0x80) {
    n.lower = c >= 'a' && c <= 'z';
    n.upper = c >= 'A' && c <= 'Z';
    n.ascii_letter = n.lower || n.upper;
    n.rare_symbol = std::string_view("\\^`{|}~@").find(static_cast<char>(c)) != std::string_view::npos;
    n.space = c == ' ';
    return n;
  }
  n.above_ascii = true;
  n.han = c >= FrequentCharacters::kHanFirst && c <= FrequentCharacters::kHanLast;
  if (n.han || c >= 0x3000) {
    n.foreign = true;  // CJK: no case, no Latin letter
    n.cjk = n.han || (c >= 0x3041 && c <= 0x30FF && c != 0x30FB) ||
            (c >= FrequentCharacters::kHangulFirst && c <= FrequentCharacters::kHangulLast) ||
            (c >= 0xFF66 && c <= 0xFF9D);
    return n;
  }
  n.single_quote = c == 0x2018 || c == 0x2019;
  const auto type = u_charType(c);
  n.lower = type == U_LOWERCASE_LETTER;
  n.upper = type == U_UPPERCASE_LETTER;
  UErrorCode status = U_ZERO_ERROR;
  const bool latin = uscript_getScript(c, &status) == USCRIPT_LATIN;
  // Punctuation stands beside letters in any script (’, “, …, –).
  const bool punctuation = (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_ZS_MASK)) != 0;
  n.foreign = !punctuation && (!(n.lower || n.upper) || !latin);
  n.other_script_letter = !latin && u_isalpha(c);
  return n;
}

// How unlikely a character is beside the one before it (and that one's
// neighbour before): words change case at their start only, and Chinese
// puts no space between two characters of one sentence part, while CJK text
// read in another encoding does both anywhere; in a single-byte reading of
// CJK text, letters of other scripts and symbols stand right beside ASCII
// letters and rare ASCII symbols, which in text of that encoding stand beside
// their own kind.
std::size_t odd_neighbours(const Neighbour& before, const Neighbour& last, const Neighbour& next, TextScript script) {
  std::size_t odd = 0;
  // Words change case at their start only: a lower-case letter before an
  // upper-case one ("żListo" for "¿Listo"), or two capitals before a
  // lower-case letter ("ĄVamos" for "¡Vamos"), where one is above ASCII.
  if (next.upper && last.lower && (next.above_ascii || last.above_ascii)) ++odd;
  if (before.upper && before.above_ascii && last.upper && !last.above_ascii && next.lower) ++odd;
  if (before.han && last.space && next.han && script != TextScript::korean) ++odd;
  // One CJK character alone beside a Latin word: a Western quote or accent
  // read together with the letter after it ("We’ll" as "We値l").
  if (last.cjk && !before.cjk && !next.cjk && (before.ascii_letter || next.ascii_letter)) ++odd;
  // A quote opening a word of another script: Greek Ά read as ’ in
  // ISO-8859-7 (an apostrophe inside a word, as in Ukrainian, follows a letter).
  const bool letter_before = before.ascii_letter || before.lower || before.upper || before.other_script_letter;
  if (last.single_quote && !letter_before && next.other_script_letter) ++odd;
  if (script == TextScript::single_byte) {
    const auto mixed = [](const Neighbour& a, const Neighbour& b) {
      return (a.ascii_letter && b.foreign) || (a.rare_symbol && b.above_ascii);
    };
    if (mixed(last, next) || mixed(next, last)) ++odd;
  }
  return odd;
}

}  // namespace

namespace {

// oddness, counted no further than `limit`: a reading that reaches it has
// lost already.
std::size_t oddness_up_to(std::string_view utf8, TextScript script, std::size_t limit) {
  std::size_t odd = 0;
  std::size_t run = 0;  // characters above ASCII in a row
  Neighbour before;
  Neighbour last;
  // Single-byte encodings differ in the letters of languages they write.
  const bool by_language = script == TextScript::single_byte;
  LanguageTally tally;
  size_t i = 0;
  while (i < utf8.size() && odd < limit) {
    const auto c = static_cast<UChar32>(common::next_code_point(utf8, i));
    run = c < 0x80 ? 0 : run + 1;
    odd += odd_character(c, script, run);
    if (by_language && c >= 0xC0) tally.add(c);
    const Neighbour next = neighbour(c);
    odd += odd_neighbours(before, last, next, script);
    before = last;
    last = next;
  }
  return odd + tally.outside_one_language();
}

}  // namespace

std::size_t oddness(std::string_view utf8, TextScript script) { return oddness_up_to(utf8, script, SIZE_MAX); }

namespace {

std::optional<DecodedSubtitle> decode_marked(std::string_view bytes) {
  std::optional<DecodedSubtitle> out;
  // The UTF-32LE mark begins as the UTF-16LE one does; no text begins with
  // U+0000.
  if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
    out = decode_with_converter(bytes.substr(4), "UTF-32LE");
  } else if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
    out = decode_with_converter(bytes.substr(4), "UTF-32BE");
  } else if (bytes.starts_with("\xEF\xBB\xBF")) {
    out = decode_utf8(bytes.substr(3));
  } else if (bytes.starts_with("\xFF\xFE")) {
    out = decode_utf16(bytes.substr(2), false);
  } else if (bytes.starts_with("\xFE\xFF")) {
    out = decode_utf16(bytes.substr(2), true);
  }
  if (out) out->bom = true;
  return out;
}

// ------------------------------------------------------------ line by line

// Fewer bytes than this above ASCII outside the UTF-8 lines of a file are
// stray bytes of a UTF-8 file (a file cut inside its last character, a byte
// of another encoding typed in), not lines of another encoding.
constexpr std::size_t kLeastOtherBytes = 4;
// A file whose text above ASCII stands less than one part in this many in
// lines of UTF-8 is a file of another encoding: the few of its lines that
// happen to be well-formed UTF-8 are no sign of UTF-8.
constexpr std::size_t kUtf8ShareParts = 8;

enum class LineKind { ascii, utf8, other };

// A line whose bytes above ASCII are well-formed but for one in eight or
// fewer is UTF-8, stray bytes and all. In a line of a CJK encoding a third
// of the characters or more happen to form UTF-8 sequences.
constexpr std::size_t kStrayParts = 8;
LineKind kind_of(const Utf8Shape& shape) {
  if (shape.ill_formed == 0) return shape.well_formed == 0 ? LineKind::ascii : LineKind::utf8;
  return shape.ill_formed * kStrayParts <= shape.well_formed + shape.ill_formed ? LineKind::utf8 : LineKind::other;
}

// Calls `visit` with each line of the bytes, its line end ("\n", "\r")
// included, and its shape. No multi-byte encoding read here (UTF-16 and
// UTF-32 aside) has a CR or LF byte inside a character.
template <typename Visit>
void for_each_line_shape(std::string_view bytes, Visit&& visit) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  // The next LF is looked for once and kept while lines that end in a lone
  // CR come before it.
  const char* newline = nullptr;
  while (p < end) {
    if (!newline || newline < p) {
      newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!newline) newline = end;
    }
    const auto* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(newline - p)));
    const char* stop = cr ? cr + 1 : std::min(newline + 1, end);
    const std::string_view line(p, static_cast<size_t>(stop - p));
    visit(line, utf8_shape(line, kStrayParts));
    p = stop;
  }
}

struct ScoredReading {
  DecodedSubtitle reading;
  Encoding encoding = kUtf8;
  std::size_t score = SIZE_MAX;
};

// Reads the lines of a file that are not plainly UTF-8.
class LineReader {
 public:
  // `others`: the lines of the file that are not UTF-8 (or the first of them).
  explicit LineReader(std::string_view others) {
    const std::string_view head = head_of(others);
    group_ = candidates_for(detectors_.name(head), false, false, few_bytes_above_ascii(head));
    legacy_ = best_reading(head, group_);
    found_.push_back(legacy_);
  }

  // A line of UTF-8 in the encoding the lines that are not tell together,
  // where that reads better. A line that is not UTF-8 in the best reading
  // among the encodings earlier lines were read in (that encoding before
  // the first; then the one read last first, as lines of one source stand
  // together), UTF-8, and where none of them reads it well (a file joined
  // from files of several encodings), the encodings named for it alone or
  // for those lines together, where one of these reads it plausibly and
  // better. Of equals, the one tried first.
  DecodedSubtitle read(std::string_view line, LineKind kind) {
    ScoredReading best;
    if (kind != LineKind::other) {
      consider(best, line, legacy_);
      consider(best, line, kUtf8);
      return std::move(best.reading);
    }
    for (const auto& encoding : found_) consider(best, line, encoding);
    consider(best, line, kUtf8);
    if (!reads_well(best, kWellParts)) {
      ScoredReading other;
      for (const auto& encoding : candidates_for(detectors_.name(line), false, false, few_bytes_above_ascii(line))) {
        consider(other, line, encoding);
      }
      for (const auto& encoding : group_) consider(other, line, encoding);
      // A short damaged line reads without a replaced byte in many a wrong
      // encoding, each of its few characters unlikely.
      if (other.score < best.score && reads_well(other, kPlausibleParts)) best = std::move(other);
    }
    if (best.encoding.converter != kUtf8.converter) {
      std::erase_if(found_, [&](const Encoding& e) { return e.converter == best.encoding.converter; });
      found_.insert(found_.begin(), best.encoding);
    }
    return std::move(best.reading);
  }

 private:
  // The reading of the line in `encoding` when it scores below the best so
  // far: the first of equals stays.
  void consider(ScoredReading& best, std::string_view line, const Encoding& encoding) {
    if (best.score == 0) return;
    auto reading = converters_.decode(line, encoding);
    if (!reading) return;
    const std::size_t replaced = reading->replaced * kReplacementWeight;
    if (replaced >= best.score) return;
    const std::size_t score = replaced + oddness_up_to(reading->text, encoding.script, best.score - replaced);
    if (score < best.score) best = {std::move(*reading), encoding, score};
  }

  // Nothing replaced, and at most one character in `parts` of the reading
  // unlikely.
  static bool reads_well(const ScoredReading& reading, std::size_t parts) {
    if (reading.score == SIZE_MAX || reading.reading.replaced > 0) return false;
    const auto characters = static_cast<std::size_t>(std::ranges::count_if(
        reading.reading.text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    return reading.score * parts <= characters;
  }
  // A rare character in a line of its own encoding, never a line read in
  // another: the detectors need not be asked.
  static constexpr std::size_t kWellParts = 8;
  // The least a reading the detectors found must be.
  static constexpr std::size_t kPlausibleParts = 2;

  Detectors detectors_;
  Converters converters_;
  std::vector<Encoding> group_;
  Encoding legacy_ = kGb18030;
  // That encoding and the others lines were read in, the one read last
  // first.
  std::vector<Encoding> found_;
};

// A file that is mostly UTF-8, read line by line; nothing for a file that is
// not (UTF-16 and UTF-32 included).
std::optional<DecodedSubtitle> decode_by_line(std::string_view bytes) {
  if (has_wide_characters(head_of(bytes))) return std::nullopt;
  std::size_t utf8_bytes = 0;
  std::size_t other_bytes = 0;
  std::string others;  // the head of the lines that are not UTF-8
  for_each_line_shape(bytes, [&](std::string_view line, const Utf8Shape& shape) {
    if (kind_of(shape) != LineKind::other) {
      utf8_bytes += shape.well_formed + shape.ill_formed;
      return;
    }
    other_bytes += shape.well_formed + shape.ill_formed;
    if (others.size() < kSampleBytes) others.append(line.substr(0, kSampleBytes - others.size()));
  });
  if (utf8_bytes * kUtf8ShareParts < utf8_bytes + other_bytes) return std::nullopt;
  if (other_bytes < kLeastOtherBytes) return decode_utf8(bytes);

  LineReader reader(others);
  const bool main_utf8 = utf8_bytes >= other_bytes;
  DecodedSubtitle out;
  out.text.reserve(bytes.size() + bytes.size() / 2);
  // Bytes above ASCII read in each encoding, in the order first met.
  std::vector<std::pair<std::string, std::size_t>> read_in{{std::string(kUtf8.converter), 0}};
  // The encodings read some of whose lines did not keep to the older
  // encoding the rest may keep to (GBK, EUC-KR).
  std::set<std::string> beyond_subset;
  for_each_line_shape(bytes, [&](std::string_view line, const Utf8Shape& shape) {
    const LineKind kind = kind_of(shape);
    const std::size_t above_ascii = shape.well_formed + shape.ill_formed;
    if (kind == LineKind::ascii || (kind == LineKind::utf8 && shape.ill_formed == 0 && main_utf8)) {
      out.text += line;
      read_in.front().second += above_ascii;
      return;
    }
    DecodedSubtitle reading = kind == LineKind::utf8 && main_utf8 ? decode_utf8(line) : reader.read(line, kind);
    // The lines of one encoding are named together: GBK while all of them are.
    if (const auto subset = subset_of(reading.encoding); !subset.empty() && !within_subset(subset, line)) {
      beyond_subset.insert(reading.encoding);
    }
    out.text += reading.text;
    out.replaced += reading.replaced;
    auto it = std::ranges::find(read_in, reading.encoding, &std::pair<std::string, std::size_t>::first);
    if (it == read_in.end()) it = read_in.insert(read_in.end(), {std::move(reading.encoding), 0});
    it->second += above_ascii;
  });
  for (auto& [encoding, count] : read_in) {
    if (!subset_of(encoding).empty() && !beyond_subset.contains(encoding)) encoding = subset_of(encoding);
  }
  // The encoding most of the text was read in is the file's.
  const auto most = std::ranges::max_element(read_in, {}, &std::pair<std::string, std::size_t>::second);
  out.encoding = most->first;
  for (auto& [encoding, count] : read_in) {
    if (count > 0 && encoding != out.encoding) out.line_encodings.push_back(std::move(encoding));
  }
  return out;
}

// Bytes without a mark that are not UTF-8 throughout.
DecodedSubtitle decode_unmarked(std::string_view bytes) {
  if (auto by_line = decode_by_line(bytes)) return std::move(*by_line);
  Detectors detectors;
  auto reading = decode_as(bytes, tell_encoding(bytes, detectors));
  if (!reading) reading = decode_with_converter(bytes, kGb18030.converter);
  if (!reading) return decode_utf8(bytes);
  reading->encoding = seen_name(reading->encoding, bytes);
  return std::move(*reading);
}

}  // namespace

std::string decode_utf16_text(std::string_view bytes, bool big_endian) { return decode_utf16(bytes, big_endian).text; }

namespace {

// The encodings a file can be read in by choice, most used first, and the
// kind of text each writes.
constexpr Encoding kChoices[] = {
    {"UTF-8", TextScript::unicode},
    {"GB18030", TextScript::chinese},
    {"GBK", TextScript::chinese},
    {"Big5", TextScript::chinese},
    {"Big5-HKSCS", TextScript::chinese},
    {"Shift_JIS", TextScript::japanese},
    {"EUC-JP", TextScript::japanese},
    {"EUC-KR", TextScript::korean},
    {"windows-949", TextScript::korean},
    {"windows-1252", TextScript::single_byte},
    {"ISO-8859-15", TextScript::single_byte},
    {"windows-1250", TextScript::single_byte},
    {"ISO-8859-2", TextScript::single_byte},
    {"windows-1251", TextScript::single_byte},
    {"KOI8-R", TextScript::single_byte},
    {"KOI8-U", TextScript::single_byte},
    {"ISO-8859-5", TextScript::single_byte},
    {"ibm-866", TextScript::single_byte},
    {"windows-1253", TextScript::single_byte},
    {"ISO-8859-7", TextScript::single_byte},
    {"windows-1254", TextScript::single_byte},
    {"windows-1257", TextScript::single_byte},
    {"ISO-8859-13", TextScript::single_byte},
    {"windows-1255", TextScript::single_byte},
    {"ISO-8859-8", TextScript::single_byte},
    {"windows-1256", TextScript::single_byte},
    {"ISO-8859-6", TextScript::single_byte},
    {"windows-1258", TextScript::single_byte},
    {"windows-874", TextScript::single_byte},
    {"ISO-8859-3", TextScript::single_byte},
    {"ISO-8859-4", TextScript::single_byte},
    {"ISO-8859-10", TextScript::single_byte},
    {"ISO-8859-16", TextScript::single_byte},
    {"ibm-852", TextScript::single_byte},
    {"ibm-855", TextScript::single_byte},
    {"x-mac-centraleurroman", TextScript::single_byte},
    {"x-mac-cyrillic", TextScript::single_byte},
    {"UTF-16LE", TextScript::unicode},
    {"UTF-16BE", TextScript::unicode},
    {"UTF-32LE", TextScript::unicode},
    {"UTF-32BE", TextScript::unicode},
};

const Encoding* choice(std::string_view name) {
  const auto* found = std::ranges::find(kChoices, name, &Encoding::converter);
  return found == std::end(kChoices) ? nullptr : found;
}

// The reading of bytes in a known encoding, past its mark where they begin
// with it.
DecodedSubtitle read_as(std::string_view bytes, const Encoding& encoding) {
  const std::string_view mark = mark_of(encoding.converter);
  const bool marked = !mark.empty() && bytes.starts_with(mark);
  if (marked) bytes.remove_prefix(mark.size());
  // Every converter of the list opens; were one missing, the bytes still read.
  DecodedSubtitle out = decode_as(bytes, encoding).value_or(decode_utf8(bytes));
  out.encoding = std::string(encoding.converter);
  out.bom = marked;
  return out;
}

// The first lines of text above ASCII in a reading, for telling readings apart.
std::string sample_of(std::string_view text) {
  constexpr std::size_t kLines = 2;
  constexpr std::size_t kBytes = 120;
  std::string out;
  std::size_t taken = 0;
  for (const std::string_view line : common::lines(text, common::CarriageReturn::kLineEnd)) {
    const std::string_view trimmed = common::trim_unicode(line);
    const bool above_ascii = std::ranges::any_of(trimmed, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!above_ascii || trimmed.find("-->") != std::string_view::npos) continue;
    if (!out.empty()) out += " / ";
    out += trimmed;
    if (++taken == kLines || out.size() >= kBytes) break;
  }
  return std::string(common::utf8_prefix(out, kBytes));
}

}  // namespace

std::optional<DecodedSubtitle> decode_subtitle_as(std::string_view bytes, std::string_view encoding) {
  const Encoding* known = choice(encoding);
  if (!known) return std::nullopt;
  return read_as(bytes, *known);
}

bool is_subtitle_encoding_choice(std::string_view encoding) { return choice(encoding) != nullptr; }

std::vector<EncodingChoice> subtitle_encoding_choices(std::string_view bytes) {
  // A head of a few hundred lines tells the readings apart, fast enough to
  // ask while a menu opens.
  constexpr std::size_t kChoiceSample = 16 * 1024;
  std::string_view head = bytes.substr(0, kChoiceSample);
  if (head.size() < bytes.size()) {
    if (const std::size_t newline = head.rfind('\n'); newline != std::string_view::npos)
      head = head.substr(0, newline + 1);
  }
  struct Scored {
    EncodingChoice choice;
    std::size_t replaced = 0;
    std::size_t score = 0;
  };
  std::vector<Scored> scored;
  for (const Encoding& encoding : kChoices) {
    const DecodedSubtitle reading = read_as(whole_units(head, encoding), encoding);
    scored.push_back(
        {.choice = {.encoding = std::string(encoding.converter), .likely = false, .sample = sample_of(reading.text)},
         .replaced = reading.replaced,
         .score = oddness_up_to(reading.text, encoding.script, SIZE_MAX)});
  }
  // Likely: read without a replaced byte, and not far less plausibly than
  // the best such reading.
  std::size_t best = SIZE_MAX;
  for (const auto& s : scored) {
    if (s.replaced == 0) best = std::min(best, s.score);
  }
  constexpr std::size_t kMostLikely = 8;
  std::vector<std::size_t> order(scored.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    return std::pair(scored[a].replaced > 0, scored[a].score) < std::pair(scored[b].replaced > 0, scored[b].score);
  });
  std::vector<EncodingChoice> out;
  std::vector<bool> taken(scored.size());
  for (const std::size_t i : order) {
    if (out.size() == kMostLikely || scored[i].replaced > 0 || scored[i].score > best * 2 + 8) break;
    scored[i].choice.likely = true;
    out.push_back(std::move(scored[i].choice));
    taken[i] = true;
  }
  for (std::size_t i = 0; i < scored.size(); ++i) {
    if (!taken[i]) out.push_back(std::move(scored[i].choice));
  }
  return out;
}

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

// ------------------------------------------------------------------ writing

namespace {

LineEnd most_line_ends(std::string_view text) {
  std::size_t lf = 0;
  std::size_t crlf = 0;
  std::size_t cr = 0;
  for (size_t i = text.find_first_of("\r\n"); i != std::string_view::npos; i = text.find_first_of("\r\n", i + 1)) {
    if (text[i] == '\n') {
      ++lf;
    } else if (i + 1 < text.size() && text[i + 1] == '\n') {
      ++crlf;
      ++i;
    } else {
      ++cr;
    }
  }
  if (crlf > lf && crlf >= cr) return LineEnd::crlf;
  if (cr > lf && cr > crlf) return LineEnd::cr;
  return LineEnd::lf;
}

// UTF-8 text in the encoding through ICU; nothing when a character has no
// code in it (ICU's substitutes and best-fit mappings are not taken).
std::optional<std::string> convert_from_utf8(std::string_view utf8_text, std::string_view name) {
  UniqueConverter target = open_converter(name);
  UniqueConverter utf8 = open_converter("UTF-8");
  if (!target || !utf8) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFallback(target.get(), false);
  ucnv_setFromUCallBack(target.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setToUCallBack(utf8.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(utf8_text.size() + 16, '\0');
  std::array<UChar, 4096> pivot{};
  UChar* pivot_source = pivot.data();
  UChar* pivot_target = pivot.data();
  const char* in = utf8_text.data();
  std::size_t used = 0;
  bool reset = true;
  while (true) {
    char* to = out.data() + used;
    status = U_ZERO_ERROR;
    ucnv_convertEx(target.get(), utf8.get(), &to, out.data() + out.size(), &in, utf8_text.data() + utf8_text.size(),
                   pivot.data(), &pivot_source, &pivot_target, pivot.data() + pivot.size(), reset, true, &status);
    reset = false;
    used = static_cast<std::size_t>(to - out.data());
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() * 2);
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    break;
  }
  out.resize(used);
  return out;
}

}  // namespace

std::string_view byte_order_mark(std::string_view encoding) { return mark_of(encoding); }

SubtitleFormat subtitle_format(const DecodedSubtitle& decoded) {
  return {.encoding = decoded.encoding,
          .bom = decoded.bom && !mark_of(decoded.encoding).empty(),
          .line_end = most_line_ends(decoded.text),
          .line_encodings = decoded.line_encodings};
}

std::string with_line_ends(std::string_view text, std::string_view end) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t start = 0;
  for (size_t i = text.find_first_of("\r\n"); i != std::string_view::npos; i = text.find_first_of("\r\n", start)) {
    out.append(text.substr(start, i - start));
    out.append(end);
    start = i + (text.compare(i, 2, "\r\n") == 0 ? 2 : 1);
  }
  out.append(text.substr(start));
  return out;
}

std::string_view line_end_text(LineEnd end) {
  switch (end) {
    case LineEnd::crlf: return "\r\n";
    case LineEnd::cr: return "\r";
    case LineEnd::lf: break;
  }
  return "\n";
}

std::optional<std::string> encode_subtitle(std::string_view utf8, const SubtitleFormat& format) {
  if (!format.line_encodings.empty()) return std::nullopt;
  std::string text =
      format.line_end == LineEnd::lf ? std::string(utf8) : with_line_ends(utf8, line_end_text(format.line_end));
  std::string out(format.bom ? mark_of(format.encoding) : std::string_view());
  if (format.encoding == kUtf8.converter) {
    if (!common::is_valid_utf8(text)) return std::nullopt;
    return out + text;
  }
  auto encoded = convert_from_utf8(text, format.encoding);
  // A GBK file stays GBK: a character only GB18030 writes (four bytes) does
  // not fit it; nor does a Hangul syllable outside EUC-KR an EUC-KR file.
  if (!encoded || !within_subset(format.encoding, *encoded)) return std::nullopt;
  // What ICU wrote must read back as the text: a mapping one way only
  // would change a character on the next reading.
  const auto back = decode_with_converter(*encoded, format.encoding);
  if (!back || back->replaced > 0 || back->text != text) return std::nullopt;
  return out + *encoded;
}

}  // namespace korvinta::subtitle
