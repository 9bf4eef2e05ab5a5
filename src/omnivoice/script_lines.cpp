/*
 * Pulls the user-facing text out of a script's "KV_ERROR <text>" line, trimming both the line and
 * the text that follows the protocol word.
 */
#include "common/text.hpp"
#include "omnivoice/scripts.hpp"

namespace korvinta::omnivoice {

std::optional<std::string> script_error_line(std::string_view line) {
  constexpr std::string_view kError = "KV_ERROR ";
  const std::string_view trimmed = common::trim_unicode(line);
  if (!trimmed.starts_with(kError)) return std::nullopt;
  const std::string_view text = common::trim_unicode(trimmed.substr(kError.size()));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace korvinta::omnivoice
