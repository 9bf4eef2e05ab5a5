// The batch of videos in the back end: its queue, kept in the data folder,
// and its runner, which takes the job slot for the whole run and goes one
// video at a time and one step at a time through the steps' job bodies. It
// goes on whatever becomes of the page; the page follows it through
// batch_state and the `batch-changed` event.
#pragma once

#include <asio/thread_pool.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "batch/queue.hpp"
#include "batch/sources.hpp"
#include "batch/steps.hpp"
#include "batch/store.hpp"
#include "common/event_sink.hpp"
#include "process/job_slot.hpp"

namespace korvinta::batch {

inline constexpr std::string_view kBatchChangedEvent = "batch-changed";
inline constexpr std::string_view kKeepAwakeReason = "正在批量处理视频";

struct ServiceOptions {
  // Where the queue is kept (made when missing): "batch.json" in the data folder.
  std::function<std::expected<std::filesystem::path, std::string>()> queue_file;
  BatchEnvironment environment;
  PlaylistLister list_playlist = &batch::list_playlist;
  const download::SiteHosts* hosts = nullptr;  // none: the configured hosts
  // Keeps the machine awake until the answer goes; none keeps nothing.
  std::function<std::shared_ptr<void>(std::string reason)> keep_awake;
  // How often at most one video's percent goes to the page.
  std::chrono::milliseconds progress_interval{250};
};

struct AddResult {
  std::vector<std::uint64_t> added;
  std::vector<Refusal> refused;
};
nlohmann::ordered_json to_json(const AddResult& result);

class BatchService : public std::enable_shared_from_this<BatchService> {
 public:
  explicit BatchService(ServiceOptions options);

  // batch_add: the sources' videos at the end of the queue, with `settings`;
  // `existing` (when given) becomes the batch's choice for files that stand
  // at an output's name.
  AddResult add(const AppHandle& app, const std::vector<std::string>& sources, BatchSettings settings,
                std::optional<ExistingFiles> existing, const std::string& proxy);

  // batch_state: {running, paused, existing, finished, storeError, items}
  // as JSON text.
  std::string state_json();

  // batch_start: runs the waiting videos (a paused batch goes on). Refused
  // when another job holds the slot.
  std::expected<void, std::string> start(const AppHandle& app, const std::shared_ptr<JobState>& state,
                                         const asio::thread_pool::executor_type& pool,
                                         std::optional<ExistingFiles> existing, std::optional<std::string> proxy);
  // batch_pause: the step that runs is paused as any job is; no next step begins.
  void pause(const AppHandle& app, JobState& state);
  // batch_continue: with an id, a video under review goes on with its
  // remaining steps; without, the paused batch goes on.
  std::expected<void, std::string> continue_batch(const AppHandle& app, const std::shared_ptr<JobState>& state,
                                                  const asio::thread_pool::executor_type& pool,
                                                  std::optional<std::uint64_t> id, std::optional<std::string> proxy);
  // batch_retry: a failed video runs again from its failed step.
  std::expected<void, std::string> retry(const AppHandle& app, const std::shared_ptr<JobState>& state,
                                         const asio::thread_pool::executor_type& pool, std::uint64_t id);
  // batch_remove: a video that is not running leaves the queue.
  std::expected<void, std::string> remove(const AppHandle& app, std::uint64_t id);

  // Whether the runner holds the job slot now.
  bool running();

 private:
  // The queue, read from its file at the first use (a video cut off by the
  // end of the last run waits again at that step). Under mutex_.
  BatchQueue& queue();
  void save();
  void emit(const AppHandle& app, const BatchItem* item, bool reload);
  std::expected<void, std::string> start_locked(const AppHandle& app, const std::shared_ptr<JobState>& state,
                                                const asio::thread_pool::executor_type& pool);
  void run(AppHandle app, std::shared_ptr<JobState> state, std::shared_ptr<process::JobGuard> guard);
  // Takes the next step of the next waiting video (marked running); none when there is none.
  std::optional<std::pair<BatchItem, Step>> take_next(const AppHandle& app, JobState& state);
  // {running, paused, existing, finished, storeError as JSON text without
  // its closing brace, for the members that follow.
  std::string flags_locked() const;

  ServiceOptions options_;
  std::mutex mutex_;
  std::optional<BatchQueue> queue_;
  std::optional<QueueFile> file_;
  std::string store_error_;
  bool active_ = false;
  std::string proxy_;
  // Pause and continue signal the step's process tree one at a time.
  std::mutex controls_;
};

}  // namespace korvinta::batch
