#pragma once

// What every v2 command body shares: the connection gate and the session it opens (a fresh client
// and one renewal) before it talks to the service. The window gate, the sentences and the word
// test of answers are those of both clients (client_common).

#include <string_view>

#include "base/try.hpp"
#include "client_common/command_support.hpp"
#include "quorvane_client/quorvane_client.hpp"
#include "quorvane_client/service_client.hpp"

namespace zelvo::quorvane_client {

using client_common::answer_or;
using client_common::kMainWindow;
using client_common::one_of;
using client_common::sentence;

// The connection gate: the status reads exactly "connected" (a poisoned lock reads "failed").
inline bool is_connected(QuorvaneConnectionState& state) {
  return state.status().connection == ConnectionPhase::Connected;
}

// One operation's access to the service. The access token wipes itself when the session ends.
struct V2Session {
  QuorvaneClient client;
  EphemeralAccess access;
};

// A fresh client, then one renewal; a ConnectionRevoked has already set the status to failed.
PairingResult<V2Session> open_session(QuorvaneConnectionState& state);
// The same, then the grant must hold `scope` (CapabilityMissing otherwise). The renewal has
// rotated the stored refresh token either way.
PairingResult<V2Session> open_session(QuorvaneConnectionState& state, std::string_view scope);

}  // namespace zelvo::quorvane_client
