#include "commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <span>
#include <thread>
#include <type_traits>

#include "command_harness.hpp"
#include "commands/command_table.hpp"
#include "support/wait.hpp"

namespace korvinta::commands {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::CommandHarness;

struct TestError {
  std::string code;
  std::string message;
};
void to_json(nlohmann::ordered_json& j, const TestError& e) { j = {{"code", e.code}, {"message", e.message}}; }

// A record given as {"name": ...} or ["name"].
struct Named {
  std::string name;
};
constexpr auto record_fields(std::type_identity<Named>) { return fields("Named", field("name", &Named::name)); }

// A request whose fields are the command's arguments.
struct TwoKeys {
  std::string first;
  std::uint32_t second = 0;
  std::optional<std::string> third;
};
constexpr auto record_fields(std::type_identity<TwoKeys>) {
  return fields("TwoKeys", field("first", &TwoKeys::first), field("second", &TwoKeys::second),
                field("third", &TwoKeys::third));
}

// A document whose texts are of every kind: a path, an address, and lines of
// free text in a nested record.
struct Line {
  std::string words;
};
constexpr auto record_fields(std::type_identity<Line>) { return fields("Line", text_field("words", &Line::words)); }
struct Document {
  std::string file;
  std::optional<std::string> link;
  std::vector<Line> lines;
};
constexpr auto record_fields(std::type_identity<Document>) {
  return fields("Document", path_field("file", &Document::file), address_field("link", &Document::link),
                field("lines", &Document::lines));
}

struct ExtractCase {
  const char* command;
  const char* args;  // JSON text
  bool ok;
  const char* answer;  // the resolved JSON text, or the rejection's text
};

// One command per argument kind, each taking the key "value"; `runs` counts
// the bodies that ran.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace arg;
    auto echo = [this](auto value) {
      ++runs;
      return Record{{"value", value}};
    };
    h.table.add_sync("take_str", args(str("value")), echo);
    h.table.add_sync("take_u32", args(u32("value")), echo);
    h.table.add_sync("take_f64", args(f64("value")), echo);
    h.table.add_sync("take_bool", args(boolean("value")), echo);
    h.table.add_sync("take_opt_str", args(opt_str("value")), [this](std::optional<std::string> value) {
      ++runs;
      return Record{{"value", value ? json(*value) : json(nullptr)}};
    });
    h.table.add_sync("take_record", args(record<Named>("value")), [this](Named value) {
      ++runs;
      return Record{{"value", value.name}};
    });
    h.table.add_sync("take_path", args(path("value")), echo);
    h.table.add_sync("take_address", args(address("value")), echo);
    h.table.add_sync("take_text", args(text("value")), echo);
    const auto lines = [this](const Document& document) {
      ++runs;
      json words = json::array();
      for (const auto& line : document.lines) words.push_back(line.words);
      return Record{{"lines", words}};
    };
    h.table.add_sync("take_document", args(record<Document>("value")), lines);
    h.table.add_async("document_request", args(request<Document>(), u32("count")),
                      [lines](const Document& document, std::uint32_t) { return lines(document); });
    h.table.add_async("two_keys", args(str("first"), u32("second")), [this](std::string, std::uint32_t) { ++runs; });
    // The same keys declared once, in a request record's table.
    h.table.add_async("two_keys_request", args(request<TwoKeys>()), [this](TwoKeys request) {
      ++runs;
      return Record{{"first", request.first}, {"second", request.second}, {"third", request.third.value_or("-")}};
    });
  }

  // Each call answers as the case says; a body runs only for an accepted one.
  void expect_answers(std::span<const ExtractCase> cases) {
    for (const auto& c : cases) {
      runs = 0;
      const Answer answer = h.call(c.command, json::parse(c.args));
      EXPECT_EQ(answer.ok, c.ok) << c.command << " " << c.args << " → " << answer.json;
      EXPECT_EQ(c.ok ? answer.json : answer.text(), c.answer) << c.command << " " << c.args;
      EXPECT_EQ(runs, c.ok ? 1 : 0) << c.command << " " << c.args;
    }
  }

  CommandHarness h;
  std::atomic<int> runs{0};
};

TEST_F(DispatchTest, ExtractsEveryKindByKeyWithTheReadersTexts) {
  const ExtractCase cases[] = {
      {"take_str", R"({"value": "a b"})", true, R"({"value":"a b"})"},
      {"take_str", R"({"value": "x", "extra": 1})", true, R"({"value":"x"})"},
      {"take_str", R"({})", false,
       "invalid args `value` for command `take_str`: command take_str missing required key value"},
      {"take_str", R"({"Value": "x"})", false,
       "invalid args `value` for command `take_str`: command take_str missing required key value"},
      {"take_str", R"([])", false,
       "invalid args `value` for command `take_str`: command take_str missing required key value"},
      {"take_str", R"({"value": null})", false,
       "invalid args `value` for command `take_str`: invalid type: null, expected a string"},
      {"take_str", R"({"value": true})", false,
       "invalid args `value` for command `take_str`: invalid type: boolean `true`, expected a string"},
      {"take_str", R"({"value": 5})", false,
       "invalid args `value` for command `take_str`: invalid type: integer `5`, expected a string"},
      {"take_str", R"({"value": 1.5})", false,
       "invalid args `value` for command `take_str`: invalid type: floating point `1.5`, expected a string"},
      {"take_str", R"({"value": []})", false,
       "invalid args `value` for command `take_str`: invalid type: sequence, expected a string"},
      {"take_str", R"({"value": {}})", false,
       "invalid args `value` for command `take_str`: invalid type: map, expected a string"},
      {"take_opt_str", R"({"value": "x"})", true, R"({"value":"x"})"},
      {"take_opt_str", R"({"value": null})", true, R"({"value":null})"},
      {"take_opt_str", R"({})", true, R"({"value":null})"},
      {"take_opt_str", R"([1])", true, R"({"value":null})"},
      {"take_opt_str", R"({"value": 5})", false,
       "invalid args `value` for command `take_opt_str`: invalid type: integer `5`, expected a string"},
      {"take_u32", R"({"value": 4294967295})", true, R"({"value":4294967295})"},
      {"take_u32", R"({"value": -1})", false,
       "invalid args `value` for command `take_u32`: invalid value: integer `-1`, expected u32"},
      {"take_u32", R"({"value": 4294967296})", false,
       "invalid args `value` for command `take_u32`: invalid value: integer `4294967296`, expected u32"},
      {"take_u32", R"({"value": 2.5})", false,
       "invalid args `value` for command `take_u32`: invalid type: floating point `2.5`, expected u32"},
      {"take_u32", R"({"value": 5.0})", false,
       "invalid args `value` for command `take_u32`: invalid type: floating point `5.0`, expected u32"},
      {"take_u32", R"({"value": 1e3})", false,
       "invalid args `value` for command `take_u32`: invalid type: floating point `1000.0`, expected u32"},
      {"take_u32", R"({"value": "5"})", false,
       R"(invalid args `value` for command `take_u32`: invalid type: string "5", expected u32)"},
      {"take_f64", R"({"value": 3})", true, R"({"value":3.0})"},
      {"take_f64", R"({"value": -0.5})", true, R"({"value":-0.5})"},
      {"take_f64", R"({"value": true})", false,
       "invalid args `value` for command `take_f64`: invalid type: boolean `true`, expected f64"},
      {"take_f64", R"({"value": null})", false,
       "invalid args `value` for command `take_f64`: invalid type: null, expected f64"},
      {"take_bool", R"({"value": false})", true, R"({"value":false})"},
      {"take_bool", R"({"value": 0})", false,
       "invalid args `value` for command `take_bool`: invalid type: integer `0`, expected a boolean"},
      {"take_bool", R"({"value": "true"})", false,
       R"(invalid args `value` for command `take_bool`: invalid type: string "true", expected a boolean)"},
      {"take_record", R"({"value": {"name": "n"}})", true, R"({"value":"n"})"},
      {"take_record", R"({"value": ["n"]})", true, R"({"value":"n"})"},
      {"take_record", R"({"value": "n"})", false,
       R"(invalid args `value` for command `take_record`: invalid type: string "n", expected struct Named)"},
      {"take_record", R"({"value": 5})", false,
       "invalid args `value` for command `take_record`: invalid type: integer `5`, expected struct Named"},
      {"take_record", R"({"value": null})", false,
       "invalid args `value` for command `take_record`: invalid type: null, expected struct Named"},
      {"take_record", R"({"value": {}})", false,
       "invalid args `value` for command `take_record`: missing field `name`"},
  };
  expect_answers(cases);
}

// A NUL would end the C string the system is given for a path, an address
// or a name: refused there, by the argument's kind or its record field's,
// with a Chinese text and before any later key is looked at; kept in free
// text.
TEST_F(DispatchTest, ANulIsRefusedInEveryTextButFreeText) {
  const ExtractCase cases[] = {
      {"take_str", R"({"value": "ffmpeg\u0000junk"})", false, "参数中含有不允许的空字符。"},
      {"take_opt_str", R"({"value": "\u0000"})", false, "参数中含有不允许的空字符。"},
      {"take_path", R"({"value": "/home/u/victim.sh\u0000.srt"})", false, "路径中含有不允许的空字符。"},
      {"take_address", R"({"value": "http://127.0.0.1:1\u0000@host"})", false, "地址中含有不允许的空字符。"},
      {"take_text", R"({"value": "a\u0000b"})", true, R"({"value":"a\u0000b"})"},
      {"take_path", R"({"value": "a\u0001b"})", true, R"({"value":"a\u0001b"})"},
      {"take_document", R"({"value": {"file": "a.srt\u0000", "lines": []}})", false, "路径中含有不允许的空字符。"},
      {"take_document", R"({"value": ["a", "\u0000", []]})", false, "地址中含有不允许的空字符。"},
      {"take_document", R"({"value": {"file": "a", "lines": [{"words": "x\u0000"}, ["\u0000"]]}})", true,
       R"({"lines":["x\u0000","\u0000"]})"},
      {"document_request", R"({"file": "\u0000", "link": 5, "count": -1})", false, "路径中含有不允许的空字符。"},
      {"document_request", R"({"file": "a", "link": "\u0000", "lines": [], "count": -1})", false,
       "地址中含有不允许的空字符。"},
      {"document_request", R"({"file": "a", "lines": [["\u0000"]], "count": 1})", true, R"({"lines":["\u0000"]})"},
  };
  expect_answers(cases);
}

TEST_F(DispatchTest, ReportsTheFirstFailingKeyInDeclaredOrderAndRunsNoBody) {
  // Keys declared one by one and keys of a request record are taken alike.
  for (const std::string command : {"two_keys", "two_keys_request"}) {
    EXPECT_EQ(h.call(command, json::parse(R"({"second": -1})")).text(),
              fmt::format("invalid args `first` for command `{0}`: command {0} missing required key first", command));
    EXPECT_EQ(
        h.call(command, json::parse(R"({"second": "x", "first": 1})")).text(),
        fmt::format("invalid args `first` for command `{}`: invalid type: integer `1`, expected a string", command));
    EXPECT_EQ(
        h.call(command, json::parse(R"({"first": "a", "second": "x"})")).text(),
        fmt::format(R"(invalid args `second` for command `{}`: invalid type: string "x", expected u32)", command));
    EXPECT_EQ(runs, 0);
  }
  const Answer ok = h.call("two_keys", json::parse(R"({"first": "a", "second": 1})"));
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.json, "null");
  EXPECT_EQ(runs, 1);

  EXPECT_EQ(h.call("two_keys_request", json::parse(R"({"first": "a", "second": 1, "third": 5})")).text(),
            "invalid args `third` for command `two_keys_request`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(h.call("two_keys_request", json::parse(R"({"first": "a", "second": 1, "third": null})")).json,
            R"({"first":"a","second":1,"third":"-"})");
  EXPECT_EQ(h.call("two_keys_request", json::parse(R"({"first": "a", "second": 1, "third": "c", "x": 0})")).json,
            R"({"first":"a","second":1,"third":"c"})");
}

TEST_F(DispatchTest, ABytesPayloadIsRefusedForEveryJsonKey) {
  for (const char* command : {"take_str", "take_opt_str", "take_u32"}) {
    const Answer answer = h.call(command, std::nullopt);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text(), fmt::format("invalid args `value` for command `{0}`: command {0} expected a value for key "
                                         "value but the IPC call used a bytes payload",
                                         command));
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(DispatchTest, NamesMatchExactly) {
  h.dispatcher();
  for (const char* name : {"Take_str", "take_str ", "take", "", "TAKE_STR"}) {
    EXPECT_EQ(h.start(name, json::object()), nullptr) << name;
  }
}

TEST(DispatchKindsTest, EachKindRunsWhereItShould) {
  CommandHarness h;
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> sync_on_caller{false}, async_on_pool{false}, blocking_on_pool{false}, job_on_pool{false},
      job_held_slot{false};
  auto& async_pool = h.async_pool;
  auto& blocking_pool = h.blocking_pool;
  h.table.add_sync("s", args(), [&] { sync_on_caller = std::this_thread::get_id() == caller; });
  h.table.add_async("a", args(), [&] { async_on_pool = async_pool.get_executor().running_in_this_thread(); });
  h.table.add_blocking("b", "无法读取视频：{}", args(),
                       [&] { blocking_on_pool = blocking_pool.get_executor().running_in_this_thread(); });
  h.table.add_job("j", args(), [&](const AppHandle&, JobState& state) -> std::expected<void, std::string> {
    job_on_pool = blocking_pool.get_executor().running_in_this_thread();
    std::lock_guard lock(state.job_mutex);
    job_held_slot = state.job_running;
    return {};
  });

  auto sync = h.start("s", json::object());
  ASSERT_NE(sync, nullptr);
  EXPECT_TRUE(sync->answered()) << "a synchronous command answers before the dispatcher returns";
  for (const char* name : {"a", "b", "j"}) EXPECT_EQ(h.call(name).json, "null") << name;
  EXPECT_TRUE(sync_on_caller);
  EXPECT_TRUE(async_on_pool);
  EXPECT_TRUE(blocking_on_pool);
  EXPECT_TRUE(job_on_pool);
  EXPECT_TRUE(job_held_slot);
  std::lock_guard lock(h.state->job_mutex);
  EXPECT_FALSE(h.state->job_running);
}

// A quick command answers on the caller's thread when its body leaves nothing
// for the pool; what it leaves runs on the asynchronous pool, and the answer
// follows it. A call that arrives while such work is still to run waits
// behind it. A failure in either part is the rejection.
TEST(DispatchKindsTest, AQuickCommandAnswersAtOnceOrAfterItsPoolWork) {
  CommandHarness h;
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> body_on_caller{false}, rest_on_pool{false}, rest_done{false}, done_saw_rest{false};
  auto& async_pool = h.async_pool;
  const auto order = std::make_shared<InOrder>();
  h.table.add_quick(
      "done", args(arg::state()),
      [&](JobState&) -> PoolWork {
        body_on_caller = std::this_thread::get_id() == caller;
        done_saw_rest = rest_done.load();
        return {};
      },
      order);
  h.table.add_quick(
      "more", args(),
      [&]() -> PoolWork {
        return [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          rest_on_pool = async_pool.get_executor().running_in_this_thread();
          rest_done = true;
        };
      },
      order);
  h.table.add_quick(
      "body_fails", args(), []() -> PoolWork { throw std::runtime_error("boom"); }, order);
  h.table.add_quick(
      "rest_fails", args(), []() -> PoolWork { return [] { throw std::runtime_error("later"); }; }, order);

  auto done = h.start("done", json::object());
  ASSERT_NE(done, nullptr);
  ASSERT_TRUE(done->answered()) << "nothing left for the pool: answered before the dispatcher returns";
  EXPECT_EQ(done->wait()->json, "null");
  EXPECT_TRUE(body_on_caller);

  auto more = h.start("more", json::object());
  ASSERT_NE(more, nullptr);
  const auto answer = more->wait();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(rest_done) << "answered only after the pool work ran";
  EXPECT_TRUE(rest_on_pool);
  EXPECT_EQ(answer->json, "null");
  EXPECT_EQ(h.call("body_fails").text(), "boom");
  EXPECT_EQ(h.call("rest_fails").text(), "later");

  // Sent right behind a call whose work is still to run, a call acts after it.
  rest_done = false;
  auto first = h.start("more", json::object());
  auto second = h.start("done", json::object());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->wait());
  EXPECT_TRUE(done_saw_rest) << "the second call's body ran before the first call's work";
  ASSERT_TRUE(first->wait());
}

TEST(DispatchAnswersTest, AnswerFormsKeepTheirShape) {
  CommandHarness h;
  h.table.add_sync("record", args(), [] { return Record{{"zeta", 1}, {"alpha", "二"}, {"mid", nullptr}}; });
  h.table.add_sync("nothing", args(), []() -> std::expected<void, std::string> { return {}; });
  h.table.add_sync("text", args(), []() -> std::expected<std::string, std::string> { return "/路径/a.wav"; });
  h.table.add_sync("fails", args(),
                   []() -> std::expected<Record, std::string> { return std::unexpected("文件不存在"); });
  h.table.add_async("api_fails", args(), []() -> std::expected<Record, TestError> {
    return std::unexpected(TestError{"NETWORK_ERROR", "网络错误"});
  });
  h.table.add_async("list", args(), [] { return std::vector<Record>{{{"b", 1}, {"a", 2}}}; });

  EXPECT_EQ(h.call("record").json, R"({"zeta":1,"alpha":"二","mid":null})");
  EXPECT_EQ(h.call("nothing").json, "null");
  EXPECT_EQ(h.call("text").json, R"("/路径/a.wav")");
  EXPECT_EQ(h.call("list").json, R"([{"b":1,"a":2}])");
  const Answer failed = h.call("fails");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, R"("文件不存在")");
  const Answer api = h.call("api_fails");
  EXPECT_FALSE(api.ok);
  EXPECT_EQ(api.json, R"({"code":"NETWORK_ERROR","message":"网络错误"})");
}

TEST(DispatchAnswersTest, ABodyThatDiesIsAnsweredWithItsCommandsTemplate) {
  CommandHarness h;
  h.table.add_blocking("probe", "无法读取视频：{}", args(arg::str("path")),
                       [](std::string) -> std::expected<Record, std::string> { throw std::runtime_error("boom"); });
  h.table.add_blocking("stats", WorkerFailure::fallback([] {
                         return Record{{"cpuName", "CPU"}};
                       }),
                       args(), []() -> Record { throw std::bad_alloc(); });
  h.table.add_job("job", args(), [](const AppHandle&, JobState&) -> std::expected<Record, std::string> {
    throw std::runtime_error("boom");
  });
  h.table.add_sync("sync", args(), []() -> Record { throw std::runtime_error("boom"); });

  EXPECT_EQ(h.call("probe", json{{"path", "/x"}}).text(), "无法读取视频：boom");
  const Answer stats = h.call("stats");
  EXPECT_TRUE(stats.ok);
  EXPECT_EQ(stats.json, R"({"cpuName":"CPU"})");
  EXPECT_EQ(h.call("job").text(), "任务中断：boom");
  EXPECT_EQ(h.call("sync").text(), "boom");
  // The job's slot was freed while the failure unwound.
  auto guard = process::begin_job(*h.state);
  EXPECT_TRUE(guard.has_value());
}

TEST(DispatchJobsTest, ASecondJobIsRefusedWhileQuickCommandsRunOn) {
  CommandHarness h;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> long_runs{0}, other_runs{0};
  h.table.add_job("long_job", args(), [&](const AppHandle&, JobState& state) -> std::expected<Record, std::string> {
    ++long_runs;
    // Until released, or cancelled by the harness when the test leaves early.
    while (released.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready && !state.cancel_requested) {
    }
    return Record{{"done", true}};
  });
  h.table.add_job("other_job", args(arg::str("url")),
                  [&](const AppHandle&, JobState&, std::string) -> std::expected<Record, std::string> {
                    ++other_runs;
                    return Record{};
                  });
  h.table.add_blocking("quick", "无法读取字幕：{}", args(), [] { return Record{{"ok", true}}; });

  auto first = h.start("long_job", json::object());
  ASSERT_TRUE(
      korvinta::testing::wait_until(std::chrono::seconds(10), "the long job to start", [&] { return long_runs > 0; }));
  EXPECT_EQ(h.call("other_job", json{{"url", "u"}}).text(), "已有任务正在进行，请等待结束或取消。");
  EXPECT_EQ(h.call("quick").json, R"({"ok":true})");
  // A refused extraction takes no slot either.
  EXPECT_EQ(h.call("other_job", json::object()).text(),
            "invalid args `url` for command `other_job`: command other_job missing required key url");
  EXPECT_EQ(other_runs, 0);
  release.set_value();
  EXPECT_EQ(first->wait()->json, R"({"done":true})");
  EXPECT_TRUE(h.call("other_job", json{{"url", "u"}}).ok);
  EXPECT_EQ(other_runs, 1);
}

TEST(DispatchJobsTest, TheStepBeforeTheSlotRunsEvenWhenTheSlotIsBusy) {
  CommandHarness h;
  std::atomic<int> before{0};
  h.table.add_job(
      "tidy", args(), [](const AppHandle&, JobState&) -> std::expected<void, std::string> { return {}; },
      [&] {
        ++before;
        throw std::runtime_error("refresh failed");
      });
  EXPECT_TRUE(h.call("tidy").ok);
  auto guard = process::begin_job(*h.state);
  ASSERT_TRUE(guard);
  EXPECT_EQ(h.call("tidy").text(), "已有任务正在进行，请等待结束或取消。");
  EXPECT_EQ(before, 2);
}

TEST(DispatchStateTest, AMissingStateIsReportedByTheStateExtractor) {
  asio::thread_pool async_pool{1}, blocking_pool{1};
  auto table = std::make_shared<CommandTable>();
  table->add_async("needs_state", args(arg::state()), [](JobState&) {});
  Dispatcher dispatcher(table, nullptr, CommandRuntime{async_pool.get_executor(), blocking_pool.get_executor()});
  auto resolver = std::make_shared<testing::WaitingResolver>();
  platform::InvokeCall call{"needs_state", json::object(), resolver, nullptr};
  ASSERT_TRUE(dispatcher.dispatch_command(call));
  EXPECT_EQ(resolver->wait()->text(),
            "state not managed for field `state` on command `needs_state`. You must call `.manage()` before using "
            "this command");
  async_pool.join();
  blocking_pool.join();
}

}  // namespace
}  // namespace korvinta::commands
