#pragma once

// Stand-ins for the shell's platform side: a task runner that keeps tasks until told, a desktop
// that records events and shown windows, and replies that record their one answer.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "common/desktop_doubles.hpp"
#include "platform/memory_keychain.hpp"
#include "shell/shell.hpp"

namespace zelvo::shell::testing {

// What one call was answered with; `answers` counts every answer, so twice would show.
struct Answer {
  int answers = 0;
  std::optional<json::Json> value;
  std::optional<std::string> error;

  std::string text() const {
    if (value) return json::to_text(*value);
    return error ? "rejected: " + *error : "unanswered";
  }
};

class RecordingResponder final : public Responder {
 public:
  explicit RecordingResponder(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void resolve(json::Json value) override {
    ++answer_->answers;
    answer_->value = std::move(value);
  }
  void reject(std::string text) override {
    ++answer_->answers;
    answer_->error = std::move(text);
  }

 private:
  std::shared_ptr<Answer> answer_;
};

struct Call {
  Invocation invocation;
  std::shared_ptr<Answer> answer;
};

inline Call make_call(std::string command, std::string arguments, std::string caller) {
  auto answer = std::make_shared<Answer>();
  return {Invocation{std::move(command), std::move(arguments), std::move(caller),
                     Reply(std::make_unique<RecordingResponder>(answer))},
          answer};
}

class ManualTasks final : public TaskRunner {
 public:
  void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  void run_all() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
  std::deque<std::function<void()>> tasks;
};

struct Emitted {
  std::string label;
  std::string event;
  std::string payload;
  friend bool operator==(const Emitted&, const Emitted&) = default;
};

class RecordingShellDesktop final : public Desktop {
 public:
  void show_window() override { ++windows_shown; }
  platform::Notifier& notifier() override { return notices; }
  bool emit_to(std::string_view label, std::string_view event, const json::Json& payload) override {
    emitted.push_back({std::string(label), std::string(event), json::to_text(payload)});
    return emits;
  }

  int windows_shown = 0;
  bool emits = true;
  std::vector<Emitted> emitted;
  zelvo::testing::RecordingDesktop notices;
};

// The state objects as `run` makes them, over an in-memory keychain and a service nobody
// listens at (a request that should not be sent fails, never hangs).
struct ShellFixture {
  platform::MemoryKeychain keychain;
  zelvo::testing::RecordingBrowser browser;
  secure_vault::SecureVaultState vault;
#if ZELVO_SHELL_HAS_PAIRING_CLIENT
  pairing_client::PairingTransportState pairing{keychain, browser,
                                                pairing_client::PairingServiceSettings::built_in()};
#endif
  quorvane_client::QuorvaneConnectionState quorvane{
      keychain, browser, quorvane_client::ServiceSettings::at("https://127.0.0.1:9")};
  RecordingShellDesktop desktop;
  ManualTasks tasks;
  AppState app {
    vault,
#if ZELVO_SHELL_HAS_PAIRING_CLIENT
        pairing,
#endif
        quorvane, desktop, tasks
  };
};

}  // namespace zelvo::shell::testing
