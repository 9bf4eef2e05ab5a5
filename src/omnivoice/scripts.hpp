// The voice environment's own Python scripts, carried in the program and
// written into place before every run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvinta::omnivoice {

// prefetch.py: downloads the model, or checks it against the hub ("check").
std::string_view prefetch_script();
// dub.py: speaks the lines of a dubbing job file.
std::string_view dub_script();
// separate.py: removes the voices from a video's sound with the separator.
std::string_view separate_script();

// The text of a script's "KV_ERROR <text>" line, which the user sees without
// the protocol word; nothing for any other line.
std::optional<std::string> script_error_line(std::string_view line);

}  // namespace korvinta::omnivoice
