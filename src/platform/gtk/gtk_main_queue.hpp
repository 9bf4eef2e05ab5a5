// The one way work reaches the GTK main thread from other threads.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace korvinta::platform {

// Runs functions on the GTK main thread (the owner of GLib's default main
// context) in the order they were posted, from any thread. The page's
// answers and events and the desktop session's requests all go through one
// queue, so a job's progress events reach the page before its answer.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  static std::shared_ptr<MainQueue> create() { return std::shared_ptr<MainQueue>(new MainQueue()); }

  void post(std::function<void()> fn);

  // Runs `fn` now when this is the GTK main thread and nothing posted before
  // it is still waiting (an answer given while the page's call is handled,
  // which then needs no further turn of the event loop); else posts it.
  template <typename F>
  void run_or_post(F&& fn) {
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty() || draining_ || !g_main_context_is_owner(g_main_context_default())) {
        push(std::function<void()>(std::forward<F>(fn)));
        return;
      }
    }
    fn();
  }

 private:
  MainQueue() = default;
  // With `mutex_` held.
  void push(std::function<void()> fn);
  static gboolean drain(gpointer self);

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool draining_ = false;  // a batch taken from the queue is still running
};

}  // namespace korvinta::platform
