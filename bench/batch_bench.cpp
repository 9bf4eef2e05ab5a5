// The batch of videos beside the studio's flows, on the same five short local
// videos: recognition (the test recogniser of tests/fakes), the translating
// tidy (the loopback AI service of tests/fakes, as the user's own service)
// and a track export. The studio's road is the commands the page's flows
// call one after another for each video (the output question's path_exists,
// transcribe_media, preview_subtitle, tidy_subtitles, preview_subtitle,
// export_video); the batch's is batch_add and batch_start, waited for until
// it has ended. Both go through the same command table and dispatcher. The
// goal: the batch in at most 1.05 times the studio's time.
//
// And batch_state with a queue of 1,000 videos, through the dispatcher; the
// goal: under 50 ms.
//
//   batch_bench [runs, default 3]      both, in turn, and their ratio
//   batch_bench batch|studio [runs]    one road alone (for a whole-process timer)
//   batch_bench state [videos, default 1000] [runs, default 20]
#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ai_service/store.hpp"
#include "batch/commands.hpp"
#include "batch/store.hpp"
#include "commands/dispatch.hpp"
#include "commands/job_commands.hpp"
#include "export/commands.hpp"
#include "outputs/commands.hpp"
#include "process/runner.hpp"
#include "process/spawn.hpp"
#include "subtitle/commands.hpp"
#include "subtitle_ai/commands.hpp"
#include "support/export_style.hpp"
#include "transcribe/commands.hpp"

namespace fs = std::filesystem;
using namespace korvinta;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr int kVideos = 5;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes the upper middle for an even count: four values give index 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void fail(const std::string& text) {
  fmt::print(stderr, "batch_bench: {}\n", text);
  std::exit(1);
}

// Records the batch's events and says when a run has ended.
class Sink : public EventSink {
 public:
  // Only batch-changed events matter; a payload without running reads as false, which counts as
  // ended.
  void emit(std::string_view event, std::string payload) override {
    if (event != "batch-changed") return;
    const json changed = json::parse(payload);
    std::lock_guard lock(mutex_);
    running_ = changed.value("running", false);
    ended_.notify_all();
  }
  // Setting running before batch_start keeps wait_until_ended from returning at once on the
  // initial false, while an end event after the start can still clear it.
  void started() {
    std::lock_guard lock(mutex_);
    running_ = true;
  }
  void wait_until_ended() {
    std::unique_lock lock(mutex_);
    // Gives up and exits after five minutes if no event reports the batch has stopped running.
    if (!ended_.wait_for(lock, std::chrono::minutes(5), [&] { return !running_; })) fail("the batch did not end");
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool running_ = false;
};

// Stands in for the page's promise: resolve and reject store the outcome, the time it came and
// wake any waiter.
class Answer : public platform::Resolver {
 public:
  // When the answer came.
  Clock::time_point at;
  void resolve(std::string value) override { give(true, std::move(value)); }
  void reject(std::string value) override { give(false, std::move(value)); }
  // A rejection ends the whole run with its text; a resolved value is parsed as JSON.
  json wait(const std::string& name) {
    wait_any(name);
    if (!ok_) fail(name + ": " + value_);
    return json::parse(value_);
  }
  // Waits for either outcome without looking at it.
  void wait_any(const std::string& name) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, std::chrono::minutes(5), [&] { return done_; })) fail(name + " did not answer");
  }

 private:
  void give(bool ok, std::string value) {
    // The time is taken before locking, so it marks the answer's arrival, not the wait for the
    // lock.
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    at = now;
    ok_ = ok;
    value_ = std::move(value);
    done_ = true;
    ready_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  bool done_ = false;
  bool ok_ = false;
  std::string value_;
};

// The commands of both roads, on pools of their own.
struct Commands {
  asio::thread_pool async_pool{2};
  asio::thread_pool blocking_pool{8};
  // Every call carries this sink, so the batch's events during a pass reach it.
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  std::shared_ptr<JobState> state = std::make_shared<JobState>();
  std::unique_ptr<commands::Dispatcher> dispatcher;

  json call(const std::string& name, json args = json::object()) { return timed_call(name, std::move(args)).first; }

  // A call whose answer, good or bad, is only waited for.
  void dispatch_and_wait(const std::string& name, json args) {
    // The answer lives in a shared_ptr, the form InvokeCall takes for its resolver.
    auto answer = std::make_shared<Answer>();
    platform::InvokeCall call{name, std::move(args), answer, sink};
    // dispatch_command returns false when the table has no command of that name.
    if (!dispatcher->dispatch_command(call)) fail("no command " + name);
    answer->wait_any(name);
  }

  // The answer, and how long it took to come (its reading by the caller not counted).
  std::pair<json, double> timed_call(const std::string& name, json args = json::object()) {
    auto answer = std::make_shared<Answer>();
    platform::InvokeCall call{name, std::move(args), answer, sink};
    const auto start = Clock::now();
    if (!dispatcher->dispatch_command(call)) fail("no command " + name);
    json value = answer->wait(name);
    // at minus start covers dispatch through the answer's arrival; the JSON parsing in wait comes
    // after and is left out.
    return {std::move(value), std::chrono::duration<double>(answer->at - start).count()};
  }
};

struct Setup {
  fs::path root;
  fs::path data;
  std::vector<fs::path> videos;
  std::string ai_base;
  // Holds the loopback service's process so it keeps running until main signals it.
  std::optional<process::PipedChild> service;
};

// Runs ffmpeg with its output captured under a throwaway JobState, exiting on any failure.
void run_or_fail(const std::vector<std::string>& args) {
  JobState state;
  auto run = process::run_process_captured(process::Command{"/usr/bin/ffmpeg", args, std::nullopt, {}}, state);
  if (!run) fail("ffmpeg: " + run.error());
}

Setup prepare() {
  Setup s;
  // mkdtemp replaces the XXXXXX in place, so pattern then names the created folder.
  std::string pattern = (fs::temp_directory_path() / "korvinta-batch-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("no temporary folder");
  s.root = pattern;
  s.data = s.root / "data";
  const fs::path whisper = s.data / "korvinta" / "whisper";
  fs::create_directories(whisper);
  fs::create_directories(s.root / "home");
  ::setenv("HOME", (s.root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", s.data.c_str(), 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::setenv("KORVINTA_TEST_MODEL_SIZE", "16", 1);
  // The fake recogniser goes into the whisper folder under XDG_DATA_HOME set above.
  fs::copy_file(fs::path(KORVINTA_SOURCE_DIR) / "tests/fakes/whisper-cli", whisper / "whisper-cli");
  {
    // Sixteen bytes, the same size given in KORVINTA_TEST_MODEL_SIZE above.
    std::FILE* model = std::fopen((whisper / "ggml-small.bin").c_str(), "wb");
    std::fputs("mmmmmmmmmmmmmmmm", model);
    std::fclose(model);
  }
  fs::create_directories(s.root / "videos");
  // Each video is 8 s of test pattern with a 440 Hz tone; the names contain a space.
  for (int i = 1; i <= kVideos; ++i) {
    const fs::path video = s.root / "videos" / fmt::format("lesson {}.mp4", i);
    run_or_fail({"-y",
                 "-v",
                 "error",
                 "-f",
                 "lavfi",
                 "-i",
                 "testsrc=size=640x360:rate=25:duration=8",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=frequency=440:duration=8",
                 "-shortest",
                 "-c:v",
                 "libx264",
                 "-preset",
                 "ultrafast",
                 "-pix_fmt",
                 "yuv420p",
                 "-c:a",
                 "aac",
                 video.string()});
    s.videos.push_back(video);
  }
  // Reads the service's first line byte by byte up to the newline, expecting its loopback base
  // URL, to which "/v1" is added.
  auto child = process::spawn_piped_child(
      "/usr/bin/python3", {(fs::path(KORVINTA_SOURCE_DIR) / "tests/fakes/account-service").string()}, {});
  if (!child) fail("cannot start the loopback AI service");
  std::string line;
  char c = 0;
  while (::read(child->out.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  if (!line.starts_with("http://127.0.0.1:")) fail("the loopback AI service did not start");
  s.ai_base = line + "/v1";
  s.service = std::move(*child);
  return s;
}

// Builds the same command table for both roads; the AI store is saved in "own" mode pointing at
// the loopback service, and the queue file is per pass so passes never share a queue.
void make_commands(Commands& c, const Setup& s, const fs::path& queue_file) {
  auto table = std::make_shared<commands::CommandTable>();
  transcribe::register_commands(*table);
  subtitle::register_commands(*table);
  exporter::register_commands(*table);
  outputs::register_commands(*table);
  ai_service::StoreSettings store_settings;
  store_settings.file = s.data / "ai-service.json";
  // The store's folder preparation is a no-op that always succeeds.
  store_settings.prepare_folder = [] { return std::expected<void, std::string>(); };
  auto store = std::make_shared<ai_service::ServiceStore>(store_settings);
  ai_service::ServiceChange change;
  change.mode = "own";
  change.base_url = s.ai_base;
  change.model = "own-model";
  change.chunk_chars = 3500;
  if (auto saved = store->save(change); !saved) fail("AI service: " + saved.error());
  // The studio's tidy command and the batch's tidy step share this environment, built from the
  // same saved store.
  const auto environment = [store](std::string_view proxy) {
    return subtitle_ai::service_environment(nullptr, store->current(), proxy);
  };
  subtitle_ai::register_commands(*table, nullptr, store, environment);
  commands::register_job_commands(*table);
  batch::ServiceOptions options;
  options.queue_file = [queue_file]() -> std::expected<fs::path, std::string> { return queue_file; };
  options.environment.tidy = environment;
  options.environment.exporting = [] { return exporter::default_export_environment(); };
  batch::register_commands(*table, std::make_shared<batch::BatchService>(options));
  c.dispatcher = std::make_unique<commands::Dispatcher>(
      table, c.state, commands::CommandRuntime{c.async_pool.get_executor(), c.blocking_pool.get_executor()});
}

// Track mode, with the per-video paths left null here and filled in by each caller.
json export_style() {
  return korvinta::testing::export_look_with({{"srtPath", nullptr},
                                              {"srtText", nullptr},
                                              {"svgPath", nullptr},
                                              {"bundledLogo", false},
                                              {"audioPath", nullptr},
                                              {"subtitleMode", "track"}});
}

// The SRT text of the cues a preview gave, as the page writes it for the export.
std::string srt_of(const json& cues) {
  // Numbers cues from 1 and separates them with blank lines; each cue's time string is used as
  // given.
  std::string text;
  int n = 0;
  for (const auto& cue : cues) {
    text += fmt::format("{}\n{}\n{}\n\n", ++n, cue["time"].get<std::string>(), cue["text"].get<std::string>());
  }
  return text;
}

// Keeps only text, start and end of each previewed cue.
json tidy_cues(const json& preview) {
  json cues = json::array();
  for (const auto& cue : preview["cues"]) {
    cues.push_back({{"text", cue["text"]}, {"start", cue["start"]}, {"end", cue["end"]}});
  }
  return cues;
}

// Each video as the studio's flows take it: 识别视频声音, 翻译整理字幕, 导出视频.
double studio_pass(const Setup& s, int pass) {
  const fs::path out = s.root / fmt::format("studio-{}", pass);
  fs::create_directories(out);
  // A fresh command set per pass, so no pools or job state carry over from an earlier pass.
  Commands c;
  make_commands(c, s, s.root / fmt::format("studio-{}.json", pass));
  const auto start = Clock::now();
  for (const fs::path& video : s.videos) {
    const std::string stem = video.stem().string();
    const std::string recognised = (out / (stem + ".recognized.srt")).string();
    // The answer is not used; the call stands for the page's question about overwriting an
    // existing file.
    c.call("path_exists", {{"path", recognised}});
    c.call("transcribe_media", {{"mediaPath", video.string()}, {"proxy", ""}, {"outputPath", recognised}});
    const json read = c.call("preview_subtitle", {{"path", recognised}});
    const std::string tidied = (out / (stem + ".recognized.zh.srt")).string();
    c.call("path_exists", {{"path", tidied}});
    c.call("tidy_subtitles", {{"request", {{"outputPath", tidied}, {"cues", tidy_cues(read)}}}, {"proxy", ""}});
    const json chinese = c.call("preview_subtitle", {{"path", tidied}});
    const std::string exported = (out / (stem + "_subtitled.mp4")).string();
    c.call("path_exists", {{"path", exported}});
    json request = export_style();
    request["videoPath"] = video.string();
    request["srtPath"] = tidied;
    request["srtText"] = srt_of(chinese["cues"]);
    request["outputPath"] = exported;
    c.call("export_video", request);
  }
  // Timing stops here, so the resume_job call that follows is not counted.
  const double seconds = seconds_since(start);
  c.call("resume_job");
  return seconds;
}

// The same five as one batch: added, started, and waited for until it ended.
double batch_pass(const Setup& s, int pass) {
  const fs::path out = s.root / fmt::format("batch-{}", pass);
  Commands c;
  make_commands(c, s, s.root / fmt::format("batch-{}.json", pass));
  json sources = json::array();
  for (const auto& video : s.videos) sources.push_back(video.string());
  const json settings{{"outputDir", out.string()},
                      {"subtitles", "speech"},
                      {"translate", true},
                      {"export", true},
                      {"exportStyle", export_style()}};
  // The clock starts before batch_add, so adding the videos counts toward the batch's time.
  const auto start = Clock::now();
  c.call("batch_add", {{"sources", sources}, {"settings", settings}});
  c.sink->started();
  c.call("batch_start");
  c.sink->wait_until_ended();
  const double seconds = seconds_since(start);
  // Every item has to end with status done, otherwise the whole run exits.
  for (const auto& item : c.call("batch_state")["items"]) {
    if (item["status"] != "done") fail("a video of the batch did not end well: " + item.dump());
  }
  return seconds;
}

// batch_state of a queue of `count` videos, as a restart reads it.
void state_bench(int count, int runs) {
  const fs::path root = fs::temp_directory_path() / fmt::format("korvinta-batch-state-{}", ::getpid());
  fs::create_directories(root);
  batch::BatchQueue queue;
  // One settings object is shared by all items.
  auto settings = std::make_shared<const batch::BatchSettings>(batch::BatchSettings{.output_dir = "/videos/out"});
  for (int i = 1; i <= count; ++i) {
    batch::BatchItem item;
    item.id = static_cast<std::uint64_t>(i);
    // Even ids are links, odd ids local files.
    item.kind = i % 2 == 0 ? batch::SourceKind::kLink : batch::SourceKind::kFile;
    item.source = i % 2 == 0 ? fmt::format("https://www.youtube.com/watch?v=video{:06}", i)
                             : fmt::format("/videos/第 {} 课 lesson.mp4", i);
    item.title = fmt::format("第 {} 课：一个不算短的视频标题", i);
    // With 1,000 videos, ids 1 to 499 are done with all three steps and files, 500 to 1,000 are
    // waiting.
    item.status = i < count / 2 ? batch::Status::kDone : batch::Status::kWaiting;
    item.settings = settings;
    item.files.video = fmt::format("/videos/out/第 {} 课 lesson.mp4", i);
    if (i < count / 2) {
      item.done = {batch::Step::kSubtitles, batch::Step::kTranslate, batch::Step::kExport};
      item.files.subtitle = fmt::format("/videos/out/第 {} 课 lesson.recognized.srt", i);
      item.files.translated = fmt::format("/videos/out/第 {} 课 lesson.recognized.zh.srt", i);
      item.files.exported = fmt::format("/videos/out/第 {} 课 lesson_subtitled.mp4", i);
      item.percent = 100;
    }
    queue.items.push_back(std::move(item));
  }
  const fs::path file = root / "batch.json";
  if (auto saved = batch::QueueFile(file).save(queue); !saved) fail(saved.error());
  std::vector<double> reads;
  // Five direct reads of the file, reported as their median.
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    const auto read = batch::QueueFile(file).load();
    reads.push_back(seconds_since(start));
    if (read.items.size() != queue.items.size()) fail("the queue was not read whole");
  }
  fmt::print("reading batch.json of {} videos ({} KiB): median {:.1f} ms\n", count, fs::file_size(file) / 1024,
             median(reads) * 1000);
  // Only the batch commands are registered here.
  Commands c;
  auto table = std::make_shared<commands::CommandTable>();
  batch::ServiceOptions options;
  options.queue_file = [file]() -> std::expected<fs::path, std::string> { return file; };
  batch::register_commands(*table, std::make_shared<batch::BatchService>(options));
  c.dispatcher = std::make_unique<commands::Dispatcher>(
      table, c.state, commands::CommandRuntime{c.async_pool.get_executor(), c.blocking_pool.get_executor()});
  // The window's pools are warm long before the page's first batch_state:
  // a refused call wakes these, without reading the queue.
  c.dispatch_and_wait("batch_retry", json{{"id", 0}});
  // The first batch_state is timed apart, since it reads batch.json; the later calls are taken in
  // the median.
  auto [answer, first] = c.timed_call("batch_state");
  const std::size_t videos = answer["items"].size();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(c.timed_call("batch_state").second);
  fmt::print(
      "batch_state, {} videos: first answer (reads batch.json) {:.1f} ms; then median {:.1f} ms, "
      "max {:.1f} ms over {} answers (goal: under 50 ms)\n",
      videos, first * 1000, median(times) * 1000, *std::max_element(times.begin(), times.end()) * 1000, runs);
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument, or one that is not a known mode such as a number of runs, both roads run.
  const std::string mode = argc > 1 ? argv[1] : "both";
  if (mode == "state") {
    state_bench(argc > 2 ? std::atoi(argv[2]) : 1000, argc > 3 ? std::atoi(argv[3]) : 20);
    return 0;
  }
  const bool alone = mode == "batch" || mode == "studio";
  // The runs count is argv[2] for a single road and argv[1] otherwise: "batch_bench 5" gives 5
  // runs of both, "batch_bench batch" gives 3, and a non-number gives at least 1.
  const int runs = std::max(1, std::atoi(argc > (alone ? 2 : 1) ? argv[alone ? 2 : 1] : "3"));
  Setup setup = prepare();
  std::vector<double> studio;
  std::vector<double> batch;
  std::vector<double> ratios;
  for (int pass = 0; pass < runs; ++pass) {
    if (mode != "batch") studio.push_back(studio_pass(setup, pass));
    if (mode != "studio") batch.push_back(batch_pass(setup, pass));
    // The ratio is taken pass by pass, batch over studio, from the two times just recorded.
    if (!alone) ratios.push_back(batch.back() / studio.back());
  }
  if (!studio.empty()) {
    fmt::print("studio's flows, {} videos one by one: median {:.2f} s over {} runs\n", kVideos, median(studio), runs);
  }
  if (!batch.empty()) fmt::print("batch of {} videos: median {:.2f} s over {} runs\n", kVideos, median(batch), runs);
  if (!ratios.empty()) {
    fmt::print("batch / studio: median {:.3f} (min {:.3f}, max {:.3f}; goal: at most 1.05)\n", median(ratios),
               *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  }
  // Stops the loopback AI service before the temporary folder is removed.
  if (setup.service) ::kill(setup.service->pid, SIGTERM);
  fs::remove_all(setup.root);
  return 0;
}
