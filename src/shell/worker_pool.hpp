#pragma once

// The async run time: worker threads running detached tasks in arrival order. Tasks block on
// the network for up to minutes and on the renewal locks, so a fixed number of threads would let
// stalled calls hold back every later one; instead a task that finds no idle worker gets a new
// thread at once. Idle threads beyond a few are let go after a while.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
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
  // Idle threads kept for the next tasks: the page's polls, a chat and the reads beside it.
  static constexpr std::size_t kKeptIdle = 16;
  static constexpr std::chrono::seconds kIdleLimit{30};

  explicit WorkerPool(std::size_t kept_idle = kKeptIdle,
                      std::chrono::milliseconds idle_limit = kIdleLimit);
  // Lets the running tasks end; tasks still queued are dropped (their replies answer).
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(std::function<void()> task) override;

  // Threads alive, busy or idle; lets tests see the pool grow and shrink.
  std::size_t threads();

 private:
  using Threads = std::list<std::jthread>;

  void start_thread();  // with mutex_ held
  void work(const std::stop_token& stop, Threads::iterator self);
  void join_finished();  // with mutex_ held

  const std::size_t kept_idle_;
  const std::chrono::milliseconds idle_limit_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> queue_;
  Threads threads_;
  // Threads that have left their loop and wait to be joined.
  std::vector<Threads::iterator> finished_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace zelvo::shell
