// The proactive poll: claim the notices queued for this computer and acknowledge each, read the
// notice inbox, then announce what was acknowledged. Nothing is kept between calls; the service's
// claim and acknowledgement decide whether a notice is offered again.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "quorvane_client/notices/proactive.hpp"
#include "quorvane_client/session.hpp"

namespace zelvo::quorvane_client {
namespace {

// The wire records stay private to this file.
struct ProactiveClaim {
  RemoteProactiveEvent event;
  std::string receipt_token;
};

struct ProactiveClaimResponse {
  std::string protocol;
  std::vector<ProactiveClaim> claims;
};

struct ProactiveAckRequest {
  std::string event_id;
  std::string receipt_token;
};

struct ProactiveAckResponse {
  bool acknowledged = false;
};

struct ProactiveInboxResponse {
  std::string protocol;
  std::vector<RemoteProactiveEvent> events;
};

}  // namespace
}  // namespace zelvo::quorvane_client

template <>
struct zelvo::json::Record<zelvo::quorvane_client::ProactiveClaim> {
  using T = zelvo::quorvane_client::ProactiveClaim;
  static constexpr auto fields =
      std::make_tuple(field("event", &T::event), field("receiptToken", &T::receipt_token));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::ProactiveClaimResponse> {
  using T = zelvo::quorvane_client::ProactiveClaimResponse;
  static constexpr auto fields =
      std::make_tuple(field("protocol", &T::protocol), field("claims", &T::claims));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::ProactiveAckRequest> {
  using T = zelvo::quorvane_client::ProactiveAckRequest;
  static constexpr auto fields =
      std::make_tuple(field("eventId", &T::event_id), field("receiptToken", &T::receipt_token));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::ProactiveAckResponse> {
  using T = zelvo::quorvane_client::ProactiveAckResponse;
  static constexpr auto fields = std::make_tuple(field("acknowledged", &T::acknowledged));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::ProactiveInboxResponse> {
  using T = zelvo::quorvane_client::ProactiveInboxResponse;
  static constexpr auto fields =
      std::make_tuple(field("protocol", &T::protocol), field("events", &T::events));
};

namespace zelvo::quorvane_client {

namespace {

constexpr std::string_view kActivityScope = "desktop:activity:read";
constexpr std::string_view kProtocol = "zelvo-proactive-v1";
constexpr std::size_t kMaxNotices = 25;
constexpr std::string_view kAppTitle = "Zelvo Bot";
constexpr std::string_view kGenericBody = "Você recebeu uma nova atualização no Zelvo Bot.";

bool valid_claim(const ProactiveClaim& claim) {
  return valid_proactive_event(claim.event) &&
         base64::is_prefixed_url_text(claim.receipt_token, "zelvo_dcr_", 43);
}

// One notification per notice; only a "safe_summary" notice lets its title out, never its body.
void announce(platform::Notifier& notifier, const std::vector<RemoteProactiveEvent>& notices) {
  for (const RemoteProactiveEvent& notice : notices) {
    const bool safe = notice.notification_privacy == "safe_summary";
    notifier.show(kAppTitle, safe ? std::string_view(notice.title) : kGenericBody);
  }
}

}  // namespace

PairingResult<std::vector<RemoteProactiveEvent>> read_quorvane_v2_proactive_events(
    QuorvaneConnectionState& state) {
  auto session = TRY(open_session(state, kActivityScope));
  auto answer = TRY(session.client.get_json<ProactiveClaimResponse>(paths::kProactiveClaim,
                                                                    session.access.access_token));
  if (answer.protocol != kProtocol || answer.claims.size() > kMaxNotices) {
    return std::unexpected(PairingError::InvalidData);
  }
  // All checked before any is acknowledged: the service must not hear of an unseen delivery.
  if (!std::ranges::all_of(answer.claims, valid_claim)) {
    return std::unexpected(PairingError::InvalidData);
  }
  std::vector<RemoteProactiveEvent> kept;
  for (ProactiveClaim& claim : answer.claims) {
    const auto ack = session.client.post_json_authenticated<ProactiveAckResponse>(
        paths::kProactiveAck, session.access.access_token,
        ProactiveAckRequest{claim.event.event_id, claim.receipt_token});
    // A failed acknowledgement drops only its own notice; offering it again is the service's call.
    if (ack && ack->acknowledged) kept.push_back(std::move(claim.event));
  }
  return kept;
}

PairingResult<std::vector<RemoteProactiveEvent>> read_quorvane_v2_proactive_inbox(
    QuorvaneConnectionState& state) {
  auto session = TRY(open_session(state, kActivityScope));
  auto answer = TRY(session.client.get_json<ProactiveInboxResponse>(paths::kProactiveInbox,
                                                                    session.access.access_token));
  if (answer.protocol != kProtocol || answer.events.size() > kMaxNotices ||
      !std::ranges::all_of(answer.events, valid_proactive_event)) {
    return std::unexpected(PairingError::InvalidData);
  }
  return std::move(answer.events);
}

CommandResult poll_quorvane_proactive_events(DesktopHandle& app, QuorvaneConnectionState& state,
                                             std::string_view caller) {
  if (caller != kMainWindow || !is_connected(state)) {
    return sentence("conecte sua conta Zelvo Bot antes de consultar avisos");
  }
  auto claimed = read_quorvane_v2_proactive_events(state);
  // Each phase has its own client and renewal, and runs whatever the other's outcome.
  auto inbox = read_quorvane_v2_proactive_inbox(state);
  if (claimed) announce(app.notifier(), *claimed);
  if (inbox) return json::encode(*inbox);
  if (claimed) return json::encode(*claimed);
  return sentence("não foi possível atualizar seus avisos agora");
}

}  // namespace zelvo::quorvane_client
