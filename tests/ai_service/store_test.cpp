// The stored choice of service: the file only its owner can read, written
// whole, the default of the build, and the page's record without the key.
#include "ai_service/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/read_file.hpp"
#include "support/temp_dir.hpp"

namespace korvinta::ai_service {
namespace {

namespace fs = std::filesystem;
constexpr const char* kKey = "sk-secret-0123456789-ab12";

class ServiceStoreTest : public ::testing::Test {
 protected:
  ServiceStore make(bool account_built_in) {
    StoreSettings settings;
    settings.file = dir_.path() / "data" / "ai-service.json";
    settings.prepare_folder = [this]() -> std::expected<void, std::string> {
      fs::create_directories(dir_.path() / "data");
      return {};
    };
    settings.account_built_in = account_built_in;
    return ServiceStore(settings);
  }
  fs::path file() const { return dir_.path() / "data" / "ai-service.json"; }

  korvinta::testing::TempDir dir_{"ai-service"};
};

TEST_F(ServiceStoreTest, TheDefaultIsTheAccountServiceOnlyWhenTheBuildHasOne) {
  EXPECT_EQ(make(true).current().mode, Mode::kAccount);
  EXPECT_EQ(make(false).current().mode, Mode::kOwn);
  EXPECT_EQ(make(false).current().chunk_chars, kDefaultChunkChars);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ServiceStoreTest, TheKeyIsKeptInAFileOnlyItsOwnerCanReadAndNeverInTheRecord) {
  auto store = make(false);
  ::umask(0);  // the file's rights do not depend on the process's mask
  const auto saved = store.save(ServiceChange{"own", "https://api.deepseek.com/v1/", "deepseek-chat", 2000, kKey});
  ::umask(022);
  ASSERT_TRUE(saved) << saved.error();
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Written whole: nothing but the file is left in its folder.
  EXPECT_EQ(korvinta::testing::names_in(file().parent_path()), std::vector<std::string>{"ai-service.json"});
  EXPECT_NE(common::read_small_file(file(), 1 << 16).value_or("").find(kKey), std::string::npos);

  const std::string record = store.status().dump();
  EXPECT_EQ(record.find("sk-secret"), std::string::npos) << record;
  EXPECT_EQ(record,
            R"({"mode":"own","baseUrl":"https://api.deepseek.com/v1","model":"deepseek-chat","chunkChars":2000,)"
            R"("hasKey":true,"keyHint":"ab12","accountBuiltIn":false})");
  // A later store reads the same.
  EXPECT_EQ(make(true).current(), *saved);
}

TEST_F(ServiceStoreTest, ARefusedChangeLeavesTheStoredSettingsAlone) {
  auto store = make(false);
  ASSERT_TRUE(store.save(ServiceChange{"own", "https://api.deepseek.com/v1", "deepseek-chat", 3500, kKey}));
  const auto before = common::read_small_file(file(), 1 << 16);
  const auto refused = store.save(ServiceChange{"own", "http://10.1.2.3/v1", "m", 3500, std::nullopt});
  EXPECT_FALSE(refused);
  EXPECT_EQ(common::read_small_file(file(), 1 << 16), before);

  // A file nobody can read as settings counts as none.
  std::ofstream(file()) << "{not json";
  EXPECT_EQ(store.current(), ServiceSettings{});
}

TEST_F(ServiceStoreTest, AFolderThatCannotBeMadeIsSaid) {
  StoreSettings settings;
  settings.file = dir_.path() / "data" / "ai-service.json";
  settings.prepare_folder = []() -> std::expected<void, std::string> { return std::unexpected("只读文件系统"); };
  ServiceStore store(settings);
  EXPECT_EQ(store.save(ServiceChange{"account", "", "", 3500, std::nullopt}),
            std::unexpected(std::string("无法保存 AI 服务设置：只读文件系统")));
}

}  // namespace
}  // namespace korvinta::ai_service
