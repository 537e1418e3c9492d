#pragma once

// The async run time: a fixed pool of worker threads running detached tasks in arrival order.
// Tasks block on the network and on the token-renewal lock; the lock's holder never waits on
// another task, so any pool size makes progress, and the size only bounds how many slow calls
// (a chat may take 75 s and then recover) can run before quick ones queue behind them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvo::shell {

// Starts detached tasks; the dispatcher and the deep-link intake only ever hand work over.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void spawn(std::function<void()> task) = 0;
};

class WorkerPool final : public TaskRunner {
 public:
  // More than the page can keep busy at once: its polls run one at a time, and a chat, an
  // upload and the reads it starts beside them fit with room to spare.
  static constexpr std::size_t kDefaultSize = 16;

  explicit WorkerPool(std::size_t size = kDefaultSize);
  // Lets the running tasks end; tasks still queued are dropped (their replies answer).
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(std::function<void()> task) override;

 private:
  void work(const std::stop_token& stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> threads_;
};

}  // namespace zelvo::shell
