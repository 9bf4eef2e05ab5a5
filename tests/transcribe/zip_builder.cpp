/*
 * Builds a ZIP archive in memory with libarchive from a list of files, folders and links, and
 * returns its bytes for tests.
 */
#include "zip_builder.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace korvinta::transcribe::testing {

std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
  archive_write_set_format_zip(writer.get());
  // The whole archive must fit in this 8 MiB buffer. libarchive writes into it and keeps used at
  // the number of bytes written, and the resize afterwards cuts the buffer to that size.
  std::string buffer(8 * 1024 * 1024, '\0');
  size_t used = 0;
  if (archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error("archive_write_open_memory");
  }
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    // A fixed mtime makes the same entries always give the same bytes.
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    switch (e.kind) {
      case ZipEntry::Kind::kFile:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case ZipEntry::Kind::kFolder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
        break;
      case ZipEntry::Kind::kLink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_perm(entry.get(), 0777);
        // A link's target comes from content.
        archive_entry_set_symlink(entry.get(), e.content.c_str());
        break;
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) throw std::runtime_error("header");
    // Only files carry data; an empty file gets a header and nothing more.
    if (e.kind == ZipEntry::Kind::kFile && !e.content.empty()) {
      archive_write_data(writer.get(), e.content.data(), e.content.size());
    }
  }
  // Closing writes the ZIP's central directory, so used is final only after this call.
  archive_write_close(writer.get());
  buffer.resize(used);
  return buffer;
}

}  // namespace korvinta::transcribe::testing
