/*
 * Test doubles that keep what the code under test asked of them, so a test can assert on it
 * afterwards. Each class guards its records with its own mutex, because calls may come from worker
 * threads. The readers return copies taken under the lock, so a test holds a snapshot rather than
 * the live list.
 */
#pragma once

// Recording stand-ins for the desktop services a test cannot observe for real: the default
// browser, the notification server and the main window.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/browser_opener.hpp"
#include "platform/notifier.hpp"
#include "quorvane_client/quorvane_client.hpp"

namespace zelvo::testing {

class RecordingBrowser final : public platform::BrowserOpener {
 public:
  // The URL is recorded even when launching is set to fail.
  bool open(std::string_view url) override {
    std::lock_guard hold(mutex_);
    opened_.emplace_back(url);
    return launches_;
  }
  // Setting false makes later open calls report a failed launch.
  void set_launches(bool launches) {
    std::lock_guard hold(mutex_);
    launches_ = launches;
  }
  std::vector<std::string> opened() const {
    std::lock_guard hold(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  bool launches_ = true;
  std::vector<std::string> opened_;
};

struct Notice {
  std::string title;
  std::string body;
  // Defaulted so tests can compare recorded notices with expected ones directly.
  friend bool operator==(const Notice&, const Notice&) = default;
};

class RecordingDesktop final : public quorvane_client::DesktopHandle, public platform::Notifier {
 public:
  void show_window() override {
    std::lock_guard hold(mutex_);
    ++windows_shown_;
  }
  // Returns itself, so notices sent through the handle's notifier land in notices_.
  platform::Notifier& notifier() override { return *this; }
  void show(std::string_view title, std::string_view body) override {
    std::lock_guard hold(mutex_);
    notices_.push_back({std::string(title), std::string(body)});
  }
  int windows_shown() const {
    std::lock_guard hold(mutex_);
    return windows_shown_;
  }
  std::vector<Notice> notices() const {
    std::lock_guard hold(mutex_);
    return notices_;
  }

 private:
  mutable std::mutex mutex_;
  int windows_shown_ = 0;
  std::vector<Notice> notices_;
};

}  // namespace zelvo::testing
