#include "platform/gtk/gtk_main_queue.hpp"

namespace korvinta::platform {

void MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  push(std::move(fn));
}

void MainQueue::push(std::function<void()> fn) {
  queue_.push_back(std::move(fn));
  if (scheduled_) return;
  scheduled_ = true;
  // The idle source keeps the queue alive until it has run: work posted by
  // an owner that is gone meanwhile still runs, never on a freed queue.
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, new std::shared_ptr<MainQueue>(shared_from_this()),
                  [](gpointer self) { delete static_cast<std::shared_ptr<MainQueue>*>(self); });
}

gboolean MainQueue::drain(gpointer self_ptr) {
  MainQueue& self = **static_cast<std::shared_ptr<MainQueue>*>(self_ptr);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self.mutex_);
    batch.swap(self.queue_);
    self.scheduled_ = false;
    self.draining_ = true;
  }
  for (auto& fn : batch) fn();
  std::lock_guard lock(self.mutex_);
  self.draining_ = false;
  return G_SOURCE_REMOVE;
}

}  // namespace korvinta::platform
