/*
 * Trims a path, makes sure something exists there (following links), then asks the desktop to show
 * it.
 */
#include "outputs/reveal.hpp"

#include <filesystem>
#include <system_error>

#include "common/text.hpp"
#include "platform/desktop.hpp"
#include "platform/texts.hpp"

namespace korvinta::outputs {
namespace fs = std::filesystem;

std::expected<void, std::string> reveal_in_explorer(std::string_view path) {
  const fs::path trimmed{std::string(common::trim_unicode(path))};
  std::error_code ec;
  const auto status = fs::status(trimmed, ec);
  // fs::status follows links, so a dangling link counts as missing.
  if (trimmed.empty() || ec || !fs::exists(status)) return std::unexpected(std::string("路径不存在"));
  // The canonical path is tried first, then the absolute one, then the trimmed path as given.
  fs::path item = fs::canonical(trimmed, ec);
  if (ec) item = fs::absolute(trimmed, ec);
  if (ec) item = trimmed;
  // A regular file is shown selected in its folder; anything else is opened as a folder.
  if (auto shown = platform::reveal_path(item, fs::is_regular_file(status)); !shown) {
    return std::unexpected(std::string(platform::texts::kOpenFileManagerFailedPrefix) + shown.error());
  }
  return {};
}

}  // namespace korvinta::outputs
