// Reading the `request` of `dub_video`: a JSON object by field names, or the
// values as an array in declared order (the ten of a plain dub, then
// `background`), with the JSON reader's texts.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

#include "commands/records.hpp"
#include "omnivoice/dub_plan.hpp"

namespace korvinta::omnivoice {

constexpr auto record_fields(std::type_identity<DubCue>) {
  using commands::field;
  return commands::fields("DubCue", commands::text_field("text", &DubCue::text), field("start", &DubCue::start),
                          field("end", &DubCue::end));
}

constexpr auto record_fields(std::type_identity<DubRequest>) {
  using R = DubRequest;
  using commands::defaulted_field;
  using commands::field;
  using commands::path_field;
  return commands::fields("DubRequest", path_field("videoPath", &R::video_path),
                          path_field("outputPath", &R::output_path), field("voice", &R::voice),
                          path_field("refAudio", &R::ref_audio), commands::text_field("refText", &R::ref_text),
                          field("audioOnly", &R::audio_only), defaulted_field("continuous", &R::continuous),
                          commands::address_field("proxy", &R::proxy), defaulted_field("language", &R::language),
                          field("cues", &R::cues), defaulted_field("background", &R::background));
}

inline std::expected<DubRequest, std::string> read_dub_request(const nlohmann::json& value) {
  return commands::read_record<DubRequest>(value);
}

}  // namespace korvinta::omnivoice
