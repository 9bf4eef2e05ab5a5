// The tidy job against the loopback AI service: what it sends, what it
// writes, the order of its checks, pause and cancel.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/file_names.hpp"
#include "subtitle_ai/prompt.hpp"
#include "subtitle_ai/reply_check.hpp"
#include "support/deep_json.hpp"
#include "support/fs_shim.hpp"
#include "tidy_fixture.hpp"

namespace korvinta::subtitle_ai {
namespace {

using namespace nlohmann::literals;
using korvinta::testing::wait_until;
using namespace std::chrono_literals;
using korvinta::testing::read_file;
using testing::chat_answer;
using testing::kChatPath;
using testing::model_reply;

using TidyJob = testing::TidyFixture;

// Three cues that exercise the job's clean-up. The first ends at 5.28 s, after the second starts
// at 5.0 s. The second is wrapped in a CR LF and a trailing space. The third is only a music sign.
// The request expected below holds just the first two, with the second trimmed, so trimming and
// dropping symbol-only cues happen before anything is sent.
std::vector<TidyCue> english_cues() {
  return {{"Good morning, everyone.", 3.36, 5.28}, {"\r\nWelcome to the show. ", 5.0, 8.0}, {"♪", 8.0, 9.0}};
}

// The model answers with its cues out of order. The written file has them sorted by start, and the
// first cue's end is cut from 5.28 s to 5.000 s, where the second begins, so the timestamps never
// overlap.
TEST_F(TidyJob, EnglishCuesBecomeTheModelsChineseCues) {
  fake().script(kChatPath, nlohmann::json::array({chat_answer(model_reply(R"([
      {"text": "欢迎收看本节目。", "start": 5.0, "end": 8.0},
      {"text": "各位早上好。", "start": 3.36, "end": 5.28}])"_json))}));
  // The folder "new folder" does not exist yet, so the job has to create it before writing.
  const auto out = folder() / "new folder" / "show.zh.srt";
  // The path arrives padded with spaces and a tab, yet the result's path equals the bare path, so
  // the job trims it before use.
  auto result = run(TidyRequest{"  " + out.string() + "\t", english_cues()});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->path, out.string());
  // Two is the number of cues the model returned, not the three that were sent.
  EXPECT_EQ(result->cue_count, 2u);
  EXPECT_FALSE(result->fallback);
  EXPECT_TRUE(result->translated);
  EXPECT_EQ(read_file(out),
            "1\n00:00:03,360 --> 00:00:05,000\n各位早上好。\n\n\n"
            "2\n00:00:05,000 --> 00:00:08,000\n欢迎收看本节目。\n\n");
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.parent_path()), {}), 1);

  // There is one event, at 0 % only, because the cues fit in one chunk; its message speaks of the
  // whole subtitle rather than a chunk count, as the chunked runs further down do.
  ASSERT_EQ(progress_->events().size(), 1u);
  EXPECT_EQ(progress_->events()[0].percent, 0.0);
  EXPECT_EQ(progress_->events()[0].message, "正在翻译并整理整份字幕");
  EXPECT_FALSE(progress_->foreign());

  // The request, byte for byte.
  const auto sent = chat_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer tok-tidy");
  EXPECT_EQ(sent[0]["headers"]["x-device-id"], account_->device_id());
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(sent[0]["headers"]["user-agent"], "korvinta");
  // The expected body is built with the same prompt and body helpers, so this compares the JSON
  // exactly. nlohmann's default object keeps its keys sorted, which is why each cue reads end,
  // start, text.
  CompletionRequest expected;
  expected.model = "korvinta";
  expected.system_prompt = TIDY_SYSTEM_PROMPT;
  expected.user_message = tidy_user_message(
      R"([{"end":5.0,"start":3.36,"text":"Good morning, everyone."},{"end":8.0,"start":5.0,"text":"Welcome to the show."}])");
  EXPECT_EQ(sent[0]["body"], completion_body(expected).value());
}

// Each case fails at a different check, and each case's input would also fail the checks after it,
// so the expected text pins down which check runs first: sign-in, then the path, then the cues.
TEST_F(TidyJob, ChecksComeInTheirOrderAndWriteNothing) {
  const auto out = (folder() / "out.srt").string();
  // None of these gives anything to tidy: music notes, blanks, and a readable "ok" whose start
  // equals its end, so a zero-length cue counts as empty too.
  const std::vector<TidyCue> symbols = {{"♪ ♪", 0, 1}, {"  ", 1, 2}, {"ok", 3, 3}};
  struct Case {
    const char* name;
    bool signed_in;
    std::string path;
    std::vector<TidyCue> cues;
    std::string_view error;
  } cases[] = {
      {"no sign-in before the path", false, "bad.txt", {}, tidy_texts::kNotSignedIn},
      {"the path before the cues", true, (folder() / "out.srt.txt").string(), {}, tidy_texts::kNeedsSrt},
      {"a bare .srt", true, (folder() / ".srt").string(), english_cues(), tidy_texts::kNeedsSrt},
      {"no cues", true, out, {}, tidy_texts::kNothingToTidy},
      {"nothing readable", true, out, symbols, tidy_texts::kNothingToTidy},
  };
  for (const auto& c : cases) {
    // Only the sign-in case clears the stored session, and the same case signs back in at the end
    // so the later cases reach their own checks.
    if (!c.signed_in) account_->state().clear_stored_session();
    auto result = run(TidyRequest{c.path, c.cues});
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    if (!c.signed_in) sign_in_directly(*account_, testing::kToken);
  }
  // No rejected request reached the service, reported progress or created the output.
  EXPECT_TRUE(chat_requests().empty());
  EXPECT_TRUE(progress_->events().empty());
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(TidyJob, ANameTooLongIsSaidBeforeTheServiceIsAsked) {
  // The first name is 252 + 4 = 256 bytes, one over the usual 255-byte limit for a single path
  // component. The second puts a 256-byte folder name in the path, so every component's length is
  // checked, not only the file name.
  for (const auto& path : {folder() / (std::string(252, 'a') + ".srt"), folder() / std::string(256, 'b') / "out.srt"}) {
    const auto result = run(TidyRequest{path.string(), english_cues()});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), common::kNameTooLongText);
  }
  EXPECT_TRUE(chat_requests().empty());
  EXPECT_TRUE(progress_->events().empty());
}

// Each case scripts the service's answers and expects the exact text shown to the user. Together
// they cover the account errors 429, 401 and 402, a detail cut to 180 characters from a
// 300-character body, an HTML page reduced to its title, a reply cut short by length, a body that
// is not JSON, and the nesting and size limits on reading.
TEST_F(TidyJob, FailuresOfTheServiceReachTheUserAndLeaveNoFile) {
  const auto out = folder() / "out.srt";
  struct Case {
    nlohmann::json answers;
    std::string error;
  } cases[] = {
      {R"([{"status": 429, "json": {"error": {"message": "too many"}}}])"_json,
       "AI 额度已用完，请到 svc.test 购买加油包。"},
      {R"([{"status": 401, "body": "unauthorized"}])"_json, "登录已失效，请重新登录。"},
      {R"([{"status": 402, "json": {"error": {"code": "PAY"}}}])"_json, "AI 额度不足，请购买加油包。"},
      {R"([{"status": 500, "json": {"error": {"message": ""}}}])"_json, "字幕整理失败（500）："},
      {nlohmann::json::array({{{"status", 502}, {"body", std::string(300, 'x')}}}),
       "字幕整理失败（502）：" + std::string(180, 'x')},
      // A proxy's page: its title, not its markup.
      {nlohmann::json::array({{{"status", 502},
                               {"body",
                                "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>"
                                "<center><h1>502 Bad Gateway</h1></center><hr><center>nginx</center>"},
                               {"headers", {{"Content-Type", "text/html"}}}}}),
       "字幕整理失败（502）：502 Bad Gateway"},
      {nlohmann::json::array({chat_answer("", "length")}), "模型回复被长度截断，没有写出字幕"},
      {R"([{"status": 200, "body": "<html>busy</html>"}])"_json, "模型响应不是 JSON"},
      // 4 MiB, 5,000 levels deep; one byte over the cap; an answer that
      // never ends.
      {nlohmann::json::array(
           {{{"status", 200}, {"body", R"({"choices":)" + korvinta::testing::deep_json(5000, 400) + "}"}}}),
       "无法读取模型响应：JSON 嵌套超过 256 层"},
      {nlohmann::json::array({{{"status", 200}, {"body", std::string((16 << 20) + 1, ' ')}}}),
       "无法读取模型响应：响应超过 16 MiB 上限"},
      {R"([{"endless": true}])"_json, "无法读取模型响应：响应超过 16 MiB 上限"},
      // A failed answer too deep to read is shown as text.
      {nlohmann::json::array({{{"status", 500}, {"body", korvinta::testing::deep_json(5000, 0)}}}),
       "字幕整理失败（500）：" + std::string(180, '[')},
  };
  for (const auto& c : cases) {
    fake().script(kChatPath, c.answers);
    auto result = run(TidyRequest{out.string(), english_cues()});
    ASSERT_FALSE(result.has_value()) << c.answers.dump().substr(0, 80);
    EXPECT_EQ(result.error(), c.error) << c.answers.dump().substr(0, 80);
    // Whatever the failure, the output file is never created.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // A request that gets no answer at all.
  fake().script(kChatPath, R"([{"close": true}])"_json);
  auto closed = run(TidyRequest{out.string(), english_cues()});
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().starts_with("字幕整理请求失败：")) << closed.error();
}

// Three runs consume five scripted answers. The first run reads content given as a list of parts.
// The second gets a null content and asks again. The third is refused over "thinking" with a 400,
// asks again without it, and reads a reply inside a json code fence.
TEST_F(TidyJob, ModelRepliesInEveryShapeAndTheLocalFallback) {
  const auto out = folder() / "out.srt";
  const std::string reply = model_reply(R"([{"text": "各位早上好。", "start": 3.36, "end": 5.28}])"_json);
  // Content as parts; reasoning only, then a reply; "thinking" refused, then
  // the same request without it.
  fake().script(kChatPath, nlohmann::json::array(
                               {chat_answer(nlohmann::json::array({reply.substr(0, 10), {{"text", reply.substr(10)}}})),
                                chat_answer(nullptr),
                                chat_answer(reply),
                                {{"status", 400}, {"json", {{"error", {{"message", "thinking is not supported"}}}}}},
                                chat_answer("```json\n" + reply + "\n```")}));
  for (int i = 0; i < 3; ++i) {
    auto result = run(TidyRequest{out.string(), english_cues()});
    ASSERT_TRUE(result.has_value()) << i << ": " << result.error();
    // Each run writes the same single cue, whatever shape its reply came in.
    EXPECT_EQ(read_file(out), "1\n00:00:03,360 --> 00:00:05,280\n各位早上好。\n\n");
  }
  const auto sent = chat_requests();
  ASSERT_EQ(sent.size(), 5u);
  // The fourth request, the one refused, carried "thinking"; the retry drops it and sends no
  // temperature either.
  EXPECT_TRUE(sent[3]["json"].contains("thinking"));
  EXPECT_FALSE(sent[4]["json"].contains("thinking"));
  EXPECT_FALSE(sent[4]["json"].contains("temperature"));

  // Two unreadable replies to Chinese cues: their own texts, run together
  // and timed by reading time.
  const std::vector<TidyCue> chinese = {{"各位早上好，", 3.36, 5.28}, {"欢迎收看本节目。", 5.0, 8.0}};
  fake().script(kChatPath, nlohmann::json::array({chat_answer("Sorry, I cannot."), chat_answer(R"({"cues": []})")}));
  auto fallback = run(TidyRequest{out.string(), chinese});
  ASSERT_TRUE(fallback.has_value()) << fallback.error();
  EXPECT_TRUE(fallback->fallback);
  EXPECT_FALSE(fallback->translated);
  // Chinese source text kept as it came does not count as untranslated, unlike the English run
  // below, which fails instead.
  EXPECT_EQ(fallback->untranslated, 0u);
  // The page says the program split the one chunk itself.
  EXPECT_EQ(fallback->split_locally, 1u);
  EXPECT_EQ(fallback->chunk_count, 1u);
  // The two cues are joined into one, so the file has a single cue.
  EXPECT_EQ(fallback->cue_count, 1u);
  // 12 ideographs read in 3,000 ms.
  EXPECT_EQ(read_file(out), "1\n00:00:03,360 --> 00:00:06,360\n各位早上好，欢迎收看本节目。\n\n");

  // The same replies to English cues: their own texts are no translation.
  const auto english_out = folder() / "english.zh.srt";
  // The same two unreadable replies, now for English cues.
  fake().script(kChatPath, nlohmann::json::array({chat_answer("Sorry, I cannot."), chat_answer(R"({"cues": []})")}));
  auto untranslated = run(TidyRequest{english_out.string(), english_cues()});
  ASSERT_FALSE(untranslated.has_value());
  // With no chunk translated, the job fails rather than writing the English back. The text is
  // built from the fault kind and the last reply's text.
  EXPECT_EQ(untranslated.error(), unreadable_replies_text(reply_faults::kNotJson, R"({"cues": []})"));
  EXPECT_FALSE(std::filesystem::exists(english_out));
}

// Every script is text: Russian and Greek cues are sent and come back as
// the model's Chinese (the fake translates every line that is not Chinese).
TEST_F(TidyJob, CyrillicAndGreekCuesAreTranslated) {
  struct Case {
    const char* name;
    std::vector<TidyCue> cues;
  } cases[] = {
      {"Russian",
       {{"Добрый вечер, друзья.", 1, 2},
        {"Сегодня мы поговорим о погоде.", 2, 4},
        {"На улице идёт снег.", 4, 6},
        {"Температура минус десять градусов.", 6, 8},
        {"Одевайтесь теплее!", 8, 9},
        {"До завтра.", 9, 10}}},
      {"Greek", {{"Καλησπέρα σας.", 1, 2}, {"Σήμερα μιλάμε για τον καιρό.", 2, 4}, {"Καληνύχτα!", 4, 5}}},
  };
  for (const auto& c : cases) {
    // The reset clears the fake's state, the session included, so the next line signs in again for
    // each case.
    fake().reset();
    sign_in_directly(*account_, testing::kToken);
    const auto out = folder() / (std::string(c.name) + ".zh.srt");
    auto result = run(TidyRequest{out.string(), c.cues});
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    EXPECT_TRUE(result->translated) << c.name;
    EXPECT_EQ(result->untranslated, 0u) << c.name;
    EXPECT_EQ(result->cue_count, c.cues.size()) << c.name;
    const auto sent = chat_requests();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    // The source text goes to the service as it is, whatever its script.
    EXPECT_NE(sent[0]["body"].get<std::string>().find(c.cues.front().text), std::string::npos) << c.name;
    const std::string written = read_file(out);
    EXPECT_NE(written.find("第 1 句的中文译文。"), std::string::npos) << written;
    // None of the source text survives in the file, because every line came back as the fake's
    // Chinese.
    for (const auto& cue : c.cues) EXPECT_EQ(written.find(cue.text), std::string::npos) << written;
  }
}

// A translating tidy of ten English cues, against a model that answers cue
// for cue: beside the Chinese file, which is the same byte for byte as
// without it, the bilingual file holds each Chinese cue over its English.
TEST_F(TidyJob, ABilingualFileHoldsEachChineseCueOverItsOriginal) {
  std::vector<TidyCue> cues;
  // Ten cues, each 1.5 s long and starting every 2 s, so cue i runs from 2000·i to 2000·i + 1500
  // ms.
  for (int i = 0; i < 10; ++i) cues.push_back({fmt::format("This is sentence {}.", i + 1), 2.0 * i, 2.0 * i + 1.5});
  const auto plain = folder() / "plain" / "talk.zh.srt";
  // A reference run without the bilingual flag. Its Chinese file is kept for comparison, and no
  // bilingual file is made.
  ASSERT_TRUE(run(TidyRequest{plain.string(), cues}).has_value());
  EXPECT_FALSE(std::filesystem::exists(folder() / "plain" / "talk.bilingual.srt"));

  const auto out = folder() / "both" / "talk.zh.srt";
  // The third member asks for the bilingual file. Its path comes from the output's: "talk.zh.srt"
  // gives "talk.bilingual.srt" in the same folder.
  auto result = run(TidyRequest{out.string(), cues, true});
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto bilingual = folder() / "both" / "talk.bilingual.srt";
  ASSERT_TRUE(result->bilingual.has_value());
  EXPECT_EQ(result->bilingual->path, bilingual);
  EXPECT_EQ(read_file(out), read_file(plain));
  EXPECT_EQ(read_file(out).find("sentence"), std::string::npos);
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    // Each bilingual cue holds its number, its times, the Chinese line and then the English one,
    // and every cue after the first starts with an extra line feed, as in the Chinese file at the
    // top of this file. For example, i = 1 gives "\n2\n00:00:02,000 --> 00:00:03,500\n第 2
    // 句的中文译文。\nThis is sentence 2.\n\n".
    expected += fmt::format("{}{}\n{} --> {}\n第 {} 句的中文译文。\nThis is sentence {}.\n\n", i == 0 ? "" : "\n",
                            i + 1, format_srt_time(2000 * i), format_srt_time(2000 * i + 1500), i + 1, i + 1);
  }
  EXPECT_EQ(read_file(bilingual), expected);
  // The folder holds exactly the two subtitle files and no temporary ones.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.parent_path()), {}), 2);
  const auto answer = to_json(*result);
  EXPECT_EQ(answer["bilingualPath"], bilingual.string());
  // The answer identifies the bilingual file by the identity of the file now at its path.
  EXPECT_EQ(answer["bilingualFileId"], files::identity_text(*files::replaceable_file(bilingual)));
  EXPECT_FALSE(answer.contains("bilingualTakenPath"));
  EXPECT_FALSE(answer.contains("bilingualError"));
}

TEST_F(TidyJob, ATidyThatDoesNotTranslateWritesNoBilingualFile) {
  const auto out = folder() / "talk.zh.srt";
  // One cue already in Chinese, with the bilingual flag set. Since nothing was translated, no
  // second file is written or reported.
  auto result = run(TidyRequest{out.string(), {{"大家好，欢迎收看。", 1, 3}}, true});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->translated);
  EXPECT_FALSE(result->bilingual.has_value());
  EXPECT_FALSE(to_json(*result).contains("bilingualPath"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "talk.bilingual.srt"));
}

// A bad bilingual path fails like a bad output path: before any request and before the output is
// written.
TEST_F(TidyJob, ABilingualNameIsCheckedBeforeTheServiceIsAsked) {
  const auto out = (folder() / "talk.zh.srt").string();
  // The second case reaches the output through sub/.., so the same-file check looks past how the
  // path is spelled.
  struct Case {
    std::string bilingual;
    std::string_view error;
  } cases[] = {
      {out, tidy_texts::kBilingualSameFile},
      {(folder() / "sub" / ".." / "talk.zh.srt").string(), tidy_texts::kBilingualSameFile},
      {(folder() / "talk.bilingual.txt").string(), tidy_texts::kNeedsSrt},
      {(folder() / (std::string(252, 'b') + ".srt")).string(), common::kNameTooLongText},
  };
  for (const auto& c : cases) {
    // The fourth member names the bilingual path explicitly instead of deriving it.
    TidyRequest request{out, english_cues(), true, c.bilingual};
    auto result = run(request);
    ASSERT_FALSE(result.has_value()) << c.bilingual;
    EXPECT_EQ(result.error(), c.error) << c.bilingual;
  }
  EXPECT_TRUE(chat_requests().empty());
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Three chunks of 3,500 letters each.
std::vector<TidyCue> three_chunks() {
  // Each cue weighs 3,500 letters and lasts 10 s, so the job sends one request per chunk, three in
  // all, and progress moves in thirds.
  return {{std::string(3500, 'a'), 0, 10}, {std::string(3500, 'b'), 10, 20}, {std::string(3500, 'c'), 20, 30}};
}

TEST_F(TidyJob, ACancelDuringTheSecondRequestAnswersAtOnce) {
  // The first chunk gets its answer, while the fake holds the second under the name "second" until
  // it is released.
  fake().script(kChatPath,
                nlohmann::json::array({chat_answer(model_reply(R"([{"text": "一", "start": 0, "end": 10}])"_json)),
                                       {{"hold", "second"}, {"status", 200}, {"body", "late"}}}));
  const auto out = folder() / "out.srt";
  auto job = start(TidyRequest{out.string(), three_chunks()});
  ASSERT_TRUE(wait_until(15s, "the second chunk's request", [&] { return chat_requests().size() == 2; }));
  // The cancel comes while the second request is in flight.
  state_.cancel_requested = true;
  // The job returns within ten seconds, even though the held request has no answer yet.
  ASSERT_EQ(job.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto result = job.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "已取消");
  // The job answered while its request was still in flight.
  EXPECT_FALSE(chat_requests()[1]["answered"].get<bool>());
  // Releasing the held answer lets that chunk's thread finish; the job had already returned
  // without waiting for it.
  fake().release("second");
  EXPECT_TRUE(wait_until(15s, "every chunk thread to end", [&] { return chunk_threads_done(); }));
  // The third chunk was never asked.
  EXPECT_EQ(chat_requests().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(out));
  const auto events = progress_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].percent, 0.0);
  // The second event reports one chunk of three done: 100 / 3 ≈ 33.33 %.
  EXPECT_NEAR(*events[1].percent, 100.0 / 3, 1e-9);
  EXPECT_EQ(events[1].message, "正在翻译并整理字幕 2/3");
}

TEST_F(TidyJob, APauseLetsTheRequestFinishAndHoldsTheNextChunk) {
  // One reply cue per chunk, inside that chunk's 10 s window, so no chunk is retimed.
  const auto reply = [](double start) {
    return chat_answer(model_reply({{{"text", "段落"}, {"start", start}, {"end", start + 10}}}));
  };
  nlohmann::json first = reply(0);
  first["hold"] = "first";
  fake().script(kChatPath, nlohmann::json::array({first, reply(10), reply(20)}));
  const auto out = folder() / "out.srt";
  auto job = start(TidyRequest{out.string(), three_chunks()});
  ASSERT_TRUE(wait_until(15s, "the first chunk's request", [&] { return chat_requests().size() == 1; }));
  // The pause starts while the first answer is still held, and then the answer is released, so the
  // request in flight completes.
  state_.paused = true;
  fake().release("first");
  ASSERT_TRUE(
      wait_until(15s, "the first request to be answered", [&] { return chat_requests()[0]["answered"].get<bool>(); }));
  // Held before the second chunk (the pause loop looks every 150 ms).
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(chat_requests().size(), 1u);
  // Still only the 0 % event, because the second chunk has not begun.
  EXPECT_EQ(progress_->events().size(), 1u);
  state_.paused = false;
  ASSERT_EQ(job.wait_for(15s), std::future_status::ready);
  auto result = job.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->cue_count, 3u);
  EXPECT_FALSE(result->fallback);
  EXPECT_TRUE(result->translated);
  // Progress is reported before each chunk, as chunks done over chunks: 0, 1/3 and 2/3, never 100.
  std::vector<double> percents;
  for (const auto& e : progress_->events()) percents.push_back(*e.percent);
  ASSERT_EQ(percents.size(), 3u);
  EXPECT_EQ(percents[0], 0.0);
  EXPECT_NEAR(percents[1], 33.333333, 1e-5);
  EXPECT_NEAR(percents[2], 66.666666, 1e-5);
  EXPECT_EQ(progress_->messages()[2], "正在翻译并整理字幕 3/3");
}

// A pause during the only request: the answer that arrives is held with the
// job, which writes nothing until it is resumed (and nothing at all when it
// is cancelled instead).
TEST_F(TidyJob, APausedJobKeepsTheAnswerAndWritesNothingUntilResumed) {
  // The same run twice: once resumed, and once cancelled while paused.
  for (const bool resume : {true, false}) {
    const auto out = folder() / (resume ? "resumed.srt" : "cancelled.srt");
    nlohmann::json answer = chat_answer(model_reply(R"([{"text": "各位早上好。", "start": 3.36, "end": 5.28}])"_json));
    answer["hold"] = "only";
    fake().script(kChatPath, nlohmann::json::array({answer}));
    // Clears the cancel left over from the previous pass.
    state_.cancel_requested = false;
    auto job = start(TidyRequest{out.string(), english_cues()});
    ASSERT_TRUE(wait_until(15s, "the request", [&] { return chat_requests().size() == 1; }));
    state_.paused = true;
    fake().release("only");
    ASSERT_TRUE(
        wait_until(15s, "the request to be answered", [&] { return chat_requests()[0]["answered"].get<bool>(); }));
    // Many times the pause loop's step: the job holds as long as it is paused.
    EXPECT_TRUE(korvinta::testing::holds_for(1500ms, "no file and no answer while paused", [&] {
      return !std::filesystem::exists(out) && job.wait_for(0s) != std::future_status::ready;
    }));
    if (resume) {
      state_.paused = false;
    } else {
      // The cancel is set before the pause is lifted, so the job cannot leave its pause and write
      // the file before it sees the cancel.
      state_.cancel_requested = true;
      state_.paused = false;
    }
    ASSERT_EQ(job.wait_for(15s), std::future_status::ready);
    auto result = job.get();
    if (resume) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(read_file(out), "1\n00:00:03,360 --> 00:00:05,280\n各位早上好。\n\n");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "已取消");
      EXPECT_FALSE(std::filesystem::exists(out));
    }
    // The reset clears the fake's script and session, so the next line signs in again for the next
    // pass.
    fake().reset();
    sign_in_directly(*account_, testing::kToken);
  }
}

// A pause while a chunk's first reply is on its way: the reply cannot be
// read, and the second attempt waits for the resume.
TEST_F(TidyJob, APauseHoldsTheChunksNextRequest) {
  // The first reply is prose the job cannot read. It is held, and the pause begins while it is on
  // its way.
  nlohmann::json first = chat_answer("抱歉，我无法处理这个请求。");
  first["hold"] = "first";
  fake().script(
      kChatPath,
      nlohmann::json::array(
          {first, chat_answer(model_reply(R"([{"text": "各位早上好。", "start": 3.36, "end": 5.28}])"_json))}));
  const auto out = folder() / "out.srt";
  auto job = start(TidyRequest{out.string(), english_cues()});
  ASSERT_TRUE(wait_until(15s, "the first request", [&] { return chat_requests().size() == 1; }));
  state_.paused = true;
  fake().release("first");
  ASSERT_TRUE(
      wait_until(15s, "the first request to be answered", [&] { return chat_requests()[0]["answered"].get<bool>(); }));
  // While paused, no second request is sent, although the chunk still has a retry to make.
  EXPECT_TRUE(korvinta::testing::holds_for(1500ms, "no second request while paused",
                                           [&] { return chat_requests().size() == 1; }));
  state_.paused = false;
  ASSERT_EQ(job.wait_for(15s), std::future_status::ready);
  auto result = job.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  // The second attempt's Chinese counts, so nothing stays untranslated.
  EXPECT_EQ(result->untranslated, 0u);
  EXPECT_EQ(chat_requests().size(), 2u);
}

TEST_F(TidyJob, AFileThatCannotBeWrittenIsReportedAndTheOldOneKept) {
  const auto out = folder() / "out.srt";
  std::filesystem::create_directories(out);  // a folder stands where the file should go
  auto result = run(TidyRequest{out.string(), english_cues()});
  ASSERT_FALSE(result.has_value());
  // The error names the path and asks for another name, and it comes before any request.
  EXPECT_EQ(result.error(), out.string() + " 是一个文件夹，不能作为输出文件。请换一个文件名。");
  EXPECT_TRUE(chat_requests().empty()) << "refused before the AI service is asked";
  EXPECT_TRUE(std::filesystem::is_directory(out));
  // No file with the ".kv-" prefix, the name the job gives its temporary files, is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(folder())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".kv-")) << "temporary file left: " << entry.path();
  }

  // A file in a folder that cannot be made.
  korvinta::testing::write_file(folder() / "plain", "x");
  auto no_folder = run(TidyRequest{(folder() / "plain" / "out.srt").string(), english_cues()});
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_TRUE(no_folder.error().starts_with("无法创建字幕目录：")) << no_folder.error();
}

// The paid result and its folder: saved on a file system without
// renameat2's flags nor hard links; never asked for when the folder cannot
// take a file; never thrown away when the folder goes while it runs.
TEST_F(TidyJob, ThePaidResultIsNeverLostToItsFolder) {
  const std::string expected = "1\n00:00:03,360 --> 00:00:05,280\n各位早上好。\n\n";
  // Resets the fake and the sign-in, then scripts one answer, held under "only" when asked.
  const auto one_answer = [this](bool hold) {
    nlohmann::json answer = chat_answer(model_reply(R"([{"text": "各位早上好。", "start": 3.36, "end": 5.28}])"_json));
    if (hold) answer["hold"] = "only";
    fake().reset();
    sign_in_directly(*account_, testing::kToken);
    fake().script(kChatPath, nlohmann::json::array({answer}));
  };

  const auto stick = folder() / "stick";
  std::filesystem::create_directories(stick);
  {
    // For this block, the folder "stick" acts as the file system described above the test.
    const korvinta::testing::PlainFileSystem plain(stick);
    one_answer(false);
    const auto saved = run(TidyRequest{(stick / "show.zh.srt").string(), english_cues()});
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->path, (stick / "show.zh.srt").string());
    EXPECT_EQ(read_file(stick / "show.zh.srt"), expected);
    // Only the result itself is in the folder; no temporary file or link is left.
    EXPECT_EQ(korvinta::testing::names_in(stick), std::vector<std::string>{"show.zh.srt"});
  }

  {
    korvinta::testing::SmallDisk disk(folder() / "full");
    // With no free space at all, the job refuses before asking the service, so nothing is paid for
    // and then lost.
    disk.leave_free(0);
    one_answer(false);
    const auto refused = run(TidyRequest{(disk.path() / "show.zh.srt").string(), english_cues()});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "磁盘空间不足，无法写入 " + disk.path().string() + "。请清理出空间，或换一个保存位置。");
    EXPECT_TRUE(chat_requests().empty()) << "refused before the AI service is asked";
  }

  // The folder goes (a stick pulled out) while the answer is on its way.
  const auto gone = folder() / "gone";
  std::filesystem::create_directories(gone);
  one_answer(true);
  // A copy of the environment whose kept folder is "kept", the place where the job saves a result
  // it cannot put where it was asked.
  TidyEnvironment env = environment();
  const auto kept = folder() / "kept";
  std::filesystem::create_directories(kept);
  env.kept_dir = [kept] { return std::expected<std::filesystem::path, std::string>(kept); };
  const TidyRequest request{(gone / "show.zh.srt").string(), english_cues()};
  // Runs the job in the background with this environment, sharing state_ for pause and cancel.
  korvinta::testing::BackgroundJob<std::expected<TidyResult, std::string>> job(
      state_, [&] { return tidy_subtitles_job(progress_, state_, request, env); });
  ASSERT_TRUE(wait_until(15s, "the request", [&] { return chat_requests().size() == 1; }));
  // The target folder goes while the request is in flight.
  std::filesystem::remove_all(gone);
  fake().release("only");
  ASSERT_EQ(job.wait_for(15s), std::future_status::ready);
  const auto result = job.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  // The result is saved in the kept folder, and placed->unplaced records where it was wanted and
  // why it could not go there.
  EXPECT_EQ(result->path, (kept / "show.zh.srt").string());
  EXPECT_EQ(read_file(kept / "show.zh.srt"), expected);
  ASSERT_TRUE(result->placed && result->placed->unplaced);
  EXPECT_EQ(result->placed->unplaced->wanted, gone / "show.zh.srt");
  EXPECT_EQ(result->placed->unplaced->reason,
            "保存位置 " + gone.string() + " 不存在了（可能已被移走、删除或断开）。请换一个保存位置。");
}

}  // namespace
}  // namespace korvinta::subtitle_ai
