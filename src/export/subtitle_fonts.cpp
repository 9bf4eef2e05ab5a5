/*
 * Maps a requested subtitle font family to one installed on this system. pick_installed_family
 * tries the family itself, then the look-alikes of its row in kTable in order, and returns the
 * family unchanged when none is found. The installed test is passed in as a function, and
 * installed_subtitle_family supplies fontconfig's font list as that test.
 */
#include "export/subtitle_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <array>
#include <memory>
#include <span>

namespace korvinta::exporter {
namespace {

struct Candidates {
  std::string_view family;
  // Five fixed slots; rows with fewer look-alikes leave trailing empty views, which the search
  // skips.
  std::array<std::string_view, 5> look_alikes;
};

constexpr Candidates kTable[] = {
    {"Microsoft YaHei", {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", "Droid Sans Fallback"}},
    {"SimHei", {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Zen Hei", "Droid Sans Fallback"}},
    {"SimSun", {"Noto Serif CJK SC", "Source Han Serif SC", "AR PL UMing CN", "Noto Sans CJK SC"}},
    {"KaiTi", {"AR PL UKai CN", "AR PL KaitiM GB", "Noto Serif CJK SC", "Noto Sans CJK SC"}},
    {"FangSong", {"AR PL UMing CN", "Noto Serif CJK SC", "Noto Sans CJK SC"}},
    {"Arial", {"Liberation Sans", "Arimo", "Nimbus Sans", "DejaVu Sans", "Noto Sans CJK SC"}},
};

// Asks fontconfig for every font whose family matches the name, fetching only the family object;
// one match is enough. Each fontconfig object is freed by its unique_ptr on every return path.
bool fontconfig_has_family(std::string_view family) {
  struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
  };
  struct ObjectSetFree {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
  };
  struct FontSetFree {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
  };
  const std::string name(family);
  std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
  if (!pattern) return false;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  std::unique_ptr<FcObjectSet, ObjectSetFree> objects(FcObjectSetBuild(FC_FAMILY, nullptr));
  if (!objects) return false;
  std::unique_ptr<FcFontSet, FontSetFree> fonts(FcFontList(nullptr, pattern.get(), objects.get()));
  return fonts && fonts->nfont > 0;
}

}  // namespace

std::string pick_installed_family(std::string_view family, const std::function<bool(std::string_view)>& installed) {
  // The family wins whenever it is installed, whether or not kTable has a row for it.
  if (installed(family)) return std::string(family);
  for (const auto& row : kTable) {
    // Rows match by exact, case-sensitive comparison.
    if (row.family != family) continue;
    for (const auto candidate : row.look_alikes) {
      if (!candidate.empty() && installed(candidate)) return std::string(candidate);
    }
  }
  return std::string(family);
}

std::string installed_subtitle_family(std::string_view family) {
  return pick_installed_family(family, fontconfig_has_family);
}

}  // namespace korvinta::exporter
