/*
 * Lets the page list and delete the outputs kept in the application's "kept" folder. Both calls
 * look up platform::kept_outputs_dir first, which creates the folder when it is missing, and pass
 * its error text on as it is.
 */
#include "outputs/kept.hpp"

#include "common/text.hpp"
#include "files/file_identity.hpp"
#include "platform/app_folders.hpp"

namespace korvinta::outputs {
namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const std::vector<files::KeptOutput>& kept) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : kept) {
    nlohmann::ordered_json record;
    record["path"] = item.path.string();
    record["name"] = item.path.filename().string();
    record["job"] = item.job;
    // An empty wanted name becomes JSON null rather than an empty string.
    record["wanted"] = item.wanted.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(item.wanted.string());
    record["reason"] = item.reason;
    record["keptAt"] = item.kept_at;
    record["bytes"] = item.identity.size;
    // The page sends this text back unchanged to delete_kept_output, which parses it back into an
    // identity.
    record["fileId"] = files::identity_text(item.identity);
    list.push_back(std::move(record));
  }
  return list;
}

std::expected<std::vector<files::KeptOutput>, std::string> kept_outputs() {
  auto folder = platform::kept_outputs_dir();
  if (!folder) return std::unexpected(std::move(folder.error()));
  return files::list_kept_outputs(*folder);
}

std::expected<void, std::string> delete_kept_output(std::string_view path, std::string_view file_id) {
  auto folder = platform::kept_outputs_dir();
  if (!folder) return std::unexpected(std::move(folder.error()));
  const auto identity = files::parse_identity_text(file_id);
  // Text that does not parse as an identity gets the same answer as a file that is gone or was
  // changed.
  if (!identity) return std::unexpected(std::string("这个文件已经不在，或者已被改动"));
  return files::delete_kept_output(*folder, fs::path(std::string(common::trim_unicode(path))), *identity);
}

}  // namespace korvinta::outputs
