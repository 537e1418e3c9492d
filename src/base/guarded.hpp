#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace zelvo {

// A value behind a mutex that turns poisoned when a critical section is left by an exception,
// so later readers can tell that the value may be half-updated and fall back.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() {
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

    // Whether an earlier holder left by an exception. The value is still reachable.
    bool poisoned() const noexcept { return owner_->poisoned_; }
    T& operator*() noexcept { return owner_->value_; }
    T* operator->() noexcept { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner)
        : lock_(owner.mutex_), owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
    std::unique_lock<std::mutex> lock_;
    Guarded* owner_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Lock lock() { return Lock(*this); }

  // Runs `f` on the value under the lock, unless poisoned. Returns nullopt (false for a void `f`)
  // when poisoned.
  template <class F>
  auto with(F&& f) {
    using R = std::invoke_result_t<F, T&>;
    Lock held = lock();
    if constexpr (std::is_void_v<R>) {
      if (held.poisoned()) return false;
      std::forward<F>(f)(*held);
      return true;
    } else {
      if (held.poisoned()) return std::optional<R>();
      return std::optional<R>(std::forward<F>(f)(*held));
    }
  }

  // Test hook: marks the value poisoned as if a holder had thrown.
  void poison_for_testing() {
    std::lock_guard hold(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace zelvo
