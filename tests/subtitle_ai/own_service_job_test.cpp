// The user's own service through the commands, against the loopback fake
// that answers as the common services do (tests/fakes/account-service, /v1):
// saving it, a tidy job that needs no sign-in, the key on every request and
// nowhere else, the texts of its failures, its test and its model list.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "ai_service/commands.hpp"
#include "commands/command_harness.hpp"
#include "subtitle_ai/commands.hpp"
#include "subtitle_ai/reply_check.hpp"
#include "subtitle_ai/service_check.hpp"
#include "support/kept_outputs.hpp"
#include "support/progress_recorder.hpp"
#include "tidy_fixture.hpp"

namespace korvinta::subtitle_ai {
namespace {

using commands::testing::CommandHarness;
using nlohmann::json;
constexpr const char* kOwnChat = "/v1/chat/completions";
constexpr const char* kOwnJobKey = "sk-own-key-0123456789-ab12";

using korvinta::testing::read_file;

// A loopback port that nothing listens on.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

class OwnService : public account::testing::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    // Signed out: the own service needs no sign-in.
    account_ = make_client();
    ai_service::StoreSettings settings;
    settings.file = folder() / "data" / "ai-service.json";
    settings.prepare_folder = [this]() -> std::expected<void, std::string> {
      std::filesystem::create_directories(folder() / "data");
      return {};
    };
    store_ = std::make_shared<ai_service::ServiceStore>(settings);
    ai_service::register_commands(harness_.table, store_);
    subtitle_ai::register_commands(harness_.table, account_, store_, [this](std::string_view proxy) {
      TidyEnvironment env = service_environment(account_, store_->current(), proxy);
      if (check_timeout_) env.check_timeout = *check_timeout_;
      env.places = korvinta::testing::places_in(folder() / "data");
      return env;
    });
    fake().config({{"ownKey", kOwnJobKey}});
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    // No answer and no log line ever holds the key.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find(kOwnJobKey), std::string::npos) << log;
    for (const auto& answer : answers_) EXPECT_EQ(answer.find(kOwnJobKey), std::string::npos) << answer;
    ClientFixture::TearDown();
  }

  commands::testing::Answer call(const std::string& name, json args = json::object()) {
    auto answer = harness_.call(name, std::move(args));
    answers_.push_back(answer.json);
    return answer;
  }
  commands::testing::Answer save(const std::string& base, const json& key = kOwnJobKey,
                                 const std::string& model = "own-model", std::uint32_t chunk = 3500) {
    return call(
        "save_ai_service",
        {{"service", {{"mode", "own"}, {"baseUrl", base}, {"model", model}, {"chunkChars", chunk}, {"apiKey", key}}}});
  }
  std::string own_base() const { return fake().base_url() + "/v1"; }
  json tidy_args(const std::string& name, const json& cues) {
    return {{"request", {{"outputPath", (folder() / name).string()}, {"cues", cues}}}, {"proxy", ""}};
  }
  // One chunk each at a chunk weight of 100 (about 50 letters a cue), their
  // lines split mid-sentence.
  static json split_cues() {
    return json::array(
        {{{"text", "we are testing the subtitle tool today\nand this line is split in the middle"},
          {"start", 0.2},
          {"end", 1.8}},
         {{"text", "across two cues and the words\nmust stay apart from each other here"},
          {"start", 1.8},
          {"end", 3.0}},
         {{"text", "every word keeps its own place\nin the written file at the end"}, {"start", 3.0}, {"end", 4.5}}});
  }
  static json english_cues() {
    return json::array({{{"text", "Good morning, everyone."}, {"start", 1.0}, {"end", 2.5}},
                        {{"text", "Welcome to the show."}, {"start", 2.5}, {"end", 4.0}},
                        {{"text", "Let's begin."}, {"start", 4.0}, {"end", 5.0}}});
  }

  std::shared_ptr<account::AccountClient> account_;
  std::shared_ptr<ai_service::ServiceStore> store_;
  // The application's own limit unless a test sets another.
  std::optional<std::chrono::milliseconds> check_timeout_;
  CommandHarness harness_;
  std::vector<std::string> answers_;
};

TEST_F(OwnService, SavedThenTidiesEnglishCuesIntoTheModelsChineseCues) {
  // A pasted chat-completion address is taken for its base.
  auto saved = save(own_base() + "/chat/completions/");
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(
      json::parse(saved.json),
      json::parse(R"({"mode":"own","baseUrl":")" + own_base() +
                  R"(","model":"own-model","chunkChars":3500,"hasKey":true,"keyHint":"ab12","accountBuiltIn":false})"));
  struct stat info {};
  ASSERT_EQ(::stat((folder() / "data" / "ai-service.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(call("ai_service_status").json, saved.json);

  fake().config({{"chatReply", json{{"cues",
                                     {{{"text", "各位早上好。"}, {"start", 1.0}, {"end", 2.5}},
                                      {{"text", "欢迎收看本节目。"}, {"start", 2.5}, {"end", 4.0}},
                                      {{"text", "我们开始吧。"}, {"start", 4.0}, {"end", 5.0}}}}}
                                   .dump()}});
  auto tidy = call("tidy_subtitles", tidy_args("show.zh.srt", english_cues()));
  ASSERT_TRUE(tidy.ok) << tidy.json;
  EXPECT_EQ(json::parse(tidy.json)["translated"], true);
  EXPECT_EQ(read_file(folder() / "show.zh.srt"),
            "1\n00:00:01,000 --> 00:00:02,500\n各位早上好。\n\n"
            "2\n00:00:02,500 --> 00:00:04,000\n欢迎收看本节目。\n\n"
            "3\n00:00:04,000 --> 00:00:05,000\n我们开始吧。\n\n");

  // Only the own service was asked, with the key and the model, and with
  // nothing the common services refuse (they answer 400 to an unknown member).
  const auto sent = fake().requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], kOwnChat);
  EXPECT_EQ(sent[0]["headers"]["authorization"], std::string("Bearer ") + kOwnJobKey);
  EXPECT_FALSE(sent[0]["headers"].contains("x-device-id"));
  EXPECT_EQ(sent[0]["json"]["model"], "own-model");
  EXPECT_FALSE(sent[0]["json"].contains("thinking"));
}

TEST_F(OwnService, TheChunkWeightIsTheServicesAndALocalServiceNeedsNoKey) {
  fake().config({{"ownKey", nullptr}});
  ASSERT_TRUE(save(own_base(), "", "own-model", 100).ok);
  json cues = json::array();
  for (int i = 0; i < 3; ++i) cues.push_back({{"text", std::string(60, 'a' + i)}, {"start", i}, {"end", i + 1}});
  auto tidy = call("tidy_subtitles", tidy_args("long.srt", cues));
  ASSERT_TRUE(tidy.ok) << tidy.json;
  const auto sent = fake().requests(kOwnChat);
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& request : sent) EXPECT_FALSE(request["headers"].contains("authorization"));
}

// A model that answers in prose instead of the asked JSON: a chunk whose
// replies could not be read keeps its own English cues and counts as
// untranslated; when no chunk was translated, nothing is written at all.
TEST_F(OwnService, ChunksWithUnreadableRepliesStayAsTheyCame) {
  ASSERT_TRUE(save(own_base(), kOwnJobKey, "own-model", 100).ok);
  const json cues = split_cues();
  const std::string refusal = "抱歉，我无法处理这个请求。";
  const json prose = {{"json", {{"choices", {{{"message", {{"content", refusal}}}}}}}}};
  const json translated = {
      {"json",
       {{"choices",
         {{{"message",
            {{"content",
              json{{"cues", {{{"text", "我们在测试字幕工具，这一行被拆开了"}, {"start", 0.2}, {"end", 1.8}}}}}
                  .dump()}}}}}}}}};
  // Every pair of neighbouring words of the cues, run together.
  std::vector<std::string> glued;
  for (const auto& cue : cues) {
    std::istringstream words(cue["text"].get<std::string>());
    std::string last, word;
    while (words >> word) {
      if (!last.empty()) glued.push_back(last + word);
      last = word;
    }
  }
  json prose_always = prose;
  prose_always["repeat"] = true;
  struct Case {
    const char* name;
    json script;  // the chat answers in turn; after them the fake echoes the cues back
    std::size_t untranslated;
    std::size_t requests;
  } cases[] = {
      {"none", json::array({translated}), 0, 3},
      {"some", json::array({translated, prose_always}), 2, 5},
      {"all", json::array({prose_always}), 3, 6},
  };
  for (const auto& c : cases) {
    fake().reset();
    fake().config({{"ownKey", kOwnJobKey}});
    fake().script(kOwnChat, c.script);
    const auto out = folder() / (std::string(c.name) + ".zh.srt");
    auto tidy = call("tidy_subtitles", tidy_args(out.filename().string(), cues));
    EXPECT_EQ(fake().requests(kOwnChat).size(), c.requests) << c.name;
    if (c.untranslated == 3) {
      ASSERT_FALSE(tidy.ok) << c.name;
      EXPECT_EQ(tidy.text(), unreadable_replies_text(reply_faults::kNotJson, refusal));
      EXPECT_NE(tidy.text().find("「抱歉，我无法处理这个请求。」"), std::string::npos) << tidy.text();
      EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
      continue;
    }
    ASSERT_TRUE(tidy.ok) << c.name << ": " << tidy.json;
    const json result = json::parse(tidy.json);
    EXPECT_EQ(result["translated"], true) << c.name;
    EXPECT_EQ(result["untranslated"], c.untranslated) << c.name;
    EXPECT_EQ(result["fallback"], false) << c.name;
    const std::string written = read_file(out);
    for (const auto& pair : glued) EXPECT_EQ(written.find(pair), std::string::npos) << c.name << ": " << pair;
    if (c.untranslated == 2) {
      EXPECT_EQ(written,
                "1\n00:00:00,200 --> 00:00:01,800\n我们在测试字幕工具，这一行被拆开了\n\n"
                "2\n00:00:01,800 --> 00:00:03,000\nacross two cues and the words must stay apart from each other "
                "here\n\n"
                "3\n00:00:03,000 --> 00:00:04,500\nevery word keeps its own place in the written file at the end\n\n");
    }
  }
}

// The bilingual file of a tidy whose later chunks came back unreadable:
// the translated cue has its Chinese over its English, the cues kept as
// they came have their English once.
TEST_F(OwnService, ABilingualFileHasWhatCameUntranslatedOnce) {
  ASSERT_TRUE(save(own_base(), kOwnJobKey, "own-model", 100).ok);
  const json cues = split_cues();
  fake().script(
      kOwnChat,
      json::array(
          {{{"json",
             {{"choices",
               {{{"message",
                  {{"content",
                    json{{"cues", {{{"text", "我们今天在测试字幕工具，这一行被拆开了"}, {"start", 0.2}, {"end", 1.8}}}}}
                        .dump()}}}}}}}}},
           {{"json", {{"choices", {{{"message", {{"content", "抱歉，我无法处理这个请求。"}}}}}}}}, {"repeat", true}}}));
  auto args = tidy_args("split.zh.srt", cues);
  args["request"]["bilingual"] = true;
  auto tidy = call("tidy_subtitles", args);
  ASSERT_TRUE(tidy.ok) << tidy.json;
  const json result = json::parse(tidy.json);
  EXPECT_EQ(result["untranslated"], 2);
  EXPECT_EQ(result["bilingualPath"], (folder() / "split.bilingual.srt").string());
  EXPECT_EQ(read_file(folder() / "split.bilingual.srt"),
            "1\n00:00:00,200 --> 00:00:01,800\n我们今天在测试字幕工具，这一行被拆开了\n"
            "we are testing the subtitle tool today and this line is split in the middle\n\n"
            "2\n00:00:01,800 --> 00:00:03,000\nacross two cues and the words must stay apart from each other here\n\n"
            "3\n00:00:03,000 --> 00:00:04,500\nevery word keeps its own place in the written file at the end\n\n");
}

TEST_F(OwnService, FailuresAreTheServicesOwnNeverTheAccounts) {
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1";
  struct Case {
    const char* name;
    std::string base;
    std::string model;
    json script;  // answers for the next chat request, after the fake's own checks
    std::string starts;
  };
  const std::vector<Case> cases = {
      {"wrong key", own_base(), "own-model", nullptr, "API Key 不正确或没有权限（401）"},
      {"quota", own_base(), "own-model",
       json{{"status", 429}, {"json", {{"error", {{"message", "Rate limit reached for requests"}}}}}},
       "AI 服务的额度已用完或请求太频繁（429），请查看服务的余额或稍后再试：Rate limit reached for requests"},
      {"unknown model", own_base(), "gpt-9", nullptr, "AI 服务找不到这个地址或模型（404）"},
      {"unreachable", unreachable, "own-model", nullptr, "连不上 AI 服务：" + unreachable + "。"},
      {"a proxy's page", own_base(), "own-model",
       json{{"status", 502},
            {"body",
             "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
             "Gateway</h1></center>\r\n<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>\r\n"},
            {"headers", {{"Content-Type", "text/html"}}}},
       "AI 服务出错（502）：502 Bad Gateway"},
  };
  for (const auto& c : cases) {
    fake().reset();
    fake().config({{"ownKey", std::string(c.name) == "wrong key" ? "sk-another-key-000" : kOwnJobKey}});
    if (!c.script.is_null()) fake().script(kOwnChat, json::array({c.script, c.script}));
    ASSERT_TRUE(save(c.base, kOwnJobKey, c.model).ok) << c.name;
    for (const char* command : {"tidy_subtitles", "test_ai_service"}) {
      auto answer = call(
          command, std::string(command) == "tidy_subtitles" ? tidy_args("x.srt", english_cues()) : json{{"proxy", ""}});
      ASSERT_FALSE(answer.ok) << c.name;
      EXPECT_TRUE(answer.text().starts_with(c.starts)) << c.name << ": " << answer.text();
      EXPECT_EQ(answer.text().find('<'), std::string::npos) << c.name << ": " << answer.text();
      for (const char* account_word : {"登录", "加油包", "svc.test"}) {
        EXPECT_EQ(answer.text().find(account_word), std::string::npos) << answer.text();
      }
    }
    EXPECT_FALSE(std::filesystem::exists(folder() / "x.srt"));
  }
}

TEST_F(OwnService, TheTestAndTheModelListAnswerFromTheSavedService) {
  ASSERT_TRUE(save(own_base()).ok);
  auto models = call("list_ai_models");
  ASSERT_TRUE(models.ok) << models.json;
  EXPECT_EQ(json::parse(models.json), json::parse(R"(["own-model","other-model"])"));
  const auto listed = fake().requests("/v1/models");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["method"], "GET");
  EXPECT_EQ(listed[0]["headers"]["authorization"], std::string("Bearer ") + kOwnJobKey);

  fake().config({{"chatReply", R"({"cues":[{"text":"各位早上好。","start":0,"end":1.5}]})"}});
  auto tried = call("test_ai_service");
  ASSERT_TRUE(tried.ok) << tried.json;
  EXPECT_EQ(tried.json, R"({"model":"own-model","reply":"各位早上好。"})");
  const auto sent = fake().requests(kOwnChat);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["headers"]["authorization"], std::string("Bearer ") + kOwnJobKey);
  EXPECT_EQ(sent[0]["json"]["model"], "own-model");

  // A service without a list gives none; a wrong key says so.
  fake().script("/v1/models", json::array({{{"status", 404}, {"body", "404 page not found"}}}));
  EXPECT_EQ(call("list_ai_models").json, "[]");
  fake().config({{"ownKey", "sk-another-key-000"}});
  auto refused = call("list_ai_models");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text().starts_with("API Key 不正确或没有权限（401）")) << refused.text();
}

// A service, or a proxy before it, that quotes the request's Authorization
// header back: in a reply, in a model list, in an error of any kind, three
// times over, spelled as JSON, HTML or an address writes it, and where a
// detail is cut off in the middle of the key.
TEST_F(OwnService, TheKeyNeverComesBackInAnyTextOfTheService) {
  ASSERT_TRUE(save(own_base()).ok);
  const std::string quoted = "you sent {authorization}; again {authorization} and {authorization}";
  const std::string hidden = "you sent Bearer ••••; again Bearer •••• and Bearer ••••";
  const auto chat = [](std::string content) {
    const json message{{"content", std::move(content)}};
    return json{{"quote", true}, {"json", json{{"choices", json::array({json{{"message", message}}})}}}};
  };
  // The key as JSON's escapes spell it ("\u0073\u006b-…").
  std::string escaped_key;
  for (const char c : std::string(kOwnJobKey)) escaped_key += fmt::format("\\u{:04x}", static_cast<int>(c));
  // A reply whose cue holds `text`, where "{key}" is the key escaped: in
  // the reply's JSON (its reader decodes it), or in the cue's own text (the
  // cue shows the escape).
  const auto escaped_chat = [&](const std::string& text, bool in_text) {
    const std::string marker = "KEY-GOES-HERE";
    std::string cue = text;
    cue.replace(cue.find("{key}"), 5, marker);
    std::string reply = json{{"cues", json::array({json{{"text", cue}, {"start", 1.0}, {"end", 5.0}}})}}.dump();
    reply.replace(reply.find(marker), marker.size(), in_text ? "\\" + escaped_key : escaped_key);
    return json{{"json", json{{"choices", json::array({json{{"message", json{{"content", reply}}}}})}}}};
  };
  // The detail of an answer that is not JSON ends 180 characters in: 8
  // characters of the key stand before the cut.
  const std::string cut = std::string(165, 'x') + "{authorization} {authorization} {authorization}";
  struct Case {
    const char* what;
    const char* command;
    std::string path;
    json answer;
    bool ok;
    std::string expect;          // what the shown text holds
    const char* file = nullptr;  // where the text shows, when not in the answer
  };
  const std::vector<Case> cases = {
      // A reply in prose is no reply a tidy can use, and the failure quotes it.
      {"a test's reply", "test_ai_service", kOwnChat, chat(quoted), false, hidden},
      {"a test's reply in cues", "test_ai_service", kOwnChat,
       chat(json{{"cues", json::array({json{{"text", quoted}, {"start", 0}, {"end", 1.5}}})}}.dump()), true, hidden},
      {"a test's reply escaped in its JSON", "test_ai_service", kOwnChat, escaped_chat("密钥 {key}", false), true,
       "密钥 ••••"},
      {"a test's reply showing the escape", "test_ai_service", kOwnChat, escaped_chat("密钥 {key}", true), true,
       "密钥 ••••"},
      {"a test's failure", "test_ai_service", kOwnChat,
       json{{"quote", true}, {"status", 400}, {"json", json{{"error", json{{"message", quoted}}}}}}, false, hidden},
      {"a test's failure cut off", "test_ai_service", kOwnChat, json{{"quote", true}, {"status", 500}, {"body", cut}},
       false, "xBearer ••••"},
      {"a test's failure as a web page", "test_ai_service", kOwnChat,
       json{{"quote", true},
            {"status", 502},
            {"body", "<html><head><title>Bad key {authorization}</title></head><body><pre>{authorization}</pre>"}},
       false, "AI 服务出错（502）：Bad key Bearer ••••"},
      {"a model list", "list_ai_models", "/v1/models",
       json{{"quote", true}, {"json", json{{"data", json::array({json{{"id", "own-model"}}, json{{"id", quoted}}})}}}},
       true, hidden},
      {"a model list's failure", "list_ai_models", "/v1/models", json{{"quote", true}, {"status", 500}, {"body", cut}},
       false, "xBearer ••••"},
      {"a tidy's failure", "tidy_subtitles", kOwnChat,
       json{{"quote", true}, {"status", 400}, {"json", json{{"error", json{{"message", quoted}}}}}}, false, hidden},
      {"a tidy's cues", "tidy_subtitles", kOwnChat,
       chat(json{{"cues", json::array({json{{"text", "各位早上好，今天的密钥是 {authorization}，请大家记好。"},
                                            {"start", 1.0},
                                            {"end", 2.5}},
                                       json{{"text", "欢迎收看本节目。"}, {"start", 2.5}, {"end", 5.0}}})}}
                .dump()),
       true, "今天的密钥是 Bearer ••••，请大家记好。", "quoted.srt"},
      {"a tidy's cues escaped in their JSON", "tidy_subtitles", kOwnChat,
       escaped_chat("各位早上好，今天的密钥是 {key}，请大家记好，欢迎收看本节目，我们开始吧。", false), true,
       "今天的密钥是 ••••，请大家记好", "escaped.srt"},
      {"a tidy's cues showing the escape", "tidy_subtitles", kOwnChat,
       escaped_chat(
           "各位早上好，今天的密钥是 {key}，请大家记好，这个密钥只能自己用，不要告诉别人，欢迎收看本节目，我们开始吧。",
           true),
       true, "今天的密钥是 ••••，请大家记好", "shown-escaped.srt"},
  };
  const std::string key_start = std::string(kOwnJobKey).substr(0, 8);
  for (const auto& c : cases) {
    fake().script(c.path, json::array({c.answer}));
    const auto answer = call(c.command, std::string(c.command) == "tidy_subtitles"
                                            ? tidy_args(c.file ? c.file : "quoted-failure.srt", english_cues())
                                            : json{{"proxy", ""}});
    EXPECT_EQ(answer.ok, c.ok) << c.what << ": " << answer.json;
    // Every copy hidden, and none cut short: the text still says what the
    // service said.
    const std::string shown = c.file ? read_file(folder() / c.file) : answer.json;
    EXPECT_EQ(shown.find(key_start), std::string::npos) << c.what << ": " << shown;
    EXPECT_EQ(shown.find("u0073"), std::string::npos) << c.what << ": " << shown;
    EXPECT_NE(shown.find(c.expect), std::string::npos) << c.what << ": " << shown;
  }
  // The service itself was sent the key every time.
  for (const auto& request : fake().requests()) {
    EXPECT_EQ(request["headers"]["authorization"], std::string("Bearer ") + kOwnJobKey) << request["path"];
  }
}

// Local servers take any key, and users type "1", "x", "EMPTY" or a word:
// such a key is no secret, and the replies, lists and failures that hold
// the same numbers and words read and show as the service wrote them.
TEST_F(OwnService, AShortOrWordLikeKeyLeavesEveryTextAsItWas) {
  const std::string cue_text = "x 光片放大 1.5 倍，ollama 和 EMPTY 都是词";
  const std::string reply =
      json{{"cues", json::array({json{{"text", cue_text}, {"start", 1.0}, {"end", 5.0}}})}}.dump();
  for (const char* key : {"1", "x", "EMPTY", "ollama", "content"}) {
    fake().reset();
    fake().config({{"ownKey", key}, {"ownModels", {"own-model", std::string("model-") + key}}, {"chatReply", reply}});
    ASSERT_TRUE(save(own_base(), key).ok) << key;
    EXPECT_EQ(json::parse(call("ai_service_status").json)["keyHint"], "") << key;

    // Success: the reply read whole (its "start": 1.5 too), the key not
    // hidden in what is shown or written.
    auto tried = call("test_ai_service");
    ASSERT_TRUE(tried.ok) << key << ": " << tried.json;
    EXPECT_EQ(json::parse(tried.json)["reply"], cue_text) << key;
    EXPECT_EQ(json::parse(call("list_ai_models").json), (json{"own-model", std::string("model-") + key})) << key;
    auto tidy = call("tidy_subtitles", tidy_args("short-key.zh.srt", english_cues()));
    ASSERT_TRUE(tidy.ok) << key << ": " << tidy.json;
    EXPECT_EQ(json::parse(tidy.json)["untranslated"], 0) << key;
    EXPECT_EQ(read_file(folder() / "short-key.zh.srt"), "1\n00:00:01,000 --> 00:00:05,000\n" + cue_text + "\n\n")
        << key;
    for (const auto& request : fake().requests(kOwnChat)) {
      EXPECT_EQ(request["headers"]["authorization"], std::string("Bearer ") + key);
    }

    // Failure: the service's text as it said it, the key in it too.
    fake().config({{"ownKey", "sk-another-key-000"}});
    for (const char* command : {"test_ai_service", "tidy_subtitles"}) {
      auto refused =
          call(command, std::string(command) == "tidy_subtitles" ? tidy_args("short-key.zh.srt", english_cues())
                                                                 : json{{"proxy", ""}});
      ASSERT_FALSE(refused.ok) << key;
      EXPECT_EQ(refused.text(),
                std::string("API Key 不正确或没有权限（401），请在设置里检查 API Key：Incorrect API key "
                            "provided: ") +
                    key + ".")
          << command;
    }
  }
}

TEST_F(OwnService, TheTestSaysWhatATidyWouldMeetAndGivesUpInTime) {
  ASSERT_TRUE(save(own_base()).ok);
  // A reply in prose reaches the service but no tidy could use it.
  fake().config({{"chatReply", "抱歉，我无法处理这个请求。"}});
  auto prose = call("test_ai_service");
  ASSERT_FALSE(prose.ok);
  EXPECT_EQ(prose.text(), test_reply_unreadable_text("抱歉，我无法处理这个请求。", kOwnJobKey));
  EXPECT_EQ(prose.text().find("连接成功"), std::string::npos);

  // An address whose answers are web pages: what to check.
  fake().script(kOwnChat,
                json::array({{{"body", "<!doctype html><p>home</p>"}, {"headers", {{"Content-Type", "text/html"}}}}}));
  auto page = call("test_ai_service");
  ASSERT_FALSE(page.ok);
  EXPECT_TRUE(page.text().find("/v1") != std::string::npos && page.text().ends_with("回复是一个网页")) << page.text();

  // A service that would answer only after the check's time: the test and
  // the model list give up (a later answer would have been a success).
  check_timeout_ = std::chrono::seconds(1);
  const json reply = {{"text", "各位早上好。"}, {"start", 0}, {"end", 1.5}};
  fake().script(
      kOwnChat,
      json::array({{{"delayMs", 8000},
                    {"json", {{"choices", {{{"message", {{"content", json{{"cues", {reply}}}.dump()}}}}}}}}}}));
  fake().script("/v1/models", json::array({{{"delayMs", 8000}, {"json", {{"data", {{{"id", "own-model"}}}}}}}}));
  auto slow = call("test_ai_service");
  ASSERT_FALSE(slow.ok);
  EXPECT_EQ(slow.text(), "AI 服务 1 秒没有回应：" + own_base() + "，已停止测试。请检查服务地址和网络，或稍后再试。");
  EXPECT_THAT(slow.detail(), ::testing::HasSubstr("timed out")) << "libcurl's words, apart";
  EXPECT_FALSE(call("list_ai_models").ok);
}

// The settings page tells the user that 测试连接 waits at most 30 s: every
// road the application builds keeps that limit unless a test sets another.
TEST_F(OwnService, TheTestAndTheModelListWaitThirtySeconds) {
  using namespace std::chrono_literals;
  EXPECT_EQ(TidyEnvironment{}.check_timeout, 30s);
  ai_service::ServiceSettings settings;
  settings.base_url = own_base();
  settings.model = "own-model";
  EXPECT_EQ(service_environment(account_, settings, "").check_timeout, 30s);
  EXPECT_EQ(service_environment(account_, settings, "http://127.0.0.1:9").check_timeout, 30s);
  settings.mode = ai_service::Mode::kAccount;
  EXPECT_EQ(service_environment(account_, settings, "").check_timeout, 30s);
  EXPECT_EQ(check_timed_out(30s, "https://api.deepseek.com/v1", common::Failure("x", "Operation timed out")),
            common::Failure(
                "AI 服务 30 秒没有回应：https://api.deepseek.com/v1，已停止测试。请检查服务地址和网络，或稍后再试。",
                "Operation timed out"));
}

// A model that gives back the source language, or drops speech: its chunk
// is asked again, then kept as it came and counted, and the file shows
// something wherever someone speaks.
TEST_F(OwnService, AReplyThatIsNoTranslationIsNotCalledOne) {
  ASSERT_TRUE(save(own_base(), kOwnJobKey, "own-model", 100).ok);
  // Two chunks of three cues (about 30 letters each; chunks hold 100).
  const json cues = json::array({{{"text", "The weather today is cold and grey."}, {"start", 0.5}, {"end", 3.0}},
                                 {{"text", "Snow is falling in the city tonight."}, {"start", 3.0}, {"end", 24.0}},
                                 {{"text", "Stay at home and keep yourself warm."}, {"start", 24.0}, {"end", 40.0}},
                                 {{"text", "Tomorrow will be sunny and bright again."}, {"start", 40.0}, {"end", 63.0}},
                                 {{"text", "We will see you here in the morning."}, {"start", 63.0}, {"end", 88.0}},
                                 {{"text", "Good night and sleep well, everyone."}, {"start", 88.0}, {"end", 117.0}}});
  const auto reply = [](const json& model_cues) {
    return json{{"json", {{"choices", {{{"message", {{"content", json{{"cues", model_cues}}.dump()}}}}}}}}};
  };

  // Every chunk echoed: not one chunk translated, so nothing is written.
  fake().config({{"chatEcho", true}});
  auto echoed = call("tidy_subtitles", tidy_args("echoed.zh.srt", cues));
  ASSERT_FALSE(echoed.ok);
  EXPECT_TRUE(echoed.text().starts_with("AI 服务的回复无法读取（不是中文译文），字幕没有翻译，也没有保存。"))
      << echoed.text();
  EXPECT_EQ(fake().requests(kOwnChat).size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(folder() / "echoed.zh.srt"));

  // The first chunk echoed, the second translated: the first counts.
  fake().reset();
  fake().config({{"ownKey", kOwnJobKey}});
  const json first_chunk_echo = reply(json::array({cues[0], cues[1], cues[2]}));
  fake().script(kOwnChat, json::array({first_chunk_echo, first_chunk_echo}));
  auto half = call("tidy_subtitles", tidy_args("half.zh.srt", cues));
  ASSERT_TRUE(half.ok) << half.json;
  EXPECT_EQ(json::parse(half.json)["translated"], true);
  EXPECT_EQ(json::parse(half.json)["untranslated"], 1);
  EXPECT_EQ(json::parse(half.json)["chunkCount"], 2);

  // One cue of three: 21 s of speech with nothing shown is no translation.
  fake().reset();
  fake().config({{"ownKey", kOwnJobKey}});
  const json one_of_three = reply(json::array({{{"text", "今天天气很冷。"}, {"start", 0.5}, {"end", 3.0}}}));
  fake().script(kOwnChat, json::array({one_of_three, one_of_three}));
  auto dropped = call("tidy_subtitles", tidy_args("dropped.zh.srt", cues));
  ASSERT_TRUE(dropped.ok) << dropped.json;
  EXPECT_EQ(json::parse(dropped.json)["untranslated"], 1);
  EXPECT_EQ(fake().requests(kOwnChat).size(), 3u);
  EXPECT_EQ(read_file(folder() / "dropped.zh.srt"),
            "1\n00:00:00,500 --> 00:00:03,000\nThe weather today is cold and grey.\n\n"
            "2\n00:00:03,000 --> 00:00:24,000\nSnow is falling in the city tonight.\n\n"
            "3\n00:00:24,000 --> 00:00:40,000\nStay at home and keep yourself warm.\n\n"
            "4\n00:00:40,000 --> 00:01:03,000\n第 1 句的中文译文。\n\n"
            "5\n00:01:03,000 --> 00:01:28,000\n第 2 句的中文译文。\n\n"
            "6\n00:01:28,000 --> 00:01:57,000\n第 3 句的中文译文。\n\n");
}

TEST_F(OwnService, NothingChosenYetFailsAtOnceAndTheAccountRoadStaysAsItWas) {
  // A build without an account service starts on the own service, which
  // needs an address and a model first.
  auto tidy = call("tidy_subtitles", tidy_args("a.srt", english_cues()));
  EXPECT_FALSE(tidy.ok);
  EXPECT_EQ(tidy.text(), "请先在设置 › 账户 › AI 服务里填写服务地址和模型。");
  EXPECT_TRUE(fake().requests().empty());
  EXPECT_EQ(call("list_ai_models").text(), "请先在设置 › 账户 › AI 服务里填写服务地址和模型。");

  // Back on the account's road: its sign-in, its model and its texts.
  ASSERT_TRUE(save(own_base()).ok);
  ASSERT_TRUE(call("save_ai_service", {{"service",
                                        {{"mode", "account"},
                                         {"baseUrl", own_base()},
                                         {"model", "own-model"},
                                         {"chunkChars", 3500},
                                         {"apiKey", nullptr}}}})
                  .ok);
  EXPECT_EQ(json::parse(call("ai_service_status").json)["hasKey"], true);
  EXPECT_EQ(call("tidy_subtitles", tidy_args("a.srt", english_cues())).text(), tidy_texts::kNotSignedIn);
  EXPECT_EQ(call("list_ai_models").json, "[]");
  sign_in_directly(*account_, testing::kToken);
  auto tidy_account = call("tidy_subtitles", tidy_args("a.srt", english_cues()));
  ASSERT_TRUE(tidy_account.ok) << tidy_account.json;
  const auto sent = fake().requests(testing::kChatPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["headers"]["authorization"], std::string("Bearer ") + testing::kToken);
  EXPECT_EQ(sent[0]["json"]["model"], "korvinta");
  EXPECT_TRUE(fake().requests(kOwnChat).empty());
}

}  // namespace
}  // namespace korvinta::subtitle_ai
