// Reading command arguments and records from JSON values, with the reader's
// error texts that the page sees inside "invalid args `{}` for command `{}`:
// {}". Record readers of the feature modules (request records, cues) use the
// same readers and texts for their fields.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace korvinta::commands {

// What a value is, in the reader's words: null, boolean `true`, integer `5`,
// floating point `1.5`, string "text", sequence, map.
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: {found}, expected {expected}"
std::string invalid_type_text(const nlohmann::json& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value_text(const nlohmann::json& found, std::string_view expected);
// "missing field `{}`"
std::string missing_field_text(std::string_view field);
// "invalid length {}, expected {}"
std::string invalid_length_text(std::size_t length, std::string_view expected);

// "invalid args `{key}` for command `{command}`: {inner}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner);
// "command {} missing required key {}"
std::string missing_key_text(std::string_view command, std::string_view key);

// Strict readers of one value: the JSON type must match exactly. u32 takes
// integers from 0 to 4,294,967,295 only (no fractions, not even 5.0), i64
// any integer that fits; f64 takes any number.
std::expected<std::string, std::string> read_string(const nlohmann::json& value);
std::expected<std::uint32_t, std::string> read_u32(const nlohmann::json& value);
std::expected<std::int64_t, std::string> read_i64(const nlohmann::json& value);
std::expected<double, std::string> read_f64(const nlohmann::json& value);
std::expected<bool, std::string> read_bool(const nlohmann::json& value);

// What a text argument holds. A path, an address or a name reaches the
// system as a C string (a file opened, a program's argument, a header),
// which ends at the first NUL: with one inside, what was checked (".srt", an
// executable, a host) would not be what is opened, run or fetched. Such
// texts are refused with a NUL anywhere in them. Free text (subtitle and cue
// texts) is only ever written as bytes and keeps what it holds, so a
// subtitle read from a damaged file can still be saved.
enum class TextKind {
  kName,      // a choice, a name, an encoded blob
  kPath,      // a file or folder
  kAddress,   // a URL or a proxy
  kFreeText,  // what the user wrote
};

// The refusal of `text` as a text of this kind: "路径中含有不允许的空字符。"
// and its kin, or nothing when it may stand as it is.
std::optional<std::string_view> nul_refusal(std::string_view text, TextKind kind);

}  // namespace korvinta::commands
