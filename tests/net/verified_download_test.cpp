#include "net/verified_download.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <mutex>
#include <set>

#include "common/crypto.hpp"
#include "fakes/loopback_server.hpp"
#include "support/fake_programs.hpp"

namespace korvinta::net {
namespace {
namespace fs = std::filesystem;

const std::string kProgram = "#!/bin/sh\necho program\n";

// A failure comes back as "<kind>: <detail or status>".
std::string verified_failure_text(const DownloadFailure& f) {
  const std::string what = f.detail.empty() ? std::to_string(f.status) : f.detail;
  switch (f.kind) {
    case DownloadFailureKind::kHttpStatus: return "status: " + what;
    case DownloadFailureKind::kChecksum: return "checksum: " + what;
    default: return "other: " + what;
  }
}

class VerifiedDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++hits_[req.path];
      const auto found = files_.find(req.path);
      if (found == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(found->second, "application/octet-stream");
    });
    server_.start();
    files_["/release/program"] = kProgram;
    files_["/release/SUMS"] = std::string(64, 'f') + "  other\n" + common::sha256_hex(kProgram) + "  program\n";
  }

  DownloadRequest request(const std::string& path) {
    DownloadRequest r;
    r.urls = {server_.url(path)};
    r.max_bytes = 1 << 20;
    r.failure_text = verified_failure_text;
    return r;
  }
  // The program from /release/program, its sum in the sums file at `sums`.
  VerifiedDownload program(const std::string& sums) {
    VerifiedDownload d{.request = request("/release/program")};
    if (!sums.empty()) d.sha256.list = request(sums);
    d.sha256.read_list = sums_file_reader("校验文件");
    d.sha256.no_sum_text = "没有校验值";
    return d;
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }

  testing::LoopbackServer server_;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> hits_;
};

TEST_F(VerifiedDownloadTest, AnswersTheBodyOnlyWhenItsSumIsTheListedOrPinnedOne) {
  auto listed = download_verified(program("/release/SUMS"));
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(listed->bytes, kProgram);
  EXPECT_EQ(hits("/release/SUMS"), 1);

  // A pinned sum, in either case, needs no list.
  auto pinned = program("/release/SUMS");
  pinned.sha256.pinned = common::sha256_hex(kProgram);
  for (char& c : pinned.sha256.pinned) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(download_verified(pinned).has_value());
  EXPECT_EQ(hits("/release/SUMS"), 1);

  pinned.sha256.pinned = std::string(64, '0');
  EXPECT_EQ(download_verified(pinned).error(),
            "checksum: SHA-256 " + common::sha256_hex(kProgram) + " ≠ " + std::string(64, '0'));
}

TEST_F(VerifiedDownloadTest, ASumThatCannotBeHadSparesTheDownload) {
  files_["/release/OTHER-SUMS"] = std::string(64, 'f') + "  other\n";
  struct Case {
    std::string sums;  // the list's path; empty: none
    std::string text;
  };
  const Case cases[] = {
      {"", "没有校验值"},
      {"/release/MISSING", "status: 404"},
      {"/release/OTHER-SUMS", "校验文件里没有 program"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_verified(program(c.sums)).error(), c.text) << c.sums;
  }
  EXPECT_EQ(hits("/release/program"), 0);
}

TEST_F(VerifiedDownloadTest, WhatArrivedIsLookedAtBeforeItsSum) {
  files_["/release/program"] = "<html>log in to the network first</html>";
  auto portal = program("/release/SUMS");
  portal.check = [](std::string_view body) -> std::expected<void, std::string> {
    if (body.starts_with("#!")) return {};
    return std::unexpected(std::string("不是程序"));
  };
  EXPECT_EQ(download_verified(portal).error(), "不是程序");
  portal.check = {};
  EXPECT_TRUE(download_verified(portal).error().starts_with("checksum: SHA-256 "));
}

class PrivateFolderTest : public ::testing::Test {
 protected:
  std::set<std::string> listing() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }
  std::vector<fs::path> recorded() {
    std::vector<fs::path> paths;
    for (const auto& entry : ledger_.entries()) paths.push_back(entry.path);
    return paths;
  }
  PrivateFolderUnpack unpack(
      std::function<std::expected<std::vector<std::string>, std::string>(const fs::path&)> fill) {
    return {
        .dir = dir_,
        .ledger = &ledger_,
        .fill = std::move(fill),
        .folder_failure = [](std::string_view error) { return "folder: " + std::string(error); },
        .move_failure = [](std::string_view name,
                           std::string_view error) { return "move " + std::string(name) + ": " + std::string(error); }};
  }

  korvinta::testing::TempDir root_{"private-folder"};
  fs::path dir_ = root_.path() / "tools";
  files::OutputLedger ledger_{root_.path() / "temporary-outputs", files::LedgerOwner{"boot", 1, 2}};
};

TEST_F(PrivateFolderTest, FilesMoveInOrderOnlyOnceAllAreWritten) {
  korvinta::testing::write_file(dir_ / "lib.so", "old library");
  std::set<std::string> seen_while_filling;
  std::string folder_name;
  auto placed = unpack_through_private_folder(unpack([&](const fs::path& folder) {
    EXPECT_EQ(folder.parent_path(), dir_);
    EXPECT_TRUE(folder.filename().string().starts_with(".kv-")) << folder;
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(recorded(), std::vector<fs::path>{folder});
    korvinta::testing::write_file(folder / "program", kProgram);
    korvinta::testing::write_file(folder / "lib.so", "new library");
    seen_while_filling = listing();
    folder_name = folder.filename().string();
    return std::vector<std::string>{"lib.so", "program"};
  }));
  ASSERT_TRUE(placed.has_value()) << placed.error();
  EXPECT_EQ(*placed, (std::vector<std::string>{"lib.so", "program"}));
  EXPECT_EQ(seen_while_filling, (std::set<std::string>{"lib.so", folder_name})) << "nothing moved while filling";
  EXPECT_EQ(listing(), (std::set<std::string>{"lib.so", "program"}));
  EXPECT_EQ(korvinta::testing::read_file(dir_ / "lib.so"), "new library");
  EXPECT_TRUE(recorded().empty());
}

TEST_F(PrivateFolderTest, AFailureLeavesTheFolderAsItWas) {
  korvinta::testing::write_file(dir_ / "program", "earlier program");
  auto failed = unpack_through_private_folder(unpack([](const fs::path& folder) {
    korvinta::testing::write_file(folder / "program", kProgram);
    return std::expected<std::vector<std::string>, std::string>(std::unexpected("no such entry"));
  }));
  EXPECT_EQ(failed.error(), "no such entry");
  EXPECT_EQ(listing(), std::set<std::string>{"program"});
  EXPECT_EQ(korvinta::testing::read_file(dir_ / "program"), "earlier program");

  // A folder in the way of a name cannot be replaced by a file.
  fs::create_directories(dir_ / "lib.so");
  auto blocked = unpack_through_private_folder(unpack([](const fs::path& folder) {
    korvinta::testing::write_file(folder / "lib.so", "library");
    return std::vector<std::string>{"lib.so"};
  }));
  EXPECT_TRUE(blocked.error().starts_with("move lib.so: ")) << blocked.error();
  EXPECT_EQ(listing(), (std::set<std::string>{"lib.so", "program"}));
  EXPECT_TRUE(recorded().empty());
}

TEST_F(PrivateFolderTest, ProgramsAreWrittenExecutable) {
  ASSERT_TRUE(place_programs(dir_, {{"a", kProgram}, {"b", "#!/bin/sh\n"}}, &ledger_, "写入：", "保存：").has_value());
  EXPECT_EQ(listing(), (std::set<std::string>{"a", "b"}));
  for (const char* name : {"a", "b"}) {
    EXPECT_EQ(fs::status(dir_ / name).permissions() & fs::perms::all, static_cast<fs::perms>(0755)) << name;
  }
  fs::create_directories(dir_ / "c");
  EXPECT_TRUE(place_programs(dir_, {{"c", kProgram}}, &ledger_, "写入：", "保存：").error().starts_with("保存："));
}

}  // namespace
}  // namespace korvinta::net
