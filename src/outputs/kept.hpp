// The outputs kept in the application's folder because their own folder
// refused them, as the page lists them (文件 → 未保存的输出…) until the user
// saves each elsewhere (replace_output) or deletes it.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "files/kept_outputs.hpp"

namespace korvinta::outputs {

// [{"path", "name", "job", "wanted", "reason", "keptAt", "bytes", "fileId"}, …],
// newest first.
nlohmann::ordered_json to_json(const std::vector<files::KeptOutput>& kept);

// What the kept folder holds now.
std::expected<std::vector<files::KeptOutput>, std::string> kept_outputs();

// Deletes a kept output the page names, while it is still the file
// `file_id` names.
std::expected<void, std::string> delete_kept_output(std::string_view path, std::string_view file_id);

}  // namespace korvinta::outputs
