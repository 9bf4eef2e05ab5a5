#include "omnivoice/dub_request.hpp"

#include <functional>
#include <string_view>
#include <vector>

#include "commands/arguments.hpp"

namespace korvinta::omnivoice {

namespace {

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

// Reads a record from an object by names or from an array by position.
template <typename Record>
std::expected<Record, std::string> read_record(const nlohmann::json& value, const std::vector<Field<Record>>& fields,
                                               std::string_view struct_name) {
  Record record;
  if (value.is_object()) {
    for (const auto& f : fields) {
      const auto found = value.find(std::string(f.name));
      if (found == value.end()) {
        if (f.optional) continue;
        return std::unexpected(commands::missing_field_text(f.name));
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
        return std::unexpected(commands::invalid_length_text(i, expected));
      }
      if (auto read = fields[i].read(record, value[i]); !read) return std::unexpected(std::move(read.error()));
    }
    if (value.size() > fields.size()) {
      return std::unexpected(commands::invalid_length_text(value.size(), "fewer elements in array"));
    }
    return record;
  }
  return std::unexpected(commands::invalid_type_text(value, "struct " + std::string(struct_name)));
}

std::expected<std::vector<DubCue>, std::string> read_cues(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(commands::invalid_type_text(value, "a sequence"));
  static const std::vector<Field<DubCue>> kFields = {
      field<DubCue>("text", false, &commands::read_string, &DubCue::text),
      field<DubCue>("start", false, &commands::read_f64, &DubCue::start),
      field<DubCue>("end", false, &commands::read_f64, &DubCue::end),
  };
  std::vector<DubCue> cues;
  cues.reserve(value.size());
  for (const auto& element : value) {
    auto cue = read_record(element, kFields, "DubCue");
    if (!cue) return std::unexpected(std::move(cue.error()));
    cues.push_back(std::move(*cue));
  }
  return cues;
}

}  // namespace

std::expected<DubRequest, std::string> read_dub_request(const nlohmann::json& value) {
  static const std::vector<Field<DubRequest>> kFields = {
      field<DubRequest>("videoPath", false, &commands::read_string, &DubRequest::video_path),
      field<DubRequest>("outputPath", false, &commands::read_string, &DubRequest::output_path),
      field<DubRequest>("voice", false, &commands::read_string, &DubRequest::voice),
      field<DubRequest>("refAudio", false, &commands::read_string, &DubRequest::ref_audio),
      field<DubRequest>("refText", false, &commands::read_string, &DubRequest::ref_text),
      field<DubRequest>("audioOnly", false, &commands::read_bool, &DubRequest::audio_only),
      field<DubRequest>("continuous", true, &commands::read_bool, &DubRequest::continuous),
      field<DubRequest>("proxy", false, &commands::read_string, &DubRequest::proxy),
      field<DubRequest>("language", true, &commands::read_string, &DubRequest::language),
      field<DubRequest>("cues", false, &read_cues, &DubRequest::cues),
  };
  return read_record(value, kFields, "DubRequest");
}

}  // namespace korvinta::omnivoice
