/*
 * Serves the built-in commands. handle_built_in checks each call with the runtime authority,
 * parses its arguments and branches on the command name. Window commands and resource closing run
 * at once and share the null answer at the end. The two updater commands move the reply into a
 * task that calls the updater port and answers later. An update offer found by a check is kept in
 * the ResourceTable under the caller's window, and the download command reads it back by rid.
 */
#include "shell/built_in_commands.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace zelvo::shell {

namespace {

using json::Json;

// Prefix of a channel's text form, followed by its decimal number.
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The call's arguments as an object; anything unreadable reads as no arguments, which every
// command below treats as its own error.
Json arguments_of(const Invocation& call) {
  if (call.arguments.empty()) return Json::object();
  auto parsed = json::parse(call.arguments);
  // Valid JSON that is not an object, such as [1] or null, is dropped like unreadable text.
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

// Event names: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(const Json& value) {
  if (!value.is_string()) return false;
  const auto& name = value.get_ref<const std::string&>();
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::optional<std::int64_t> integer_member(const Json& args, std::string_view name) {
  auto found = args.find(name);
  // An absent member and a non-integer one, such as 1.5 or "7", both read as missing.
  if (found == args.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

void invalid(Invocation& call, std::string_view what) {
  call.reply.reject("invalid args for command " + call.command + ": " + std::string(what));
}

// Shared by every window; ids start at 1 and are tied to no event or window.
std::atomic<std::uint32_t> next_listener{1};

// The longest time-out a page may ask of the updater: an hour.
constexpr std::int64_t kMaxTimeoutMs = 3'600'000;

// Absent: the updater's own. Anything but a whole number of milliseconds from 1 to an hour is
// refused.
std::expected<std::optional<std::chrono::milliseconds>, std::string> timeout_of(const Json& args) {
  auto found = args.find("timeout");
  // An explicit null reads the same as no timeout member.
  if (found == args.end() || found->is_null()) return std::nullopt;
  if (!found->is_number_integer()) return std::unexpected("bad timeout");
  const auto ms = found->get<std::int64_t>();
  // 0 and 3'600'001 are refused; 1 and 3'600'000 are taken.
  if (ms < 1 || ms > kMaxTimeoutMs) return std::unexpected("bad timeout");
  return std::chrono::milliseconds(ms);
}

std::optional<std::uint32_t> resource_id(const Json& args) {
  const auto rid = integer_member(args, "rid");
  // Negative ids and ids over 32 bits read as missing, so callers report a missing resource id.
  if (!rid || *rid < 0 || *rid > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*rid);
}

void check_for_update(const BuiltInShell& shell, Invocation& call, const Json& args) {
  const auto timeout = timeout_of(args);
  if (!timeout) return invalid(call, timeout.error());
  // The reply moves into shared ownership so the task can answer after this function returns.
  auto reply = std::make_shared<Reply>(std::move(call.reply));
  shell.tasks.spawn([&updater = shell.updater, &resources = shell.resources, reply,
                     caller = call.caller, timeout = *timeout] {
    auto found = updater.check(timeout);
    if (!found) return reply->reject(updater::describe(found.error()));
    // No update resolves null. An update is stored under the calling window, and the record sent
    // back carries its new rid.
    if (!*found) return reply->resolve(nullptr);
    auto release = std::make_shared<const updater::Release>(std::move(**found));
    const std::uint32_t rid = resources.add(caller, release);
    reply->resolve(release->page_record(rid));
  });
}

void download_and_install(const BuiltInShell& shell, Invocation& call, const Json& args) {
  auto on_event = args.find("onEvent");
  // The channel must be the caller's own channel text under onEvent; progress then goes only to
  // the calling window.
  const auto channel = on_event == args.end() ? std::nullopt : read_channel(call.caller, *on_event);
  if (!channel) return invalid(call, "missing channel");
  const auto rid = resource_id(args);
  if (!rid) return invalid(call, "missing resource id");
  const auto timeout = timeout_of(args);
  if (!timeout) return invalid(call, timeout.error());
  auto release = shell.resources.get<const updater::Release>(call.caller, *rid);
  // A rid of another window, or one holding something other than a Release, is reported as not
  // found, the same as an unknown rid.
  if (!release) return call.reply.reject("resource id " + std::to_string(*rid) + " not found");
  auto reply = std::make_shared<Reply>(std::move(call.reply));
  shell.tasks.spawn([&updater = shell.updater, &host = shell.host, reply, release,
                     channel = *channel, timeout = *timeout] {
    auto installed =
        updater.download_and_install(*release, timeout, [&](const updater::DownloadEvent& event) {
          // Runs on the task's thread for each download event, which send_to_channel allows.
          host.send_to_channel(channel.window_label, channel.id, event.body());
        });
    if (!installed) return reply->reject(updater::describe(installed.error()));
    reply->resolve(nullptr);
  });
}

}  // namespace

std::optional<ChannelRef> read_channel(std::string_view window_label, const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  text.remove_prefix(kChannelPrefix.size());
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Empty text, trailing characters such as "12a" and numbers above UINT32_MAX are refused;
  // "__CHANNEL__:42" gives id 42.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return ChannelRef{std::string(window_label), id};
}

std::uint32_t ResourceTable::add_erased(std::string_view window_label,
                                        std::shared_ptr<void> resource,
                                        const std::type_info& type) {
  std::lock_guard hold(mutex_);
  // Ids count up from 1 under the lock.
  const std::uint32_t rid = next_++;
  resources_.emplace(rid, Entry{std::string(window_label), std::move(resource), &type});
  return rid;
}

std::pair<std::shared_ptr<void>, const std::type_info*> ResourceTable::find(
    std::string_view window_label, std::uint32_t rid) const {
  std::lock_guard hold(mutex_);
  auto found = resources_.find(rid);
  // An entry of another window is answered as absent, so windows cannot reach each other's
  // handles.
  if (found == resources_.end() || found->second.window_label != window_label) {
    return {nullptr, nullptr};
  }
  return {found->second.resource, found->second.type};
}

std::expected<std::optional<updater::Release>, updater::UpdateError> NativeUpdater::check(
    std::optional<std::chrono::milliseconds> timeout) {
  if (!timeout) return updater::check(settings_);
  // The override goes into a copy, so settings_ stays as given and calls with different time-outs
  // do not affect each other.
  updater::UpdaterSettings settings = settings_;
  settings.check_timeout = *timeout;
  return updater::check(settings);
}

std::expected<void, updater::UpdateError> NativeUpdater::download_and_install(
    const updater::Release& release, std::optional<std::chrono::milliseconds> timeout,
    const std::function<void(const updater::DownloadEvent&)>& on_event) {
  if (!timeout) return updater::download_and_install(settings_, release, on_event);
  updater::UpdaterSettings settings = settings_;
  settings.download_timeout = *timeout;
  return updater::download_and_install(settings, release, on_event);
}

bool ResourceTable::close(std::string_view window_label, std::uint32_t rid) {
  std::lock_guard hold(mutex_);
  auto found = resources_.find(rid);
  if (found == resources_.end() || found->second.window_label != window_label) return false;
  resources_.erase(found);
  return true;
}

void handle_built_in(const BuiltInShell& shell, const config::RuntimeAuthority& authority,
                     Invocation& call) {
  BuiltInHost& host = shell.host;
  const std::string_view command = call.command;
  // The caller, a local origin and the command name are checked before the arguments are even
  // parsed.
  if (authority.check(call.caller, config::PageOrigin::kLocal, command) !=
      config::CallCheck::kAllowed) {
    return call.reply.reject(config::refusal_text(command));
  }
  const Json args = arguments_of(call);

  // The window commands read no arguments and fall through to the shared null answer.
  if (command == "plugin:window|hide") {
    host.hide(call.caller);
  } else if (command == "plugin:window|start_dragging") {
    host.start_dragging(call.caller);
  } else if (command == "plugin:window|internal_toggle_maximize") {
    host.toggle_maximize(call.caller);
  } else if (command == "plugin:event|listen") {
    auto event = args.find("event");
    if (event == args.end() || !valid_event_name(*event)) return invalid(call, "bad event name");
    // Only the name is checked. The answer is a fresh id from the shared counter, and nothing is
    // recorded.
    return call.reply.resolve(next_listener.fetch_add(1));
  } else if (command == "plugin:event|unlisten") {
    auto event = args.find("event");
    if (event == args.end() || !valid_event_name(*event)) return invalid(call, "bad event name");
  } else if (command == "plugin:resources|close") {
    const auto rid = resource_id(args);
    if (!rid) return invalid(call, "missing resource id");
    if (!shell.resources.close(call.caller, *rid)) {
      return call.reply.reject("resource id " + std::to_string(*rid) + " not found");
    }
  } else if (command == "plugin:process|exit") {
    const auto code = integer_member(args, "code");
    // A code outside the 32-bit int range is refused. An absent or non-integer code asks for an
    // exit without one.
    if (code && (*code < INT32_MIN || *code > INT32_MAX)) return invalid(call, "bad exit code");
    // The answer goes out before the exit is requested.
    call.reply.resolve(nullptr);
    return host.request_exit(code ? std::optional<int>(static_cast<int>(*code)) : std::nullopt);
  } else if (command == "plugin:process|restart") {
    // Answered only when the restart failed: a replaced process answers nothing.
    return call.reply.reject(host.restart());
  } else if (command == "plugin:updater|check") {
    return check_for_update(shell, call, args);
  } else if (command == "plugin:updater|download_and_install") {
    return download_and_install(shell, call, args);
  } else {
    // Granted but not served by this build.
    return call.reply.reject(not_found_text(command));
  }
  // Reached by hide, dragging, maximize, unlisten and resources close.
  call.reply.resolve(nullptr);
}

}  // namespace zelvo::shell
