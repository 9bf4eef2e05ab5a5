// The command table: every command the page can call, with its arguments
// declared in order and its body. A feature module registers its own
// commands in `void register_commands(commands::CommandTable&)`, links
// korvinta_commands (no GTK), and is listed once in app/register_all.cpp and
// in `command_modules` of app/CMakeLists.txt. The dispatcher finds a
// command's entry by its exact name.
//
// Example:
//
//   #include "commands/command_table.hpp"
//
//   void register_commands(commands::CommandTable& table) {
//     using namespace commands::arg;
//     using commands::args;
//     // Answered on the window's thread before the call returns; void answers null.
//     // Texts are declared by what they hold: str() a name or choice, path(),
//     // address() (a URL or proxy), text() (free text). A NUL is refused in
//     // every one but text() before the body runs.
//     table.add_sync("reveal_path", args(path("path")),
//                    [](std::string path) -> std::expected<void, std::string> { ... });
//     // Arguments taken on the async pool, the body run on the blocking pool;
//     // the template answers when the body dies (throws). MediaProbe has a
//     // free `commands::Record to_json(const MediaProbe&)`, which makes the answer.
//     table.add_blocking("probe_media", "无法读取视频：{}", args(path("path")),
//                        [](std::string path) -> std::expected<MediaProbe, std::string> { ... });
//     // Or a fixed record when the body dies.
//     table.add_blocking("system_resources", commands::WorkerFailure::fallback(&fallback_stats), args(), &read_stats);
//     // A job: the body gets the handle and the state first and runs under
//     // the single job slot, freed whatever happens; "任务中断：{}" when it
//     // dies. request<ExportRequest>() takes every field of the record's table
//     // (records.hpp) as an argument of its own.
//     table.add_job("export_video", args(request<ExportRequest>()),
//                   [](const AppHandle& app, JobState& state, ExportRequest request)
//                       -> std::expected<ExportedVideo, std::string> { ... });
//     // A nested record under one key, read by its own field table.
//     table.add_job("dub_video", args(record<DubRequest>("request")), ...);
//     // An asynchronous task (not on the blocking pool); `state()`, `app()` and
//     // `runtime()` hand over the shared JobState, the application handle and
//     // the command runtime's pools.
//     table.add_async("account_login_start", args(app()),
//                     [](const AppHandle& app) -> std::expected<AccountStatus, ApiError> { ... });
//     // Started on the window's thread and answered null there, or, when the
//     // body hands back work (signalling a process tree), after that work has
//     // run on the asynchronous pool.
//     table.add_quick("resume_job", args(state()), [](JobState& state) -> commands::PoolWork { ... });
//   }
//
// Arguments are taken in the declared order; the first that is missing or of
// the wrong JSON type rejects the call with
// "invalid args `{key}` for command `{name}`: {reason}" and the body never
// runs. A body answers a value, nothing (void: "null"), or
// std::expected<value, E>, where E is the rejection: std::string for an
// error text, or a record (the account's ApiError). A value or E becomes
// JSON through its free `to_json(const T&)` when it has one (a vector of
// such values becomes an array), else as nlohmann::ordered_json takes it
// (Record, std::string, bool, ...); a JsonText is answered as it is.
#pragma once

#include <fmt/format.h>

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "commands/arguments.hpp"
#include "commands/records.hpp"
#include "common/event_sink.hpp"
#include "platform/webview/invoke.hpp"
#include "process/job_slot.hpp"

namespace korvinta::commands {

// A record answered to the page: keys stay in their declared order.
using Record = nlohmann::ordered_json;

// An answer that is already JSON text: a large answer written straight into
// one string, without a tree of it.
struct JsonText {
  std::string text;
};

// The template of the job commands (and the proxy test) when the body dies.
inline constexpr const char* kJobFailureTemplate = "任务中断：{}";

// Where command bodies run besides the window's thread.
struct CommandRuntime {
  asio::thread_pool::executor_type async;     // asynchronous tasks, job controls
  asio::thread_pool::executor_type blocking;  // bodies that run programs or touch files or the network
};

// Calls that act one at a time, in the order they arrived: the commands that
// share one InOrder run on one strand of the asynchronous pool.
class InOrder {
 public:
  using Strand = asio::strand<asio::thread_pool::executor_type>;
  Strand strand_on(const asio::thread_pool::executor_type& pool) {
    std::lock_guard lock(mutex_);
    if (!strand_ || strand_->get_inner_executor() != pool) strand_.emplace(asio::make_strand(pool));
    return *strand_;
  }

  // Calls posted to the strand and not finished yet. A call that finds none
  // may act at once on the window's thread: every earlier call is done.
  void posted() { pending_.fetch_add(1); }
  void finished() { pending_.fetch_sub(1); }
  bool idle() const { return pending_.load() == 0; }

 private:
  std::mutex mutex_;
  std::optional<Strand> strand_;
  std::atomic<unsigned> pending_{0};
};

// ---------------------------------------------------------------------------
// One call as the argument extractors see it.
struct CallArgs {
  std::string_view command;
  const std::optional<nlohmann::json>& args;  // nothing: the page sent a byte payload
  const AppHandle& app;
  const std::shared_ptr<JobState>& state;  // null only when no state is managed
  const CommandRuntime& runtime;
};

// Steps shared by every JSON argument: the key must be named, the call must
// carry a JSON object, and the key must be there. Answers the value, or
// nullptr for an absent key when `optional`, or the reason (not yet wrapped).
std::expected<const nlohmann::json*, std::string> find_argument(const CallArgs& call, std::string_view key,
                                                                bool optional);

// A declared argument whose value comes from the call's JSON object. A
// value of the right JSON type that holds a NUL where its kind allows none
// (TextKind; a record's texts by its field table) is refused with the
// Chinese text alone: it is a refused value, not a malformed call.
template <typename T>
struct JsonArg {
  using Value = T;
  std::string key;
  bool optional = false;
  // Reads the value found (nullptr when an optional key is absent).
  std::function<std::expected<T, std::string>(const nlohmann::json*)> read;
  TextKind text = TextKind::kName;

  std::expected<T, std::string> extract(const CallArgs& call) const {
    auto found = find_argument(call, key, optional);
    if (!found) return std::unexpected(invalid_args_text(key, call.command, found.error()));
    auto value = read(*found);
    if (!value) return std::unexpected(invalid_args_text(key, call.command, value.error()));
    restore_raw_bytes(*value, text);
    if (auto refused = find_nul_refusal(*value, text)) return std::unexpected(std::string(*refused));
    return value;
  }
};

// The application handle (key "app"): nothing is read from the page.
struct AppArg {
  using Value = AppHandle;
  std::expected<AppHandle, std::string> extract(const CallArgs& call) const { return call.app; }
};

// The pools of the command runtime, for a body that starts tasks of its own
// that outlive its answer (the account's sign-in poll).
struct RuntimeArg {
  using Value = CommandRuntime;
  std::expected<CommandRuntime, std::string> extract(const CallArgs& call) const { return call.runtime; }
};

// The shared JobState (key "state"); the body receives JobState&.
struct StateArg {
  using Value = std::shared_ptr<JobState>;
  std::expected<std::shared_ptr<JobState>, std::string> extract(const CallArgs& call) const;
};

// The shared JobState itself (key "state"), for a body that hands it to
// work that outlives its answer (the batch's runner).
struct SharedJobState {
  std::shared_ptr<JobState> state;
};
struct SharedStateArg {
  using Value = SharedJobState;
  std::expected<SharedJobState, std::string> extract(const CallArgs& call) const {
    auto state = StateArg{}.extract(call);
    if (!state) return std::unexpected(std::move(state.error()));
    return SharedJobState{std::move(*state)};
  }
};

// Every field of a request record, each taken as an argument of its own by
// its key, in the table's order (see records.hpp); the body receives the
// record.
template <HasFields S>
struct RequestArg {
  using Value = S;
  std::expected<S, std::string> extract(const CallArgs& call) const {
    S request{};
    std::string error;
    const bool ok = each_field<S>([&](std::size_t, const auto& f) {
      using Member = typename std::remove_cvref_t<decltype(f)>::Member;
      auto found = find_argument(call, f.key, f.defaulted || kMayBeAbsent<Member>);
      if (!found) {
        error = invalid_args_text(f.key, call.command, found.error());
        return false;
      }
      if (*found == nullptr) return true;  // an optional or defaulted member left absent
      if (!read_member(request, f, **found, error)) {
        error = invalid_args_text(f.key, call.command, error);
        return false;
      }
      restore_raw_bytes(request.*(f.member), f.text);
      if (auto refused = find_nul_refusal(request.*(f.member), f.text)) {
        error = *refused;
        return false;
      }
      return true;
    });
    if (!ok) return std::unexpected(std::move(error));
    return request;
  }
};

namespace arg {

// One argument of any member type of records.hpp; a std::optional one may be
// absent or null. Its texts are of the kind given (a NUL refused in all but
// free text).
template <typename T>
JsonArg<T> value(std::string key, TextKind text = TextKind::kName) {
  return JsonArg<T>{std::move(key), kMayBeAbsent<T>,
                    [](const nlohmann::json* found) -> std::expected<T, std::string> {
                      if (found == nullptr) return T();
                      return read_value<T>(*found);
                    },
                    text};
}

// A name or a choice.
inline JsonArg<std::string> str(std::string key) { return value<std::string>(std::move(key)); }
// A file or folder.
inline JsonArg<std::string> path(std::string key) { return value<std::string>(std::move(key), TextKind::kPath); }
// A URL or a proxy.
inline JsonArg<std::string> address(std::string key) { return value<std::string>(std::move(key), TextKind::kAddress); }
// Text the user wrote, kept as it is.
inline JsonArg<std::string> text(std::string key) { return value<std::string>(std::move(key), TextKind::kFreeText); }
// A string, or nothing when the key is absent or null.
inline JsonArg<std::optional<std::string>> opt_str(std::string key) {
  return value<std::optional<std::string>>(std::move(key));
}
inline JsonArg<std::uint32_t> u32(std::string key) { return value<std::uint32_t>(std::move(key)); }
inline JsonArg<double> f64(std::string key) { return value<double>(std::move(key)); }
inline JsonArg<bool> boolean(std::string key) { return value<bool>(std::move(key)); }
inline AppArg app() { return {}; }
inline StateArg state() { return {}; }
inline SharedStateArg shared_state() { return {}; }
inline RuntimeArg runtime() { return {}; }

// The fields of a request record as the command's arguments.
template <HasFields S>
RequestArg<S> request() {
  return {};
}

// A nested record under one key, given as a JSON object or array and read
// by its field table; any other value is refused with "invalid type: {},
// expected struct {name}".
template <HasFields T>
JsonArg<T> record(std::string key) {
  return JsonArg<T>{std::move(key), false, [](const nlohmann::json* found) -> std::expected<T, std::string> {
                      return read_record<T>(*found);
                    }};
}

}  // namespace arg

// The declared arguments of a command, in order.
template <typename... A>
std::tuple<A...> args(A... declared) {
  return std::tuple<A...>(std::move(declared)...);
}

// Takes every declared argument in order; the first failure is the answer.
template <typename... A>
std::expected<std::tuple<typename A::Value...>, std::string> extract_all(const CallArgs& call,
                                                                         const std::tuple<A...>& declared) {
  std::tuple<std::optional<typename A::Value>...> slots;
  std::string error;
  const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      auto value = std::get<I>(declared).extract(call);
      if (!value) {
        error = std::move(value.error());
        return false;
      }
      std::get<I>(slots).emplace(std::move(*value));
      return true;
    }() && ...);
  }
  (std::index_sequence_for<A...>{});
  if (!ok) return std::unexpected(std::move(error));
  return std::apply([](auto&... slot) { return std::tuple<typename A::Value...>(std::move(*slot)...); }, slots);
}

// ---------------------------------------------------------------------------
// Answers.

// A result type with a free `Record to_json(const T&)` beside it (found by
// argument-dependent lookup).
template <typename T>
concept HasToJson = requires(const T& value) {
  { to_json(value) } -> std::convertible_to<Record>;
};

// What the page receives for a body's value or error: its to_json record,
// an array of those for a vector, else whatever nlohmann::ordered_json makes
// of it (texts, numbers, Record, types with nlohmann's own to_json).
template <typename T>
Record as_record(T&& value) {
  using Plain = std::remove_cvref_t<T>;
  if constexpr (HasToJson<Plain>) {
    return to_json(value);
  } else if constexpr (detail::is_vector<Plain>::value) {
    if constexpr (HasToJson<typename Plain::value_type>) {
      Record items = Record::array();
      for (const auto& item : value) items.push_back(to_json(item));
      return items;
    } else {
      return Record(std::forward<T>(value));
    }
  } else {
    return Record(std::forward<T>(value));
  }
}

namespace detail {

template <typename T>
struct is_expected : std::false_type {};
template <typename T, typename E>
struct is_expected<std::expected<T, E>> : std::true_type {};

std::string to_json_text(const Record& value);
std::string describe_exception(std::exception_ptr error);

template <typename T>
void resolve_value(platform::Resolver& resolver, T&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, JsonText>) {
    resolver.resolve(std::move(value.text));
  } else {
    try {
      resolver.resolve(to_json_text(as_record(std::forward<T>(value))));
    } catch (const std::exception& e) {
      resolver.reject(to_json_text(Record(std::string(e.what()))));
    }
  }
}

template <typename E>
void reject_value(platform::Resolver& resolver, E&& error) {
  try {
    resolver.reject(to_json_text(as_record(std::forward<E>(error))));
  } catch (const std::exception& e) {
    resolver.reject(to_json_text(Record(std::string(e.what()))));
  }
}

// Gives the one answer for what a body returned.
template <typename R>
void answer(platform::Resolver& resolver, R&& result) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (is_expected<Plain>::value) {
    if (!result) {
      reject_value(resolver, std::move(result.error()));
    } else if constexpr (std::is_void_v<typename Plain::value_type>) {
      resolver.resolve("null");
    } else {
      resolve_value(resolver, std::move(*result));
    }
  } else {
    resolve_value(resolver, std::forward<R>(result));
  }
}

inline void reject_text(platform::Resolver& resolver, std::string_view text) {
  resolver.reject(to_json_text(Record(std::string(text))));
}

// Calls the body with the extracted values; the shared state goes in as JobState&.
template <typename V>
decltype(auto) pass(V& value) {
  return std::move(value);
}
inline JobState& pass(std::shared_ptr<JobState>& state) { return *state; }

template <typename Body, typename Values>
decltype(auto) call_body(Body& body, Values& values) {
  return std::apply([&](auto&... value) -> decltype(auto) { return body(pass(value)...); }, values);
}

// The answer of a body that returned nothing.
template <typename Body, typename Values>
void run_and_answer(platform::Resolver& resolver, Body& body, Values& values) {
  using R = decltype(call_body(body, values));
  if constexpr (std::is_void_v<R>) {
    call_body(body, values);
    resolver.resolve("null");
  } else {
    answer(resolver, call_body(body, values));
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------
// What answers when a blocking body dies on its worker: a template whose {}
// is the failure's description, or a fallback record.
struct WorkerFailure {
  WorkerFailure(const char* failure_template) : template_text(failure_template) {}  // NOLINT: implicit on purpose
  static WorkerFailure fallback(std::function<Record()> make) {
    WorkerFailure failure("{}");
    failure.fallback_record = std::move(make);
    return failure;
  }
  std::string template_text;
  std::function<Record()> fallback_record;
};

// When the batch of videos holds the slot while its user has it paused, a
// job asked for takes the slot over: the batch's paused step is ended (it
// starts again when the batch goes on) and the slot waited for, a bounded
// time. Answers whether the slot came free (defined in job_commands.cpp).
bool take_slot_from_paused_batch(JobState& state);

// Runs `body` under the job slot of `state`: refuses with begin_job's text
// when the slot is taken (taking it over from a paused batch), and frees the
// slot when the body returns or dies.
template <typename Body>
auto run_job(JobState& state, Body&& body) -> std::invoke_result_t<Body> {
  using R = std::invoke_result_t<Body>;
  static_assert(detail::is_expected<R>::value && std::is_same_v<typename R::error_type, std::string>,
                "a job answers std::expected<T, std::string>");
  auto guard = [&state] {
    auto first = process::begin_job(state);
    if (first || !take_slot_from_paused_batch(state)) return first;
    return process::begin_job(state);
  }();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return std::forward<Body>(body)();
}

// What a body run on the window's thread leaves for the asynchronous pool
// (see CommandTable::add_quick); empty when nothing is left.
using PoolWork = std::move_only_function<void()>;

// One call handed to a command's entry.
struct Invocation {
  std::string name;
  std::optional<nlohmann::json> args;
  std::shared_ptr<platform::Resolver> resolver;
  AppHandle app;
  std::shared_ptr<JobState> state;
  CommandRuntime runtime;
};

class CommandTable {
 public:
  enum class Kind { kSync, kAsync, kBlocking, kJob };

  // Runs on the window's thread inside the dispatcher; answers before it returns.
  template <typename... A, typename Body>
  void add_sync(std::string name, std::tuple<A...> declared, Body body) {
    add(std::move(name), Kind::kSync,
        [declared = std::move(declared), body = std::move(body)](Invocation call) mutable {
          run_now(call, declared, body);
        });
  }

  // A task on the asynchronous pool; the dispatcher returns at once.
  template <typename... A, typename Body>
  void add_async(std::string name, std::tuple<A...> declared, Body body) {
    add(std::move(name), Kind::kAsync,
        [declared = std::make_shared<std::tuple<A...>>(std::move(declared)),
         body = std::make_shared<Body>(std::move(body))](Invocation call) {
          auto executor = call.runtime.async;
          asio::post(executor, [declared, body, call = std::move(call)]() mutable { run_now(call, *declared, *body); });
        });
  }

  // An asynchronous command that answers null and whose body starts on the
  // window's thread, inside the dispatcher: the body returns an empty
  // PoolWork when it is done, and the call is answered at once; otherwise
  // the work it returns (signalling processes, which may take a while) runs
  // on the strand of `in_order` and the call is answered after it. While
  // such work of an earlier call is still to run, the whole call waits on
  // the strand behind it, so the calls act in the order they arrived.
  template <typename... A, typename Body>
  void add_quick(std::string name, std::tuple<A...> declared, Body body, std::shared_ptr<InOrder> in_order) {
    add(std::move(name), Kind::kAsync,
        [declared = std::make_shared<std::tuple<A...>>(std::move(declared)),
         body = std::make_shared<Body>(std::move(body)), in_order = std::move(in_order)](Invocation call) {
          // Runs the body; answers the work it leaves, or nothing when the
          // call was answered.
          auto start = [declared, body](Invocation& call) -> PoolWork {
            auto values = take_arguments(call, *declared);
            if (!values) return {};
            PoolWork rest;
            try {
              rest = detail::call_body(*body, *values);
            } catch (...) {
              detail::reject_text(*call.resolver, detail::describe_exception(std::current_exception()));
              return {};
            }
            if (!rest) call.resolver->resolve("null");
            return rest;
          };
          auto finish = [](PoolWork& rest, platform::Resolver& resolver) {
            try {
              rest();
              resolver.resolve("null");
            } catch (...) {
              detail::reject_text(resolver, detail::describe_exception(std::current_exception()));
            }
          };
          const auto strand = in_order->strand_on(call.runtime.async);
          if (in_order->idle()) {
            PoolWork rest = start(call);
            if (!rest) return;
            in_order->posted();
            // The call's shared state stays alive until the rest has run.
            asio::post(strand, [in_order, finish, rest = std::move(rest), resolver = call.resolver,
                                state = call.state]() mutable {
              finish(rest, *resolver);
              in_order->finished();
            });
            return;
          }
          in_order->posted();
          asio::post(strand, [in_order, start, finish, call = std::move(call)]() mutable {
            if (PoolWork rest = start(call)) finish(rest, *call.resolver);
            in_order->finished();
          });
        });
  }

  // Arguments are taken on the asynchronous pool, the body runs on the
  // blocking pool. When the body dies, `failure` answers.
  template <typename... A, typename Body>
  void add_blocking(std::string name, WorkerFailure failure, std::tuple<A...> declared, Body body) {
    add_worker(std::move(name), Kind::kBlocking, std::move(failure), std::move(declared), std::move(body));
  }

  // A job: like add_blocking with the template "任务中断：{}", and the body
  // (given the application handle and the state before its own arguments)
  // runs under the single job slot. `before_slot`, when given, runs on the
  // blocking worker after the arguments were taken and before the slot is
  // asked for; whatever it does, the job goes on.
  template <typename... A, typename Body>
  void add_job(std::string name, std::tuple<A...> declared, Body body, std::function<void()> before_slot = {}) {
    auto with_app_state = std::tuple_cat(std::make_tuple(arg::app(), arg::state()), std::move(declared));
    auto job_body = [body = std::move(body), before_slot = std::move(before_slot)](
                        const AppHandle& app, JobState& state, auto&&... values) mutable {
      if (before_slot) {
        try {
          before_slot();
        } catch (...) {
        }
      }
      return run_job(state, [&] { return body(app, state, std::forward<decltype(values)>(values)...); });
    };
    add_worker(std::move(name), Kind::kJob, WorkerFailure(kJobFailureTemplate), std::move(with_app_state),
               std::move(job_body));
  }

  // The entry of a name, or nullptr. Names are matched exactly.
  struct Entry {
    Kind kind;
    std::function<void(Invocation)> run;
  };
  const Entry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  template <typename... A, typename Body>
  void add_worker(std::string name, Kind kind, WorkerFailure failure, std::tuple<A...> declared, Body body) {
    add(std::move(name), kind,
        [declared = std::make_shared<std::tuple<A...>>(std::move(declared)),
         body = std::make_shared<Body>(std::move(body)),
         failure = std::make_shared<WorkerFailure>(std::move(failure))](Invocation call) {
          auto executor = call.runtime.async;
          asio::post(executor, [declared, body, failure, call = std::move(call)]() mutable {
            auto values = take_arguments(call, *declared);
            if (!values) return;
            auto blocking = call.runtime.blocking;
            asio::post(blocking, [body, failure, resolver = call.resolver, values = std::move(*values)]() mutable {
              try {
                detail::run_and_answer(*resolver, *body, values);
              } catch (...) {
                answer_failure(*resolver, *failure, std::current_exception());
              }
            });
          });
        });
  }

  void add(std::string name, Kind kind, std::function<void(Invocation)> run);

  // Extracts the arguments; a failure answers the call and gives nothing.
  template <typename Declared>
  static auto take_arguments(Invocation& call, const Declared& declared) {
    const CallArgs view{call.name, call.args, call.app, call.state, call.runtime};
    auto values = extract_all(view, declared);
    if (!values) detail::reject_text(*call.resolver, values.error());
    return values;
  }

  template <typename Declared, typename Body>
  static void run_now(Invocation& call, const Declared& declared, Body& body) {
    auto values = take_arguments(call, declared);
    if (!values) return;
    try {
      detail::run_and_answer(*call.resolver, body, *values);
    } catch (...) {
      detail::reject_text(*call.resolver, detail::describe_exception(std::current_exception()));
    }
  }

  static void answer_failure(platform::Resolver& resolver, const WorkerFailure& failure, std::exception_ptr error);

  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace korvinta::commands
