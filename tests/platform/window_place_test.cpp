#include "platform/window_place.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace korvinta::platform {
namespace {

constexpr WindowSize kDefault{1200, 840};
constexpr WindowSize kMinimum{960, 640};

// A 1920 × 1080 screen with a 32 px panel at its top, and a 1366 × 768 one
// to its right with a 48 px dock at its bottom.
const std::vector<ScreenRect> kScreens{{0, 32, 1920, 1048}, {1920, 0, 1366, 720}};

struct PlaceCase {
  const char* what;
  std::optional<WindowPlace> stored;
  std::vector<ScreenRect> screens;
  WindowPlacement expected;
};

TEST(PlaceWindow, OpensWhereItFits) {
  const std::vector<PlaceCase> cases{
      PlaceCase{"first start: centred in the work area", std::nullopt, kScreens, {{360, 136, 1200, 840}, false}},
      PlaceCase{"first start on a 1366 × 768 screen: maximised, not under the panel",
                std::nullopt,
                {{0, 27, 1366, 741}},
                {{83, 27, 1200, 741}, true}},
      PlaceCase{"as it was left", WindowPlace{{100, 200, 1000, 700}, false}, kScreens, {{100, 200, 1000, 700}, false}},
      PlaceCase{"maximised as it was left, its own size kept for a restore",
                WindowPlace{{100, 200, 1000, 700}, true},
                kScreens,
                {{100, 200, 1000, 700}, true}},
      PlaceCase{
          "on the second screen", WindowPlace{{2000, 10, 1000, 700}, false}, kScreens, {{2000, 10, 1000, 700}, false}},
      PlaceCase{"partly under the panel and past the right edge: moved inside",
                WindowPlace{{1500, 0, 1000, 700}, false},
                {{0, 32, 1920, 1048}},
                {{920, 32, 1000, 700}, false}},
      PlaceCase{"on a screen no longer there: on the primary one",
                WindowPlace{{5000, 3000, 1000, 700}, false},
                kScreens,
                {{920, 380, 1000, 700}, false}},
      PlaceCase{"left larger than the screen it is on now: maximised",
                WindowPlace{{1920, 0, 1366, 768}, false},
                kScreens,
                {{1920, 0, 1366, 720}, true}},
      PlaceCase{"smaller than the minimum: the minimum",
                WindowPlace{{10, 40, 400, 300}, false},
                kScreens,
                {{10, 40, 960, 640}, false}},
      PlaceCase{"no screens known: as stored",
                WindowPlace{{-50, -60, 1000, 700}, false},
                {},
                {{-50, -60, 1000, 700}, false}}};
  for (const auto& c : cases) {
    EXPECT_EQ(place_window(c.stored, c.screens, 0, kDefault, kMinimum), c.expected) << c.what;
  }
}

TEST(WindowPlaceFile, ReadsWhatItWrote) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("korvinta-window-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path file = root / "data" / "window.json";
  EXPECT_FALSE(read_window_place(file));
  const WindowPlace place{{-20, 35, 1280, 800}, true};
  ASSERT_TRUE(write_window_place(file, place));
  EXPECT_EQ(read_window_place(file), place);
  struct stat info {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  fs::remove_all(root);
}

TEST(WindowPlaceFile, RefusesWhatIsNoPlace) {
  EXPECT_EQ(parse_window_place(R"({"x":1,"y":2,"width":3,"height":4,"maximized":false})"),
            (WindowPlace{{1, 2, 3, 4}, false}));
  for (const char* text : {
           "",
           "not json",
           "[]",
           R"({"x":1,"y":2,"width":3,"height":4})",
           R"({"x":1,"y":2,"width":0,"height":4,"maximized":false})",
           R"({"x":1.5,"y":2,"width":3,"height":4,"maximized":false})",
           R"({"x":"1","y":2,"width":3,"height":4,"maximized":false})",
           R"({"x":1,"y":2,"width":99999999999,"height":4,"maximized":false})",
           R"({"x":1,"y":2,"width":3,"height":4,"maximized":"yes"})",
           R"({"x":1,"x":1,"y":2,"width":3,"height":4,"maximized":false})",
       }) {
    EXPECT_FALSE(parse_window_place(text)) << text;
  }
}

}  // namespace
}  // namespace korvinta::platform
