#include "base/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

TEST(Guarded, ExceptionInsideCriticalSectionPoisons) {
  Guarded<std::string> value("ok");
  EXPECT_EQ(value.with([](std::string& s) { return s; }), "ok");
  EXPECT_THROW(value.with([](std::string& s) -> int {
    s = "half";
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(value.with([](std::string& s) { return s; }), std::nullopt);
  EXPECT_FALSE(value.with([](std::string&) {}));
  auto held = value.lock();
  EXPECT_TRUE(held.poisoned());
  EXPECT_EQ(*held, "half");  // still reachable for callers that want it
}

TEST(Guarded, LockLeftByExceptionPoisons) {
  Guarded<int> value(1);
  try {
    auto held = value.lock();
    *held = 2;
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.lock().poisoned());
}

TEST(Guarded, LockTakenDuringUnwindingIsNotPoisonedByIt) {
  Guarded<int> value(1);
  struct Cleanup {
    Guarded<int>& v;
    ~Cleanup() { *v.lock() = 3; }  // runs while an exception is in flight, but does not throw
  };
  try {
    Cleanup cleanup{value};
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  auto held = value.lock();
  EXPECT_FALSE(held.poisoned());
  EXPECT_EQ(*held, 3);
}

TEST(Guarded, TestHookPoisons) {
  Guarded<int> value(5);
  EXPECT_FALSE(value.lock().poisoned());
  value.poison_for_testing();
  EXPECT_TRUE(value.lock().poisoned());
}

TEST(Guarded, SerializesWriters) {
  Guarded<int> counter(0);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i)
        counter.with([](int& c) { ++c; });
    });
  }
  threads.clear();
  EXPECT_EQ(*counter.lock(), 80000);
}

}  // namespace
}  // namespace zelvo
