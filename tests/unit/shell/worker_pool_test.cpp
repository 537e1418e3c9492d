/*
 * Checks that the worker pool starts more threads while tasks stay blocked, so a quick task is not
 * queued behind stalled ones, and that idle threads above the kept count end again. A Gate holds
 * tasks until opened and counts how many wait inside it, and eventually polls the counts the tests
 * wait for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "shell/worker_pool.hpp"

namespace zelvo::shell {
namespace {

// Polls a condition; the bound only ends a test that has already failed.
bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Tasks that stay inside until the test opens the gate, like calls stalled at the service.
class Gate {
 public:
  // waiting_ rises under the mutex before the wait, so waiting() reaching N means N tasks are
  // inside.
  void wait() {
    std::unique_lock hold(mutex_);
    ++waiting_;
    open_.wait(hold, [this] { return opened_; });
    --waiting_;
  }
  void open() {
    {
      std::lock_guard hold(mutex_);
      opened_ = true;
    }
    open_.notify_all();
  }
  int waiting() {
    std::lock_guard hold(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  int waiting_ = 0;
  bool opened_ = false;
};

TEST(WorkerPool, TasksHeldOnTheNetworkDoNotHoldBackLaterOnes) {
  Gate gate;
  std::atomic<int> finished = 0;
  WorkerPool pool(4);
  // Three times the kept-idle count stall at once, more than the pool keeps idle.
  constexpr int kStalled = 3 * static_cast<int>(WorkerPool::kKeptIdle);
  for (int i = 0; i < kStalled; ++i) {
    pool.spawn([&] {
      gate.wait();
      ++finished;
    });
  }
  ASSERT_TRUE(eventually([&] { return gate.waiting() == kStalled; }));

  std::promise<void> quick;
  pool.spawn([&] { quick.set_value(); });
  ASSERT_EQ(quick.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The quick task finished while every stalled task still waited, so it ran on an extra thread.
  EXPECT_EQ(gate.waiting(), kStalled) << "the quick task ran only after the stalled ones";
  EXPECT_EQ(finished, 0);

  gate.open();
  ASSERT_TRUE(eventually([&] { return finished == kStalled; }));
}

TEST(WorkerPool, IdleThreadsBeyondTheKeptFewAreLetGo) {
  Gate gate;
  WorkerPool pool(2, std::chrono::milliseconds(1));
  for (int i = 0; i < 10; ++i)
    pool.spawn([&] { gate.wait(); });
  ASSERT_TRUE(eventually([&] { return gate.waiting() == 10; }));
  EXPECT_EQ(pool.threads(), 10u);
  gate.open();
  // With a 1 ms idle limit, the ten threads drop back to two once their tasks return.
  ASSERT_TRUE(eventually([&] { return pool.threads() == 2; }));

  std::promise<void> later;
  // The remaining threads still take new tasks.
  pool.spawn([&] { later.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
}  // namespace zelvo::shell
