// Unpacking the recogniser's release archive (a ZIP held in memory) into the
// recogniser's folder: only the program and its shared libraries, stored
// flat, whatever folders the archive puts them in.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvinta::transcribe {

// Everything unpacked from one archive together may not grow past this: a
// small archive can inflate to far more than the disk holds.
inline constexpr std::uintmax_t kUnpackedCap = 1024ull * 1024 * 1024;

// The file name under which an archive entry is kept, or nothing when the
// entry is skipped: backslashes count as folder separators, only the part
// after the last one is kept, and that must be the recogniser itself or a
// shared library ("libggml.so", "libwhisper.so.1.7.6") and hold no "..".
std::optional<std::string> recogniser_component_name(std::string_view entry_name);

struct UnpackedRecogniser {
  bool has_program = false;        // an entry was the recogniser itself
  std::vector<std::string> names;  // the names written, in archive order (repeats kept)
};

// Creates `dir` and writes the chosen entries into it, each through a
// temporary file and a rename, with mode 0755; a later entry of the same
// name replaces an earlier one. Symbolic links are kept when they point at
// another chosen name (shared libraries are usually linked that way).
// Files already written stay on a failure.
// `unpacked_cap` bounds the bytes written in all; at most 100,000 entries are
// read.
std::expected<UnpackedRecogniser, std::string> unpack_recogniser_archive(std::string_view zip_bytes,
                                                                         const std::filesystem::path& dir,
                                                                         std::uintmax_t unpacked_cap = kUnpackedCap);

}  // namespace korvinta::transcribe
