/*
 * Routes page commands by name to their handlers. kCommands pairs each name with a Runs choice and
 * a handler. dispatch_command finds the entry and either runs it at once for Runs::MainThread or
 * moves the call into a task for Runs::Task. Each handler reads its parameters through Arguments
 * and the ARG macros, which reject the call with a message naming the command and member, then
 * return before the body runs. Bytes uploaded ahead of the call are put back into the parsed JSON
 * before any member is read.
 */
#include "shell/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane_client/chat.hpp"
#include "quorvane_client/media_chat.hpp"
#include "quorvane_client/proactive.hpp"
#include "quorvane_client/remote_reads.hpp"

namespace zelvo::shell {

namespace qc = quorvane_client;
using json::Json;
using Result = std::expected<Json, std::string>;

// The text a call is rejected with when no command of that name is served.
std::string not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

namespace {

// The call's JSON members, read one parameter at a time. Every failure is the shell's own
// message naming the command and the member.
class Arguments {
 public:
  static std::expected<Arguments, std::string> read(Invocation& call) {
    Arguments args(call.command);
    // No argument text reads as an empty object, so every required member is then missing.
    if (call.arguments.empty()) return args;
    auto parsed = json::parse(call.arguments);
    if (!parsed) return std::unexpected(args.message("arguments are not JSON: " + parsed.error()));
    // The call's uploaded bytes replace their reference strings here, before any member is
    // decoded, so decoding sees bytes where the page wrote a reference.
    place_binary_arguments(*parsed, std::move(call.binary));
    // A JSON null reads as no arguments, like empty text.
    if (parsed->is_null()) return args;
    if (!parsed->is_object()) return std::unexpected(args.message("arguments must be an object"));
    args.object_ = std::move(*parsed);
    return args;
  }

  template <class T>
  std::expected<T, std::string> required(std::string_view name) {
    auto member = take(name);
    // A member present as null counts as missing, not as a decode error.
    if (!member || member->is_null()) {
      return std::unexpected(message("missing required argument `" + std::string(name) + "`"));
    }
    auto value = json::decode<T>(std::move(*member));
    if (!value) return std::unexpected(invalid(name, value.error()));
    return value;
  }

  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view name) {
    auto member = take(name);
    // An absent member gives an empty optional. A present one goes through the decoder for
    // std::optional<T>, so null handling is that decoder's.
    if (!member) return std::optional<T>();
    auto value = json::decode<std::optional<T>>(std::move(*member));
    if (!value) return std::unexpected(invalid(name, value.error()));
    return value;
  }

 private:
  explicit Arguments(std::string_view command) : command_(command), object_(Json::object()) {}

  std::optional<Json> take(std::string_view name) {
    auto found = object_.find(name);
    if (found == object_.end()) return std::nullopt;
    // Moves the member out of the object, so each name is meant to be read once.
    return std::move(*found);
  }
  std::string message(std::string_view what) const {
    return "invalid args for command " + std::string(command_) + ": " + std::string(what);
  }
  std::string invalid(std::string_view name, std::string_view what) const {
    return message("argument `" + std::string(name) + "`: " + std::string(what));
  }

  // A view of call.command, so an Arguments must not outlive its call.
  std::string_view command_;
  Json object_;
};

// Runs a command body once its parameters are all there; the first missing one rejects the
// call with the shell's message and the body never runs.
#define ARG(expr)                                      \
  __extension__({                                      \
    auto arg_ = (expr);                                \
    if (!arg_) return call.reply.reject(arg_.error()); \
    std::move(*arg_);                                  \
  })

// Both macros use a GNU statement expression that returns from the enclosing handler, so they work
// only in void functions with a `call` in scope. ARGS also rejects unparsable or non-object text
// for commands that read no member.
#define ARGS() ARG(Arguments::read(call))

// Wraps a refusal sentence as a failed Result for Reply::answer.
Result refuse(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

// The only states set_avatar_visual_state forwards; the match is exact, so "thinking" passes and
// "Thinking" is refused.
constexpr std::array<std::string_view, 5> kAvatarVisualStates = {"ready", "thinking", "listening",
                                                                 "attention", "error"};
constexpr std::string_view kAvatarUnavailable = "avatar indisponível";

// The commands whose only parameters are their state object and the caller.
template <Result (*body)(qc::QuorvaneConnectionState&, std::string_view)>
void with_connection(AppState& app, Invocation& call) {
  // The parsed arguments are discarded, but ARGS still rejects malformed ones.
  ARGS();
  call.reply.answer(body(app.quorvane, call.caller));
}

#if ZELVO_SHELL_HAS_PAIRING_CLIENT
namespace pc = pairing_client;

template <Result (*body)(pc::PairingTransportState&, std::string_view)>
void with_pairing(AppState& app, Invocation& call) {
  ARGS();
  call.reply.answer(body(app.pairing, call.caller));
}
#endif

// ---- Main thread --------------------------------------------------------------------------

void secure_vault_status(AppState& app, Invocation& call) {
  ARGS();
  // ARGS runs first, so malformed arguments are reported before the window check.
  if (call.caller != kMainLabel) {
    return call.reply.answer(refuse("janela não autorizada a consultar o cofre"));
  }
  call.reply.resolve(app.vault.status().body());
}

void notify_avatar_notice(AppState& app, Invocation& call) {
  ARGS();
  if (call.caller != kMainLabel) {
    return call.reply.answer(refuse("janela não autorizada a sinalizar o avatar"));
  }
  // The notice carries no payload; a false return is answered as the avatar being unavailable.
  if (!app.desktop.emit_to(kAvatarLabel, "vexa-avatar-notice", nullptr)) {
    return call.reply.answer(refuse(kAvatarUnavailable));
  }
  call.reply.resolve(nullptr);
}

void set_avatar_visual_state(AppState& app, Invocation& call) {
  auto args = ARGS();
  // The state member is read before the window check, so a call from another window that lacks it
  // is rejected for the member, not the window.
  const auto state = ARG(args.required<std::string>("state"));
  if (call.caller != kMainLabel) {
    return call.reply.answer(refuse("janela não autorizada a alterar o avatar"));
  }
  if (std::ranges::find(kAvatarVisualStates, state) == kAvatarVisualStates.end()) {
    return call.reply.answer(refuse("estado visual do avatar inválido"));
  }
  if (!app.desktop.emit_to(kAvatarLabel, "vexa-avatar-visual-state", state)) {
    return call.reply.answer(refuse(kAvatarUnavailable));
  }
  call.reply.resolve(nullptr);
}

void open_main_from_avatar(AppState& app, Invocation& call) {
  ARGS();
  // The reverse direction of the avatar commands: only the avatar window may make this call.
  if (call.caller != kAvatarLabel) {
    return call.reply.answer(refuse("janela não autorizada a abrir o Zelvo Bot Desktop"));
  }
  app.desktop.show_window();
  call.reply.resolve(nullptr);
}

// ---- Tasks --------------------------------------------------------------------------------

void send_quorvane_message(AppState& app, Invocation& call) {
  auto args = ARGS();
  const auto content = ARG(args.required<std::string>("content"));
  // Both optional members may be absent; they reach the client as empty optionals.
  const auto handoff = ARG(args.optional<std::int64_t>("continuityHandoffId"));
  const auto new_task = ARG(args.optional<bool>("startNewTask"));
  call.reply.answer(
      qc::send_quorvane_message(app.quorvane, call.caller, content, handoff, new_task));
}

void send_quorvane_message_with_media(AppState& app, Invocation& call) {
  auto args = ARGS();
  const auto content = ARG(args.required<std::string>("content"));
  // Attachments decode after binary arguments were placed, so their byte data arrives already in
  // place of the references.
  auto attachments = ARG(args.required<std::vector<qc::VexaDesktopMediaInput>>("attachments"));
  call.reply.answer(qc::send_quorvane_message_with_media(app.quorvane, call.caller, content,
                                                         std::move(attachments)));
}

void archive_quorvane_continuity(AppState& app, Invocation& call) {
  auto args = ARGS();
  const auto handoff = ARG(args.required<std::int64_t>("handoffId"));
  call.reply.answer(qc::archive_quorvane_continuity(app.quorvane, call.caller, handoff));
}

void poll_quorvane_proactive_events(AppState& app, Invocation& call) {
  ARGS();
  call.reply.answer(qc::poll_quorvane_proactive_events(app.desktop, app.quorvane, call.caller));
}

void apply_quorvane_proactive_action(AppState& app, Invocation& call) {
  auto args = ARGS();
  const auto event_id = ARG(args.required<std::string>("eventId"));
  const auto action_id = ARG(args.required<std::string>("actionId"));
  const auto action = ARG(args.required<std::string>("action"));
  call.reply.answer(
      qc::apply_quorvane_proactive_action(app.quorvane, call.caller, event_id, action_id, action));
}

#if ZELVO_SHELL_HAS_PAIRING_CLIENT
void send_text_message(AppState& app, Invocation& call) {
  auto args = ARGS();
  const auto content = ARG(args.required<std::string>("content"));
  call.reply.answer(pc::send_text_message(app.pairing, call.caller, content));
}

void send_message_with_media(AppState& app, Invocation& call) {
  auto args = ARGS();
  const auto content = ARG(args.required<std::string>("content"));
  auto attachments = ARG(args.required<std::vector<qc::VexaDesktopMediaInput>>("attachments"));
  call.reply.answer(
      pc::send_message_with_media(app.pairing, call.caller, content, std::move(attachments)));
}
#endif

#undef ARGS
#undef ARG

// Lookup is a linear search by name. With ZELVO_SHELL_HAS_PAIRING_CLIENT off, the pairing entries
// are absent and their names are not found.
constexpr CommandSpec kCommands[] = {
    {"secure_vault_status", Runs::MainThread, secure_vault_status},
    {"quorvane_connection_status", Runs::MainThread,
     with_connection<qc::quorvane_connection_status>},
#if ZELVO_SHELL_HAS_PAIRING_CLIENT
    {"pairing_transport_status", Runs::MainThread, with_pairing<pc::pairing_transport_status>},
#endif
    {"notify_avatar_notice", Runs::MainThread, notify_avatar_notice},
    {"set_avatar_visual_state", Runs::MainThread, set_avatar_visual_state},
    {"open_main_from_avatar", Runs::MainThread, open_main_from_avatar},
#if ZELVO_SHELL_HAS_PAIRING_CLIENT
    {"open_canary_approval", Runs::MainThread, with_pairing<pc::open_canary_approval>},
    {"forget_local_pairing", Runs::MainThread, with_pairing<pc::forget_local_pairing>},
#endif
    {"forget_quorvane_connection", Runs::MainThread,
     with_connection<qc::forget_quorvane_connection>},
#if ZELVO_SHELL_HAS_PAIRING_CLIENT
    {"begin_canary_pairing", Runs::Task, with_pairing<pc::begin_canary_pairing>},
    {"redeem_canary_pairing", Runs::Task, with_pairing<pc::redeem_canary_pairing>},
    {"refresh_connection_capabilities", Runs::Task,
     with_pairing<pc::refresh_connection_capabilities>},
    {"read_unified_history", Runs::Task, with_pairing<pc::read_unified_history>},
    {"send_text_message", Runs::Task, send_text_message},
    {"send_message_with_media", Runs::Task, send_message_with_media},
#endif
    {"refresh_quorvane_connection", Runs::Task, with_connection<qc::refresh_quorvane_connection>},
    {"begin_quorvane_login", Runs::Task, with_connection<qc::begin_quorvane_login>},
    {"complete_quorvane_browser_approval", Runs::Task,
     with_connection<qc::complete_quorvane_browser_approval>},
    {"send_quorvane_message", Runs::Task, send_quorvane_message},
    {"send_quorvane_message_with_media", Runs::Task, send_quorvane_message_with_media},
    {"read_quorvane_history", Runs::Task, with_connection<qc::read_quorvane_history>},
    {"read_quorvane_continuity", Runs::Task, with_connection<qc::read_quorvane_continuity>},
    {"archive_quorvane_continuity", Runs::Task, archive_quorvane_continuity},
    {"read_quorvane_inbox", Runs::Task, with_connection<qc::read_quorvane_inbox>},
    {"poll_quorvane_proactive_events", Runs::Task, poll_quorvane_proactive_events},
    {"apply_quorvane_proactive_action", Runs::Task, apply_quorvane_proactive_action},
};

}  // namespace

std::span<const CommandSpec> command_table() {
  return kCommands;
}

// Returns false only when no entry has the call's name, and then leaves the call untouched.
// Otherwise the handler answers it, now or from a task.
bool dispatch_command(AppState& app, Invocation& call) {
  const auto spec =
      std::ranges::find(kCommands, std::string_view(call.command), &CommandSpec::name);
  if (spec == std::end(kCommands)) return false;
  if (spec->runs == Runs::MainThread) {
    spec->run(app, call);
    return true;
  }
  // std::function needs a copyable callable; the call itself moves into the task once.
  auto owned = std::make_shared<Invocation>(std::move(call));
  // The task holds app by reference, so app must outlive every spawned task; the handler then runs
  // on the task's thread.
  app.tasks.spawn([&app, owned, run = spec->run] { run(app, *owned); });
  return true;
}

}  // namespace zelvo::shell
