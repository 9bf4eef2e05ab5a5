// The one way a program we run reaches this computer: fetched from its
// publisher, checked against the SHA-256 that publisher gives for it, and
// only then unpacked, into a private folder from which its files move into
// place once all of them are there. The tool installer (yt-dlp, ffmpeg), the
// voice environment (uv) and the recogniser (whisper.cpp) each pass their
// own sources, sums, texts and unpacking.
//
//   // A program whose sum its publisher lists in a sums file beside it.
//   net::VerifiedDownload program{.request = request_for(url, "yt-dlp")};
//   program.sha256.list = request_for(sums_url, "yt-dlp 校验文件");
//   program.sha256.read_list = net::sums_file_reader("yt-dlp 校验文件");
//   program.check = [](std::string_view body) -> std::expected<void, std::string> { ... };
//   auto body = net::download_verified(program);
//   if (!body) return std::unexpected(body.error());
//   auto placed = net::unpack_through_private_folder({.dir = tools, .ledger = ledger, .fill = ...});
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/output_ledger.hpp"
#include "net/download.hpp"

namespace korvinta::net {

// Reads the SHA-256 (hex) that a publisher's list gives for `file_name`, or
// the text why it gives none.
using Sha256ListReader =
    std::function<std::expected<std::string, std::string>(std::string_view list, std::string_view file_name)>;

// A sums file ("<hex>  <name>" lines, as sha256sum writes them): its sum for
// the file, else "{label}里没有 {file_name}".
Sha256ListReader sums_file_reader(std::string label);

// Where the SHA-256 of a download comes from.
struct Sha256Source {
  // Pinned with the address in the build settings (hex, either case): when
  // set, nothing else is asked.
  std::string pinned;
  // Else the publisher's list, fetched into memory with this request (one
  // address; none: the publisher gives no list), and read by `read_list`
  // for the download's file name (the last segment of its address).
  DownloadRequest list;
  Sha256ListReader read_list;
  // The answer when there is neither a pinned sum nor a list.
  std::string no_sum_text;
};

struct VerifiedDownload {
  // The program or its archive, fetched into memory (or into the request's
  // `target`, which it takes only once its sum matched) from its one address,
  // under the request's cap, time-outs, proxy, progress and controls. Its
  // failure texts also word a download whose sum differs (kChecksum, with
  // "SHA-256 <received> ≠ <expected>" as the detail).
  DownloadRequest request;
  Sha256Source sha256;
  // Looks at what arrived before its sum is compared, so that a page put in
  // place of the program (a captive portal) is told as such rather than as
  // a wrong sum. Unset: nothing to look at.
  std::function<std::expected<void, std::string>(std::string_view body)> check;
};

// Settles the sum first (a list that cannot give one spares the download),
// then fetches, checks and compares. Answers the body only when its SHA-256
// is the expected one; a cancel answers common::kCancelledText.
std::expected<DownloadResult, std::string> download_verified(const VerifiedDownload& download);

struct PrivateFolderUnpack {
  std::filesystem::path dir;  // where the files go; created when missing
  // Where the private folder is written down while it exists, so that a
  // crash halfway leaves nothing for good.
  const files::OutputLedger* ledger = nullptr;
  // Puts the files into `folder` and answers their names in the order they
  // are to move; a name moved last is the one whose presence says the rest
  // is there. An error leaves `dir` as it was.
  std::function<std::expected<std::vector<std::string>, std::string>(const std::filesystem::path& folder)> fill;
  // The texts of a folder that could not be made, and of a file that could
  // not be moved into `dir`.
  std::function<std::string(std::string_view error)> folder_failure;
  std::function<std::string(std::string_view name, std::string_view error)> move_failure;
};

// Fills a private folder (a temporary name, mode 0700) in `dir`, then moves each
// name into `dir` in one step, replacing what stood there. The folder goes,
// with whatever is left in it, whatever happens. Answers the names moved.
std::expected<std::vector<std::string>, std::string> unpack_through_private_folder(const PrivateFolderUnpack& unpack);

// A program held in memory.
struct ProgramFile {
  std::string name;
  std::string_view bytes;
};

// Writes the programs (mode 0755) through a private folder in `dir` as
// above, in their order. The error is `write_failure` (the folder or a file
// could not be written) or `move_failure` (a file could not be moved into
// place), each followed by the system's text.
std::expected<void, std::string> place_programs(const std::filesystem::path& dir, const std::vector<ProgramFile>& files,
                                                const files::OutputLedger* ledger, std::string_view write_failure,
                                                std::string_view move_failure);

}  // namespace korvinta::net
