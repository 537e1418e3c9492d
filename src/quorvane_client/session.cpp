/*
 * Builds a V2Session in a fixed order. The client is created first, so a bad setting fails before
 * renewal spends the refresh token. The scope is checked only after renewal.
 */
#include <utility>

#include "quorvane_client/session.hpp"

namespace zelvo::quorvane_client {

PairingResult<V2Session> open_session(QuorvaneConnectionState& state) {
  auto client = TRY(QuorvaneClient::create(state.service()));
  auto access = TRY(state.renew_access_serialized());
  return V2Session{std::move(client), std::move(access)};
}

PairingResult<V2Session> open_session(QuorvaneConnectionState& state, std::string_view scope) {
  auto session = TRY(open_session(state));
  if (!session.access.has_scope(scope)) return std::unexpected(PairingError::CapabilityMissing);
  return session;
}

}  // namespace zelvo::quorvane_client
