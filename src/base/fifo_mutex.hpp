#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zelvo {

// A mutex that admits waiters strictly in the order they arrived (a ticket lock). Waiting blocks
// the calling worker thread; the holder never needs another task to finish, so this cannot
// starve the pool into a deadlock.
class FifoMutex {
 public:
  void lock() {
    std::unique_lock held(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(held, [&] { return now_serving_ == ticket; });
  }

  void unlock() {
    {
      std::lock_guard held(mutex_);
      ++now_serving_;
    }
    turn_.notify_all();
  }

  // Holders plus waiters; lets tests order their contenders.
  std::uint64_t contenders() {
    std::lock_guard held(mutex_);
    return next_ticket_ - now_serving_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
};

}  // namespace zelvo
