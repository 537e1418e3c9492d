#pragma once

// What every v1 command body shares: the window and pairing gates and the sentence result.

#include <string_view>

#include "client_common/command_support.hpp"
#include "pairing_client/pairing_client.hpp"

namespace zelvo::pairing_client {

using client_common::kMainWindow;
using client_common::sentence;

// The pairing gate: the status reads exactly "paired" (a poisoned lock reads "failed").
inline bool is_paired(PairingTransportState& state) {
  return state.status().pairing == PairingPhase::Paired;
}

}  // namespace zelvo::pairing_client
