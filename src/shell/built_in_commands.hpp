#pragma once

// The shell's built-in "plugin:" commands that the page uses. Each call is checked against the
// window grants first; a refused call runs nothing and is answered with a text naming it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "base/json_record.hpp"
#include "config/permission_table.hpp"
#include "shell/shell.hpp"
#include "updater/updater.hpp"

namespace zelvo::shell {

inline constexpr std::string_view kBuiltInPrefix = "plugin:";

// The window and process operations the built-in commands reach. Main thread only; `label` is
// the calling window's.
class BuiltInHost {
 public:
  virtual ~BuiltInHost() = default;
  virtual void hide(std::string_view label) = 0;
  virtual void start_dragging(std::string_view label) = 0;
  virtual void toggle_maximize(std::string_view label) = 0;
  // Goes through the run-event hook: without a code the exit is refused.
  virtual void request_exit(std::optional<int> exit_code) = 0;
  // Gives up the single-instance name and replaces the process with the installed executable;
  // returns only when that failed, with the sentence the call rejects with.
  virtual std::string restart() = 0;
  // Delivers one message to a channel of a window's page; any thread.
  virtual void send_to_channel(std::string_view label, std::uint32_t channel,
                               json::Json message) = 0;
};

// A page's Channel as it arrives inside a command's arguments: the text "__CHANNEL__:" and the
// channel's number. Messages go only to the window that made the call.
struct ChannelRef {
  std::string window_label;
  std::uint32_t id = 0;
};
std::optional<ChannelRef> read_channel(std::string_view window_label, const json::Json& value);

// Handles the page may release (an update offer, for one). A handle belongs to the window whose
// call made it: any other window is told it does not exist. It is read back only as the type it
// was added with, so a page cannot pass one kind of handle where another is expected. Any thread.
class ResourceTable {
 public:
  template <class T>
  std::uint32_t add(std::string_view window_label, std::shared_ptr<T> resource) {
    return add_erased(window_label,
                      std::const_pointer_cast<std::remove_const_t<T>>(std::move(resource)),
                      typeid(T));
  }
  template <class T>
  std::shared_ptr<T> get(std::string_view window_label, std::uint32_t rid) const {
    auto [resource, type] = find(window_label, rid);
    if (!type || *type != typeid(T)) return nullptr;
    return std::static_pointer_cast<std::remove_const_t<T>>(std::move(resource));
  }
  bool close(std::string_view window_label, std::uint32_t rid);

 private:
  struct Entry {
    std::string window_label;
    std::shared_ptr<void> resource;
    const std::type_info* type;
  };
  std::uint32_t add_erased(std::string_view window_label, std::shared_ptr<void> resource,
                           const std::type_info& type);
  std::pair<std::shared_ptr<void>, const std::type_info*> find(std::string_view window_label,
                                                               std::uint32_t rid) const;

  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, Entry> resources_;
};

// The native updater as the built-in commands reach it: blocking calls, made on a worker.
class UpdaterPort {
 public:
  virtual ~UpdaterPort() = default;
  // A time-out the page gave replaces the updater's own.
  virtual std::expected<std::optional<updater::Release>, updater::UpdateError> check(
      std::optional<std::chrono::milliseconds> timeout) = 0;
  virtual std::expected<void, updater::UpdateError> download_and_install(
      const updater::Release& release, std::optional<std::chrono::milliseconds> timeout,
      const std::function<void(const updater::DownloadEvent&)>& on_event) = 0;
};

// The updater library over fixed settings (taken once at start-up, before any update can
// replace the executable).
class NativeUpdater final : public UpdaterPort {
 public:
  explicit NativeUpdater(updater::UpdaterSettings settings) : settings_(std::move(settings)) {}
  const updater::UpdaterSettings& settings() const { return settings_; }

  std::expected<std::optional<updater::Release>, updater::UpdateError> check(
      std::optional<std::chrono::milliseconds> timeout) override;
  std::expected<void, updater::UpdateError> download_and_install(
      const updater::Release& release, std::optional<std::chrono::milliseconds> timeout,
      const std::function<void(const updater::DownloadEvent&)>& on_event) override;

 private:
  const updater::UpdaterSettings settings_;
};

// What the built-in commands work with besides the call itself.
struct BuiltInShell {
  BuiltInHost& host;
  ResourceTable& resources;
  TaskRunner& tasks;
  UpdaterPort& updater;
};

// Main thread. Answers every call it is given, a refusal or a not-found included; the updater's
// two commands answer from a task.
void handle_built_in(const BuiltInShell& shell, const config::RuntimeAuthority& authority,
                     Invocation& call);

}  // namespace zelvo::shell
