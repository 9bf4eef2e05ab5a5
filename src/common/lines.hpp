// The lines of a text, walked in place as views of it.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace korvinta::common {

// What a '\r' is to a text read as lines. "\n" always ends a line.
enum class CarriageReturn {
  // Part of the line: only "\n" ends one.
  kKept,
  // Not part of a line it ends: "\r\n" ends a line, and so does a '\r' that
  // is the text's last byte; any other '\r' stays in its line.
  kDroppedAtLineEnd,
  // A line end of its own: "\r\n", "\r" and "\n" each end a line.
  kLineEnd,
};

// The lines of a text, each without its line end, for a range-for:
//   for (std::string_view line : lines(text)) …
// A last line without a line end counts. A line end at the end of the text
// opens no further line, so "" has no lines, "\n" one empty line, and both
// "a\nb" and "a\nb\n" have two. The views point into the text.
class Lines {
 public:
  class iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    std::string_view operator*() const { return line_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    friend class Lines;
    iterator(std::string_view text, CarriageReturn carriage_return);
    void advance();

    const char* next_ = nullptr;  // where the next line starts
    const char* end_ = nullptr;
    // The first "\n" at or after a line's start, kept while the lines that
    // '\r' ends come before it, so a text of '\r' line ends is read in one
    // pass too.
    const char* newline_ = nullptr;
    std::string_view line_;
    CarriageReturn carriage_return_ = CarriageReturn::kKept;
    bool done_ = true;
  };

  explicit Lines(std::string_view text, CarriageReturn carriage_return = CarriageReturn::kKept)
      : text_(text), carriage_return_(carriage_return) {}
  iterator begin() const { return iterator(text_, carriage_return_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  std::string_view text_;
  CarriageReturn carriage_return_;
};

inline Lines lines(std::string_view text, CarriageReturn carriage_return = CarriageReturn::kKept) {
  return Lines(text, carriage_return);
}

}  // namespace korvinta::common
