// Strict number reading and locale-free writing.
#pragma once

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvinta::common {

// The whole text as an integer: no blanks, sign "+", hex or trailing text.
template <typename T>
requires std::is_integral_v<T> std::optional<T> parse_integer(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// The whole text as a finite decimal number ("1.5", "-2", "3e2"); no blanks,
// hex, "inf" or "nan".
std::optional<double> parse_double(std::string_view text);

// Fixed decimals, rounded to nearest with an exact tie going to the even
// digit (12.5 → "12" with no decimals). Never uses the locale.
std::string format_fixed(double value, int decimals);

// The shortest text that reads back as the same value.
std::string format_shortest(double value);
std::string format_shortest(float value);

// Converts to an integer type, clamping out-of-range values and sending NaN to
// zero: never undefined behaviour.
template <typename T>
requires std::is_integral_v<T> T clamp_to(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// Rounds half away from zero, then clamps as clamp_to.
template <typename T>
requires std::is_integral_v<T> T round_half_away(double value) { return clamp_to<T>(std::round(value)); }

}  // namespace korvinta::common
