/*
 * Builds gzip'd tar or ZIP archives in memory with libarchive, plus the release listings and
 * folder views the recogniser tests compare against. make_tar_gz and make_zip both go through
 * make_archive, which writes each ArchiveItem's header and, for regular files, its bytes into one
 * fixed buffer. release_like_entries reads the fake program from the source tree and lays out a
 * release-shaped folder; release_like_names gives the subset of those names a test expects to find
 * after installation. release_listing and release_listing_for produce the JSON listing whose
 * digest the installer checks against the archive's SHA-256.
 */
#include "archive_builder.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/crypto.hpp"

namespace korvinta::transcribe::testing {

namespace {

enum class Format { kTarGz, kZip };

std::string make_archive(Format format, const std::vector<ArchiveItem>& entries) {
  // The writer is freed by its deleter on every path, including the throws below, so a failed
  // build does not leak the libarchive handle.
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
  if (format == Format::kZip) {
    archive_write_set_format_zip(writer.get());
  } else {
    // The restricted pax format writes plain ustar headers and adds pax extensions only for
    // entries that need them; the gzip filter then compresses the whole tar stream.
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_add_filter_gzip(writer.get());
  }
  // The whole archive must fit in this fixed 8 MiB buffer; libarchive records in `used` how many
  // bytes it has actually written.
  std::string buffer(8 * 1024 * 1024, '\0');
  size_t used = 0;
  if (archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error("archive_write_open_memory");
  }
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    // Every entry gets the same fixed mtime instead of the current time.
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    archive_entry_set_perm(entry.get(), e.mode);
    switch (e.kind) {
      case ArchiveItem::Kind::kFile:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveItem::Kind::kFolder: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
      case ArchiveItem::Kind::kSymlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.content.c_str());
        break;
      // A hard link is written as a regular entry with size 0 that names its target; its bytes
      // belong to the target's own entry, so none are written for it below.
      case ArchiveItem::Kind::kHardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.content.c_str());
        archive_entry_set_size(entry.get(), 0);
        break;
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
      throw std::runtime_error(std::string("header: ") + archive_error_string(writer.get()));
    }
    // Only regular files carry a body; folders, symlinks and hard links end with their header, and
    // an empty file needs no data call.
    if (e.kind == ArchiveItem::Kind::kFile && !e.content.empty()) {
      archive_write_data(writer.get(), e.content.data(), e.content.size());
    }
  }
  // Closing flushes the gzip trailer or the ZIP central directory into the buffer, so `used` is
  // final only after this call, and the resize must come after it.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) throw std::runtime_error("archive_write_close");
  buffer.resize(used);
  return buffer;
}

}  // namespace

std::string make_tar_gz(const std::vector<ArchiveItem>& entries) { return make_archive(Format::kTarGz, entries); }
std::string make_zip(const std::vector<ArchiveItem>& entries) { return make_archive(Format::kZip, entries); }

std::vector<ArchiveItem> release_like_entries() {
  // A missing or unreadable file leaves `program` empty, which the next check turns into an
  // exception.
  std::ifstream in(std::string(KORVINTA_SOURCE_DIR) + "/tests/fakes/whisper-cli", std::ios::binary);
  const std::string program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (program.empty()) throw std::runtime_error("tests/fakes/whisper-cli is missing");
  // A shared leading text; each library below appends its own suffix, so no two files have the
  // same content.
  const std::string elf =
      "\x7f"
      "ELF stand-in library ";
  using Kind = ArchiveItem::Kind;
  // Entries without a kind or mode default to regular files with 0755; the libraries, README and
  // LICENSE are 0644. The symlinks chain inside the same folder, e.g. libwhisper.so points to
  // libwhisper.so.1, which points to libwhisper.so.1.9.3. Compared with release_like_names, the
  // top folder, whisper-server, whisper-bench, test-vad, README.md and LICENSE are in the archive
  // but not in the expected result.
  return {
      {"whisper-bin-ubuntu-x64/", "", Kind::kFolder},
      {"whisper-bin-ubuntu-x64/whisper-cli", program},
      {"whisper-bin-ubuntu-x64/whisper-server", elf + "server"},
      {"whisper-bin-ubuntu-x64/whisper-bench", elf + "bench"},
      {"whisper-bin-ubuntu-x64/test-vad", elf + "test"},
      {"whisper-bin-ubuntu-x64/libwhisper.so.1.9.3", elf + "whisper", Kind::kFile, 0644},
      {"whisper-bin-ubuntu-x64/libwhisper.so.1", "libwhisper.so.1.9.3", Kind::kSymlink},
      {"whisper-bin-ubuntu-x64/libwhisper.so", "libwhisper.so.1", Kind::kSymlink},
      {"whisper-bin-ubuntu-x64/libggml.so.0.9.0", elf + "ggml", Kind::kFile, 0644},
      {"whisper-bin-ubuntu-x64/libggml.so.0", "libggml.so.0.9.0", Kind::kSymlink},
      {"whisper-bin-ubuntu-x64/libggml.so", "libggml.so.0", Kind::kSymlink},
      {"whisper-bin-ubuntu-x64/libggml-base.so.0.9.0", elf + "ggml-base", Kind::kFile, 0644},
      {"whisper-bin-ubuntu-x64/libggml-base.so.0", "libggml-base.so.0.9.0", Kind::kSymlink},
      {"whisper-bin-ubuntu-x64/libggml-base.so", "libggml-base.so.0", Kind::kSymlink},
      {"whisper-bin-ubuntu-x64/libggml-cpu-x64.so", elf + "cpu-x64", Kind::kFile, 0644},
      {"whisper-bin-ubuntu-x64/libggml-cpu-sse42.so", elf + "cpu-sse42", Kind::kFile, 0644},
      {"whisper-bin-ubuntu-x64/libggml-cpu-haswell.so", elf + "cpu-haswell", Kind::kFile, 0644},
      {"whisper-bin-ubuntu-x64/libggml-cpu-skylakex.so", elf + "cpu-skylakex", Kind::kFile, 0644},
      {"whisper-bin-ubuntu-x64/libggml-cpu-zen4.so", elf + "cpu-zen4", Kind::kFile, 0644},
      {"whisper-bin-ubuntu-x64/README.md", "# whisper.cpp", Kind::kFile, 0644},
      {"whisper-bin-ubuntu-x64/LICENSE", "MIT", Kind::kFile, 0644},
  };
}

// Each pair becomes one entry under `assets` with a fixed size and a download link built from its
// name; the output is indented by 2 spaces.
std::string release_listing(const std::vector<std::pair<std::string, std::string>>& name_and_digest) {
  auto assets = nlohmann::json::array();
  for (const auto& [name, digest] : name_and_digest) {
    nlohmann::json asset{
        {"name", name}, {"size", 1234}, {"browser_download_url", "https://example.invalid/download/" + name}};
    // An empty digest leaves the key out altogether, which is how a test builds a listing that
    // names the asset but gives no sum for it.
    if (!digest.empty()) asset["digest"] = digest;
    assets.push_back(asset);
  }
  return nlohmann::json{{"tag_name", "v1.9.3"}, {"name", "v1.9.3"}, {"assets", assets}}.dump(2);
}

std::set<std::string> release_like_names() {
  // These 15 names are whisper-cli and the 14 library files and links from release_like_entries.
  return {"whisper-cli",
          "libwhisper.so.1.9.3",
          "libwhisper.so.1",
          "libwhisper.so",
          "libggml.so.0.9.0",
          "libggml.so.0",
          "libggml.so",
          "libggml-base.so.0.9.0",
          "libggml-base.so.0",
          "libggml-base.so",
          "libggml-cpu-x64.so",
          "libggml-cpu-sse42.so",
          "libggml-cpu-haswell.so",
          "libggml-cpu-skylakex.so",
          "libggml-cpu-zen4.so"};
}

std::string release_listing_for(std::string_view archive) {
  // The ZIP asset gets 64 'e' characters, a digest that no test archive matches; only the tar.gz
  // entry carries the real SHA-256 of `archive`.
  return release_listing({{"whisper-bin-x64.zip", "sha256:" + std::string(64, 'e')},
                          {"whisper-bin-ubuntu-x64.tar.gz", "sha256:" + common::sha256_hex(archive)}});
}

std::set<std::string> folder_names(const std::filesystem::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  // The error_code overload leaves the iterator at its end when the folder is missing or cannot be
  // opened, so the result is an empty set rather than an exception.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace korvinta::transcribe::testing
