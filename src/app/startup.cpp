#include "app/startup.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "account/commands.hpp"
#include "app/desktop_commands.hpp"
#include "app/register_all.hpp"
#include "commands/dispatch.hpp"
#include "commands/job_commands.hpp"
#include "common/build_settings_values.hpp"
#include "common/text.hpp"
#include "platform/app_folders.hpp"
#include "platform/desktop_session.hpp"
#include "platform/folders.hpp"
#include "platform/termination.hpp"
#include "process/job_slot.hpp"
#include "process/left_outputs.hpp"

namespace korvinta::app {
namespace {

[[noreturn]] void fatal(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(1);
}

constexpr size_t kContextStackSize = 8 * 1024 * 1024;
// Asynchronous tasks are short (job controls, account calls); blocking bodies
// may wait on programs for long, and a job must never queue behind quick reads.
constexpr size_t kAsyncThreads = 4;
constexpr size_t kBlockingThreads = 32;

// Waits until no job holds the slot. A job writes its outputs under
// temporary names that only the job itself puts in their place, so the
// process stays, without a window, until the job has ended: a running job
// finishes its work as its child would have, and a job that fails or was
// paused leaves nothing half made beside the user's files. A paused job is
// cancelled, since nobody can resume it any more.
void finish_running_job(JobState& state) {
  while (process::job_slot_held(state)) {
    if (state.paused.load()) {
      if (auto signal_tree = commands::cancel_job(state)) signal_tree();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// How long a job cancelled for a termination signal may take to end: its
// child goes at once, but a step that waits on the network notices the
// cancel only at its next look. Past this the process ends all the same; the
// kernel ends its children with it, and the next start clears what the job
// left.
constexpr auto kTerminationGrace = std::chrono::seconds(10);

// Waits until the cancelled job has ended, or the grace has passed.
void wait_for_cancelled_job(JobState& state) {
  const auto deadline = std::chrono::steady_clock::now() + kTerminationGrace;
  while (process::job_slot_held(state) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// What a run that crashed (or was killed) left of its programs' temporary
// outputs goes at the start, on a worker: the window does not wait for it.
void clear_what_a_crash_left() {
  std::error_code ec;
  const auto data = platform::app_data_dir();
  if (!data || !std::filesystem::is_directory(*data, ec)) return;  // no run wrote anything yet
  if (auto ledger = platform::output_ledger()) process::clear_left_outputs(*ledger);
}

// The pools and the dispatcher, set up while the window is built.
struct ReadyCommands {
  std::optional<commands::CommandRuntime> runtime;
  std::shared_ptr<commands::Dispatcher> dispatcher;
  std::shared_ptr<platform::DesktopSession> session;
};

struct ContextJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> context;
};

void* generated_context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = (*job->build)();
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

}  // namespace

RunOptions parse_run_options(int argc, char** argv) {
  using Answer = RunOptions::Answer;
  RunOptions options;
  bool files_only = false;
  const auto answer = [&options](Answer what) {
    if (options.answer == Answer::kWindow) options.answer = what;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (files_only || argument.empty() || argument.front() != '-' || argument == "-") {
      if (!argument.empty()) options.files.emplace_back(argument);
    } else if (argument == "--") {
      files_only = true;
    } else if (argument == "--automation") {
      options.automation = true;
    } else if (argument == "--help" || argument == "-h") {
      answer(Answer::kHelp);
    } else if (argument == "--version") {
      answer(Answer::kVersion);
    } else if (options.answer == Answer::kWindow) {
      options.answer = Answer::kUnknownOption;
      options.unknown_option = argument;
    }
  }
  return options;
}

std::optional<TerminalAnswer> terminal_answer(const RunOptions& options) {
  constexpr std::string_view kName = "korvinta";
  switch (options.answer) {
    case RunOptions::Answer::kWindow: return std::nullopt;
    case RunOptions::Answer::kHelp:
      return TerminalAnswer{fmt::format("用法：{0} [选项] [文件…]\n"
                                        "打开视频字幕的窗口；给出的视频、字幕或音频文件在窗口里打开。\n"
                                        "已有窗口在运行时，文件交给那个窗口打开。\n"
                                        "\n"
                                        "选项：\n"
                                        "  -h, --help     显示这段说明后退出\n"
                                        "      --version  显示版本后退出\n"
                                        "  --             之后的参数都当作文件名\n",
                                        kName),
                            {},
                            0};
    case RunOptions::Answer::kVersion: return TerminalAnswer{fmt::format("{} {}\n", kName, build::kAppVersion), {}, 0};
    case RunOptions::Answer::kUnknownOption:
      // The option as given, its bytes escaped where they are no text, so the
      // terminal shows what was typed.
      return TerminalAnswer{{},
                            fmt::format("{0}：未知选项 {1}\n请运行“{0} --help”查看可用的选项。\n", kName,
                                        common::escape_invalid_utf8(options.unknown_option)),
                            2};
  }
  return std::nullopt;
}

platform::PermissionAnswer global_webview_hook(platform::PermissionKind kind) {
  return kind == platform::PermissionKind::kMicrophone ? platform::PermissionAnswer::kAllow
                                                       : platform::PermissionAnswer::kNoDecision;
}

AppContext build_context_on_thread(const std::function<AppContext()>& build) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  const int started = pthread_create(&thread, &attr, &generated_context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (started != 0) fatal("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "generated-ctx");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("error: the generated application context failed during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

void run(std::span<const platform::EmbeddedAsset> assets, const RunOptions& options) {
  // 1. The one shared state, every field zero, and the ledger its jobs'
  // programs are written down in.
  auto state = std::make_shared<JobState>();
  if (auto ledger = platform::output_ledger()) state->ledger = std::move(*ledger);
  // 2.-7. What the window is built with.
  platform::HostConfig config;
  config.permission_hook = &global_webview_hook;
  config.dialogs = true;
  config.automation = options.automation;
  // The pools live until the process ends: main leaves with _Exit once the
  // window has closed and a running job has ended. Their threads
  // start on a thread of their own while GTK and WebKit start, and the pools
  // are in place before the event loop runs, so the page's first call finds
  // them ready.
  static asio::thread_pool* async_pool = nullptr;
  static asio::thread_pool* blocking_pool = nullptr;
  std::jthread pools_starter([] {
    async_pool = new asio::thread_pool(kAsyncThreads);
    blocking_pool = new asio::thread_pool(kBlockingThreads);
  });
  auto table = std::make_shared<commands::CommandTable>();
  // Filled in before the event loop runs; calls of the page and the set-up
  // hook come from the event loop only.
  auto ready = std::make_shared<ReadyCommands>();
  AppHooks hooks;
  // The batch runs past the answers of its commands: it asks the desktop
  // itself to stay awake while it runs.
  hooks.keep_awake = [ready](std::string reason) -> std::shared_ptr<void> {
    return ready->session ? ready->session->keep_awake(std::move(reason)) : nullptr;
  };
  register_all_commands(*table, hooks);
  // What the window keeps of its page across a loss of the page's process.
  auto page_memory = std::make_shared<platform::PageMemory>();
  register_page_memory_commands(*table, page_memory, state);
  config.page_lost = [page_memory] { page_memory->page_lost(); };
  config.invoke_handler = [ready, table, page_memory](platform::InvokeCall& call) {
    const auto* entry = table->find(call.name);
    if (entry != nullptr && entry->kind == commands::CommandTable::Kind::kJob) {
      if (ready->session) keep_awake_until_answered(call, *ready->session);
      keep_answer_for_lost_page(call, page_memory);
    }
    return ready->dispatcher->dispatch_command(call);
  };
  // Starts the periodic account refresh on the pools and returns at once, so
  // the window's first paint never waits for the account service.
  config.setup_hook = [ready](const AppHandle& app) { account::account_refresh_hook(app, *ready->runtime); };
  // 8. The generated context, on its own thread.
  AppContext context = build_context_on_thread([assets] { return build_generated_context(assets); });
  // The application is one on the session bus: a later start hands its
  // files to the running one and ends here.
  auto desktop = platform::start_desktop_session(context.identity.identifier, options.files);
  if (desktop.handed_over) return;
  if (!desktop.session) fatal(fmt::format("运行应用时出错：{}", desktop.error));
  ready->session = desktop.session;
  // 9. The window and its event loop.
  config.window = context.window;
  config.assets = context.assets;
  config.scope = std::make_shared<platform::AssetScope>();
  for (const auto& folder : context.asset_scope) config.scope->allow_folder(folder);
  const auto data = platform::data_home();
  const auto home = platform::home_dir();
  const std::filesystem::path base = data ? *data : platform::temp_dir();
  config.website_data_dir = base / context.identity.identifier / "webview";
  const auto cache_env = platform::process_env()("XDG_CACHE_HOME");
  const std::filesystem::path cache_base = cache_env && !cache_env->empty() && (*cache_env)[0] == '/'
                                               ? std::filesystem::path(*cache_env)
                                               : (home ? *home / ".cache" : platform::temp_dir());
  config.website_cache_dir = cache_base / context.identity.identifier / "webview";
  // The window's size and place, kept with the application's own files.
  if (auto app_data = platform::app_data_dir()) config.window_place_file = *app_data / "window.json";
  // Inside the scope (the home folder and the data home are in it) but never
  // the page's to load: the stored sign-in, and the web view's own data,
  // whose local storage holds the proxy text.
  if (auto session = account::stored_session_file()) config.scope->withhold(*session);
  register_desktop_commands(*table, desktop.session, config.scope);
  config.scope->withhold(config.website_data_dir);
  config.scope->withhold(config.website_cache_dir);

  std::string error;
  auto host = desktop.open_window(std::move(config), error);
  pools_starter.join();
  if (!host) fatal(fmt::format("运行应用时出错：{}", error));
  // Only the instance that runs: a start that handed over has ended above.
  asio::post(*blocking_pool, &clear_what_a_crash_left);
  ready->runtime.emplace(commands::CommandRuntime{async_pool->get_executor(), blocking_pool->get_executor()});
  ready->dispatcher = std::make_shared<commands::Dispatcher>(std::move(table), state, *ready->runtime);
  // The signals reach the main loop only while it runs, which ends before
  // the host goes.
  auto terminating = std::make_shared<bool>(false);
  platform::handle_termination_signals([state, host = host.get(), terminating] {
    *terminating = true;
    end_for_termination(*state, *host);
  });
  host->run();
  if (*terminating) {
    wait_for_cancelled_job(*state);
  } else {
    finish_running_job(*state);
  }
  // The work files of this run go with it; a job that did not end in time
  // keeps them until the next start.
  if (state->ledger && !process::job_slot_held(*state)) process::clear_own_outputs(*state->ledger);
}

void end_for_termination(JobState& state, platform::Host& host) {
  if (process::job_slot_held(state)) {
    if (auto signal_tree = commands::cancel_job(state)) signal_tree();
  }
  host.close();
}

}  // namespace korvinta::app
