// The finished outputs that their own folder refused, kept in the
// application's "kept" folder until the user saves them elsewhere or
// deletes them: each with what it is (the job that made it, the name it was
// meant to have, why it is not there, when it was kept), written beside it
// in the folder's ".about" so that nothing of it is lost from sight.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_identity.hpp"

namespace korvinta::files {

struct KeptOutput {
  std::filesystem::path path;    // where it is kept
  std::string job;               // what made it: "导出视频", "配音", …; empty when not known
  std::filesystem::path wanted;  // the name it was meant to have; empty when not known
  std::string reason;            // why it is not there
  std::int64_t kept_at = 0;      // seconds since 1970
  FileIdentity identity;         // of the file now (its size among it)
};

// Writes down what `kept` (a file in `folder`) is. A note that cannot be
// written costs the list its words, never the file.
void note_kept_output(const std::filesystem::path& folder, const KeptOutput& kept);

// Every regular file of `folder` but our own (the notes, our temporary
// names), newest first, each with its note where there is one.
std::vector<KeptOutput> list_kept_outputs(const std::filesystem::path& folder);

// The note of a file that left the folder (saved elsewhere, deleted) goes.
void forget_kept_output(const std::filesystem::path& folder, const std::filesystem::path& file);

// Deletes the kept file `file` of `folder`, only while it is still the one
// `identity` names, with its note.
std::expected<void, std::string> delete_kept_output(const std::filesystem::path& folder,
                                                    const std::filesystem::path& file, const FileIdentity& identity);

}  // namespace korvinta::files
