/*
 * Builds the error texts that command argument readers report, and the strict single-value readers
 * that use them. describe_json_value names a JSON value in the reader's words, with describe_float
 * and quote rendering numbers and strings, and the *_text functions wrap that description into
 * fixed message shapes. The read_* functions check the JSON type first and, for integers, the
 * range, then return either the value or one of those texts. nul_refusal separately decides
 * whether a text of a given kind may hold a NUL.
 */
#include "commands/arguments.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace korvinta::commands {
namespace {

// A float as the reader writes it: shortest digits, never an exponent, and
// always with a decimal point ("1000.0", "2.5").
std::string describe_float(double value) {
  // Fixed notation of any double needs a few hundred characters at most, so 400 holds every value
  // without falling back to an exponent.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  std::string text(buffer, end);
  // to_chars writes infinity and NaN as the words "inf" and "nan", which contain 'i' or 'n', so
  // they get no ".0". Digits never do: 1000 becomes "1000.0", while 2.5 stays as it is.
  if (text.find('.') == std::string::npos && text.find_first_of("ni") == std::string::npos) text += ".0";
  return text;
}

// A string quoted and escaped the way the reader shows it.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    // nlohmann stores negative integers as signed and non-negative ones as unsigned, so both
    // branches print the same word "integer".
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", describe_float(value.get<double>()));
    case nlohmann::json::value_t::string: return "string " + quote(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    // A discarded value falls through to "unit value".
    case nlohmann::json::value_t::discarded: break;
  }
  return "unit value";
}

std::string invalid_type_text(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value_text(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

std::string missing_field_text(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string invalid_length_text(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::expected<std::string, std::string> read_string(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type_text(value, "a string"));
  return value.get<std::string>();
}

std::expected<std::uint32_t, std::string> read_u32(const nlohmann::json& value) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // A non-negative integer is stored as unsigned: 4294967296 fails as an invalid value, not an
  // invalid type.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > kMax) return std::unexpected(invalid_value_text(value, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  // A signed integer here is negative, so -1 fails the range check as an invalid value.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < 0 || n > static_cast<std::int64_t>(kMax)) return std::unexpected(invalid_value_text(value, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  // A float such as 5.0, a string or any other type is an invalid type.
  return std::unexpected(invalid_type_text(value, "u32"));
}

std::expected<std::int64_t, std::string> read_i64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // 9223372036854775808 is above the int64 maximum and fails as an invalid value.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(invalid_value_text(value, "i64"));
    }
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::unexpected(invalid_type_text(value, "i64"));
}

std::expected<double, std::string> read_f64(const nlohmann::json& value) {
  // Integers are accepted too and converted to double.
  if (!value.is_number()) return std::unexpected(invalid_type_text(value, "f64"));
  return value.get<double>();
}

std::optional<std::string_view> nul_refusal(std::string_view text, TextKind kind) {
  // Free text passes whatever it holds, and any text without a NUL passes before the switch is
  // reached.
  if (kind == TextKind::kFreeText || text.find('\0') == std::string_view::npos) return std::nullopt;
  switch (kind) {
    case TextKind::kPath: return "路径中含有不允许的空字符。";
    case TextKind::kAddress: return "地址中含有不允许的空字符。";
    case TextKind::kName:
    case TextKind::kFreeText: break;
  }
  // A name gets the general text. kFreeText never reaches the switch and is listed only so that
  // every enumerator is handled.
  return "参数中含有不允许的空字符。";
}

std::expected<bool, std::string> read_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type_text(value, "a boolean"));
  return value.get<bool>();
}

}  // namespace korvinta::commands
