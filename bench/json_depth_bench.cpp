// Hostile answers through the real readers of outside JSON: a 4 MiB answer
// nested 5,000 levels deep (400 numbers at every level) and 16 MiB of "["
// (the AI answer's whole cap), read by the JSON reader alone, by the account
// client's status refresh (`account_refresh`) and by the AI request
// (`request_ai_completion`) from a loopback server; and a legitimate AI
// answer of 16 MiB of small objects, to show what a large answer leaves
// behind. Each measurement runs in a fresh process with the allocator bounded
// as the application bounds it, makes its call twice (the process's first
// request, then one as in a process that has made requests before) and
// prints both times, the peak memory it added and the memory still held
// after it. The baseline of each is the same bytes without a document, made
// the same way: the JSON library's validating reader (`accept`) for the
// reader alone, the bare HTTP request for the others; the ratio compares the
// second calls.
//
//   json_depth_bench [runs, default 5]
#include <fmt/format.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "account/client.hpp"
#include "common/json.hpp"
#include "fresh_process.hpp"
#include "net/http.hpp"
#include "platform/allocator.hpp"
#include "subtitle_ai/completion.hpp"
#include "support/deep_json.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using korvinta::bench::median;
using korvinta::bench::run_self;
using korvinta::bench::status_mib;

namespace {

constexpr double kGoalMs = 50;
constexpr double kGoalMib = 20;
constexpr std::size_t kAiCap = 16 << 20;

std::string deep_envelope() { return R"({"ok":true,"data":)" + korvinta::testing::deep_json(5000, 400) + "}"; }
std::string deep_ai_answer() { return R"({"choices":)" + korvinta::testing::deep_json(5000, 400) + "}"; }
std::string brackets() { return std::string(kAiCap, '['); }

// A readable answer just under the cap: the reply, then 16 MiB of small
// objects the reader has to build and free.
std::string wide_ai_answer() {
  std::string text = R"({"choices":[{"message":{"content":"{\"cues\":[]}"}}],"pad":[)";
  while (text.size() < kAiCap - 64) text += R"({"a":"bc"},)";
  text += "0]}";
  return text;
}

struct Figures {
  double first_ms = 0;
  double again_ms = 0;
  double peak_added_mib = 0;
  double held_mib = 0;
  std::string outcome;
};

// Runs `work` twice and prints the figures on one line: the milliseconds of
// the first run (the process's first request, as at start-up) and of the
// second (a process that has made requests before, as the periodic refresh
// and every later AI request are), the peak added over the resident memory
// before the first, and what stays resident after the second; then what the
// second answered.
template <typename Work>
int measure(Work work) {
  korvinta::platform::bound_allocator_memory();
  const double before = status_mib("VmRSS:");
  auto start = Clock::now();
  (void)work();
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  start = Clock::now();
  const std::string outcome = work();
  const double again_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  fmt::print("{:.3f} {:.3f} {:.3f} {:.3f} {}\n", first_ms, again_ms, status_mib("VmHWM:") - before,
             status_mib("VmRSS:") - before, outcome);
  return 0;
}

std::string first_line(std::string text) {
  text = text.substr(0, text.find('\n'));
  return text.size() > 60 ? text.substr(0, 60) + "…" : text;
}

// ---- the measured work, each in its own process ----

int reader(bool deep, bool with_document) {
  const std::string text = deep ? deep_envelope() : brackets();
  return measure([&] {
    if (!with_document) return std::string(nlohmann::json::accept(text) ? "valid" : "invalid");
    auto read = korvinta::common::parse_json_strict(text);
    return read ? std::string("read") : read.error().text;
  });
}

int refresh(const std::string& base) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("korvinta-json-bench-{}", ::getpid());
  fs::create_directories(dir);
  korvinta::account::AccountSettings settings;
  settings.site = korvinta::account::ServiceSite{base, "svc.test", true};
  settings.make_http_client = &korvinta::account::make_account_http_client;
  settings.state.file = dir / "account.json";
  settings.state.now_ms = [] { return std::int64_t{1'750'000'000'000}; };
  settings.device = korvinta::account::system_device_sources();
  settings.device.fallback_id_file = {};
  auto client = std::make_shared<korvinta::account::AccountClient>(settings);
  client->state().store_session("tok-bench", nlohmann::json::object());
  const int status = measure([&] {
    auto answer = client->account_refresh();
    return answer ? std::string("state ") + answer->state : answer.error().code + " " + answer.error().message;
  });
  fs::remove_all(dir);
  return status;
}

int ai(const std::string& url) {
  const korvinta::subtitle_ai::AiHttpClient client(korvinta::subtitle_ai::AiClientSettings{});
  korvinta::subtitle_ai::CompletionRequest request;
  request.address = url;
  request.model = "korvinta";
  request.token = "tok-bench";
  request.device_id = "bench";
  request.system_prompt = "system";
  request.user_message = "user";
  return measure([&] {
    auto reply = korvinta::subtitle_ai::request_ai_completion(client, request, "svc.test");
    return reply ? "reply " + *reply : reply.error().message;
  });
}

// The bare transfer of the same answer: the request layer reading the body.
int bare(const std::string& url, std::uint64_t cap) {
  return measure([&] {
    namespace http = korvinta::net::http;
    http::Request request{.method = http::Method::kPost, .url = url, .body = "{}", .max_body_bytes = cap};
    auto answer = http::perform(request);
    return answer ? fmt::format("{} bytes", answer->body.size()) : answer.error().text;
  });
}

Figures read_figures(const std::string& line) {
  Figures f;
  int used = 0;
  std::sscanf(line.c_str(), "%lf %lf %lf %lf %n", &f.first_ms, &f.again_ms, &f.peak_added_mib, &f.held_mib, &used);
  f.outcome = first_line(line.substr(static_cast<std::size_t>(used)));
  return f;
}

// The loopback service, in the parent process so its own buffers do not
// count in the measured child.
class Service {
 public:
  Service() {
    serve("/deep/api/korvinta/app/status", deep_envelope());
    serve("/brackets/api/korvinta/app/status", brackets());
    serve("/small/api/korvinta/app/status", "no");
    serve("/ai/deep", deep_ai_answer());
    serve("/ai/brackets", brackets());
    serve("/ai/wide", wide_ai_answer());
    server_.Post("/ai/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
        static const std::string piece(1 << 16, '[');
        return sink.write(piece.data(), piece.size());
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Service() {
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

 private:
  // Written straight from the one copy made here, so that serving costs the
  // server no fresh memory of its own while the client is measured.
  void serve(const std::string& path, std::string body) {
    bodies_.push_back(std::make_unique<std::string>(std::move(body)));
    const std::string* text = bodies_.back().get();
    server_.Post(path, [text](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(text->size(), "application/json",
                               [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(text->data() + offset, std::min<std::size_t>(length, 1 << 16));
                               });
    });
  }

  std::vector<std::unique_ptr<std::string>> bodies_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (argc == 2 && mode == "--reader-deep") return reader(true, true);
  if (argc == 2 && mode == "--accept-deep") return reader(true, false);
  if (argc == 2 && mode == "--reader-brackets") return reader(false, true);
  if (argc == 2 && mode == "--accept-brackets") return reader(false, false);
  if (argc == 3 && mode == "--refresh") return refresh(argv[2]);
  if (argc == 3 && mode == "--ai") return ai(argv[2]);
  if (argc == 4 && mode == "--bare") return bare(argv[2], std::strtoull(argv[3], nullptr, 10));

  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  const Service service;
  const std::string account_cap = std::to_string(korvinta::account::AccountHttpClient::kMaxAnswerBytes);
  const std::string ai_cap = std::to_string(kAiCap);

  struct Row {
    std::string name;
    std::vector<std::string> work;
    std::vector<std::string> baseline;
    bool goal = false;  // the 4 MiB answer the goal is set for
  };
  const std::vector<Row> rows = {
      {"reader, 4 MiB x 5,000 levels", {"--reader-deep"}, {"--accept-deep"}, true},
      {"reader, 16 MiB of [", {"--reader-brackets"}, {"--accept-brackets"}},
      {"account_refresh, 4 MiB x 5,000 levels",
       {"--refresh", service.url("/deep")},
       {"--bare", service.url("/deep/api/korvinta/app/status"), account_cap},
       true},
      {"account_refresh, 16 MiB of [ (over its cap)",
       {"--refresh", service.url("/brackets")},
       {"--bare", service.url("/brackets/api/korvinta/app/status"), account_cap}},
      {"account_refresh, 2-byte unreadable answer",
       {"--refresh", service.url("/small")},
       {"--bare", service.url("/small/api/korvinta/app/status"), account_cap}},
      {"AI request, 4 MiB x 5,000 levels",
       {"--ai", service.url("/ai/deep")},
       {"--bare", service.url("/ai/deep"), ai_cap},
       true},
      {"AI request, 16 MiB of [",
       {"--ai", service.url("/ai/brackets")},
       {"--bare", service.url("/ai/brackets"), ai_cap}},
      {"AI request, endless answer",
       {"--ai", service.url("/ai/endless")},
       {"--bare", service.url("/ai/endless"), ai_cap}},
      {"AI request, readable 16 MiB", {"--ai", service.url("/ai/wide")}, {"--bare", service.url("/ai/wide"), ai_cap}},
  };

  double load[3] = {};
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = 0;
    std::fclose(file);
  }
  fmt::print(
      "Hostile JSON answers through the real readers; medians of {} fresh processes each (load {:.1f} {:.1f} "
      "{:.1f}).\nGoal for the 4 MiB answer 5,000 levels deep: under {:.0f} ms and under +{:.0f} MiB.\n\n",
      runs, load[0], load[1], load[2], kGoalMs, kGoalMib);
  fmt::print("{:<44} {:>9} {:>9} {:>10} {:>9}   {:>9} {:>7}  {:<6} {}\n", "", "first ms", "again ms", "peak +MiB",
             "held MiB", "base ms", "ratio", "goal", "answer");
  for (const Row& row : rows) {
    std::vector<double> first, again, peak, held, base_ms;
    std::string outcome;
    for (int run = 0; run < runs; ++run) {
      const Figures work = read_figures(run_self(row.work));
      const Figures base = read_figures(run_self(row.baseline));
      first.push_back(work.first_ms);
      again.push_back(work.again_ms);
      peak.push_back(work.peak_added_mib);
      held.push_back(work.held_mib);
      base_ms.push_back(base.again_ms);
      outcome = work.outcome;
    }
    const bool met = std::max(median(first), median(again)) < kGoalMs && median(peak) < kGoalMib;
    fmt::print("{:<44} {:>9.1f} {:>9.1f} {:>10.1f} {:>9.1f}   {:>9.1f} {:>7.2f}  {:<6} {}\n", row.name, median(first),
               median(again), median(peak), median(held), median(base_ms),
               median(again) / std::max(median(base_ms), 1e-3), row.goal ? (met ? "met" : "MISSED") : "", outcome);
  }
  return 0;
}
