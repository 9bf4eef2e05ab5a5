// Reading a nested request record (and its cue records) the way the page may
// send it: a JSON object by field names, or the values as an array in the
// declared order, with the JSON reader's texts. Fields read their values
// with the strict readers of arguments.hpp.
//
//   static const std::vector<Field<Cue>> kFields = {
//       field<Cue>("text", false, &read_string, &Cue::text),
//       field<Cue>("start", false, &read_f64, &Cue::start),
//   };
//   auto cue = read_record(value, kFields, "Cue");
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/arguments.hpp"

namespace korvinta::commands {

// One field of a record: its name, whether it may be absent, and how its
// value is read into the record.
template <typename Record>
struct Field {
  std::string_view name;
  bool optional;
  std::function<std::expected<void, std::string>(Record&, const nlohmann::json&)> read;
};

template <typename Record, typename T>
Field<Record> field(std::string_view name, bool optional,
                    std::expected<T, std::string> (*reader)(const nlohmann::json&), T Record::*member) {
  return {name, optional,
          [reader, member](Record& record, const nlohmann::json& value) -> std::expected<void, std::string> {
            auto read = reader(value);
            if (!read) return std::unexpected(std::move(read.error()));
            record.*member = std::move(*read);
            return {};
          }};
}

// Reads a record from an object by names or from an array by position. A
// field that may be absent takes the record's default.
template <typename Record>
std::expected<Record, std::string> read_record(const nlohmann::json& value, const std::vector<Field<Record>>& fields,
                                               std::string_view struct_name) {
  Record record;
  if (value.is_object()) {
    for (const auto& f : fields) {
      const auto found = value.find(std::string(f.name));
      if (found == value.end()) {
        if (f.optional) continue;
        return std::unexpected(missing_field_text(f.name));
      }
      if (auto read = f.read(record, *found); !read) return std::unexpected(std::move(read.error()));
    }
    return record;
  }
  if (value.is_array()) {
    const std::string expected =
        "struct " + std::string(struct_name) + " with " + std::to_string(fields.size()) + " elements";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= value.size()) {
        if (fields[i].optional) continue;
        return std::unexpected(invalid_length_text(i, expected));
      }
      if (auto read = fields[i].read(record, value[i]); !read) return std::unexpected(std::move(read.error()));
    }
    if (value.size() > fields.size()) {
      return std::unexpected(invalid_length_text(value.size(), "fewer elements in array"));
    }
    return record;
  }
  return std::unexpected(invalid_type_text(value, "struct " + std::string(struct_name)));
}

// A JSON array of records, each read by read_record; anything else is
// refused with the text expecting "a sequence".
template <typename Record>
std::expected<std::vector<Record>, std::string> read_record_list(const nlohmann::json& value,
                                                                 const std::vector<Field<Record>>& fields,
                                                                 std::string_view struct_name) {
  if (!value.is_array()) return std::unexpected(invalid_type_text(value, "a sequence"));
  std::vector<Record> records;
  records.reserve(value.size());
  for (const auto& element : value) {
    auto record = read_record(element, fields, struct_name);
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace korvinta::commands
