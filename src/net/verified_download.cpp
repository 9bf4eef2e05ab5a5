/*
 * Carries out verified downloads and placement through a private folder. download_verified settles
 * the expected SHA-256 first, pinned or read from a fetched list, then fetches, runs the caller's
 * check and compares the sums. unpack_through_private_folder fills a staging folder through a
 * callback and commits the names it returns, in order. place_programs is one such fill, writing
 * programs held in memory. Every failure is returned as a string worded by callbacks the caller
 * supplies.
 */
#include "net/verified_download.hpp"

#include <system_error>

#include "common/text.hpp"
#include "files/atomic_file.hpp"

namespace korvinta::net {

namespace fs = std::filesystem;

namespace {

std::expected<std::string, std::string> expected_sha256(const Sha256Source& source, std::string_view file_name) {
  // Lower-cased so a pinned sum written in upper-case hex still compares equal at the sum check.
  if (!source.pinned.empty()) return common::ascii_lower(source.pinned);
  // With no list address or no reader, the no-sum text is returned and nothing is fetched.
  if (source.list.urls.empty() || !source.read_list) return std::unexpected(source.no_sum_text);
  auto list = download(source.list);
  if (!list) return std::unexpected(std::move(list.error()));
  return source.read_list(list->bytes, file_name);
}

std::string failure_text(const DownloadRequest& request, DownloadFailure failure) {
  // Without a caller-supplied wording, the failure's detail text is returned as it is.
  if (request.failure_text) return request.failure_text(failure);
  return failure.detail;
}

}  // namespace

Sha256ListReader sums_file_reader(std::string label) {
  return [label = std::move(label)](std::string_view list,
                                    std::string_view file_name) -> std::expected<std::string, std::string> {
    if (auto sum = find_listed_sha256(list, file_name)) return *sum;
    return std::unexpected(label + "里没有 " + std::string(file_name));
  };
}

std::expected<DownloadResult, std::string> download_verified(const VerifiedDownload& spec) {
  // The name comes from the first address; with no address it is empty, and read_list is asked for
  // an empty name.
  const std::string file_name = spec.request.urls.empty() ? std::string() : url_file_name(spec.request.urls.front());
  auto sum = expected_sha256(spec.sha256, file_name);
  if (!sum) return std::unexpected(std::move(sum.error()));
  // Into a file, the sum is compared before the file takes its name, so a
  // wrong download never stands in place, not even for a moment.
  DownloadRequest request = spec.request;
  if (!request.target.empty()) request.sha256 = *sum;
  auto body = download(request);
  if (!body) return body;
  // A failing check is returned as it is, before the sums are compared.
  if (spec.check) {
    if (auto checked = spec.check(body->bytes); !checked) return std::unexpected(std::move(checked.error()));
  }
  // Applies both to a download held in memory and to one written to a target file.
  if (body->sha256 != *sum) {
    return std::unexpected(failure_text(
        spec.request, {DownloadFailureKind::kChecksum, body->url, "SHA-256 " + body->sha256 + " ≠ " + *sum, 0}));
  }
  return body;
}

std::expected<std::vector<std::string>, std::string> unpack_through_private_folder(const PrivateFolderUnpack& unpack) {
  std::error_code ec;
  // Succeeds when the folder already exists, so repeated installs into the same dir work.
  fs::create_directories(unpack.dir, ec);
  if (ec) return std::unexpected(unpack.folder_failure(ec.message()));
  // Everything lands here first and goes, with whatever it holds, when the
  // filling fails halfway (or, written down, at the next start after a crash).
  auto folder = files::StagingFolder::create(unpack.dir, unpack.ledger);
  if (!folder) return std::unexpected(unpack.folder_failure(folder.error().text()));
  // An error from fill returns at once, before any name has moved into dir.
  auto names = unpack.fill(folder->path());
  if (!names) return names;
  for (const auto& name : *names) {
    // Names move in the order fill returned them, and the loop stops at the first failed move;
    // names moved before it are not undone here.
    if (auto moved = folder->commit(folder->path() / name); !moved) {
      return std::unexpected(unpack.move_failure(name, moved.error().text()));
    }
  }
  return names;
}

std::expected<void, std::string> place_programs(const fs::path& dir, const std::vector<ProgramFile>& files,
                                                const files::OutputLedger* ledger, std::string_view write_failure,
                                                std::string_view move_failure) {
  auto placed = unpack_through_private_folder(
      {.dir = dir,
       .ledger = ledger,
       .fill = [&](const fs::path& folder) -> std::expected<std::vector<std::string>, std::string> {
         std::vector<std::string> names;
         for (const auto& file : files) {
           // Each program is written with mode 0755, and the first failed write ends the fill with
           // write_failure followed by the error.
           if (auto written = files::write_file_atomic(folder / file.name, file.bytes, {.mode = 0755}); !written) {
             return std::unexpected(std::string(write_failure) + written.error());
           }
           names.push_back(file.name);
         }
         return names;
       },
       .folder_failure = [&](std::string_view error) { return std::string(write_failure) + std::string(error); },
       .move_failure = [&](std::string_view,
                           std::string_view error) { return std::string(move_failure) + std::string(error); }});
  if (!placed) return std::unexpected(std::move(placed.error()));
  return {};
}

}  // namespace korvinta::net
