/*
 * Writes files through a temporary beside the target that is synced and then renamed over it, so
 * the target holds either its old bytes or all of the new ones. AtomicFileWriter owns the
 * temporary's name and descriptor and removes the temporary on destruction unless a commit or
 * place has cleared the name. ProgramOutput reserves such a temporary for another program to fill,
 * records it in an OutputLedger when one is given, and strikes it once it is placed, kept or
 * discarded. StagingFolder does the same for a temporary folder, and replace_with_symlink swaps a
 * path for a link by the same rename.
 */
#include "files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/crypto.hpp"
#include "common/file_names.hpp"
#include "common/system_error.hpp"
#include "common/write_all.hpp"

namespace korvinta::files {
namespace fs = std::filesystem;

namespace {

fs::path folder_of(const fs::path& target) {
  // An empty parent becomes ".", so the temporary sits in the same folder as the target, where a
  // rename can reach it.
  return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

// Turns an errno value into the error text the string-returning methods give.
std::unexpected<std::string> failed(int error) { return std::unexpected(common::system_error_text(error)); }

}  // namespace

// Keeps the target's extension on the temporary, so "film.srt" gives ".srt". It returns empty when
// not asked, when there is no extension, when the only dot starts the name, or when prefix, random
// part and suffix together would exceed common::kMaxNameBytes.
std::string temporary_name_suffix(const fs::path& target, bool keep_extension) {
  if (!keep_extension) return {};
  const std::string name = target.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string suffix = name.substr(dot);
  if (kTemporaryPrefix.size() + kTemporaryRandomPart + suffix.size() > common::kMaxNameBytes) return {};
  return suffix;
}

std::expected<AtomicFileWriter, int> AtomicFileWriter::open_temporary(const fs::path& target, std::string_view suffix,
                                                                      unsigned mode) {
  // The rename would take the name only up to a NUL: another file than the
  // one asked for.
  if (target.native().find('\0') != std::string::npos) return std::unexpected(EINVAL);
  // mkostemps replaces "XXXXXX" and keeps the last suffix.size() characters as they are.
  std::string pattern = (folder_of(target) / (std::string(kTemporaryPrefix) + "XXXXXX" + std::string(suffix))).string();
  common::UniqueFd fd(::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  // The writer is built before fchmod, so if fchmod fails its destructor still unlinks the
  // temporary.
  AtomicFileWriter writer(target, fs::path(pattern), std::move(fd));
  // mkostemp made it 0600; fchmod gives the asked mode whatever the umask.
  if (::fchmod(writer.fd_.get(), mode) != 0) return std::unexpected(errno);
  return writer;
}

std::expected<AtomicFileWriter, std::string> AtomicFileWriter::create(const fs::path& target,
                                                                      AtomicWriteOptions options) {
  auto writer = open_temporary(target, temporary_name_suffix(target, options.keep_extension), options.mode);
  if (!writer) return failed(writer.error());
  return std::move(*writer);
}

// Emptying the other writer's temporary keeps its destructor from unlinking a file this one now
// owns.
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, fs::path())),
      fd_(std::move(other.fd_)) {}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
  if (this != &other) {
    // Any temporary this writer already held is removed before the other's is taken over.
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, fs::path());
    fd_ = std::move(other.fd_);
  }
  return *this;
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

void AtomicFileWriter::discard() {
  // The descriptor is closed before the unlink, and the name is cleared so a second discard does
  // nothing.
  fd_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

std::expected<void, std::string> AtomicFileWriter::write(std::string_view bytes) {
  // Each call appends to what earlier calls wrote.
  if (const int err = common::write_all(fd_.get(), bytes); err != 0) return failed(err);
  return {};
}

std::expected<void, std::string> AtomicFileWriter::flush() {
  // An already closed descriptor counts as flushed, so a commit retried after a failed rename goes
  // straight to the rename.
  if (!fd_) return {};
  // Syncing before the rename keeps the name from reaching the disk ahead of the bytes.
  if (::fsync(fd_.get()) != 0) return failed(errno);
  if (const int err = fd_.close(); err != 0) return failed(err);
  return {};
}

std::expected<void, std::string> AtomicFileWriter::commit() {
  if (auto flushed = flush(); !flushed) return flushed;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return failed(errno);
  // Cleared only after a successful rename; on failure the temporary still belongs to the writer
  // and is removed by discard.
  temporary_.clear();
  return {};
}

std::expected<void, std::string> AtomicFileWriter::commit_over(const fs::path& name) {
  if (auto flushed = flush(); !flushed) return flushed;
  if (::rename(temporary_.c_str(), name.c_str()) != 0) return failed(errno);
  temporary_.clear();
  // The new name becomes the target, so later calls refer to where the file now is.
  target_ = name;
  return {};
}

std::expected<bool, std::string> AtomicFileWriter::commit_as_new(const fs::path& name) {
  if (auto flushed = flush(); !flushed) return std::unexpected(std::move(flushed.error()));
  auto moved = move_as_new(temporary_, name);
  if (!moved) return failed(moved.error());
  // When move_as_new reports false, the temporary stays owned and is removed on destruction.
  if (*moved) {
    temporary_.clear();
    target_ = name;
  }
  return *moved;
}

std::expected<PlacedFile, std::string> AtomicFileWriter::place(const std::optional<FileIdentity>& replace) {
  if (auto flushed = flush(); !flushed) return std::unexpected(std::move(flushed.error()));
  auto placed = place_file(temporary_, target_, replace);
  if (!placed) return failed(placed.error());
  temporary_.clear();
  return std::move(*placed);
}

// Copies the source's bytes and permission bits into a temporary beside the target, syncs it and
// places it. On any failure the copy's destructor removes the temporary.
std::expected<PlacedFile, FileError> place_copy(const fs::path& source, const fs::path& target,
                                                const std::optional<FileIdentity>& replace) {
  common::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(FileError{errno});
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(FileError{errno});
  auto copy = AtomicFileWriter::open_temporary(target, temporary_name_suffix(target, true), st.st_mode & 07777);
  if (!copy) return std::unexpected(FileError{copy.error()});
  std::string buffer(1 << 16, '\0');
  while (true) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    // An interrupted read is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(FileError{errno});
    if (n == 0) break;
    if (const int err =
            common::write_all(copy->fd_.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        err != 0) {
      return std::unexpected(FileError{err});
    }
  }
  if (::fsync(copy->fd_.get()) != 0) return std::unexpected(FileError{errno});
  if (const int err = copy->fd_.close(); err != 0) return std::unexpected(FileError{err});
  // Only after the sync, so the placed name never points at unsynced bytes.
  auto placed = place_file(copy->temporary_, target, replace);
  if (!placed) return std::unexpected(FileError{placed.error()});
  copy->temporary_.clear();
  return std::move(*placed);
}

std::expected<PlacedFile, FileError> keep_file(const fs::path& file, const fs::path& target, const fs::path& folder) {
  const fs::path kept = folder / target.filename();
  // A move by place_file is tried first.
  if (auto moved = place_file(file, kept, std::nullopt)) return std::move(*moved);
  // Another file system, or a folder that refuses to let the file go: a
  // copy, and the file itself removed where that can be done.
  auto copied = place_copy(file, kept, std::nullopt);
  if (!copied) return std::unexpected(copied.error());
  ::unlink(file.c_str());
  return std::move(*copied);
}

std::string FileError::text() const { return common::system_error_text(code); }

std::expected<ProgramOutput, FileError> ProgramOutput::reserve(const fs::path& target, const OutputLedger* ledger) {
  fs::path where = target;
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    const fs::path pointed = fs::weakly_canonical(fs::absolute(target, ec), ec);
    if (!ec && !pointed.empty()) where = pointed;
  }
  // A file replaced keeps its mode, as it would when the program wrote over it.
  unsigned mode = 0644;
  // An existing file's bits are kept with owner write added, so the program can open the temporary
  // for writing.
  if (struct stat st{}; ::stat(where.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = (st.st_mode & 07777) | S_IWUSR;
  // The extension is the one of the name the user gave: through a link to
  // notes.txt, film.srt is still written as subtitles.
  auto writer = AtomicFileWriter::open_temporary(where, temporary_name_suffix(target, true), mode);
  if (!writer) return std::unexpected(FileError{writer.error()});
  // The program opens the name itself; this descriptor only reserved it.
  if (const int err = writer->fd_.close(); err != 0) return std::unexpected(FileError{err});
  std::optional<OutputLedger> kept;
  // The ledger is kept only when recording succeeded, so only recorded names are struck later.
  if (ledger != nullptr && ledger->record(LedgerKind::kFile, writer->temporary())) kept = *ledger;
  return ProgramOutput(std::move(*writer), std::move(kept));
}

ProgramOutput::ProgramOutput(ProgramOutput&& other) noexcept
    : writer_(std::move(other.writer_)), ledger_(std::exchange(other.ledger_, std::nullopt)) {}

ProgramOutput::~ProgramOutput() {
  // The path is read before discard, which clears it.
  const fs::path temporary = path();
  writer_.discard();
  if (ledger_) ledger_->strike(temporary);
}

std::uint64_t ProgramOutput::written_bytes() const {
  struct stat st {};
  // A missing or non-regular temporary counts as 0 bytes written.
  if (path().empty() || ::stat(path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<PlacedFile, FileError> ProgramOutput::commit(const std::optional<FileIdentity>& replace) {
  // The program's bytes reach the disk before the name does, so a crash
  // right after the rename cannot leave an empty file in the earlier one's
  // place.
  const fs::path temporary = path();
  // The program wrote through its own descriptor, so the file is opened again here by name to sync
  // it.
  common::UniqueFd fd(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(FileError{errno});
  if (::fsync(fd.get()) != 0) return std::unexpected(FileError{errno});
  fd.reset();
  auto placed = place_file(temporary, writer_.target(), replace);
  if (!placed) return std::unexpected(FileError{placed.error()});
  // Cleared so the destructor's discard leaves the placed file alone.
  writer_.temporary_.clear();
  if (ledger_) ledger_->strike(temporary);
  ledger_.reset();
  return std::move(*placed);
}

std::expected<PlacedFile, FileError> ProgramOutput::keep_in(const fs::path& folder) {
  const fs::path temporary = path();
  auto kept = keep_file(temporary, writer_.target(), folder);
  if (!kept) return std::unexpected(kept.error());
  writer_.temporary_.clear();
  // A temporary file its folder would not let go stays written down, for a
  // later start to clear.
  if (ledger_ && ::access(temporary.c_str(), F_OK) != 0) ledger_->strike(temporary);
  ledger_.reset();
  return std::move(*kept);
}

// Any failure, of the folder or of the keep, answers with the given reason; the folder's own error
// text is dropped.
std::expected<PlacedFile, std::string> ProgramOutput::keep_unplaced(const std::expected<fs::path, std::string>& folder,
                                                                    std::string reason) {
  if (!folder) return std::unexpected(std::move(reason));
  // The target is read first for the record of where the file was meant to go.
  const fs::path target = writer_.target();
  auto kept = keep_in(*folder);
  if (!kept) return std::unexpected(std::move(reason));
  kept->unplaced = UnplacedOutput{target, std::move(reason)};
  return std::move(*kept);
}

std::expected<StagingFolder, FileError> StagingFolder::create(const fs::path& parent, const OutputLedger* ledger) {
  // A NUL would cut the pattern short and create the folder elsewhere.
  if (parent.native().find('\0') != std::string::npos) return std::unexpected(FileError{EINVAL});
  std::string pattern = (parent / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(FileError{errno});
  std::optional<OutputLedger> kept;
  if (ledger != nullptr && ledger->record(LedgerKind::kFolder, pattern)) kept = *ledger;
  return StagingFolder(fs::path(pattern), std::move(kept));
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::exchange(other.path_, fs::path())), ledger_(std::exchange(other.ledger_, std::nullopt)) {}

// An empty path means the folder was moved away, so there is nothing to remove.
StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  std::error_code error;
  fs::remove_all(path_, error);
  // What could not be removed stays written down for the next start.
  if (ledger_ && !error) ledger_->strike(path_);
}

std::expected<fs::path, FileError> StagingFolder::commit(const fs::path& file) const {
  // Moves the file out of the staging folder into its parent under its own name, replacing any
  // file there.
  const fs::path target = path_.parent_path() / file.filename();
  if (::rename(file.c_str(), target.c_str()) != 0) return std::unexpected(FileError{errno});
  return target;
}

std::expected<PlacedFile, FileError> StagingFolder::place(const fs::path& file) const {
  // The bytes reach the disk before the name does (as a ProgramOutput's).
  common::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected(FileError{errno});
  if (::fsync(fd.get()) != 0) return std::unexpected(FileError{errno});
  fd.reset();
  auto placed = place_file(file, path_.parent_path() / file.filename(), std::nullopt);
  if (!placed) return std::unexpected(FileError{placed.error()});
  return std::move(*placed);
}

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view bytes,
                                                   AtomicWriteOptions options) {
  auto writer = AtomicFileWriter::create(target, options);
  if (!writer) return std::unexpected(std::move(writer.error()));
  if (auto written = writer->write(bytes); !written) return written;
  // On a failed write the writer's destructor removes the temporary.
  return writer->commit();
}

// Six random characters from 36 make each temporary link name. symlink fails with EEXIST rather
// than overwrite, so a taken name just triggers another try, up to 100; the rename then puts the
// link in place in one step.
std::expected<void, std::string> replace_with_symlink(const fs::path& path, const std::string& link_target) {
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto noise = common::random_bytes(6);
    // A failure to get random bytes is reported as EIO.
    if (!noise) return failed(EIO);
    std::string name(kTemporaryPrefix);
    // Each random byte picks a character by its remainder modulo 36.
    for (const char c : *noise) name.push_back(kLetters[static_cast<unsigned char>(c) % kLetters.size()]);
    const fs::path temporary = folder_of(path) / name;
    if (::symlink(link_target.c_str(), temporary.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return failed(errno);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      const int err = errno;
      ::unlink(temporary.c_str());
      return failed(err);
    }
    return {};
  }
  return failed(EEXIST);
}

}  // namespace korvinta::files
