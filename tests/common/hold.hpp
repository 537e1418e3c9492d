#pragma once

// A point where one thread of a test's fake stops until the test lets it go on, so concurrent
// paths meet in a fixed order without sleeps.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace zelvo::testing {

// `Instead` is what the held side may be told to do in place of what it was about to do.
template <class Instead = std::monostate>
class Hold {
 public:
  // The test: waits until the other side is held; false when the time ran out first.
  bool reached(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return reached_; });
  }

  // The test: lets the held side go on, doing `instead` when given.
  void release(std::optional<Instead> instead = std::nullopt) {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      instead_ = std::move(instead);
    }
    changed_.notify_all();
  }

  // The held side: stops here until released. A test that never releases fails, it does not
  // hang: the hold gives way after a minute.
  std::optional<Instead> stop_here() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::minutes(1), [&] { return released_; });
    return std::move(instead_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
  std::optional<Instead> instead_;
};

}  // namespace zelvo::testing
