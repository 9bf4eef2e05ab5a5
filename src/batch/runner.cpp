/*
 * Runs the batch queue in the back end and tells the page what changed. Every command (add, start,
 * pause, continue, retry, remove) changes the queue under mutex_, saves it through the queue file
 * and sends `batch-changed`. start_locked takes the job slot and posts run onto the pool. run
 * loops on take_next, which picks a video and its step under the lock, runs the step with the lock
 * released, then records the outcome under the lock again. Pause and continue also hold controls_
 * (always taken before mutex_), and they signal the step's process tree only after mutex_ is
 * released.
 */
#include "batch/runner.hpp"

#include <asio/post.hpp>
#include <chrono>
#include <system_error>
#include <utility>

#include "commands/job_commands.hpp"
#include "common/json.hpp"
#include "common/page_json.hpp"

namespace korvinta::batch {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The error_code overload never throws: an error, a missing path or a directory all read as "not
// there", so the step that made the file runs again.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Passes a step's events on to the page and hands the percent of its
// job-progress events to `percent`.
class ProgressTap final : public EventSink {
 public:
  ProgressTap(AppHandle inner, std::function<void(double)> percent)
      : inner_(std::move(inner)), percent_(std::move(percent)) {}
  // The percent is taken only from a job-progress event whose payload parses as an object with a
  // numeric "percent"; every event still reaches the page afterwards, since the payload is moved
  // there last.
  void emit(std::string_view event, std::string payload_json) override {
    if (event == process::kJobProgressEvent) {
      if (auto value = common::parse_json_lenient(payload_json); value && value->is_object()) {
        if (const auto found = value->find("percent"); found != value->end() && found->is_number()) {
          percent_(found->get<double>());
        }
      }
    }
    if (inner_) inner_->emit(event, std::move(payload_json));
  }

 private:
  AppHandle inner_;
  std::function<void(double)> percent_;
};

}  // namespace

// Gives {"added":[ids],"refused":[{"source","reason"}]}, keeping this key order because the JSON
// type is ordered_json.
Json to_json(const AddResult& result) {
  Json refused = Json::array();
  for (const auto& refusal : result.refused)
    refused.push_back(Json{{"source", refusal.source}, {"reason", refusal.reason}});
  return Json{{"added", result.added}, {"refused", std::move(refused)}};
}

BatchService::BatchService(ServiceOptions options) : options_(std::move(options)) {}

// Must be called with mutex_ held. It loads the queue only once, and only that first load runs
// resume_after_restart. Without a usable queue file the queue lives only in memory: file_ stays
// empty, so save() writes nothing, and store_error_ keeps the reason, which the page sees as
// storeError.
BatchQueue& BatchService::queue() {
  if (!queue_) {
    queue_.emplace();
    auto path = options_.queue_file ? options_.queue_file() : std::unexpected(std::string("没有批量队列文件"));
    if (path) {
      file_.emplace(*path);
      *queue_ = file_->load();
      // Whatever ran when the last run ended waits again at its step.
      resume_after_restart(*queue_);
    } else {
      store_error_ = "无法保存批量处理的队列：" + path.error();
    }
  }
  return *queue_;
}

// A successful save clears storeError. With no file it returns early, so the error set at load
// stays.
void BatchService::save() {
  if (!file_ || !queue_) return;
  const auto saved = file_->save(*queue_);
  store_error_ = saved ? std::string() : "无法保存批量处理的队列：" + saved.error();
}

// Needs queue_ loaded. "finished" is true only when no run holds the slot, no video is waiting,
// running or under review, and the queue is not empty; done, failed and skipped videos count as
// closed. For example, {"running":false,...,"storeError":null} comes back without its final "}".
std::string BatchService::flags_locked() const {
  const BatchQueue& q = *queue_;
  bool open = false;
  for (const auto& item : q.items) {
    if (item.status == Status::kWaiting || item.status == Status::kRunning || item.status == Status::kReview) {
      open = true;
    }
  }
  Json flags{{"running", active_},
             {"paused", q.paused},
             {"existing", existing_name(q.existing)},
             {"finished", !active_ && !open && !q.items.empty()},
             {"storeError", store_error_.empty() ? Json(nullptr) : Json(store_error_)}};
  std::string text = common::page_json_text(flags);
  text.pop_back();  // its "}": members follow
  return text;
}

// "reload" asks the page to fetch the whole state again. add and remove send it because the list
// itself changed.
void BatchService::emit(const AppHandle& app, const BatchItem* item, bool reload) {
  if (!app) return;
  std::string payload = flags_locked();
  if (item != nullptr) {
    payload += ",\"item\":";
    append_item_json(payload, *item);
  }
  if (reload) payload += ",\"reload\":true";
  payload += '}';
  // A throwing sink must not unwind through callers that hold mutex_ mid-update.
  try {
    app->emit(kBatchChangedEvent, std::move(payload));
  } catch (...) {
    // A failed send is not the batch's failure.
  }
}

bool BatchService::running() {
  std::lock_guard lock(mutex_);
  return active_;
}

// Sources are expanded before mutex_ is taken. Duplicates are found by exact source text against
// the whole queue, including entries pushed earlier in this same call. All added videos share one
// settings object, and proxy_ changes only when a proxy is given.
AddResult BatchService::add(const AppHandle& app, const std::vector<std::string>& sources, BatchSettings settings,
                            std::optional<ExistingFiles> existing, const std::string& proxy) {
  // A playlist's listing takes a while: the queue stays free meanwhile.
  const download::SiteHosts& hosts = options_.hosts ? *options_.hosts : download::configured_site_hosts();
  ExpandedSources expanded = expand_sources(sources, hosts, options_.list_playlist, proxy);
  AddResult result;
  result.refused = std::move(expanded.refused);
  std::lock_guard lock(mutex_);
  BatchQueue& q = queue();
  if (existing) q.existing = *existing;
  if (!proxy.empty()) proxy_ = proxy;
  const auto shared = std::make_shared<const BatchSettings>(std::move(settings));
  for (auto& entry : expanded.entries) {
    const bool queued =
        std::any_of(q.items.begin(), q.items.end(), [&](const BatchItem& item) { return item.source == entry.source; });
    if (queued) {
      result.refused.push_back({entry.source, "已在队列中"});
      continue;
    }
    BatchItem item;
    item.id = q.next_id++;
    item.kind = entry.kind;
    item.source = std::move(entry.source);
    item.title = std::move(entry.title);
    item.settings = shared;
    // A local file is its own video, so steps after the download find it in files.video.
    if (item.kind == SourceKind::kFile) item.files.video = item.source;
    // The page shows the first planned step while the video waits.
    item.step = next_step(item);
    result.added.push_back(item.id);
    q.items.push_back(std::move(item));
  }
  save();
  emit(app, nullptr, true);
  return result;
}

std::string BatchService::state_json() {
  std::lock_guard lock(mutex_);
  queue();
  std::string out = flags_locked();
  // Assumes about 512 bytes per video, to avoid regrowing the string for a long queue.
  out.reserve(out.size() + queue_->items.size() * 512);
  out += ",\"items\":[";
  for (std::size_t i = 0; i < queue_->items.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_item_json(out, queue_->items[i]);
  }
  out += "]}";
  return out;
}

// Needs mutex_ held. It succeeds without doing anything when a run is active or nothing waits, and
// fails only when begin_batch_job refuses the slot. The guard goes into a shared_ptr so the
// copyable posted task can carry it until run ends the job. shared_from_this needs the service to
// be owned by a shared_ptr.
std::expected<void, std::string> BatchService::start_locked(const AppHandle& app,
                                                            const std::shared_ptr<JobState>& state,
                                                            const asio::thread_pool::executor_type& pool) {
  if (active_ || next_waiting(queue()) == nullptr) return {};
  auto guard = process::begin_batch_job(*state);
  if (!guard) return std::unexpected(std::move(guard.error()));
  active_ = true;
  // A pause left from before holds no step of this run.
  state->batch_paused.exchange(false);
  state->paused.exchange(false);
  auto held = std::make_shared<process::JobGuard>(std::move(*guard));
  asio::post(pool, [self = shared_from_this(), app, state, held] { self->run(app, state, held); });
  emit(app, nullptr, false);
  return {};
}

std::expected<void, std::string> BatchService::start(const AppHandle& app, const std::shared_ptr<JobState>& state,
                                                     const asio::thread_pool::executor_type& pool,
                                                     std::optional<ExistingFiles> existing,
                                                     std::optional<std::string> proxy) {
  {
    std::lock_guard lock(mutex_);
    BatchQueue& q = queue();
    if (existing) q.existing = *existing;
    if (proxy) proxy_ = std::move(*proxy);
    // Only a run that is active and paused goes to continue_batch. An idle queue starts a run, and
    // an active unpaused one makes start_locked return at once. The lock is dropped first because
    // continue_batch takes controls_ before mutex_.
    if (!active_ || !q.paused) {
      q.paused = false;
      save();
      return start_locked(app, state, pool);
    }
  }
  // A batch paused in the middle of a step goes on with it.
  return continue_batch(app, state, pool, std::nullopt, std::nullopt);
}

// The pause is kept in the queue even when nothing runs. The job flags and process signal apply
// only while a run holds the slot.
void BatchService::pause(const AppHandle& app, JobState& state) {
  std::lock_guard controls(controls_);
  commands::PoolWork signal_tree;
  {
    std::lock_guard lock(mutex_);
    queue().paused = true;
    save();
    // The flags are set while the run holds the slot (its end clears them
    // under the same lock); the tree is signalled after.
    if (active_) {
      state.batch_paused.exchange(true);
      signal_tree = commands::pause_job(state);
    }
    emit(app, nullptr, false);
  }
  if (signal_tree) signal_tree();
}

std::expected<void, std::string> BatchService::continue_batch(const AppHandle& app,
                                                              const std::shared_ptr<JobState>& state,
                                                              const asio::thread_pool::executor_type& pool,
                                                              std::optional<std::uint64_t> id,
                                                              std::optional<std::string> proxy) {
  std::lock_guard controls(controls_);
  commands::PoolWork signal_tree;
  {
    std::lock_guard lock(mutex_);
    BatchQueue& q = queue();
    if (proxy) proxy_ = std::move(*proxy);
    // With an id only the review stop is lifted. A start refused here (another job holds the slot)
    // is dropped, and the video stays waiting for a later start.
    if (id) {
      BatchItem* item = find_item(q, *id);
      if (item == nullptr) return std::unexpected(std::string("队列里没有这个视频"));
      if (!continue_review(*item)) return std::unexpected(std::string("这个视频没有在等校对"));
      save();
      emit(app, item, false);
      // The other videos may all be waiting on their review: the batch
      // takes this one up again unless its user paused it.
      if (!q.paused) (void)start_locked(app, state, pool);
      return {};
    }
    q.paused = false;
    save();
    if (!active_) return start_locked(app, state, pool);
    // The run is still inside a paused step: the flag is cleared and the tree is resumed after
    // mutex_ is released.
    state->batch_paused.exchange(false);
    signal_tree = commands::resume_job(*state);
    emit(app, nullptr, false);
  }
  if (signal_tree) signal_tree();
  return {};
}

std::expected<void, std::string> BatchService::retry(const AppHandle& app, const std::shared_ptr<JobState>& state,
                                                     const asio::thread_pool::executor_type& pool, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  BatchQueue& q = queue();
  BatchItem* item = find_item(q, id);
  if (item == nullptr) return std::unexpected(std::string("队列里没有这个视频"));
  // retry_item refuses anything that is not failed, so a running video is never touched.
  if (!retry_item(*item)) return std::unexpected(std::string("这个视频没有失败，不用重试"));
  save();
  emit(app, item, false);
  if (!q.paused) (void)start_locked(app, state, pool);
  return {};
}

std::expected<void, std::string> BatchService::remove(const AppHandle& app, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  BatchQueue& q = queue();
  if (auto refused = remove_item(q, id)) return std::unexpected(std::move(*refused));
  // Drops `current` so next_waiting does not look for a removed video.
  if (q.current == id) q.current.reset();
  save();
  emit(app, nullptr, true);
  return {};
}

std::optional<std::pair<BatchItem, Step>> BatchService::take_next(const AppHandle& app, JobState& state) {
  std::lock_guard lock(mutex_);
  BatchQueue& q = queue();
  // A cancel ends the run; a pause lets the run go until it is lifted.
  if (state.cancel_requested.load() || state.paused.load() || q.paused) return std::nullopt;
  while (BatchItem* item = next_waiting(q)) {
    // If the local video is gone, that video fails at its next planned step and the loop tries the
    // next waiting video. If every step is already done, finishing its last planned step settles
    // it as done, skipped or under review.
    auto step = step_to_run(*item, &file_exists);
    if (!step) {
      item->step = next_step(*item);
      fail_step(*item, std::move(step.error()));
    } else if (!*step) {
      finish_step(*item, planned_steps(*item).back(), false);
    } else {
      item->status = Status::kRunning;
      item->step = **step;
      item->error.reset();
      item->percent = item_percent(*item, 0);
      q.current = item->id;
      save();
      emit(app, item, false);
      // Returns a copy, so run_step works on it without the lock while the queue may change.
      return std::pair{*item, **step};
    }
    save();
    emit(app, item, false);
  }
  return std::nullopt;
}

void BatchService::run(AppHandle app, std::shared_ptr<JobState> state, std::shared_ptr<process::JobGuard> guard) {
  // The keep-awake handle lives until the run ends.
  std::shared_ptr<void> awake = options_.keep_awake ? options_.keep_awake(std::string(kKeepAwakeReason)) : nullptr;
  // Shared by every step's progress callback. Its default value (the clock's epoch) lets the first
  // percent through at once.
  auto last_sent = std::make_shared<std::chrono::steady_clock::time_point>();
  while (auto next = take_next(app, *state)) {
    auto& [work, step] = *next;
    const std::uint64_t id = work.id;
    // The step's percent becomes the video's, sent now and then.
    auto tap = std::make_shared<ProgressTap>(app, [this, app, id, last_sent](double percent) {
      std::lock_guard lock(mutex_);
      BatchItem* item = find_item(queue(), id);
      if (item == nullptr || item->status != Status::kRunning) return;
      item->percent = item_percent(*item, percent);
      const auto now = std::chrono::steady_clock::now();
      if (now - *last_sent < options_.progress_interval) return;
      *last_sent = now;
      emit(app, item, false);
    });
    StepRun run{AppHandle(tap), *state, options_.environment, ExistingFiles::kNumber, {}};
    {
      std::lock_guard lock(mutex_);
      // Read fresh before each step, so a choice made by start or continue during the run reaches
      // the next step.
      run.existing = queue().existing;
      run.proxy = proxy_;
    }
    auto outcome = run_step(step, work, run);
    std::lock_guard lock(mutex_);
    BatchQueue& q = queue();
    BatchItem* item = find_item(q, id);
    // The item is found again by id because adds and removes during the step may have moved the
    // vector's elements.
    if (item == nullptr) continue;  // a running video is never removed; nothing to record
    // What the step learnt stays, whatever its end: the link's title and
    // files made before a later failure.
    item->title = work.title;
    item->files = work.files;
    item->video_id = work.video_id;
    item->captions = work.captions;
    // A failure while a cancel is requested counts as cut off, not failed. The video waits at that
    // step, and the run ends after it is recorded.
    const bool cut = !outcome && state->cancel_requested.load();
    if (outcome) {
      finish_step(*item, step, outcome->kept);
    } else if (cut) {
      cut_step(*item);
      // A job that took the slot over from the paused batch leaves it paused.
      if (state->batch_handover.load()) q.paused = true;
    } else {
      fail_step(*item, std::move(outcome.error()));
    }
    save();
    emit(app, item, false);
    if (cut) break;
  }
  // Clears the slot's flags, ends the job and frees the slot in one locked step, so a start cannot
  // see active_ set while the slot is already released.
  std::lock_guard lock(mutex_);
  // The batch's pause lives on in the queue; the flags of the slot belong to
  // whatever job takes it next.
  state->batch_paused.exchange(false);
  state->paused.exchange(false);
  process::end_job(std::move(*guard));
  active_ = false;
  awake.reset();
  emit(app, nullptr, false);
}

}  // namespace korvinta::batch
