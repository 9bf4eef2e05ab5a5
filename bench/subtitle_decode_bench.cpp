// Reading a subtitle file just under its 5 MiB cap in each encoding the
// reader tells apart, and of lines in several encodings, beside today's
// reader (a mark, else UTF-8, else GBK):
// the preview's body (read, decode, entries to JSON) and the decoding alone.
// Each measurement runs in a fresh process, so a first reading's one-time
// work (the detectors' and the frequent characters' tables) is in every
// figure, as it is in the first file the application opens.
//
//   subtitle_decode_bench [rounds, default 7]
//   subtitle_decode_bench --read FILE...   the encoding each file is read in,
//                                          and how many byte sequences it replaced
#include <fmt/format.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/read_file.hpp"
#include "common/text.hpp"
#include "fresh_process.hpp"
#include "subtitle/encoding.hpp"
#include "subtitle/srt_file.hpp"
#include "subtitle/subtitle_texts.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using korvinta::bench::median;
using korvinta::bench::run_self;
namespace subtitle = korvinta::subtitle;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The bytes through one of ICU's converters into UTF-16 and from there into
// UTF-8, each sequence it cannot read as U+FFFD.
std::string icu_decode(std::string_view bytes, const char* encoding) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(encoding, &status), &ucnv_close);
  const UChar replacement[] = {0xFFFD};
  ucnv_setSubstString(converter.get(), replacement, 1, &status);
  status = U_ZERO_ERROR;
  const icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Today's reader: a mark, else the bytes when they are UTF-8, else GBK
// through ICU's gb18030 converter.
std::string today_decode(std::string&& bytes) {
  const std::string_view view(bytes);
  if (view.starts_with("\xEF\xBB\xBF")) return korvinta::common::sanitize_utf8(view.substr(3));
  if (view.starts_with("\xFF\xFE")) return icu_decode(view.substr(2, (view.size() - 2) / 2 * 2), "UTF-16LE");
  if (view.starts_with("\xFE\xFF")) return icu_decode(view.substr(2, (view.size() - 2) / 2 * 2), "UTF-16BE");
  if (korvinta::common::is_valid_utf8(view)) return std::move(bytes);
  return icu_decode(view, "GB18030");
}

std::string encode(std::string_view utf8, const char* encoding) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(encoding, &status), &ucnv_close);
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  std::string out(static_cast<size_t>(text.length()) * 4 + 16, '\0');
  const int32_t length = ucnv_fromUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()),
                                         text.getBuffer(), text.length(), &status);
  out.resize(static_cast<size_t>(std::max(length, 0)));
  return out;
}

// The text of entry i (from 0) and the encoding it is written in.
using EntrySource = std::function<std::pair<std::string_view, const char*>(size_t)>;

EntrySource all_in(std::span<const std::string_view> lines, const char* encoding) {
  return [lines, encoding](size_t i) { return std::pair{lines[i % lines.size()], encoding}; };
}

// Entries over and over until the file is just under the cap; `stray` goes
// at the end (a damaged last byte).
std::string file_bytes(const EntrySource& source, std::string_view stray = {}) {
  std::string bytes;
  for (size_t i = 0;; ++i) {
    const size_t ms = i * 2500;
    const auto [line, encoding] = source(i);
    std::string entry =
        fmt::format("{}\n{:02}:{:02}:{:02},{:03} --> {:02}:{:02}:{:02},{:03}\n{}\n\n", i + 1, ms / 3'600'000,
                    ms / 60'000 % 60, ms / 1000 % 60, ms % 1000, (ms + 2000) / 3'600'000, (ms + 2000) / 60'000 % 60,
                    (ms + 2000) / 1000 % 60, (ms + 2000) % 1000, line);
    std::string encoded = encode(entry, encoding);
    if (bytes.size() + encoded.size() + stray.size() > subtitle::kSubtitleFileCap) break;
    bytes += encoded;
  }
  bytes += stray;
  return bytes;
}

// One measurement: prints seconds of the preview's body and of the decoding.
int one_reading(std::string_view which, const char* path) {
  const bool today = which == "--today";
  auto start = Clock::now();
  std::string answer;
  double decode = 0;
  if (today) {
    auto bytes = korvinta::common::read_user_file(path, subtitle::kSubtitleFileCap, subtitle::kSubtitleLabel);
    if (!bytes) return 1;
    const auto decode_start = Clock::now();
    const std::string text = today_decode(std::move(*bytes));
    decode = seconds_since(decode_start);
    answer = subtitle::subtitle_preview_json(text);
  } else {
    auto preview = subtitle::preview_subtitle(path);
    if (!preview) return 1;
    answer = std::move(*preview);
  }
  const double body = seconds_since(start);
  if (!today) {
    auto bytes = korvinta::common::read_user_file(path, subtitle::kSubtitleFileCap, subtitle::kSubtitleLabel);
    if (!bytes) return 1;
    const auto decode_start = Clock::now();
    const auto decoded = subtitle::decode_subtitle(std::move(*bytes));
    decode = seconds_since(decode_start);
  }
  fmt::print("{:.6f} {:.6f} {}\n", body, decode, answer.size());
  return 0;
}

int read_files(std::span<char*> paths) {
  for (const char* path : paths) {
    auto bytes = korvinta::common::read_user_file(path, subtitle::kSubtitleFileCap, subtitle::kSubtitleLabel);
    if (!bytes) {
      fmt::print("{}\t{}\n", path, bytes.error());
      continue;
    }
    const auto decoded = subtitle::decode_subtitle(std::move(*bytes));
    fmt::print("{}\t{}\t{}\n", path, decoded.encoding, decoded.replaced);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace subtitle::test;
  if (argc >= 2 && std::string_view(argv[1]) == "--read") return read_files(std::span(argv + 2, argv + argc));
  if (argc == 3 && (std::string_view(argv[1]) == "--today" || std::string_view(argv[1]) == "--new")) {
    return one_reading(argv[1], argv[2]);
  }

  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fs::path dir = fs::temp_directory_path() / fmt::format("korvinta-decode-bench-{}", ::getpid());
  fs::create_directories(dir);
  struct Kind {
    const char* name;
    std::string bytes;
  };
  const Kind kinds[] = {
      {"UTF-8", file_bytes(all_in(kSimplified, "UTF-8"))},
      {"UTF-8, a stray byte at the end", file_bytes(all_in(kSimplified, "UTF-8"), "\xE9")},
      {"GBK", file_bytes(all_in(kSimplified, "GBK"))},
      {"Big5", file_bytes(all_in(kTraditional, "Big5"))},
      {"Shift_JIS", file_bytes(all_in(kJapanese, "Shift_JIS"))},
      {"windows-1252", file_bytes(all_in(kFrench, "windows-1252"))},
      // Files joined from files of other encodings.
      {"UTF-8, every tenth entry GBK", file_bytes([](size_t i) {
         return std::pair{kSimplified[i % std::size(kSimplified)], i % 10 == 9 ? "GBK" : "UTF-8"};
       })},
      {"UTF-8, GBK, Big5, Shift_JIS in turn", file_bytes([](size_t i) {
         switch (i % 4) {
           case 0: return std::pair{kSimplified[i % std::size(kSimplified)], "UTF-8"};
           case 1: return std::pair{kSimplified[i % std::size(kSimplified)], "GBK"};
           case 2: return std::pair{kTraditional[i % std::size(kTraditional)], "Big5"};
           default: return std::pair{kJapanese[i % std::size(kJapanese)], "Shift_JIS"};
         }
       })},
  };
  fmt::print("reading a subtitle file of just under {} bytes; medians of {} rounds, each in a fresh process\n",
             subtitle::kSubtitleFileCap, rounds);
  fmt::print("{:32} {:>13} {:>13} {:>13} {:>13}\n", "file", "today body", "new body", "today decode", "new decode");
  for (const auto& kind : kinds) {
    const fs::path path = dir / "film.srt";
    std::ofstream(path, std::ios::binary) << kind.bytes;
    std::vector<double> body[2], decode[2];
    for (int round = 0; round < rounds; ++round) {
      for (int which = 0; which < 2; ++which) {
        const int side = (round % 2 == 0) ? which : 1 - which;
        double b = 0, d = 0;
        std::size_t size = 0;
        std::sscanf(run_self({side == 0 ? "--today" : "--new", path.string()}).c_str(), "%lf %lf %zu", &b, &d, &size);
        body[side].push_back(b);
        decode[side].push_back(d);
      }
    }
    fmt::print("{:32} {:11.1f}ms {:11.1f}ms {:11.1f}ms {:11.1f}ms\n", kind.name, median(body[0]) * 1000,
               median(body[1]) * 1000, median(decode[0]) * 1000, median(decode[1]) * 1000);
  }
  fs::remove_all(dir);
  return 0;
}
