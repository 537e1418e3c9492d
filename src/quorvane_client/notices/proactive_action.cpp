// Snooze or dismiss a proactive notice. The arguments are checked before anything is sent, not
// even a renewal; whether the action fits the notice is the service's to decide.

#include <string>
#include <string_view>

#include "quorvane_client/notices/proactive.hpp"
#include "quorvane_client/session.hpp"

namespace zelvo::quorvane_client {
namespace {

// The wire records stay private to this file.
struct ProactiveActionRequest {
  // Serialized under the keys eventId, actionId and action.
  std::string event_id;
  std::string action_id;
  std::string action;
};

struct ProactiveActionResponse {
  // Stays false unless the service answers true.
  bool applied = false;
};

}  // namespace
}  // namespace zelvo::quorvane_client

template <>
struct zelvo::json::Record<zelvo::quorvane_client::ProactiveActionRequest> {
  using T = zelvo::quorvane_client::ProactiveActionRequest;
  static constexpr auto fields =
      std::make_tuple(field("eventId", &T::event_id), field("actionId", &T::action_id),
                      field("action", &T::action));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::ProactiveActionResponse> {
  using T = zelvo::quorvane_client::ProactiveActionResponse;
  static constexpr auto fields = std::make_tuple(field("applied", &T::applied));
};

namespace zelvo::quorvane_client {

PairingResult<bool> apply_quorvane_v2_proactive_action(QuorvaneConnectionState& state,
                                                       std::string_view event_id,
                                                       std::string_view action_id,
                                                       std::string_view action) {
  // The words are compared byte for byte, so "Snooze" or "archive" returns InvalidData and the
  // service is never contacted.
  if (!valid_proactive_event_id(event_id) || !valid_proactive_action_id(action_id) ||
      (action != "snooze" && action != "dismiss")) {
    return std::unexpected(PairingError::InvalidData);
  }
  // Uses the same activity scope as the notice poll. A renewal failure returns its own
  // PairingError here.
  auto session = TRY(open_session(state, "desktop:activity:read"));
  const auto answer = TRY(session.client.post_json_authenticated<ProactiveActionResponse>(
      paths::kProactiveAction, session.access.access_token,
      ProactiveActionRequest{std::string(event_id), std::string(action_id), std::string(action)}));
  // A false answer is still a success: the command returns JSON false, not an error sentence.
  return answer.applied;
}

CommandResult apply_quorvane_proactive_action(QuorvaneConnectionState& state,
                                              std::string_view caller, std::string_view event_id,
                                              std::string_view action_id, std::string_view action) {
  // A wrong window and a disconnected state get the same sentence.
  if (caller != kMainWindow || !is_connected(state)) {
    return sentence("conecte sua conta Zelvo Bot antes de atualizar avisos");
  }
  const auto applied = apply_quorvane_v2_proactive_action(state, event_id, action_id, action);
  // Every PairingError, including InvalidData from bad arguments, collapses into this one
  // sentence.
  if (!applied) return sentence("não foi possível atualizar este aviso agora");
  return json::Json(*applied);
}

}  // namespace zelvo::quorvane_client
