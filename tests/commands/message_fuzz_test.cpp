// A seeded random driver for the page's channel: messages as a hostile page
// could post them (random JSON of every type and depth, then mutated as
// text: cut, spliced, given stray brackets, escapes, lone surrogates and
// bytes that are no UTF-8) go through the message reader, and every call it
// accepts goes through the dispatcher's argument reading (a nested dubbing
// request through its own reader). Whatever arrives, the reader never throws,
// and each dispatched call is answered exactly once with a JSON text. The seeds are fixed, so a failure repeats; set
// KORVINTA_FUZZ_INPUTS for a longer run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "commands/arguments.hpp"
#include "commands/command_table.hpp"
#include "omnivoice/dub_request.hpp"
#include "platform/webview/bridge.hpp"

namespace korvinta::commands {
namespace {

using nlohmann::json;

// Names the fixture registers; message() takes one of these for seven in eight messages that carry
// a "cmd", so most calls reach a real command rather than an unknown name.
const std::vector<std::string> kCommands = {"take_str", "take_u32",     "take_f64",  "take_bool",
                                            "take_opt", "take_request", "take_many", "take_job"};
// Member names the reader and argument readers may look for; random_string() returns one of these
// a third of the time, so random objects sometimes hit a real key with a wrong value.
const std::vector<std::string> kKeys = {"kind",  "cmd",        "args",    "bytes",     "options",   "op",   "edge",
                                        "value", "path",       "request", "text",      "start",     "end",  "filters",
                                        "name",  "extensions", "title",   "directory", "recursive", "count"};
// Pieces spliced in by mutate(): escaped lone and paired surrogates, raw bytes, an embedded NUL
// (built with an explicit length, since a plain literal would end before it), single structural
// characters, integers just past the 64-bit and 32-bit ranges, and member pairs that can make a
// cut message look like an invoke again.
const std::vector<std::string> kFragments = {"\\ud800",
                                             "\\udc00",
                                             "\\ud83d\\ude00",
                                             "\\uDBFF",
                                             "\xED\xA0\x80",
                                             "\xED\xBF\xBF",
                                             "\xFF",
                                             "\xC3",
                                             std::string("\0", 1),
                                             "[",
                                             "]",
                                             "{",
                                             "}",
                                             "\"",
                                             ",",
                                             ":",
                                             "\\",
                                             "\\u",
                                             "null",
                                             "true",
                                             "1e999",
                                             "-0",
                                             "18446744073709551616",
                                             "-9223372036854775809",
                                             "4294967296",
                                             "0.5",
                                             "\"kind\":\"invoke\"",
                                             "\"bytes\":\"yes\"",
                                             "\"args\":",
                                             "\"cmd\":\"take_request\""};

// All randomness comes from rng_, so one seed always yields the same sequence of messages.
class MessageFuzzer {
 public:
  explicit MessageFuzzer(std::uint64_t seed) : rng_(seed) {}

  std::string next() {
    // Shape 0 (1 in 20) is deep nesting, shapes 1 to 7 (7 in 20) stay well formed, and the other
    // 12 in 20 get one to four text mutations.
    const int shape = pick(20);
    if (shape == 0) return deep_text();
    // Compact dump; the replace handler substitutes invalid UTF-8 in strings instead of throwing,
    // so building the input never fails.
    std::string text = message().dump(-1, ' ', false, json::error_handler_t::replace);
    if (shape < 8) return text;  // well formed
    const int mutations = 1 + pick(4);
    for (int i = 0; i < mutations; ++i) mutate(text);
    return text;
  }

 private:
  // Uniform in [0, n-1]; n must be at least 1, which holds for every caller here because the
  // vectors are non-empty and mutate() passes size + 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  template <typename T>
  const T& one_of(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(pick(static_cast<int>(items.size())))];
  }

  // Up to 11 units: two multi-byte CJK characters (kind 0), a control byte 0 to 31 (kind 1), or a
  // lowercase letter. The built string is still drawn even when a known key replaces it, which
  // keeps the random stream the same.
  std::string random_string() {
    std::string out;
    const int length = pick(12);
    for (int i = 0; i < length; ++i) {
      const int kind = pick(10);
      if (kind == 0) {
        out += "\u5b57\u5e55";
      } else if (kind == 1) {
        out += static_cast<char>(pick(32));
      } else {
        out += static_cast<char>('a' + pick(26));
      }
    }
    return pick(3) == 0 ? one_of(kKeys) : out;
  }

  json value(int depth) {
    // Past depth 6, two in three draws use pick(7) and so yield only scalars; nesting thins but
    // never stops. For example, at depth 7 a container comes out with chance 1/3 × 2/9 = 2/27.
    const int kind = depth > 6 && pick(3) != 0 ? pick(7) : pick(9);
    switch (kind) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      // The full 64-bit draw cast to signed, so both signs and the extremes appear.
      case 2: return static_cast<std::int64_t>(rng_());
      case 3: return static_cast<std::uint64_t>(pick(5000));
      case 4: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
      case 5:
      case 6: return random_string();
      case 7: {
        json array = json::array();
        for (int i = pick(5); i > 0; --i) array.push_back(value(depth + 1));
        return array;
      }
      default: {
        json object = json::object();
        for (int i = pick(5); i > 0; --i) object[random_string()] = value(depth + 1);
        return object;
      }
    }
  }

  // A cue either as a three-element array or as a text/start/end record. Each slot is usually a
  // plausible value (1 in 2 for the array, 3 in 4 for the record), otherwise any random value.
  json cue() {
    if (pick(2) == 0) return json::array({value(3), pick(2) ? json(1.5) : value(3), pick(2) ? json(2) : value(3)});
    return json{
        {"text", pick(4) ? json(random_string()) : value(3)}, {"start", pick(4) ? json(0.5) : value(3)}, {"end", 1}};
  }

  // A dubbing request, by names or as the array of its values, with members
  // left out, of the wrong type or nested records gone wrong.
  json request() {
    // Values in the same order as kNames below; index 9 holds the cues array that the next line
    // fills.
    json fields = json::array({"/v.mp4", "/o.mp3", "female", "", "", true, false, "", "zh", json::array()});
    for (int i = pick(5); i > 0; --i) fields[9].push_back(cue());
    // Zero to two random slots, the cues slot included, get overwritten with a value of any type.
    for (int i = pick(3); i > 0; --i) fields[static_cast<std::size_t>(pick(10))] = value(2);
    const int shape = pick(4);
    // Array form (1 in 4): trailing fields are dropped while each further 1-in-3 draw succeeds,
    // and sometimes an extra value is appended past the end.
    if (shape == 0) {
      while (!fields.empty() && pick(3) == 0) fields.erase(fields.size() - 1);
      if (pick(4) == 0) fields.push_back(value(2));
      return fields;
    }
    static const char* const kNames[] = {"videoPath", "outputPath", "voice", "refAudio", "refText",
                                         "audioOnly", "continuous", "proxy", "language", "cues"};
    json object = json::object();
    // In the object form fields still has all ten entries, so i never runs past kNames. Each
    // member is left out 1 in 12 times.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (pick(12) != 0) object[kNames[i]] = std::move(fields[i]);
    }
    if (pick(4) == 0) object[random_string()] = value(2);
    return object;
  }

  json arguments() {
    // One in six argument payloads is not an object at all.
    if (pick(6) == 0) return value(1);
    json args = json::object();
    // Each key appears two times in three. A "value" is half the time a small int or a string, so
    // the typed commands sometimes get the type they read.
    for (const char* key : {"value", "path", "count", "request"}) {
      if (pick(3) == 0) continue;
      if (std::string_view(key) == "request" && pick(4) != 0) {
        args[key] = request();
      } else if (std::string_view(key) == "value" && pick(2) == 0) {
        args[key] = pick(2) ? json(pick(100)) : json(random_string());
      } else {
        args[key] = value(2);
      }
    }
    return args;
  }

  json message() {
    json out = json::object();
    const int kind = pick(10);
    // About 7 in 10 are invokes; dialog and window are accepted but never dispatched, and 1 in 10
    // has a kind of any type.
    out["kind"] = kind < 7 ? json("invoke") : kind == 7 ? json("dialog") : kind == 8 ? json("window") : value(1);
    if (pick(10) != 0) out["cmd"] = pick(8) ? json(one_of(kCommands)) : value(1);
    if (pick(4) != 0) out["args"] = arguments();
    if (pick(8) == 0) out["bytes"] = pick(2) ? json(true) : value(1);
    if (pick(4) == 0) out["options"] = value(1);
    if (pick(4) == 0) out["op"] = pick(2) ? json("startResizeDragging") : value(1);
    if (pick(4) == 0) out["edge"] = pick(2) ? json("North") : value(1);
    return out;
  }

  // Nesting around the cap, sometimes far past it.
  std::string deep_text() {
    // Either 50,000 levels (1 in 4) or 240 to 279. The brackets always balance, so only the depth
    // is under test.
    const std::size_t levels = pick(4) == 0 ? 50'000 : 240 + static_cast<std::size_t>(pick(40));
    const bool arrays = pick(2) == 0;
    std::string text = R"({"kind":"invoke","cmd":"take_request","args":{"request":)";
    for (std::size_t i = 0; i < levels; ++i) text += arrays ? "[" : R"({"a":)";
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) text += arrays ? "]" : "}";
    // Closes "args" and the outer message.
    return text + "}}";
  }

  void mutate(std::string& text) {
    // Positions run 0 to size inclusive, so an insert can append and a resize can keep the whole
    // text.
    const auto at = [&] { return static_cast<std::size_t>(pick(static_cast<int>(text.size()) + 1)); };
    switch (pick(5)) {
      case 0: text.insert(at(), one_of(kFragments)); break;
      case 1: {
        const std::size_t from = at();
        // erase clamps a count that runs past the end, and from never exceeds size.
        text.erase(from, static_cast<std::size_t>(pick(8)));
        break;
      }
      case 2: text.resize(at()); break;
      case 3: {
        const std::size_t from = at();
        // substr also clamps, so a piece near the end is simply shorter.
        const std::string piece = text.substr(from, static_cast<std::size_t>(pick(16)));
        text.insert(at(), piece);
        break;
      }
      default:
        // at() can equal size, so the modulo keeps the index inside the text.
        if (!text.empty()) text[at() % text.size()] = static_cast<char>(rng_());
        break;
    }
  }

  std::mt19937_64 rng_;
};

// Registers one command of each kind (sync, async, blocking, job) over the argument readers. Every
// body bumps bodies_, so the test can match bodies run against ok answers.
class MessageFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace arg;
    auto ran = [this] { ++bodies_; };
    h.table.add_sync("take_str", args(str("value")), [ran](std::string) { ran(); });
    h.table.add_sync("take_u32", args(u32("value")), [ran](std::uint32_t value) {
      ran();
      return value;
    });
    h.table.add_sync("take_f64", args(f64("value")), [ran](double value) {
      ran();
      return value;
    });
    h.table.add_sync("take_bool", args(boolean("value")), [ran](bool) { ran(); });
    h.table.add_sync("take_opt", args(opt_str("path")), [ran](std::optional<std::string> path) {
      ran();
      return path.value_or("");
    });
    h.table.add_async("take_request", args(record<omnivoice::DubRequest>("request")),
                      [this, ran](omnivoice::DubRequest request) {
                        ran();
                        // Counted only after the request reader produced a DubRequest, showing
                        // that mutated requests sometimes get all the way through.
                        ++requests_read_;
                        return request.cues.size();
                      });
    h.table.add_blocking("take_many", "失败：{}", args(str("path"), u32("count"), opt_str("value")),
                         [ran](std::string, std::uint32_t, std::optional<std::string>) { ran(); });
    h.table.add_job(
        "take_job", args(record<omnivoice::DubRequest>("request"), f64("value")),
        [this, ran](const AppHandle&, JobState&, omnivoice::DubRequest, double) -> std::expected<bool, std::string> {
          ran();
          ++requests_read_;
          return true;
        });
  }

  testing::CommandHarness h;
  std::atomic<int> bodies_{0};
  std::atomic<int> requests_read_{0};  // dubbing requests the real reader accepted
};

TEST_F(MessageFuzz, EveryMessageIsReadWithoutThrowingAndEveryCallAnsweredOnce) {
  const char* configured = std::getenv("KORVINTA_FUZZ_INPUTS");
  // Split evenly across three seeds; the default of 6000 gives 2000 inputs per seed, and an
  // unparsable value reads as 0.
  const long inputs = configured ? std::strtol(configured, nullptr, 10) : 6000;
  int accepted = 0;
  int dispatched = 0;
  int resolved = 0;
  std::vector<std::shared_ptr<testing::WaitingResolver>> resolvers;
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    MessageFuzzer fuzzer(seed);
    for (long i = 0; i < inputs / 3; ++i) {
      const std::string text = fuzzer.next();
      std::expected<platform::BridgeMessage, std::string> message;
      ASSERT_NO_THROW(message = platform::parse_bridge_message(text)) << "seed " << seed << " input " << i;
      if (!message) {
        // A rejected message must still say why.
        ASSERT_FALSE(message.error().empty());
        continue;
      }
      ++accepted;
      auto* invoke = std::get_if<platform::InvokeMessage>(&*message);
      // Only invokes go to the dispatcher.
      if (invoke == nullptr) continue;
      auto resolver = std::make_shared<testing::WaitingResolver>();
      // The message is not used again, so its args are moved into the call.
      platform::InvokeCall call{invoke->cmd, std::move(invoke->args), resolver, h.sink};
      bool taken = false;
      ASSERT_NO_THROW(taken = h.dispatcher().dispatch_command(call)) << "seed " << seed << " input " << i;
      // A call the dispatcher does not take is not waited for and is not counted as dispatched.
      if (!taken) continue;
      ++dispatched;
      auto answer = resolver->wait();
      ASSERT_TRUE(answer.has_value()) << "seed " << seed << " input " << i << " was never answered: " << text;
      resolvers.push_back(resolver);
      // Even a failure must be answered with parseable JSON text.
      EXPECT_TRUE(json::accept(answer->json)) << answer->json;
      if (answer->ok) ++resolved;
    }
  }
  // No call is answered twice, not even late.
  h.async_pool.join();
  h.blocking_pool.join();
  for (const auto& resolver : resolvers) EXPECT_EQ(resolver->count(), 1);
  // The driver reaches past the reader into every kind of answer.
  EXPECT_GT(accepted, inputs / 10);
  EXPECT_GT(dispatched, inputs / 10);
  EXPECT_GT(resolved, 0);
  // No body here fails, so every ok answer should match exactly one body run, and every body run
  // should yield an ok answer.
  EXPECT_EQ(bodies_.load(), resolved);
  EXPECT_GT(requests_read_.load(), 0);
}

}  // namespace
}  // namespace korvinta::commands
