#include "platform/webview/paint_mode.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace korvinta::platform {
namespace {

constexpr const char* kCpuRendering = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Mesa reads any value but an empty one or "0" as "on"; "false" is read the same way here.
bool switched_on(const std::optional<std::string>& value) {
  return value && !value->empty() && *value != "0" && *value != "false";
}

}  // namespace

bool paint_with_cpu(const EnvReader& env, bool has_render_node) {
  if (env(kCpuRendering)) return false;
  if (switched_on(env("LIBGL_ALWAYS_SOFTWARE"))) return true;
  return !has_render_node;
}

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
  }
  return false;
}

void choose_paint_mode() {
  if (paint_with_cpu(process_env(), has_render_node())) ::setenv(kCpuRendering, "1", 0);
}

}  // namespace korvinta::platform
