#include "common/file_names.hpp"

#include <unicode/brkiter.h>
#include <unicode/localpointer.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>

#include "common/text.hpp"

namespace korvinta::common {

std::optional<std::string> check_path_length(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (end - start > kMaxNameBytes) return std::string(kNameTooLongText);
    start = end + 1;
  }
  if (text.size() > kMaxPathBytes) return std::string(kPathTooLongText);
  return std::nullopt;
}

namespace {

// The last boundary between user-perceived characters at or before `max_bytes`
// of a valid UTF-8 text; nothing when the breaker cannot be had.
std::optional<std::size_t> grapheme_cut(std::string_view text, std::size_t max_bytes) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::BreakIterator> breaker(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::LocalUTextPointer utext(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  if (U_SUCCESS(status)) breaker->setText(utext.getAlias(), status);
  if (U_FAILURE(status)) return std::nullopt;
  // The breaker takes an offset inside a character back to that character's
  // start before it looks for the boundary before it: start at one.
  const auto limit = static_cast<int32_t>(utf8_prefix(text, max_bytes).size());
  const int32_t cut = breaker->isBoundary(limit) ? limit : breaker->preceding(limit);
  if (cut == icu::BreakIterator::DONE) return std::nullopt;
  return static_cast<std::size_t>(cut);
}

}  // namespace

std::string fit_file_name(std::string_view stem, std::string_view suffix) {
  const std::size_t room = suffix.size() < kMaxNameBytes ? kMaxNameBytes - suffix.size() : 0;
  if (stem.size() <= room) return std::string(stem) + std::string(suffix);
  // A name that is no valid UTF-8 (the file system takes any bytes) is cut
  // between code points as far as it can be read.
  std::size_t cut = utf8_prefix(stem, room).size();
  if (is_valid_utf8(stem)) {
    if (const auto grapheme = grapheme_cut(stem, room); grapheme && *grapheme > 0) cut = *grapheme;
  }
  return std::string(stem.substr(0, cut)) + std::string(suffix);
}

}  // namespace korvinta::common
