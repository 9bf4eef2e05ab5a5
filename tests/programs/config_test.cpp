/*
 * Tests the tool-path configuration: parsing and rendering its JSON text, storing one chosen path
 * in the data folder's config.json, and refusing data or tools folders that others can change.
 * Parsing is all or nothing, so malformed, mistyped, duplicated or non-UTF-8 text gives an empty
 * ToolConfig. Storing checks the file before the kind, writes nothing when it refuses, rewrites
 * the whole file, and must keep both paths when two stores race. StoreToolPathTest gives each test
 * its own temp folder and a FakeEnv whose reader supplies HOME and XDG_DATA_HOME.
 */
#include "programs/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <latch>

#include "platform/app_folders.hpp"
#include "programs/lookup.hpp"
#include "support/fake_programs.hpp"

namespace korvinta::programs {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(ToolConfigText, TakesTheFileWholeOrNotAtAll) {
  struct Case {
    const char* text;
    ToolConfig expected;
  };
  const ToolConfig both{"/a/yt-dlp", "/b/ffmpeg"};
  const Case cases[] = {
      {R"({"ytdlp_path": "/a/yt-dlp", "ffmpeg_path": "/b/ffmpeg"})", both},
      {" \t\r\n{\"ffmpeg_path\": \"/b/ffmpeg\", \"ytdlp_path\": \"/a/yt-dlp\"}\r\n\t ", both},
      {R"({"ytdlp_path": "/a/yt-dlp", "ffmpeg_path": "/b/ffmpeg", "theme": 3})", both},  // other keys ignored
      {R"({"ytdlp_path": null})", {}},
      {R"({"ffmpeg_path": "/b/ffmpeg"})", {std::nullopt, "/b/ffmpeg"}},
      {"\xEF\xBB\xBF{\"ytdlp_path\": \"/a/yt-dlp\"}", {}},       // byte-order mark
      {R"({"ytdlp_path": "/a/yt-dlp", "ffmpeg_path": 5})", {}},  // a number
      {R"({"ytdlp_path": "/a", "ytdlp_path": "/b"})", {}},       // named twice
      {R"({"ytdlp_path": "/a/yt-dlp"} x)", {}},                  // trailing text
      {R"({"ytdlp_path": "/a/yt-dlp"}{})", {}},
      {R"(["/a/yt-dlp"])", {}},
      {R"({"ytdlp_path": "/a/yt-dlp")", {}},
      {"", {}},
      {"{\"ytdlp_path\": \"\xff\"}", {}},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tool_config(c.text), c.expected) << c.text;
}

TEST(ToolConfigText, WrittenFormIsExact) {
  // The rendered form uses a two-space indent and always puts ytdlp_path first. It writes an
  // absent path as null and has no trailing newline.
  EXPECT_EQ(render_tool_config({"/usr/bin/yt-dlp", std::nullopt}).value(),
            "{\n  \"ytdlp_path\": \"/usr/bin/yt-dlp\",\n  \"ffmpeg_path\": null\n}");
  // Quotes and backslashes are escaped, so the path /opt/a "b"\c is written as "/opt/a \"b\"\\c".
  EXPECT_EQ(render_tool_config({std::nullopt, "/opt/a \"b\"\\c"}).value(),
            "{\n  \"ytdlp_path\": null,\n  \"ffmpeg_path\": \"/opt/a \\\"b\\\"\\\\c\"\n}");
}

class StoreToolPathTest : public ::testing::Test {
 protected:
  // Only HOME and XDG_DATA_HOME are given, which places the config at data_/korvinta/config.json.
  void SetUp() override { env_.vars = {{"HOME", dir_.path().string()}, {"XDG_DATA_HOME", data_.string()}}; }
  fs::path config() const { return data_ / "korvinta" / "config.json"; }
  std::expected<void, std::string> store(std::string_view kind, std::string_view path) {
    return store_tool_path(kind, path, env_.reader());
  }
  testing::TempDir dir_{"config"};
  fs::path data_ = dir_.path() / "data";
  testing::FakeEnv env_;
};

TEST_F(StoreToolPathTest, StoresTheTrimmedPathInAPrivateFolder) {
  const auto tool = testing::fake_tool(dir_.path() / "my yt-dlp", "2024.12.13");
  // The leading ideographic space U+3000 and the trailing tab show that trimming also strips
  // non-ASCII whitespace.
  ASSERT_TRUE(store("ytdlp", "\u3000 " + tool.string() + " \t").has_value());
  EXPECT_EQ(read_file(config()), "{\n  \"ytdlp_path\": \"" + tool.string() + "\",\n  \"ffmpeg_path\": null\n}");
  struct stat st {};
  ASSERT_EQ(::stat((data_ / "korvinta").c_str(), &st), 0);
  // The data folder is created private to its owner (mode 0700).
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_tool_config(env_.reader()).ytdlp_path, tool.string());
}

TEST_F(StoreToolPathTest, DebiansYtdlpScriptIsAnExecutable) {
  if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "yt-dlp is not installed";
  ASSERT_TRUE(store("ytdlp", "/usr/bin/yt-dlp").has_value());
  EXPECT_EQ(read_tool_config(env_.reader()).ytdlp_path, "/usr/bin/yt-dlp");
}

TEST_F(StoreToolPathTest, RefusesWhatIsNoProgramAndWritesNothing) {
  const auto tool = testing::fake_tool(dir_.path() / "ffmpeg", "ffmpeg version 5.1");
  // The executable check is stricter than the mode bit. A one-byte file and a text file are
  // refused even with 0755, and so is a script that lacks the execute bit.
  write_file(dir_.path() / "one-byte", "#", 0755);
  write_file(dir_.path() / "text", "hello world\n", 0755);
  write_file(dir_.path() / "not-executable", "#!/bin/sh\n", 0644);
  struct Case {
    std::string kind;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"ffmpeg", (dir_.path() / "missing").string(), "文件不存在"},
      {"ffmpeg", dir_.path().string(), "文件不存在"},
      {"FFmpeg", (dir_.path() / "missing").string(), "文件不存在"},  // the file is looked at first
      {"ffmpeg", (dir_.path() / "one-byte").string(), "请选择可执行文件"},
      {"ffmpeg", (dir_.path() / "text").string(), "请选择可执行文件"},
      {"ffmpeg", (dir_.path() / "not-executable").string(), "请选择可执行文件"},
      {"FFmpeg", tool.string(), "未知组件"},
      {"", tool.string(), "未知组件"},
      // The system would look at the name only up to the NUL: it names no program.
      {"ffmpeg", tool.string() + std::string("\0junk", 5), "文件不存在"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store(c.kind, c.path).error(), c.error) << c.kind << " " << c.path;
  }
  // None of the refusals creates config.json.
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(StoreToolPathTest, AMalformedOrForeignFileIsReplacedByTheOnePath) {
  const auto tool = testing::fake_tool(dir_.path() / "ffmpeg", "ffmpeg version 5.1");
  // A number for ffmpeg_path makes the whole file unparseable. The old ytdlp_path is therefore
  // lost and written back as null.
  write_file(config(), R"({"ytdlp_path": "/a/yt-dlp", "ffmpeg_path": 5})");
  ASSERT_TRUE(store("ffmpeg", tool.string()).has_value());
  EXPECT_EQ(read_file(config()), "{\n  \"ytdlp_path\": null,\n  \"ffmpeg_path\": \"" + tool.string() + "\"\n}");

  // Valid text with an extra key still parses. Here ytdlp_path survives and the extra key is
  // dropped by the rewrite.
  write_file(config(), R"({"ytdlp_path": "/a/yt-dlp", "extra": true})");
  ASSERT_TRUE(store("ffmpeg", tool.string()).has_value());
  EXPECT_EQ(read_file(config()),
            "{\n  \"ytdlp_path\": \"/a/yt-dlp\",\n  \"ffmpeg_path\": \"" + tool.string() + "\"\n}");
  // Only config.json remains in the folder, so the rewrite leaves no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_ / "korvinta"), fs::directory_iterator()), 1);
}

// Storing one choice reads, changes and writes the whole file: two choices
// stored at the same moment must both be kept.
TEST_F(StoreToolPathTest, ChoicesStoredAtOnceAreBothKept) {
  const auto ytdlp = testing::fake_tool(dir_.path() / "yt-dlp", "2024.12.13");
  const auto ffmpeg = testing::fake_tool(dir_.path() / "ffmpeg", "ffmpeg version 5.1");
  const auto env = env_.reader();
  // Twenty rounds raise the chance that the two stores overlap. The latch releases both threads at
  // the same moment.
  for (int round = 0; round < 20; ++round) {
    fs::remove(config());
    std::latch start(2);
    const auto store_at_once = [&](std::string_view kind, const fs::path& tool) {
      start.arrive_and_wait();
      return store_tool_path(kind, tool.string(), env);
    };
    auto first = std::async(std::launch::async, store_at_once, "ytdlp", ytdlp);
    auto second = std::async(std::launch::async, store_at_once, "ffmpeg", ffmpeg);
    ASSERT_TRUE(first.get().has_value());
    ASSERT_TRUE(second.get().has_value());
    // If one store's read-change-write overwrote the other's, one of the two paths would be
    // missing here.
    ASSERT_EQ(read_tool_config(env), (ToolConfig{ytdlp.string(), ffmpeg.string()})) << "round " << round;
  }
}

// A data or tools folder that another user owns or others may write could
// hold programs someone else put there: it is refused with a clear text and
// nothing is read from or run out of it.
TEST(AppDataFolder, RefusesAFolderOthersCanChange) {
  struct Case {
    const char* name;
    const char* folder;  // below the data home
    unsigned mode;
    bool foreign_owner;
  };
  const Case cases[] = {
      {"data folder writable by all", "korvinta", 0777, false},
      {"data folder writable by its group", "korvinta", 0770, false},
      {"data folder of another user", "korvinta", 0700, true},
      {"tools folder writable by all", "korvinta/tools", 0757, false},
      {"tools folder of another user", "korvinta/tools", 0700, true},
  };
  for (const auto& c : cases) {
    if (c.foreign_owner && ::geteuid() != 0) continue;  // only root can give a folder away
    testing::TempDir dir("unsafe");
    const fs::path data = dir.path() / "data";
    const fs::path tools = data / "korvinta" / "tools";
    testing::fake_tool(tools / "yt-dlp", "2024.12.13");
    // Both folders start private to the owner. Only the folder under test then gets the case's
    // mode, so exactly one folder is unsafe in each case.
    fs::permissions(data / "korvinta", fs::perms::owner_all);
    fs::permissions(tools, fs::perms::owner_all);
    const fs::path unsafe = data / c.folder;
    ::chmod(unsafe.c_str(), c.mode);
    if (c.foreign_owner) {
      // Handing the folder to another uid and gid makes its owner differ from the test's user.
      ASSERT_EQ(::chown(unsafe.c_str(), 65534, 65534), 0) << c.name;
    }
    testing::FakeEnv env;
    env.vars = {{"HOME", dir.path().string()},
                {"XDG_DATA_HOME", data.string()},
                {"PATH", (dir.path() / "no-programs").string()}};
    // Every refusal below must carry exactly this text, which names the unsafe folder.
    const std::string refusal = platform::unsafe_folder_text(unsafe);
    EXPECT_TRUE(refusal.starts_with("目录 " + unsafe.string() + " 属于其他用户或其他用户可以写入")) << refusal;

    EXPECT_EQ(platform::tools_dir(env.reader()).error(), refusal) << c.name;
    EXPECT_EQ(find_ytdlp(env.reader()), std::nullopt) << c.name;
    // When the data folder itself is unsafe, the data-folder calls and store_tool_path also fail,
    // and the store adds its own prefix to the refusal. An unsafe tools folder leaves the data
    // folder usable.
    if (std::string_view(c.folder) == "korvinta") {
      EXPECT_EQ(platform::app_data_dir(env.reader()).error(), refusal) << c.name;
      EXPECT_EQ(platform::ensure_app_data_dir(env.reader()).error(), refusal) << c.name;
      EXPECT_EQ(store_tool_path("ytdlp", (tools / "yt-dlp").string(), env.reader()).error(), "无法保存设置：" + refusal)
          << c.name;
    } else {
      EXPECT_TRUE(platform::app_data_dir(env.reader()).has_value()) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvinta::programs
