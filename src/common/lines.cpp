#include "common/lines.hpp"

#include <cstring>
#include <ranges>

namespace korvinta::common {

static_assert(std::ranges::input_range<Lines>);

Lines::iterator::iterator(std::string_view text, CarriageReturn carriage_return)
    : next_(text.data()), end_(text.data() + text.size()), carriage_return_(carriage_return) {
  advance();
}

void Lines::iterator::advance() {
  if (next_ == end_) {
    done_ = true;
    return;
  }
  done_ = false;
  const auto left = [&](const char* to) { return static_cast<std::size_t>(to - next_); };
  if (newline_ == nullptr || newline_ < next_) {
    newline_ = static_cast<const char*>(std::memchr(next_, '\n', left(end_)));
    if (newline_ == nullptr) newline_ = end_;
  }
  const char* stop = newline_;
  if (carriage_return_ == CarriageReturn::kLineEnd) {
    if (const auto* cr = static_cast<const char*>(std::memchr(next_, '\r', left(newline_)))) stop = cr;
  }
  line_ = std::string_view(next_, left(stop));
  if (stop == end_) {
    next_ = end_;
  } else {
    next_ = stop + 1;
    if (*stop == '\r' && next_ == newline_ && newline_ != end_) ++next_;  // "\r\n" is one line end
  }
  if (carriage_return_ == CarriageReturn::kDroppedAtLineEnd && line_.ends_with('\r')) line_.remove_suffix(1);
}

}  // namespace korvinta::common
