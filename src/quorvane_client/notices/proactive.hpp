/*
 * Declares the proactive notice records, with the JSON keys they are read under, and the functions
 * that check, fetch and act on them. The claim read validates every claimed notice before
 * acknowledging any, and returns only the notices the service confirmed. The inbox read only
 * reads; it acknowledges nothing. The poll command runs both reads, announces the acknowledged
 * notices and returns the inbox when that read succeeds. Each command body first requires the main
 * window and a connected state.
 */
#pragma once

// Proactive notices: the notice record and its check, the poll that claims, acknowledges and
// announces new notices and reads the notice inbox, and the snooze / dismiss action.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"
#include "quorvane_client/quorvane_client.hpp"

namespace zelvo::quorvane_client {

// valid_proactive_action checks only action_id, a label of 1 to 80 bytes, and an expires_at ending
// in 'Z'. kind, risk_level and requires_confirmation pass unchecked.
struct RemoteProactiveAction {
  std::string action_id;
  std::string kind;
  std::string label;
  std::string risk_level;
  bool requires_confirmation = false;
  std::string expires_at;
};

// A valid event has contract_version 1 and a status of "delivered", "read" or "snoozed". It
// carries at most 8 actions, and one bad action fails the whole event. due_at and expires_at are
// not checked.
struct RemoteProactiveEvent {
  std::uint8_t contract_version = 0;
  std::string event_id;
  std::string type;
  std::string title;
  std::string body;
  std::string priority;
  std::string created_at;
  std::optional<std::string> due_at;
  std::optional<std::string> expires_at;
  std::string source;
  std::string notification_privacy;
  std::string status;
  std::vector<RemoteProactiveAction> available_actions;
};

bool valid_proactive_event(const RemoteProactiveEvent& event);
bool valid_proactive_action(const RemoteProactiveAction& action);
// Both ids are checked with base64::is_prefixed_url_text, each with its own prefix and count.
bool valid_proactive_event_id(std::string_view text);
bool valid_proactive_action_id(std::string_view text);

// Fails with InvalidData if the protocol differs, if there are more than 25 claims or if any claim
// is invalid. A notice whose acknowledgement fails is left out of the result rather than failing
// the call.
PairingResult<std::vector<RemoteProactiveEvent>> read_quorvane_v2_proactive_events(
    QuorvaneConnectionState& state);
PairingResult<std::vector<RemoteProactiveEvent>> read_quorvane_v2_proactive_inbox(
    QuorvaneConnectionState& state);
// Only "snooze" or "dismiss" is accepted, and both ids are checked before a session opens.
PairingResult<bool> apply_quorvane_v2_proactive_action(QuorvaneConnectionState& state,
                                                       std::string_view event_id,
                                                       std::string_view action_id,
                                                       std::string_view action);

// Both reads run whatever the other's outcome. The command returns the inbox if it was read,
// otherwise the claimed notices, otherwise a sentence.
CommandResult poll_quorvane_proactive_events(DesktopHandle& app, QuorvaneConnectionState& state,
                                             std::string_view caller);
CommandResult apply_quorvane_proactive_action(QuorvaneConnectionState& state,
                                              std::string_view caller, std::string_view event_id,
                                              std::string_view action_id, std::string_view action);

}  // namespace zelvo::quorvane_client

template <>
struct zelvo::json::Record<zelvo::quorvane_client::RemoteProactiveAction> {
  using T = zelvo::quorvane_client::RemoteProactiveAction;
  static constexpr auto fields = std::make_tuple(
      field("actionId", &T::action_id), field("kind", &T::kind), field("label", &T::label),
      field("riskLevel", &T::risk_level), field("requiresConfirmation", &T::requires_confirmation),
      field("expiresAt", &T::expires_at));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::RemoteProactiveEvent> {
  using T = zelvo::quorvane_client::RemoteProactiveEvent;
  // The key names must match the service's camelCase fields; a member left out of this tuple is
  // never filled from the answer.
  static constexpr auto fields = std::make_tuple(
      field("contractVersion", &T::contract_version), field("eventId", &T::event_id),
      field("type", &T::type), field("title", &T::title), field("body", &T::body),
      field("priority", &T::priority), field("createdAt", &T::created_at),
      field("dueAt", &T::due_at), field("expiresAt", &T::expires_at), field("source", &T::source),
      field("notificationPrivacy", &T::notification_privacy), field("status", &T::status),
      field("availableActions", &T::available_actions));
};
