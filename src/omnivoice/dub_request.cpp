/*
 * Reads a dub request from JSON through field tables, each pairing a JSON key with a reader
 * function and the DubRequest or DubCue member it fills. commands::read_record applies the request
 * table. Its "cues" entry hands the value to read_cues, which reads a list of DubCue records
 * through a second table.
 */
#include "omnivoice/dub_request.hpp"

#include <vector>

#include "commands/arguments.hpp"
#include "commands/record_reader.hpp"

namespace korvinta::omnivoice {

namespace {

using commands::field;
using commands::Field;

std::expected<std::vector<DubCue>, std::string> read_cues(const nlohmann::json& value) {
  // Built once, on the first call. Each row names the JSON key, a flag, the reader for the value's
  // kind and the member the value is stored in.
  static const std::vector<Field<DubCue>> kFields = {
      field<DubCue>("text", false, &commands::read_string, &DubCue::text),
      field<DubCue>("start", false, &commands::read_f64, &DubCue::start),
      field<DubCue>("end", false, &commands::read_f64, &DubCue::end),
  };
  // Reads a list of records, each through kFields, and yields them in order. The first failure is
  // returned as the error text.
  return commands::read_record_list(value, kFields, "DubCue");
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
  // The flag is true only for "continuous" and "language"; every other key carries false.
  return commands::read_record(value, kFields, "DubRequest");
}

}  // namespace korvinta::omnivoice
