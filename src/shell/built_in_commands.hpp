#pragma once

// The shell's built-in "plugin:" commands that the page uses. Each call is checked against the
// window grants first; a refused call runs nothing and is answered with a text naming it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.hpp"
#include "config/permission_table.hpp"
#include "shell/shell.hpp"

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
  virtual void restart() = 0;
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

// Handles the page may release (an update offer, for one). Any thread.
class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<void> resource);
  std::shared_ptr<void> get(std::uint32_t rid) const;
  bool close(std::uint32_t rid);

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<void>> resources_;
};

// Main thread. Answers every call it is given, a refusal or a not-found included.
void handle_built_in(BuiltInHost& host, ResourceTable& resources,
                     const config::RuntimeAuthority& authority, Invocation& call);

}  // namespace zelvo::shell
