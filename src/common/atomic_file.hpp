// Writing a file so that it is either wholly replaced or left as it was: the
// one temporary-file-and-rename writer of the back end (subtitles, config,
// the stored sign-in, downloaded programs and models, unpacked archives).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/unique_fd.hpp"

namespace korvinta::common {

struct AtomicWriteOptions {
  unsigned mode = 0644;  // 0600 for secrets (the file never has looser rights)
};

// A file written under a short temporary name (".kv-XXXXXX", so a target
// name of up to 255 bytes still works) in its target's folder. commit()
// flushes it to disk and renames it over the target in one step; a writer
// that goes away uncommitted removes its temporary file. Errors are the
// system's text.
class AtomicFileWriter {
 public:
  static std::expected<AtomicFileWriter, std::string> create(const std::filesystem::path& target,
                                                             AtomicWriteOptions options = {});
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  std::expected<void, std::string> write(std::string_view bytes);
  // Flushes the bytes to disk and closes the file (commit does it when this
  // was not called), for callers that tell a failed write from a failed rename.
  std::expected<void, std::string> flush();
  // Flushes, closes and renames over the target; once only.
  std::expected<void, std::string> commit();
  // Removes the temporary file now (what the destructor does).
  void discard();

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  AtomicFileWriter(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}
  std::filesystem::path target_;
  std::filesystem::path temporary_;  // empty once committed or discarded
  UniqueFd fd_;
};

// Writes `bytes` to `target` through an AtomicFileWriter: on failure no
// temporary file is left behind and the target is unchanged.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   AtomicWriteOptions options = {});

// Puts a symbolic link to `link_target` at `path` in one step, replacing
// whatever stood there.
std::expected<void, std::string> replace_with_symlink(const std::filesystem::path& path,
                                                      const std::string& link_target);

}  // namespace korvinta::common
