#include "subtitle/encoding/convert.hpp"

#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "common/text.hpp"
#include "subtitle/encoding/unicode.hpp"

namespace korvinta::subtitle::charset {
namespace {

enum class Stop { done, full, failed };

// The one loop of every conversion: `step` converts what it can into the
// room between `target` and `end`, moves `target` past what it wrote and
// says why it stopped; the output doubles while it asks for room.
template <typename Step>
std::optional<std::string> convert_all(std::size_t size_guess, Step&& step) {
  std::string out(std::max<std::size_t>(size_guess, 16), '\0');
  std::size_t used = 0;
  while (true) {
    char* target = out.data() + used;
    const Stop stop = step(target, out.data() + out.size());
    used = static_cast<std::size_t>(target - out.data());
    if (stop == Stop::full) {
      out.resize(out.size() * 2);
      continue;
    }
    if (stop == Stop::failed) return std::nullopt;
    out.resize(used);
    return out;
  }
}

// From one ICU converter into another through UTF-16, a piece at a time,
// without the whole text in UTF-16 between.
std::optional<std::string> icu_convert(UConverter* to, UConverter* from, std::string_view in, std::size_t guess) {
  ucnv_reset(to);
  ucnv_reset(from);
  std::array<UChar, 4096> pivot{};
  UChar* pivot_source = pivot.data();
  UChar* pivot_target = pivot.data();
  const char* source = in.data();
  const char* const source_end = in.data() + in.size();
  bool reset = true;
  return convert_all(guess, [&](char*& target, char* target_end) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(to, from, &target, target_end, &source, source_end, pivot.data(), &pivot_source, &pivot_target,
                   pivot.data() + pivot.size(), reset, true, &status);
    reset = false;
    if (status == U_BUFFER_OVERFLOW_ERROR) return Stop::full;
    return U_FAILURE(status) ? Stop::failed : Stop::done;
  });
}

// Through iconv. With `replaced`, each sequence it cannot convert is
// written as U+FFFD and counted (into UTF-8 only); without, it fails the
// conversion.
std::optional<std::string> iconv_convert(iconv_t cd, std::string_view in, std::size_t guess, std::size_t* replaced) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* source = const_cast<char*>(in.data());
  std::size_t left = in.size();
  return convert_all(guess, [&](char*& target, char* target_end) {
    while (true) {
      std::size_t room = static_cast<std::size_t>(target_end - target);
      if (left == 0) {
        // The end of a state-shifting encoding.
        if (iconv(cd, nullptr, nullptr, &target, &room) != static_cast<std::size_t>(-1)) return Stop::done;
        return errno == E2BIG ? Stop::full : Stop::failed;
      }
      if (iconv(cd, &source, &left, &target, &room) != static_cast<std::size_t>(-1)) continue;
      const int error = errno;
      if (error == E2BIG) return Stop::full;
      if ((error != EILSEQ && error != EINVAL) || replaced == nullptr) return Stop::failed;
      if (room < kReplacement.size()) return Stop::full;
      std::memcpy(target, kReplacement.data(), kReplacement.size());
      target += kReplacement.size();
      ++*replaced;
      // An ill-formed byte is passed over; a sequence cut at the end is all
      // that is left.
      const std::size_t skip = error == EINVAL ? left : 1;
      source += skip;
      left -= skip;
    }
  });
}

// Writes U+FFFD for every sequence ICU's converter cannot read (its own
// substitute writes U+001A for some code pages) and counts them.
void U_CALLCONV replace_and_count(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                                  UConverterCallbackReason reason, UErrorCode* status) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  ++*static_cast<std::size_t*>(const_cast<void*>(context));
  *status = U_ZERO_ERROR;
  static constexpr UChar kFffd = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &kFffd, 1, 0, status);
}

}  // namespace

Converter::IcuConverter Converter::open_icu(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  IcuConverter converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) converter.reset();
  return converter;
}

Converter::Iconv Converter::open_iconv(const std::string& to, const std::string& from) {
  const iconv_t cd = iconv_open(to.c_str(), from.c_str());
  return Iconv(cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd);
}

std::optional<Converter> Converter::open(std::string_view name) {
  const std::string converter_name(name);
  Converter converter;
  converter.icu_ = open_icu(converter_name);
  if (converter.icu_) {
    converter.icu_utf8_ = open_icu("UTF-8");
    if (!converter.icu_utf8_) return std::nullopt;
    // A character without a code is no character written: no best fit.
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setFallback(converter.icu_.get(), false);
    ucnv_setFromUCallBack(converter.icu_.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setToUCallBack(converter.icu_utf8_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return converter;
  }
  converter.to_utf8_ = open_iconv("UTF-8", converter_name);
  converter.from_utf8_ = open_iconv(converter_name, "UTF-8");
  if (!converter.to_utf8_ || !converter.from_utf8_) return std::nullopt;
  return converter;
}

std::optional<ConvertedText> Converter::decode(std::string_view bytes) {
  ConvertedText out;
  // CJK text grows by half from two bytes to three; single-byte text by at
  // most two thirds.
  const std::size_t guess = bytes.size() + bytes.size() / 2 + 16;
  std::optional<std::string> text;
  if (icu_) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(icu_.get(), replace_and_count, &out.replaced, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    text = icu_convert(icu_utf8_.get(), icu_.get(), bytes, guess);
  } else {
    text = iconv_convert(to_utf8_.get(), bytes, guess, &out.replaced);
  }
  if (!text) return std::nullopt;
  out.text = std::move(*text);
  return out;
}

std::optional<std::string> Converter::encode(std::string_view utf8) {
  if (icu_) return icu_convert(icu_.get(), icu_utf8_.get(), utf8, utf8.size() + 16);
  return iconv_convert(from_utf8_.get(), utf8, utf8.size() + 16, nullptr);
}

namespace {

// The reading through a converter; bytes after the last whole code unit of
// UTF-16 or UTF-32 are one sequence not read.
std::optional<DecodedSubtitle> decode_with(Converter& converter, std::string_view bytes, const EncodingRow& row) {
  const std::size_t unit = unit_size(row);
  const std::size_t tail = bytes.size() % unit;
  auto read = converter.decode(bytes.substr(0, bytes.size() - tail));
  if (!read) return std::nullopt;
  return DecodedSubtitle{.text = std::move(read->text),
                         .replaced = read->replaced + (tail > 0 ? 1 : 0),
                         .encoding = std::string(row.name)};
}

}  // namespace

std::optional<DecodedSubtitle> decode_as(std::string_view bytes, const EncodingRow& row) {
  switch (row.id) {
    case EncodingId::utf8: return decode_utf8(bytes);
    case EncodingId::utf16le: return decode_utf16(bytes, false);
    case EncodingId::utf16be: return decode_utf16(bytes, true);
    default: break;
  }
  auto converter = Converter::open(converter_of(row));
  if (!converter) return std::nullopt;
  return decode_with(*converter, bytes, row);
}

std::optional<std::string> encode_as(std::string_view utf8, const EncodingRow& row) {
  if (row.id == EncodingId::utf8) {
    if (!common::is_valid_utf8(utf8)) return std::nullopt;
    return std::string(utf8);
  }
  auto converter = Converter::open(converter_of(row));
  if (!converter) return std::nullopt;
  auto encoded = converter->encode(utf8);
  // A GBK file stays GBK: a character only GB18030 writes (four bytes) does
  // not fit it; nor does a Hangul syllable outside EUC-KR an EUC-KR file.
  if (!encoded || !keeps_to(row, *encoded)) return std::nullopt;
  // What was written must read back as the text: a mapping one way only
  // (Big5's converter drops a zero-width space) would change a character
  // on the next reading.
  const auto back = converter->decode(*encoded);
  if (!back || back->replaced > 0 || back->text != utf8) return std::nullopt;
  return encoded;
}

std::optional<DecodedSubtitle> Converters::decode(std::string_view bytes, const EncodingRow& row) {
  switch (row.id) {
    case EncodingId::utf8: return decode_utf8(bytes);
    case EncodingId::utf16le: return decode_utf16(bytes, false);
    case EncodingId::utf16be: return decode_utf16(bytes, true);
    default: break;
  }
  auto it = std::ranges::find(open_, row.id, &std::pair<EncodingId, std::optional<Converter>>::first);
  if (it == open_.end()) it = open_.insert(open_.end(), {row.id, Converter::open(converter_of(row))});
  if (!it->second) return std::nullopt;
  return decode_with(*it->second, bytes, row);
}

}  // namespace korvinta::subtitle::charset
