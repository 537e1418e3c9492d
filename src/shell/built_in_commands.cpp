#include "shell/built_in_commands.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <utility>

namespace zelvo::shell {

namespace {

using json::Json;

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The call's arguments as an object; anything unreadable reads as no arguments, which every
// command below treats as its own error.
Json arguments_of(const Invocation& call) {
  if (call.arguments.empty()) return Json::object();
  auto parsed = json::parse(call.arguments);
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
  if (found == args.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

void invalid(Invocation& call, std::string_view what) {
  call.reply.reject("invalid args for command " + call.command + ": " + std::string(what));
}

std::atomic<std::uint32_t> next_listener{1};

}  // namespace

std::optional<ChannelRef> read_channel(std::string_view window_label, const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  text.remove_prefix(kChannelPrefix.size());
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return ChannelRef{std::string(window_label), id};
}

std::uint32_t ResourceTable::add(std::shared_ptr<void> resource) {
  std::lock_guard hold(mutex_);
  const std::uint32_t rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<void> ResourceTable::get(std::uint32_t rid) const {
  std::lock_guard hold(mutex_);
  auto found = resources_.find(rid);
  return found == resources_.end() ? nullptr : found->second;
}

bool ResourceTable::close(std::uint32_t rid) {
  std::lock_guard hold(mutex_);
  return resources_.erase(rid) == 1;
}

void handle_built_in(BuiltInHost& host, ResourceTable& resources,
                     const config::RuntimeAuthority& authority, Invocation& call) {
  const std::string_view command = call.command;
  if (authority.check(call.caller, config::PageOrigin::kLocal, command) !=
      config::CallCheck::kAllowed) {
    return call.reply.reject(config::refusal_text(command));
  }
  const Json args = arguments_of(call);

  if (command == "plugin:window|hide") {
    host.hide(call.caller);
  } else if (command == "plugin:window|start_dragging") {
    host.start_dragging(call.caller);
  } else if (command == "plugin:window|internal_toggle_maximize") {
    host.toggle_maximize(call.caller);
  } else if (command == "plugin:event|listen") {
    auto event = args.find("event");
    if (event == args.end() || !valid_event_name(*event)) return invalid(call, "bad event name");
    return call.reply.resolve(next_listener.fetch_add(1));
  } else if (command == "plugin:event|unlisten") {
    auto event = args.find("event");
    if (event == args.end() || !valid_event_name(*event)) return invalid(call, "bad event name");
  } else if (command == "plugin:resources|close") {
    const auto rid = integer_member(args, "rid");
    if (!rid || *rid < 0 || *rid > UINT32_MAX) return invalid(call, "missing resource id");
    if (!resources.close(static_cast<std::uint32_t>(*rid))) {
      return call.reply.reject("resource id " + std::to_string(*rid) + " not found");
    }
  } else if (command == "plugin:process|exit") {
    const auto code = integer_member(args, "code");
    if (code && (*code < INT32_MIN || *code > INT32_MAX)) return invalid(call, "bad exit code");
    call.reply.resolve(nullptr);
    return host.request_exit(code ? std::optional<int>(static_cast<int>(*code)) : std::nullopt);
  } else if (command == "plugin:process|restart") {
    call.reply.resolve(nullptr);
    return host.restart();
  } else {
    // Granted but not served by this build; the updater's "plugin:updater|check" and
    // "plugin:updater|download_and_install" are routed here until the updater is wired in.
    return call.reply.reject(not_found_text(command));
  }
  call.reply.resolve(nullptr);
}

}  // namespace zelvo::shell
