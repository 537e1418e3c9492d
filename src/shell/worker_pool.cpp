#include "shell/worker_pool.hpp"

#include <utility>

namespace zelvo::shell {

WorkerPool::WorkerPool(std::size_t size) {
  threads_.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    threads_.emplace_back([this](const std::stop_token& stop) { work(stop); });
  }
}

WorkerPool::~WorkerPool() {
  for (auto& thread : threads_)
    thread.request_stop();
  wake_.notify_all();
  threads_.clear();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard hold(mutex_);
    dropped.swap(queue_);
  }
}

void WorkerPool::spawn(std::function<void()> task) {
  {
    std::lock_guard hold(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::work(const std::stop_token& stop) {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock hold(mutex_);
      if (!wake_.wait(hold, stop, [this] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task that throws has failed; its reply answers on the way out, the worker goes on.
    try {
      task();
    } catch (...) {
    }
  }
}

}  // namespace zelvo::shell
