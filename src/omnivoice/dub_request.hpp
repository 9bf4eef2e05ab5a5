// Reading the `request` of `dub_video`: a JSON object by field names, or the
// ten values as an array in declared order, with the JSON reader's texts.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "omnivoice/dub_plan.hpp"

namespace korvinta::omnivoice {

std::expected<DubRequest, std::string> read_dub_request(const nlohmann::json& value);

}  // namespace korvinta::omnivoice
