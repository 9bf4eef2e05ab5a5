// Showing a job's output, or any file or folder the page names, in the
// desktop's file manager.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace korvinta::outputs {

// Shows a file (selected in its folder) or a folder in the file manager.
// The path is trimmed of white space at both ends. Errors: "路径不存在",
// "无法打开文件管理器：{}".
std::expected<void, std::string> reveal_in_explorer(std::string_view path);

}  // namespace korvinta::outputs
