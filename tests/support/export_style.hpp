// The export's look as the page sends it by default (font, margins,
// colours, the logo's place), for tests and benchmarks that start an
// export or a batch through the commands: each adds the paths and whatever
// it changes.
#pragma once

#include <nlohmann/json.hpp>

namespace korvinta::testing {

inline nlohmann::json default_export_look() {
  return nlohmann::json{{"fontSize", 22},
                        {"subtitleMargin", 48},
                        {"subtitleMarginLeft", 24},
                        {"subtitleMarginRight", 24},
                        {"subtitleFont", "microsoft-yahei"},
                        {"subtitleAlign", "center"},
                        {"subtitleColor", "#ffffff"},
                        {"subtitleOutline", true},
                        {"subtitleOutlineColor", "#000000"},
                        {"logoPosition", "top-right"},
                        {"logoWidthPercent", 14},
                        {"logoOpacity", 0.9},
                        {"logoMargin", 32},
                        {"logoColor", nullptr}};
}

// The look with `fields` added (or put in place of the look's own).
inline nlohmann::json export_look_with(const nlohmann::json& fields) {
  nlohmann::json look = default_export_look();
  for (const auto& [key, value] : fields.items()) look[key] = value;
  return look;
}

}  // namespace korvinta::testing
