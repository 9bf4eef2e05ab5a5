// Records declared once: a plain struct with snake_case members and one field
// table that names each member's key on the page. The table drives both the
// reading of a command's arguments (request<T>() in the command table) and of
// nested records given as a JSON object or array (arg::record<T>), with the
// reader's texts of arguments.hpp.
//
//   struct CaptionRequest {
//     std::string url;
//     std::optional<std::string> output_dir;
//     std::uint32_t limit = 0;
//     std::vector<Cue> cues;  // Cue has a table of its own
//   };
//   // Beside the struct, in its namespace (found by argument-dependent lookup):
//   constexpr auto record_fields(std::type_identity<CaptionRequest>) {
//     using R = CaptionRequest;
//     return commands::fields("CaptionRequest", commands::field("url", &R::url),
//                             commands::field("outputDir", &R::output_dir), commands::field("limit", &R::limit),
//                             commands::field("cues", &R::cues));
//   }
//
// Member types: std::string, std::uint32_t, std::int64_t, double, bool, nlohmann::json
// (any value, taken as it is), a record with a table, std::vector of any of
// these, and std::optional of any of these (absent or null reads as nothing;
// in an array it must be there).
// defaulted_field() names a member that may be left out and then keeps its
// default. path_field(), address_field() and text_field() say what a text
// member holds (TextKind): the command layer refuses a NUL in every text
// but free text. Members the table leaves out keep their default; keys the table
// does not name are ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/arguments.hpp"
#include "common/page_json.hpp"

namespace korvinta::commands {

// One member and its key. A `defaulted` member may be left out (also at the
// end of an array) and then keeps the struct's default value. `text` says
// what the member's texts hold (see TextKind): a name unless declared a
// path, an address or free text.
template <typename S, typename M>
struct Field {
  using Struct = S;
  using Member = M;
  std::string_view key;
  M S::*member;
  bool defaulted = false;
  TextKind text = TextKind::kName;
};

template <typename S, typename M>
constexpr Field<S, M> field(std::string_view key, M S::*member) {
  return {key, member, false};
}

template <typename S, typename M>
constexpr Field<S, M> defaulted_field(std::string_view key, M S::*member) {
  return {key, member, true};
}

template <typename S, typename M>
constexpr Field<S, M> path_field(std::string_view key, M S::*member) {
  return {key, member, false, TextKind::kPath};
}

template <typename S, typename M>
constexpr Field<S, M> address_field(std::string_view key, M S::*member) {
  return {key, member, false, TextKind::kAddress};
}

template <typename S, typename M>
constexpr Field<S, M> text_field(std::string_view key, M S::*member) {
  return {key, member, false, TextKind::kFreeText};
}

// A record's table: its name in the reader's texts ("struct CaptionRequest")
// and its fields in order.
template <typename S, typename... M>
struct Fields {
  std::string_view name;
  std::tuple<Field<S, M>...> members;
};

template <typename S, typename... M>
constexpr Fields<S, M...> fields(std::string_view name, Field<S, M>... members) {
  return {name, std::tuple<Field<S, M>...>(members...)};
}

// A type whose field table is found by argument-dependent lookup.
template <typename S>
concept HasFields = requires {
  record_fields(std::type_identity<S>{});
};

template <HasFields S>
constexpr auto fields_of() {
  return record_fields(std::type_identity<S>{});
}

namespace detail {

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T, typename A>
struct is_vector<std::vector<T, A>> : std::true_type {};

}  // namespace detail

// Whether a member of this type may be absent (or null).
template <typename T>
inline constexpr bool kMayBeAbsent = detail::is_optional<T>::value;

template <typename T>
std::expected<T, std::string> read_value(const nlohmann::json& value);

template <HasFields S>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(fields_of<S>().members)>;

// Calls visit(index, field) for each field of S in order, until one answers
// false; answers whether all answered true.
template <HasFields S, typename Visit>
bool each_field(Visit&& visit) {
  constexpr auto table = fields_of<S>();
  return [&]<std::size_t... I>(std::index_sequence<I...>) { return (visit(I, std::get<I>(table.members)) && ...); }
  (std::make_index_sequence<kFieldCount<S>>{});
}

// Reads `value` into the field's member of `record`; false with `error` set
// when it cannot.
template <typename S, typename M>
bool read_member(S& record, const Field<S, M>& field, const nlohmann::json& value, std::string& error) {
  auto read = read_value<M>(value);
  if (!read) {
    error = std::move(read.error());
    return false;
  }
  record.*(field.member) = std::move(*read);
  return true;
}

// Reads a record from a JSON object (members by key, in the order the object
// holds them, then "missing field `{}`" for the first required one absent)
// or from a JSON array (members by position).
template <HasFields S>
std::expected<S, std::string> read_record(const nlohmann::json& value) {
  constexpr std::size_t count = kFieldCount<S>;
  const std::string expected = "struct " + std::string(fields_of<S>().name);
  S record{};
  std::string error;
  if (value.is_object()) {
    std::array<bool, count> seen{};
    // nlohmann's object keeps its members sorted by key.
    for (const auto& [key, member] : value.items()) {
      const bool ok = each_field<S>([&](std::size_t i, const auto& f) {
        if (f.key != key) return true;
        seen[i] = true;
        return read_member(record, f, member, error);
      });
      if (!ok) return std::unexpected(std::move(error));
    }
    const bool complete = each_field<S>([&](std::size_t i, const auto& f) {
      if (seen[i] || f.defaulted || kMayBeAbsent<typename std::remove_cvref_t<decltype(f)>::Member>) return true;
      error = missing_field_text(f.key);
      return false;
    });
    if (!complete) return std::unexpected(std::move(error));
    return record;
  }
  if (value.is_array()) {
    const bool ok = each_field<S>([&](std::size_t i, const auto& f) {
      if (i < value.size()) return read_member(record, f, value[i], error);
      if (f.defaulted) return true;
      error = invalid_length_text(i, expected + " with " + std::to_string(count) + " elements");
      return false;
    });
    if (!ok) return std::unexpected(std::move(error));
    if (value.size() > count) return std::unexpected(invalid_length_text(value.size(), "fewer elements in array"));
    return record;
  }
  return std::unexpected(invalid_type_text(value, expected));
}

// The page's raw-byte marks in every text of `value` (common/page_json.hpp):
// the bytes of a name again in a path, U+FFFD in any other text. A record's
// own texts go by its field table, whatever `kind` it stands under.
template <typename T>
void restore_raw_bytes(T& value, TextKind kind) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (value.find(common::kRawByteMark) != std::string::npos) {
      value = common::restore_raw_bytes(value, kind == TextKind::kPath);
    }
  } else if constexpr (detail::is_optional<T>::value) {
    if (value) restore_raw_bytes(*value, kind);
  } else if constexpr (detail::is_vector<T>::value) {
    for (auto& item : value) restore_raw_bytes(item, kind);
  } else if constexpr (HasFields<T>) {
    each_field<T>([&](std::size_t, const auto& f) {
      restore_raw_bytes(value.*(f.member), f.text);
      return true;
    });
  }
}

// The refusal for the first text in `value` that may not hold a NUL and
// does (nul_refusal); a record's own texts are judged by its field table,
// whatever `kind` it stands under.
template <typename T>
std::optional<std::string_view> find_nul_refusal(const T& value, TextKind kind) {
  if constexpr (std::is_same_v<T, std::string>) {
    return nul_refusal(value, kind);
  } else if constexpr (detail::is_optional<T>::value) {
    if (!value) return std::nullopt;
    return find_nul_refusal(*value, kind);
  } else if constexpr (detail::is_vector<T>::value) {
    for (const auto& item : value) {
      if (auto refused = find_nul_refusal(item, kind)) return refused;
    }
    return std::nullopt;
  } else if constexpr (HasFields<T>) {
    std::optional<std::string_view> refused;
    each_field<T>([&](std::size_t, const auto& f) {
      refused = find_nul_refusal(value.*(f.member), f.text);
      return !refused;
    });
    return refused;
  } else {
    return std::nullopt;  // numbers, booleans, JSON taken as it is
  }
}

// One value of a member's type.
template <typename T>
std::expected<T, std::string> read_value(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return read_string(value);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_u32(value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return read_i64(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_f64(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value;
  } else if constexpr (detail::is_optional<T>::value) {
    if (value.is_null()) return T();
    auto inner = read_value<typename T::value_type>(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T(std::move(*inner));
  } else if constexpr (detail::is_vector<T>::value) {
    if (!value.is_array()) return std::unexpected(invalid_type_text(value, "a sequence"));
    T items;
    items.reserve(value.size());
    for (const auto& item : value) {
      auto read = read_value<typename T::value_type>(item);
      if (!read) return std::unexpected(std::move(read.error()));
      items.push_back(std::move(*read));
    }
    return items;
  } else {
    static_assert(HasFields<T>, "a member type needs a reader: give its record a field table");
    return read_record<T>(value);
  }
}

}  // namespace korvinta::commands
