/*
 * Checks how external programs are found and described. It checks how the first word of a version
 * line is cut, how a program's version is read under a time limit, and the order in which a yt-dlp
 * and a paired ffmpeg/ffprobe are chosen: first the stored choice, then PATH, then the tools
 * folder under the data home. It also checks that relative finds come back as absolute paths, and
 * the status record the settings page gets. `LookupTest` gives each test a temporary root and a
 * fake environment that points HOME, the XDG folders and a two-entry PATH into that root, so no
 * test reads the real user's setup.
 */
#include "programs/lookup.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "programs/config.hpp"
#include "programs/status.hpp"
#include "support/fake_programs.hpp"

namespace korvinta::programs {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::fake_tool;
using testing::write_file;

// The cut is 40 code points, not 40 bytes. Fifty 'v's come back as 40. Three CJK characters (9
// bytes) plus 45 'x's keep 3 + 37 = 40 characters, which is 46 bytes. After the "ffmpeg version "
// prefix the word also ends at '-', so "7.0.2-essentials" gives "7.0.2". Surrounding ASCII and
// ideographic spaces are trimmed, and an invalid byte becomes the encoded replacement character.
TEST(ToolVersionWord, CutFromTheFirstLine) {
  struct Case {
    std::string output;
    std::optional<std::string> version;
  };
  const std::string fifty(50, 'v');
  const Case cases[] = {
      {"ffmpeg version 7.0.2-essentials_build-www.gyan.dev Copyright (c) 2000-2024\nbuilt with gcc\n", "7.0.2"},
      {"ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers\n", "5.1.6"},
      {"ffmpeg version N-118000-g1234 Copyright\n", "N"},
      {"ffmpeg version -dev\n", ""},  // an empty word still counts
      {"2024.12.13\n", "2024.12.13"},
      {"  2023.03.04  \r\nmore\n", "2023.03.04"},
      {fifty + "\n", std::string(40, 'v')},
      {std::string("版本号") + std::string(45, 'x'), std::string("版本号") + std::string(37, 'x')},
      {"\n2024.12.13\n", std::nullopt},  // an empty first line
      {"", std::nullopt},
      {" \u3000 \n", std::nullopt},
      {"FFmpeg version 5.1 x", "FFmpeg"},  // the prefix is case-sensitive
      {"v1\xff rest", "v1\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_from_output(c.output), c.version) << c.output;
}

// Only stdout is read. A tool that exits with status 3 still gives its version, and one that
// writes only to stderr gives none.
TEST(ToolVersionProbe, ReadsStdoutWhateverTheExitCodeAndNeverHangs) {
  testing::TempDir dir("version");
  EXPECT_EQ(tool_version(fake_tool(dir.path() / "failing", "2024.12.13", 3), {"--version"}), "2024.12.13");
  write_file(dir.path() / "stderr-only", "#!/bin/sh\necho 1.0 >&2\n", 0755);
  EXPECT_EQ(tool_version(dir.path() / "stderr-only", {"--version"}), std::nullopt);
  EXPECT_EQ(tool_version(dir.path() / "missing", {"--version"}), std::nullopt);
  write_file(dir.path() / "hangs", "#!/bin/sh\necho 1.0\nexec sleep 60\n", 0755);
  const auto started = std::chrono::steady_clock::now();
  // The script prints "1.0" and then sleeps. Past the 300 ms limit the answer is nullopt, so
  // output printed before the timeout is dropped. The 10 s bound leaves slack for a slow machine.
  EXPECT_EQ(tool_version(dir.path() / "hangs", {"--version"}, 300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

class LookupTest : public ::testing::Test {
 protected:
  // The in-memory GSettings backend keeps the status's system-proxy reading away from the
  // desktop's real settings. It is set in the process environment because GLib reads it there, not
  // from the fake environment.
  void SetUp() override {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    env_.vars = {{"HOME", (root() / "home").string()},
                 {"XDG_DATA_HOME", (root() / "data").string()},
                 {"XDG_CONFIG_HOME", (root() / "config").string()},
                 {"PATH", (root() / "bin1").string() + ":" + (root() / "bin2").string()}};
  }
  const fs::path& root() const { return dir_.path(); }
  // This is where installed components live, under XDG_DATA_HOME. It is the last place the finders
  // search.
  fs::path tools() const { return root() / "data" / "korvinta" / "tools"; }
  // Stores the choice through the same store the app uses. The assertion stops the test if the
  // store refuses the path.
  void choose(std::string_view kind, const fs::path& path) {
    ASSERT_TRUE(store_tool_path(kind, path.string(), env_.reader()).has_value());
  }
  testing::TempDir dir_{"lookup"};
  testing::FakeEnv env_;
};

TEST_F(LookupTest, YtdlpComesFromTheChoiceThenPathThenToolsFolder) {
  const auto chosen = fake_tool(root() / "chosen" / "yt-dlp", "1");
  const auto on_path = fake_tool(root() / "bin2" / "yt-dlp", "2");
  const auto installed = fake_tool(tools() / "yt-dlp", "3");
  write_file(root() / "bin1" / "yt-dlp", "#!/bin/sh\n", 0644);  // not executable: passed over
  const auto env = env_.reader();
  // bin1 comes first on PATH, but its copy is not executable, so the one in bin2 wins.
  EXPECT_EQ(find_ytdlp(env), on_path);
  choose("ytdlp", chosen);
  EXPECT_EQ(find_ytdlp(env), chosen);
  fs::remove(chosen);  // a deleted choice falls back
  EXPECT_EQ(find_ytdlp(env), on_path);
  fs::remove(on_path);
  EXPECT_EQ(find_ytdlp(env), installed);
  fs::remove(installed);
  EXPECT_EQ(find_ytdlp(env), std::nullopt);
  env_.vars.erase("PATH");
  // With PATH unset, the search finds nothing instead of falling back to a default search path.
  EXPECT_EQ(find_in_path("yt-dlp", env_.reader()), std::nullopt);
}

// An ffmpeg is only returned together with an ffprobe. An ffprobe beside the ffmpeg is preferred
// over one from PATH. A source whose ffmpeg cannot be paired is skipped in favour of a later
// source.
TEST_F(LookupTest, AnFfmpegCountsOnlyWithAnFfprobe) {
  const auto chosen = fake_tool(root() / "chosen" / "ffmpeg", "ffmpeg version 1");
  const auto path_ffmpeg = fake_tool(root() / "bin1" / "ffmpeg", "ffmpeg version 2");
  const auto path_ffprobe = fake_tool(root() / "bin2" / "ffprobe", "ffprobe version 2");
  choose("ffmpeg", chosen);
  auto found = find_ffmpeg(env_.reader());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->ffmpeg, chosen);  // paired with the ffprobe on PATH
  EXPECT_EQ(found->ffprobe, path_ffprobe);

  const auto beside = fake_tool(root() / "chosen" / "ffprobe", "ffprobe version 1");
  EXPECT_EQ(find_ffmpeg(env_.reader())->ffprobe, beside);

  fs::remove(beside);
  fs::remove(path_ffprobe);
  const auto tools_ffmpeg = fake_tool(tools() / "ffmpeg", "ffmpeg version 3");
  const auto tools_ffprobe = fake_tool(tools() / "ffprobe", "ffprobe version 3");
  found = find_ffmpeg(env_.reader());  // neither the choice nor PATH's ffmpeg can be paired
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->ffmpeg, tools_ffmpeg);
  EXPECT_EQ(found->ffprobe, tools_ffprobe);

  fs::remove(tools_ffprobe);
  // With no pair anywhere, `require_ffmpeg` turns the empty find into the user-facing error text.
  EXPECT_EQ(require_ffmpeg(env_.reader()).error(),
            "未找到 ffmpeg 和 ffprobe。请在设置里安装组件，或手动指定 ffmpeg。也可以先执行：sudo apt install ffmpeg");
}

// A job runs its programs from its own working folder, where a relative path
// names something else or nothing: tools found through a relative or empty
// PATH entry, or chosen by a relative path, are answered as absolute paths.
TEST_F(LookupTest, ToolsFoundThroughRelativeEntriesAreAbsolute) {
  fake_tool(root() / "rel" / "yt-dlp", "1");
  fake_tool(root() / "ffmpeg", "ffmpeg version 1");  // in the current folder: the empty entry
  fake_tool(root() / "ffprobe", "ffprobe version 1");
  fake_tool(root() / "chosen" / "ffmpeg", "ffmpeg version 2");
  // The answers are built from the canonical current folder. The temporary root may itself be
  // reached through a link, so the expected paths use this form.
  const fs::path here = fs::canonical(root());
  const fs::path before = fs::current_path();
  fs::current_path(root());
  struct Restore {
    fs::path folder;
    // Runs on every exit, including a failed ASSERT, so later tests do not inherit a changed
    // working folder.
    ~Restore() { fs::current_path(folder); }
  } restore{before};

  // Each PATH holds an empty entry that stands for the current folder: in the middle, at the end,
  // or after a folder that does not exist here.
  for (const char* path : {"rel::bin1", "rel:", "bin1:rel:"}) {
    env_.vars["PATH"] = path;
    EXPECT_EQ(find_ytdlp(env_.reader()), here / "rel" / "yt-dlp") << path;
    const auto found = find_ffmpeg(env_.reader());
    ASSERT_TRUE(found.has_value()) << path;
    EXPECT_EQ(found->ffmpeg, here / "ffmpeg") << path;
    EXPECT_EQ(found->ffprobe, here / "ffprobe") << path;
  }
  // Through a plain folder the ".." is dropped and the expected answer is here/chosen/ffmpeg. No
  // ffprobe sits beside it, so the one reached through PATH's empty entry is paired.
  choose("ffmpeg", "chosen/../chosen/ffmpeg");
  const auto chosen = find_ffmpeg(env_.reader());
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->ffmpeg, here / "chosen" / "ffmpeg");
  EXPECT_EQ(chosen->ffprobe, here / "ffprobe");

  // Through a link, ".." leaves the link's target: "link/../ffmpeg" is
  // real/ffmpeg, not the ffmpeg in this folder that tidying the text gives.
  fake_tool(root() / "real" / "ffmpeg", "ffmpeg version 3");
  fs::create_directories(root() / "real" / "sub");
  fs::create_symlink(root() / "real" / "sub", root() / "link");
  choose("ffmpeg", "link/../ffmpeg");
  const auto linked = find_ffmpeg(env_.reader());
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->ffmpeg, here / "link" / ".." / "ffmpeg");
  EXPECT_TRUE(fs::equivalent(linked->ffmpeg, root() / "real" / "ffmpeg"));
}

// The yt-dlp path is reported even though its empty output gives no version. With no ffmpeg,
// `ready` is false. The output folder falls back to HOME/Videos/Korvinta and is created.
TEST_F(LookupTest, StatusWithNothingInstalled) {
  fake_tool(root() / "bin1" / "yt-dlp", "", 0);  // starts, prints an empty line
  const ToolStatus status = collect_tool_status(env_.reader());
  EXPECT_EQ(status.ytdlp_path, (root() / "bin1" / "yt-dlp").string());
  EXPECT_EQ(status.ytdlp_version, std::nullopt);
  EXPECT_EQ(status.ffmpeg_path, std::nullopt);
  EXPECT_EQ(status.ffprobe_path, std::nullopt);
  EXPECT_FALSE(status.ready);
  EXPECT_EQ(status.output_dir, (root() / "home" / "Videos" / "Korvinta").string());
  EXPECT_TRUE(fs::is_directory(status.output_dir));
}

TEST_F(LookupTest, DebiansToolsAreReady) {
  // Runs only where the distribution's packages are installed. The yt-dlp version in the expected
  // JSON is that of the package this test targets.
  if (!fs::exists("/usr/bin/yt-dlp") || !fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "tools not installed";
  env_.vars["PATH"] = "/usr/bin";
  // XDG_VIDEOS_DIR with $HOME expanded moves the output folder to home/Filme/Korvinta.
  write_file(root() / "config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  const auto json = to_json(collect_tool_status(env_.reader()));
  // ordered_json dumps are compared, so key order is checked as well. The ffmpeg version is copied
  // from the answer and checked on its own below.
  EXPECT_EQ(json.dump(), nlohmann::ordered_json::parse(R"({"ytdlpPath":"/usr/bin/yt-dlp","ytdlpVersion":"2023.03.04",
      "ffmpegPath":"/usr/bin/ffmpeg","ffmpegVersion":")" +
                                                       json["ffmpegVersion"].get<std::string>() + R"(",
      "ffprobePath":"/usr/bin/ffprobe","outputDir":")" +
                                                       (root() / "home" / "Filme" / "Korvinta").string() + R"(",
      "ready":true,"systemProxy":null,"systemProxyEnabled":false})")
                             .dump());
  EXPECT_TRUE(json["ffmpegVersion"].get<std::string>().starts_with("5.1.")) << json.dump();
}

TEST_F(LookupTest, SaveAnswersTheFreshStatus) {
  const auto chosen = fake_tool(root() / "chosen" / "yt-dlp", "2024.12.13");
  // Saving returns the status built after the store, so the new path and its probed version show
  // up at once. A missing file is refused with an error text.
  auto status = save_tool_path("ytdlp", chosen.string(), env_.reader());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->ytdlp_path, chosen.string());
  EXPECT_EQ(status->ytdlp_version, "2024.12.13");
  EXPECT_EQ(save_tool_path("ytdlp", (root() / "none").string(), env_.reader()).error(), "文件不存在");
}

}  // namespace
}  // namespace korvinta::programs
