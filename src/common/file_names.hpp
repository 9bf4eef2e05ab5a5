// Names of files on the disk: the most bytes one name may take, the check of
// an output path the user gave, and names the program proposes cut to fit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvinta::common {

// The most bytes of one name in a path (NAME_MAX of the usual file systems)
// and of a whole path (PATH_MAX less its terminating NUL).
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxPathBytes = 4095;

inline constexpr std::string_view kNameTooLongText = "文件名过长（超过 255 字节），请换一个较短的名称。";
inline constexpr std::string_view kPathTooLongText = "路径过长（超过 4095 字节），请换一个较短的位置。";

// The text to answer when the file system would refuse `path` for its length
// (one of its names, folders too, or the whole); nothing when it fits. Run
// before anything is created or any program started, so that a name too long
// is said in words instead of as a program's "File name too long".
std::optional<std::string> check_path_length(const std::filesystem::path& path);

// `stem` followed by `suffix`, the stem shortened so that the whole takes at
// most kMaxNameBytes: cut between characters as a reader sees them (never
// inside a UTF-8 sequence, and a letter keeps its accents), between code
// points only where one such character alone is longer than the room.
std::string fit_file_name(std::string_view stem, std::string_view suffix);

}  // namespace korvinta::common
