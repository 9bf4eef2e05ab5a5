// The subtitle font families of the page's choices, mapped to families that
// are installed here (the choices name the usual Chinese Windows fonts).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace korvinta::exporter {

// The first installed family among the candidates for `family` (the family
// itself first, then look-alikes: Noto CJK for the Chinese faces, an
// Arial-metric sans for Arial); `family` unchanged when none is installed.
std::string pick_installed_family(std::string_view family, const std::function<bool(std::string_view)>& installed);

// pick_installed_family with fontconfig's list of installed fonts.
std::string installed_subtitle_family(std::string_view family);

}  // namespace korvinta::exporter
