#include "transcribe/recogniser_archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "zip_builder.hpp"

namespace korvinta::transcribe {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::ZipEntry;
using Kind = ZipEntry::Kind;

TEST(RecogniserComponentName, KeepsTheProgramAndSharedLibrariesByTheirBaseName) {
  struct Case {
    const char* entry;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"whisper-cli", "whisper-cli"},
      {"build/bin/whisper-cli", "whisper-cli"},
      {"build\\bin\\whisper-cli", "whisper-cli"},
      {"lib/libwhisper.so.1.7.6", "libwhisper.so.1.7.6"},
      {"lib\\libggml-cpu.so", "libggml-cpu.so"},
      {"libggml.so.0", "libggml.so.0"},
      {"bin/whisper-server", std::nullopt},
      {"Whisper-CLI", std::nullopt},
      {"whisper-cli.exe", std::nullopt},
      {"README.md", std::nullopt},
      {"lib/libfoo.so.1a", std::nullopt},
      {"lib/.so", std::nullopt},
      {"lib/libfoo.so.", std::nullopt},
      {"lib/", std::nullopt},
      {"../whisper-cli", "whisper-cli"},  // only the base name is kept, so a path outside cannot be named
      {"lib/..libx.so", std::nullopt},
      {"lib/lib..so", std::nullopt},
      {"lib/libfoo.so.partial", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(recogniser_component_name(c.entry), c.name);
  }
}

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("korvinta-unpack-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    dir_ = root_ / "data" / "whisper";
  }
  void TearDown() override { fs::remove_all(root_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  fs::path root_;
  fs::path dir_;
};

TEST_F(UnpackTest, FlattensTheProgramAndLibrariesAndIgnoresEverythingElse) {
  const std::string zip = make_zip({
      {"whisper-bin/", "", Kind::kFolder},
      {"whisper-bin/bin/", "", Kind::kFolder},
      {"whisper-bin/bin/whisper-cli",
       "\x7f"
       "ELF program"},
      {"whisper-bin\\lib\\libwhisper.so.1.7.6",
       "\x7f"
       "ELF whisper"},
      {"whisper-bin/lib/libwhisper.so.1", "libwhisper.so.1.7.6", Kind::kLink},
      {"whisper-bin/lib/libggml.so",
       "\x7f"
       "ELF ggml old"},
      {"whisper-bin/lib/libggml.so",
       "\x7f"
       "ELF ggml new"},  // a later entry of the same name wins
      {"whisper-bin/README.md", "read me"},
      {"whisper-bin/bin/whisper-server",
       "\x7f"
       "ELF server"},
      {"../../libevil.so",
       "\x7f"
       "ELF evil"},
      {"whisper-bin/lib/libescape.so", "../../../outside.so", Kind::kLink},
      {"whisper-bin/lib/libself.so", "libself.so", Kind::kLink},
  });
  auto result = unpack_recogniser_archive(zip, dir_);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->has_program);
  EXPECT_EQ(listing(), (std::set<std::string>{"whisper-cli", "libwhisper.so.1.7.6", "libwhisper.so.1", "libggml.so",
                                              "libevil.so", "libescape.so"}));
  EXPECT_EQ(read(dir_ / "whisper-cli"),
            "\x7f"
            "ELF program");
  EXPECT_EQ(read(dir_ / "libggml.so"),
            "\x7f"
            "ELF ggml new");
  // Links keep only their target's base name, so they stay inside the folder.
  EXPECT_EQ(fs::read_symlink(dir_ / "libwhisper.so.1"), fs::path("libwhisper.so.1.7.6"));
  EXPECT_EQ(read(dir_ / "libwhisper.so.1"),
            "\x7f"
            "ELF whisper");
  EXPECT_EQ(fs::read_symlink(dir_ / "libescape.so"), fs::path("outside.so"));
  EXPECT_FALSE(fs::exists(root_ / "libevil.so"));
  EXPECT_FALSE(fs::exists(root_ / "outside.so"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "whisper-cli").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(UnpackTest, AnArchiveWithoutTheProgramSaysSoAndKeepsWhatItWrote) {
  auto result = unpack_recogniser_archive(make_zip({{"lib/libggml.so", "x"}, {"whisper-cli.exe", "MZ"}}), dir_);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->has_program);
  EXPECT_EQ(listing(), (std::set<std::string>{"libggml.so"}));
}

TEST_F(UnpackTest, ReplacesAnOlderInstallation) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "whisper-cli") << "old";
  ASSERT_TRUE(unpack_recogniser_archive(make_zip({{"whisper-cli", "new"}}), dir_).has_value());
  EXPECT_EQ(read(dir_ / "whisper-cli"), "new");
  EXPECT_EQ(listing(), (std::set<std::string>{"whisper-cli"}));
}

TEST_F(UnpackTest, BrokenArchivesAndOversizedContentFailWithTheirTexts) {
  auto not_zip = unpack_recogniser_archive("PK but not a zip at all", dir_);
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_TRUE(not_zip.error().starts_with("无法")) << not_zip.error();

  const std::string zip = make_zip({{"whisper-cli", std::string(4096, 'a')}});
  auto too_big = unpack_recogniser_archive(zip, dir_, 4095);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error(), "无法解压 whisper-cli：解压后的文件过大");
  EXPECT_FALSE(fs::exists(dir_ / "whisper-cli"));

  std::string truncated = make_zip({{"whisper-cli", std::string(100000, 'b')}});
  truncated.resize(truncated.size() / 2);
  auto cut = unpack_recogniser_archive(truncated, root_ / "cut");
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().starts_with("无法")) << cut.error();
}

TEST_F(UnpackTest, AFolderThatCannotBeCreatedIsAnUnpackFailure) {
  fs::create_directories(root_);
  std::ofstream(root_ / "data") << "a file where the folder should be";
  auto result = unpack_recogniser_archive(make_zip({{"whisper-cli", "x"}}), dir_);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("无法解压语音识别程序：")) << result.error();
}

}  // namespace
}  // namespace korvinta::transcribe
