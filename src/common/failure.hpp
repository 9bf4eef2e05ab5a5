// A failure as the user is told of it: the text in their words, whose first
// line names the cause, and apart from it the lines a program (ffmpeg,
// yt-dlp, libcurl) said about it, which the page shows only folded under
// 详细信息. Nothing that reads the text ever finds a program's log in it.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace korvinta::common {

struct Failure {
  std::string message;
  // The program's own lines that name the failure; empty when there are none.
  std::string detail;

  // A text alone converts: most failures carry no program's lines.
  Failure(std::string text) : message(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  Failure(const char* text) : message(text) {}             // NOLINT(google-explicit-constructor)
  Failure(std::string text, std::string lines) : message(std::move(text)), detail(std::move(lines)) {}

  bool operator==(const Failure&) const = default;
  // Compares the text the user reads (one overload per kind of text, so a
  // literal never has to choose between two conversions).
  friend bool operator==(const Failure& failure, std::string_view text) { return failure.message == text; }
  friend bool operator==(const Failure& failure, const std::string& text) { return failure.message == text; }
  friend bool operator==(const Failure& failure, const char* text) { return failure.message == text; }
  explicit operator std::string() const { return message; }
  friend std::ostream& operator<<(std::ostream& out, const Failure& failure) {
    out << failure.message;
    if (!failure.detail.empty()) out << "\n[详细信息]\n" << failure.detail;
    return out;
  }
};

// The page's form: the text alone, or {"message", "detail"} when there are
// program lines.
nlohmann::ordered_json to_json(const Failure& failure);

}  // namespace korvinta::common
