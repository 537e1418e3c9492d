#include "shell/worker_pool.hpp"

#include <system_error>
#include <utility>

namespace zelvo::shell {

WorkerPool::WorkerPool(std::size_t kept_idle, std::chrono::milliseconds idle_limit)
    : kept_idle_(kept_idle), idle_limit_(idle_limit) {}

WorkerPool::~WorkerPool() {
  Threads threads;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard hold(mutex_);
    stopping_ = true;
    for (auto& thread : threads_)
      thread.request_stop();
    threads.swap(threads_);
    finished_.clear();
    dropped.swap(queue_);
  }
  wake_.notify_all();
  threads.clear();
}

void WorkerPool::spawn(std::function<void()> task) {
  std::unique_lock hold(mutex_);
  if (stopping_) {
    hold.unlock();
    return;  // the task, and its reply, are dropped here
  }
  join_finished();
  queue_.push_back(std::move(task));
  // Every queued task has an idle worker of its own, or a new one.
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  start_thread();
}

std::size_t WorkerPool::threads() {
  std::lock_guard hold(mutex_);
  join_finished();
  return threads_.size();
}

void WorkerPool::start_thread() {
  const auto self = threads_.emplace(threads_.end());
  try {
    *self = std::jthread([this, self](const std::stop_token& stop) { work(stop, self); });
  } catch (const std::system_error&) {
    // No thread to be had: the task waits for the next worker that comes free.
    threads_.erase(self);
  }
}

void WorkerPool::join_finished() {
  for (const auto& thread : finished_) {
    thread->join();
    threads_.erase(thread);
  }
  finished_.clear();
}

void WorkerPool::work(const std::stop_token& stop, Threads::iterator self) {
  std::unique_lock hold(mutex_);
  while (!stop.stop_requested()) {
    if (queue_.empty()) {
      ++idle_;
      const bool woken =
          wake_.wait_for(hold, stop, idle_limit_, [this] { return !queue_.empty(); });
      --idle_;
      if (stop.stop_requested()) return;
      if (!woken) {
        if (idle_ < kept_idle_) continue;
        finished_.push_back(self);
        return;
      }
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    hold.unlock();
    // A task that throws has failed; its reply answers on the way out, the worker goes on.
    try {
      task();
    } catch (...) {
    }
    task = nullptr;
    hold.lock();
  }
}

}  // namespace zelvo::shell
