#include "platform/webview/paint_mode.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace korvinta::platform {
namespace {

EnvReader env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(PaintModeTest, PaintsWithTheCpuOnlyWithoutAGpuOrWhenSoftwareOpenGlIsAskedFor) {
  struct Case {
    std::map<std::string, std::string> env;
    bool render_node;
    bool cpu;
  };
  const Case cases[] = {
      {{}, true, false},
      {{}, false, true},
      {{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, true},
      {{{"LIBGL_ALWAYS_SOFTWARE", "true"}}, true, true},
      {{{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true, false},
      {{{"LIBGL_ALWAYS_SOFTWARE", ""}}, true, false},
      {{{"LIBGL_ALWAYS_SOFTWARE", "false"}}, true, false},
      {{{"LIBGL_ALWAYS_SOFTWARE", "0"}}, false, true},
      // The user's own choice stands, either way.
      {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}}, false, false},
      {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}, true, false},
      {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "render node " << c.render_node << ", " << c.env.size() << " variables");
    EXPECT_EQ(paint_with_cpu(env_of(c.env), c.render_node), c.cpu);
  }
}

TEST(PaintModeTest, FindsARenderNodeAmongTheDriFiles) {
  struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("korvinta-dri-" + std::to_string(::getpid()));
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } root;
  const auto dri = root.path / "dri";
  EXPECT_FALSE(has_render_node(dri)) << "no folder";
  std::filesystem::create_directories(dri / "by-path");
  std::ofstream(dri / "card0").put('\0');
  EXPECT_FALSE(has_render_node(dri)) << "a display card only";
  std::ofstream(dri / "renderD128").put('\0');
  EXPECT_TRUE(has_render_node(dri));
}

}  // namespace
}  // namespace korvinta::platform
