// Builds small archives in memory for the tests (gzip'd tar and ZIP), among
// them one shaped like whisper.cpp's Linux build with the stand-in recogniser.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvinta::transcribe::testing {

struct ArchiveItem {
  enum class Kind { kFile, kFolder, kSymlink, kHardlink };
  std::string name;
  std::string content;  // a file's bytes, or a link's target
  Kind kind = Kind::kFile;
  unsigned mode = 0755;
};

std::string make_tar_gz(const std::vector<ArchiveItem>& entries);
std::string make_zip(const std::vector<ArchiveItem>& entries);

// The archive's entries as the publisher lays them out: one top folder with
// the program (tests/fakes/whisper-cli), the libraries with their version
// links, the CPU backends, and programs and notes that are not wanted.
std::vector<ArchiveItem> release_like_entries();
// The names those entries leave in the recogniser's folder.
std::set<std::string> release_like_names();

// A release listing as the code host answers it: `assets` with each name and
// digest ("sha256:<hex>"); an empty digest leaves the member out.
std::string release_listing(const std::vector<std::pair<std::string, std::string>>& name_and_digest);
// The listing that gives the archive's own digest for the Linux build (and
// another for the Windows one).
std::string release_listing_for(std::string_view archive);

// The names in a folder, hidden ones included; none when it is missing.
std::set<std::string> folder_names(const std::filesystem::path& dir);

}  // namespace korvinta::transcribe::testing
