/*
 * Records and reads what each kept file is. Each file gets a JSON note in the folder's ".about"
 * subfolder. note_kept_output writes it. list_kept_outputs pairs each regular file with its note.
 * forget_kept_output drops a note. delete_kept_output removes a file only while its identity still
 * matches, then drops the note.
 */
#include "files/kept_outputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/json.hpp"
#include "common/read_file.hpp"
#include "common/system_error.hpp"
#include "files/atomic_file.hpp"
#include "files/output_ledger.hpp"

namespace korvinta::files {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNotes = ".about";
// A note is a few lines; more is not one of ours.
constexpr std::size_t kNoteCap = 64 * 1024;

// "kept/clip.mp4" gives "kept/.about/clip.mp4.json".
fs::path note_of(const fs::path& folder, const fs::path& file) {
  return folder / kNotes / (file.filename().native() + ".json");
}

// Whether `file` lies directly in `folder` (both as given: the kept folder's
// own path and a path the page names from its list).
bool directly_in(const fs::path& folder, const fs::path& file) {
  // The check is purely lexical. "kept/sub/../a.mp4" counts as in "kept", but another path to the
  // same folder, such as one through a link, does not.
  return file.has_filename() && file.parent_path().lexically_normal() == folder.lexically_normal();
}

}  // namespace

void note_kept_output(const fs::path& folder, const KeptOutput& kept) {
  std::error_code ec;
  // Without the notes folder no note can be written, so the note is skipped silently.
  fs::create_directories(folder / kNotes, ec);
  if (ec) return;
  nlohmann::ordered_json note;
  note["job"] = kept.job;
  note["wanted"] = kept.wanted.string();
  note["reason"] = kept.reason;
  // A kept_at of 0 means unset, and the current time is used.
  note["keptAt"] =
      kept.kept_at != 0
          ? kept.kept_at
          : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  (void)write_file_atomic(note_of(folder, kept.path),
                          note.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), {.mode = 0600});
}

std::vector<KeptOutput> list_kept_outputs(const fs::path& folder) {
  std::vector<KeptOutput> kept;
  std::error_code ec;
  // A listing error ends the loop, and the files found so far are still returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    const std::string name = path.filename().native();
    if (name == kNotes || is_temporary_name(name, LedgerKind::kFile)) continue;
    struct stat st {};
    // lstat, so links and folders are left out.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    KeptOutput item{.path = path, .identity = identity_of(st)};
    // The file's modification time stands in until a note gives keptAt.
    item.kept_at = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    // A missing, unreadable or unparsable note leaves only path, identity and the time above.
    if (auto text = common::read_small_file(note_of(folder, path), kNoteCap)) {
      if (auto note = common::parse_json_lenient(*text); note && note->is_object()) {
        const auto text_of = [&](const char* key) {
          const auto found = note->find(key);
          // A missing or non-string field reads as empty.
          return found != note->end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        item.job = text_of("job");
        item.wanted = text_of("wanted");
        item.reason = text_of("reason");
        if (const auto at = note->find("keptAt"); at != note->end() && at->is_number_integer()) {
          item.kept_at = at->get<std::int64_t>();
        }
      }
    }
    kept.push_back(std::move(item));
  }
  // Newest first; equal times fall back to path order, so the list is stable.
  std::ranges::sort(kept, [](const KeptOutput& a, const KeptOutput& b) {
    return a.kept_at != b.kept_at ? a.kept_at > b.kept_at : a.path < b.path;
  });
  return kept;
}

void forget_kept_output(const fs::path& folder, const fs::path& file) {
  // A path outside the folder never removes a note there.
  if (!directly_in(folder, file)) return;
  ::unlink(note_of(folder, file).c_str());
}

std::expected<void, std::string> delete_kept_output(const fs::path& folder, const fs::path& file,
                                                    const FileIdentity& identity) {
  if (!directly_in(folder, file)) return std::unexpected(std::string("这个文件不在未保存的输出里"));
  struct stat st {};
  // A file that is gone, replaced or written over since the page saw it no longer matches and is
  // refused.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || identity_of(st) != identity) {
    return std::unexpected(std::string("这个文件已经不在，或者已被改动"));
  }
  // On failure the note stays, since the file is still there.
  if (::unlink(file.c_str()) != 0) return std::unexpected(common::system_error_text(errno));
  forget_kept_output(folder, file);
  return {};
}

}  // namespace korvinta::files
