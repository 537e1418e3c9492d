#pragma once

// What every v1 command body shares: the window and pairing gates and the sentence result.

#include <string_view>

#include "pairing_client/pairing_client.hpp"
#include "quorvane_client/command_support.hpp"

namespace zelvo::pairing_client {

using quorvane_client::kMainWindow;
using quorvane_client::sentence;

// The pairing gate: the status reads exactly "paired" (a poisoned lock reads "failed").
inline bool is_paired(PairingTransportState& state) {
  return state.status().pairing == PairingPhase::Paired;
}

}  // namespace zelvo::pairing_client
