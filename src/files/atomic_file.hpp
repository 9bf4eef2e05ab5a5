// Writing a file so that it is either wholly replaced or left as it was: the
// one temporary-file-and-rename writer of the back end (subtitles, config,
// the stored sign-in, downloaded programs and models, unpacked archives, and
// the files the programs a job starts write: exports, dubs, extracted tracks).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd.hpp"
#include "files/file_identity.hpp"
#include "files/output_ledger.hpp"
#include "files/output_place.hpp"

namespace korvinta::files {

// A failed file operation of a program's output: the error number, so the
// job can tell a full disk, a read-only or a missing folder apart.
struct FileError {
  int code = 0;
  // The system's description.
  std::string text() const;
};

struct AtomicWriteOptions {
  unsigned mode = 0644;  // 0600 for secrets (the file never has looser rights)
  // The temporary name ends in the target's extension, for a program that
  // picks the file's format from its name (ffmpeg).
  bool keep_extension = false;
};

// What follows the random part of a temporary name: the target's extension
// (from its name's last "." on, a leading "." not counting) when asked for
// and when the whole temporary name still fits in 255 bytes; else nothing.
std::string temporary_name_suffix(const std::filesystem::path& target, bool keep_extension);

// A file written under a short temporary name (kTemporaryPrefix, so a target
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
  // As commit(), but under `name` (in the target's folder) and only while no
  // file has that name: nothing is ever replaced. Answers false, and keeps
  // the temporary file for another name, when the name is taken.
  std::expected<bool, std::string> commit_as_new(const std::filesystem::path& name);
  // As commit(), but over `name` (in the target's folder), replacing what
  // stands there.
  std::expected<void, std::string> commit_over(const std::filesystem::path& name);
  // As commit(), for a file the user keeps: over the target only when what
  // stands there is the file `replace` names, else onto a free name beside
  // it (place_file).
  std::expected<PlacedFile, std::string> place(const std::optional<FileIdentity>& replace);
  // Removes the temporary file now (what the destructor does).
  void discard();

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  friend class ProgramOutput;
  friend std::expected<PlacedFile, FileError> place_copy(const std::filesystem::path& source,
                                                         const std::filesystem::path& target,
                                                         const std::optional<FileIdentity>& replace);
  // A temporary name in the target's folder ending in `suffix`; the error
  // number when it cannot be made.
  static std::expected<AtomicFileWriter, int> open_temporary(const std::filesystem::path& target,
                                                             std::string_view suffix, unsigned mode);
  AtomicFileWriter(std::filesystem::path target, std::filesystem::path temporary, common::UniqueFd fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}
  std::filesystem::path target_;
  std::filesystem::path temporary_;  // empty once committed or discarded
  common::UniqueFd fd_;
};

// The file a program we start writes, under a temporary name in its target's
// folder: reserved as an empty file so no one else takes the name, ending in
// the extension of the target's name as given (ffmpeg picks the container
// from it), and renamed over the target only by commit(). Going away
// uncommitted removes it, so a failed or cancelled run leaves an earlier
// file of the target's name as it was, and no new file beside it. A target
// that is a symbolic link is written where the link points, as the program
// itself would have written through it.
//
// With a ledger, the temporary name is written down there before the
// program gets it and struck off once it was committed or removed, so what
// a crash left is cleared at the next start. A ledger that cannot be
// written never stops the job: only a crash could then leave the file.
class ProgramOutput {
 public:
  static std::expected<ProgramOutput, FileError> reserve(const std::filesystem::path& target,
                                                         const OutputLedger* ledger);
  ProgramOutput(ProgramOutput&& other) noexcept;
  ProgramOutput& operator=(ProgramOutput&&) = delete;
  ProgramOutput(const ProgramOutput&) = delete;
  ProgramOutput& operator=(const ProgramOutput&) = delete;
  ~ProgramOutput();

  // The name to give the program.
  const std::filesystem::path& path() const { return writer_.temporary(); }
  const std::filesystem::path& target() const { return writer_.target(); }
  // The bytes the program left there: 0 when it wrote nothing.
  std::uint64_t written_bytes() const;
  // Flushes what the program wrote to disk and puts it at the target: over
  // what stands there only when that is the file `replace` names, else onto
  // a free name beside it (place_file); once only.
  std::expected<PlacedFile, FileError> commit(const std::optional<FileIdentity>& replace);
  // For a finished output that commit() could not place: puts it in
  // `folder` under the target's name instead (keep_file), struck off the
  // ledger, so no later start removes it; once only.
  std::expected<PlacedFile, FileError> keep_in(const std::filesystem::path& folder);
  // keep_in() for a finished output the job could not place, for `reason`:
  // the kept file, marked unplaced with the target and the reason; the
  // reason alone as the error when it could not be kept either.
  std::expected<PlacedFile, std::string> keep_unplaced(const std::expected<std::filesystem::path, std::string>& folder,
                                                       std::string reason);

 private:
  ProgramOutput(AtomicFileWriter writer, std::optional<OutputLedger> ledger)
      : writer_(std::move(writer)), ledger_(std::move(ledger)) {}
  AtomicFileWriter writer_;
  std::optional<OutputLedger> ledger_;  // set while the temporary name is written down there
};

// A folder of its own in `parent` (a temporary name, mode 0700) for a program
// that names the files it writes itself (yt-dlp) and would replace a file of
// the same name in its output folder first: it writes here instead, and
// commit() moves its result into `parent` in one step. The folder goes, with
// whatever the program left in it, when this goes away. A ledger keeps it as
// it keeps a ProgramOutput's file.
class StagingFolder {
 public:
  static std::expected<StagingFolder, FileError> create(const std::filesystem::path& parent,
                                                        const OutputLedger* ledger);
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }
  // Renames `file`, inside this folder, to the same name in the parent
  // folder, replacing what stood there; answers the new path.
  std::expected<std::filesystem::path, FileError> commit(const std::filesystem::path& file) const;
  // As commit(), for a file the user keeps: never over a file that stands
  // there, onto the first free numbered name beside it then (place_file).
  std::expected<PlacedFile, FileError> place(const std::filesystem::path& file) const;

 private:
  StagingFolder(std::filesystem::path path, std::optional<OutputLedger> ledger)
      : path_(std::move(path)), ledger_(std::move(ledger)) {}
  std::filesystem::path path_;  // empty once moved from
  std::optional<OutputLedger> ledger_;
};

// Puts a copy of `source` at `target` (written whole beside it first, then
// placed as place_file does): for a file that a rename cannot move, from
// another file system. `source` stays as it is.
std::expected<PlacedFile, FileError> place_copy(const std::filesystem::path& source,
                                                const std::filesystem::path& target,
                                                const std::optional<FileIdentity>& replace);

// Moves a finished file that could not be put where it was meant to go into
// `folder`, under the name of `target` (the first free numbered name when
// it is taken): renamed, or else copied and then removed where its folder
// lets it go (another file system, a folder that became read-only).
// Answers where it is then.
std::expected<PlacedFile, FileError> keep_file(const std::filesystem::path& file, const std::filesystem::path& target,
                                               const std::filesystem::path& folder);

// Writes `bytes` to `target` through an AtomicFileWriter: on failure no
// temporary file is left behind and the target is unchanged.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   AtomicWriteOptions options = {});

// Puts a symbolic link to `link_target` at `path` in one step, replacing
// whatever stood there.
std::expected<void, std::string> replace_with_symlink(const std::filesystem::path& path,
                                                      const std::string& link_target);

}  // namespace korvinta::files
