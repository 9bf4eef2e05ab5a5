// tidy_subtitles as the page calls it: the request record, the answer, and
// the account refresh before the job.
#include "subtitle_ai/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "commands/command_harness.hpp"
#include "tidy_fixture.hpp"

namespace korvinta::subtitle_ai {
namespace {

using namespace nlohmann::literals;
using commands::testing::CommandHarness;
using korvinta::testing::read_file;
using testing::kChatPath;
constexpr const char* kStatusPath = "/api/korvinta/app/status";

class TidyCommand : public account::testing::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    auto s = settings();
    s.state.now_ms = [this] { return now_ms_.load(); };
    account_ = make_client(s);
    sign_in_directly(*account_, testing::kToken);
    subtitle_ai::register_commands(harness_.table, account_, [this] { return tidy_environment(account_); });
  }

  nlohmann::json request(const std::string& name) {
    return {
        {"request",
         {{"outputPath", (folder() / name).string()}, {"cues", {{{"text", "你好，世界"}, {"start", 1}, {"end", 2}}}}}}};
  }
  std::vector<std::string> paths_requested() {
    std::vector<std::string> paths;
    for (const auto& r : fake().requests()) paths.push_back(r["path"]);
    return paths;
  }

  std::atomic<std::int64_t> now_ms_{1'700'000'000'000};
  std::shared_ptr<account::AccountClient> account_;
  CommandHarness harness_;
};

TEST_F(TidyCommand, AnswersTheResultRecord) {
  auto answer = harness_.call("tidy_subtitles", request("a.srt"));
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto written = files::replaceable_file(folder() / "a.srt");
  ASSERT_TRUE(written);
  EXPECT_EQ(
      answer.json,
      R"({"path":")" + (folder() / "a.srt").string() +
          R"(","cueCount":1,"fallback":false,"translated":false,"untranslated":0,"splitLocally":0,"chunkCount":1,"fileId":")" +
          files::identity_text(*written) + R"("})");
  // The stored sign-in was fresh: no refresh before the job.
  EXPECT_EQ(paths_requested(), std::vector<std::string>{kChatPath});

  // The array form reads the same.
  auto array =
      harness_.call("tidy_subtitles", nlohmann::json{{"request", {(folder() / "b.srt").string(), {{"你好", 1, 2}}}}});
  EXPECT_TRUE(array.ok) << array.json;
}

// A tidy writes over the user's own subtitle only when the page says the
// user agreed to replace that very file; else beside it, and says so.
TEST_F(TidyCommand, ReplacesOnlyTheFileTheUserAgreedTo) {
  const auto mine = folder() / "a.zh.srt";
  const auto write_mine = [&](const std::string& text) { std::ofstream(mine, std::ios::binary) << text; };
  write_mine("my own corrections\n");
  auto args = request("a.zh.srt");
  auto beside = harness_.call("tidy_subtitles", args);
  ASSERT_TRUE(beside.ok) << beside.json;
  const auto answer = nlohmann::json::parse(beside.json);
  EXPECT_EQ(answer["path"], (folder() / "a.zh-2.srt").string());
  EXPECT_EQ(answer["takenPath"], mine.string());
  EXPECT_EQ(read_file(mine), "my own corrections\n");

  // Agreed for the file as it was; changed since (the question stood open
  // while the user saved it again): still kept.
  const auto agreed = files::identity_text(*files::replaceable_file(mine));
  std::filesystem::remove(mine);
  write_mine("saved again while the question was open\n");
  args["overwriteId"] = agreed;
  auto kept = harness_.call("tidy_subtitles", args);
  ASSERT_TRUE(kept.ok) << kept.json;
  EXPECT_EQ(nlohmann::json::parse(kept.json)["path"], (folder() / "a.zh-3.srt").string());
  EXPECT_EQ(read_file(mine), "saved again while the question was open\n");

  args["overwriteId"] = files::identity_text(*files::replaceable_file(mine));
  auto replaced = harness_.call("tidy_subtitles", args);
  ASSERT_TRUE(replaced.ok) << replaced.json;
  EXPECT_EQ(nlohmann::json::parse(replaced.json)["path"], mine.string());
  EXPECT_FALSE(nlohmann::json::parse(replaced.json).contains("takenPath"));
  EXPECT_NE(read_file(mine).find("你好，世界"), std::string::npos);
}

// The bilingual file passes the same guard under its own name, agreed on
// with its own identity: beside a file the user has there (a numbered name
// that is still a bilingual one's), over it once agreed.
TEST_F(TidyCommand, TheBilingualFileReplacesOnlyTheFileTheUserAgreedTo) {
  const auto theirs = folder() / "a.bilingual.srt";
  std::ofstream(theirs, std::ios::binary) << "their own bilingual file\n";
  auto args = request("a.zh.srt");
  args["request"]["cues"] = {{{"text", "Hello, world."}, {"start", 1}, {"end", 2}}};
  args["request"]["bilingual"] = true;
  auto beside = harness_.call("tidy_subtitles", args);
  ASSERT_TRUE(beside.ok) << beside.json;
  auto answer = nlohmann::json::parse(beside.json);
  EXPECT_EQ(answer["path"], (folder() / "a.zh.srt").string());
  EXPECT_EQ(answer["bilingualPath"], (folder() / "a-2.bilingual.srt").string());
  EXPECT_EQ(answer["bilingualTakenPath"], theirs.string());
  EXPECT_EQ(answer["bilingualFileId"], files::identity_text(*files::replaceable_file(folder() / "a-2.bilingual.srt")));
  EXPECT_EQ(read_file(theirs), "their own bilingual file\n");
  EXPECT_EQ(read_file(folder() / "a-2.bilingual.srt"),
            "1\n00:00:01,000 --> 00:00:02,000\n第 1 句的中文译文。\nHello, world.\n\n");

  // The Chinese file's agreement is no agreement for the bilingual one.
  args["overwriteId"] = files::identity_text(*files::replaceable_file(theirs));
  args["request"]["bilingualPath"] = theirs.string();
  answer = nlohmann::json::parse(harness_.call("tidy_subtitles", args).json);
  EXPECT_EQ(answer["bilingualPath"], (folder() / "a-3.bilingual.srt").string());
  EXPECT_EQ(read_file(theirs), "their own bilingual file\n");

  args["bilingualOverwriteId"] = args["overwriteId"];
  args.erase("overwriteId");
  answer = nlohmann::json::parse(harness_.call("tidy_subtitles", args).json);
  EXPECT_EQ(answer["bilingualPath"], theirs.string());
  EXPECT_FALSE(answer.contains("bilingualTakenPath"));
  EXPECT_NE(read_file(theirs).find("Hello, world."), std::string::npos);
}

// The name the system would open ends at the NUL: "victim.sh\0.srt" would
// replace victim.sh. Refused before the job, with nothing sent or written.
TEST_F(TidyCommand, AnOutputPathWithANulIsRefusedBeforeTheJob) {
  const auto victim = folder() / "victim.sh";
  {
    std::ofstream out(victim, std::ios::binary);
    out << "#!/bin/sh\necho mine\n";
  }
  std::filesystem::permissions(victim, std::filesystem::perms(0755));
  using namespace std::string_literals;
  auto args = request("unused.srt");
  args["request"]["outputPath"] = victim.string() + "\0.srt"s;
  auto answer = harness_.call("tidy_subtitles", args);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text(), "路径中含有不允许的空字符。");
  std::ifstream in(victim, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "#!/bin/sh\necho mine\n");
  EXPECT_EQ(std::filesystem::status(victim).permissions(), std::filesystem::perms(0755));
  EXPECT_TRUE(fake().requests().empty());
}

TEST_F(TidyCommand, MalformedRequestsAreRefusedBeforeTheJob) {
  struct Case {
    nlohmann::json args;
    const char* text;
  } cases[] = {
      {nlohmann::json::object(),
       "invalid args `request` for command `tidy_subtitles`: command tidy_subtitles missing required key request"},
      {{{"request", "a.srt"}},
       "invalid args `request` for command `tidy_subtitles`: invalid type: string \"a.srt\", expected struct "
       "TidyRequest"},
      {{{"request", {{"outputPath", "a.srt"}}}},
       "invalid args `request` for command `tidy_subtitles`: missing field `cues`"},
  };
  for (const auto& c : cases) {
    auto answer = harness_.call("tidy_subtitles", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text(), c.text);
  }
  EXPECT_TRUE(fake().requests().empty());
}

TEST_F(TidyCommand, ADueSignInIsRefreshedFirst) {
  now_ms_ += 600'001;
  auto answer = harness_.call("tidy_subtitles", request("a.srt"));
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(paths_requested(), (std::vector<std::string>{kStatusPath, kChatPath}));

  // A refresh that finds the sign-in expired makes the job ask for a new one.
  fake().reset();
  now_ms_ += 600'001;
  fake().script(kStatusPath,
                R"([{"status": 401, "json": {"ok": false, "code": "SESSION_EXPIRED", "message": "过期"}}])"_json);
  auto expired = harness_.call("tidy_subtitles", request("b.srt"));
  EXPECT_FALSE(expired.ok);
  EXPECT_EQ(expired.text(), tidy_texts::kNotSignedIn);
  EXPECT_EQ(paths_requested(), std::vector<std::string>{kStatusPath});
}

TEST_F(TidyCommand, ABusySlotAnswersItsTextAfterTheRefresh) {
  harness_.state->job_running = true;
  now_ms_ += 600'001;
  auto answer = harness_.call("tidy_subtitles", request("a.srt"));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text(), "已有任务正在进行，请等待结束或取消。");
  EXPECT_EQ(paths_requested(), std::vector<std::string>{kStatusPath});
  harness_.state->job_running = false;
}

}  // namespace
}  // namespace korvinta::subtitle_ai
