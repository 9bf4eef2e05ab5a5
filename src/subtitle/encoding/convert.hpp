// Converting between UTF-8 and the encodings of the table: one loop for
// every conversion, with ICU's converters (through their UTF-16 pivot) and
// glibc's iconv where ICU has no converter for an encoding.
#pragma once

#include <iconv.h>
#include <unicode/ucnv.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "subtitle/encoding.hpp"
#include "subtitle/encoding/table.hpp"

namespace korvinta::subtitle::charset {

// Text read from bytes, and how many byte sequences could not be read.
struct ConvertedText {
  std::string text;
  std::size_t replaced = 0;
};

// One converter between UTF-8 and an encoding, opened by its converter's
// name: ICU's, else iconv's.
class Converter {
 public:
  static std::optional<Converter> open(std::string_view name);

  // The bytes as UTF-8, each sequence the encoding does not read written as
  // U+FFFD and counted.
  std::optional<ConvertedText> decode(std::string_view bytes);
  // UTF-8 text in the encoding; nothing when a character has no code in it
  // (no substitute, no best fit).
  std::optional<std::string> encode(std::string_view utf8);

 private:
  struct IcuCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
  };
  using IcuConverter = std::unique_ptr<UConverter, IcuCloser>;
  struct IconvCloser {
    void operator()(iconv_t cd) const { iconv_close(cd); }
  };
  using Iconv = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

  Converter() = default;
  static IcuConverter open_icu(const std::string& name);
  static Iconv open_iconv(const std::string& to, const std::string& from);

  // ICU's converter of the encoding and its UTF-8 one…
  IcuConverter icu_;
  IcuConverter icu_utf8_;
  // …or iconv's both ways.
  Iconv to_utf8_;
  Iconv from_utf8_;
};

// The bytes read in the row's encoding (past no mark): UTF-8 and UTF-16 as
// they stand, the others through their converter; bytes after the last
// whole code unit of UTF-16 or UTF-32 are counted as replaced and left out.
// Nothing when no converter opens.
std::optional<DecodedSubtitle> decode_as(std::string_view bytes, const EncodingRow& row);
// UTF-8 text in the row's encoding (no mark), only where every character
// has a code in it, keeps to its codes (GBK in GB18030), and what is written
// reads back as the text.
std::optional<std::string> encode_as(std::string_view utf8, const EncodingRow& row);

// Readings of many short pieces in a few encodings, each converter opened
// once.
class Converters {
 public:
  std::optional<DecodedSubtitle> decode(std::string_view bytes, const EncodingRow& row);

 private:
  std::vector<std::pair<EncodingId, std::optional<Converter>>> open_;
};

}  // namespace korvinta::subtitle::charset
