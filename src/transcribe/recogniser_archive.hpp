// Unpacking the recogniser's release archive (whisper.cpp's Linux build, a
// gzip'd tar held in memory) into the recogniser's folder: only the program
// and its shared libraries (the CPU backends among them), stored flat,
// whatever folders the archive puts them in, with the links between them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/job_control.hpp"
#include "files/output_ledger.hpp"

namespace korvinta::transcribe {

// Everything unpacked from one archive together, the entries passed over
// included, may not grow past this: a small archive can inflate to far more
// than the disk holds, or than a user waits for.
inline constexpr std::uintmax_t kUnpackedCap = 1024ull * 1024 * 1024;

// The file name under which an archive entry is kept, or nothing when the
// entry is skipped: backslashes count as folder separators, only the part
// after the last one is kept, and that must be the recogniser itself or a
// shared library ("libggml.so", "libwhisper.so.1.7.6") and hold no ".."
// and no control character.
std::optional<std::string> recogniser_component_name(std::string_view entry_name);

// Where a path inside the archive leads: `relative` taken from the archive's
// folder `folder` ("" for its top), with "." and ".." resolved and
// backslashes counting as slashes. Nothing when `relative` is absolute or
// climbs above the archive's top.
std::optional<std::string> archive_path_within(std::string_view folder, std::string_view relative);

struct UnpackedRecogniser {
  std::vector<std::string> names;  // the names put in the folder, the program last
};

struct UnpackOptions {
  // Obeyed at every block unpacked: a cancel ends the unpack with "已取消"
  // and nothing of it in the folder, a pause holds it.
  common::JobControl control;
  // Where the private folder is written down while it exists, so that a
  // crash halfway leaves nothing for good.
  const files::OutputLedger* ledger = nullptr;
  std::uintmax_t unpacked_cap = kUnpackedCap;
};

// Unpacks the chosen entries into a private folder of its own inside `dir`
// (created when missing), each file with mode 0755; a later entry of the
// same name replaces an earlier one, and a link is kept when it points at
// another chosen name. Only when the whole archive was read, and it held the
// program, does each name move into `dir` in one step, the program last, so
// that a recogniser found there has its libraries beside it. An archive with
// an absolute entry, an entry naming "..", an entry name with a control
// character, or a link that leads out of it is refused before anything
// reaches `dir`. The unpacked cap bounds the bytes unpacked in all, those
// of the entries passed over included; at most 100,000 entries are read.
std::expected<UnpackedRecogniser, std::string> unpack_recogniser_archive(std::string_view archive_bytes,
                                                                         const std::filesystem::path& dir,
                                                                         const UnpackOptions& options = {});

}  // namespace korvinta::transcribe
