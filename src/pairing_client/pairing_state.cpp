// The v1 pairing's state object: its status, the pending pairing and the start flag, each behind
// its own short-lived lock, and the two operations that change them directly.

#include <utility>

#include "pairing_client/pairing_client.hpp"
#include "secure_vault/secure_vault.hpp"

namespace zelvo::pairing_client {

json::Json PairingTransportStatus::body() const {
  return json::encode(*this);
}

PairingTransportState::PairingTransportState(platform::Keychain& keychain,
                                             platform::BrowserOpener& browser,
                                             PairingServiceSettings service)
    : keychain_(keychain), browser_(browser), service_(std::move(service)) {}

PairingTransportStatus PairingTransportState::status() {
  auto copy = pairing_status.with([](PairingTransportStatus& s) { return s; });
  return copy ? std::move(*copy) : PairingTransportStatus::failed();
}

void PairingTransportState::set_status(PairingTransportStatus status) {
  pairing_status.with([&](PairingTransportStatus& s) { s = std::move(status); });
}

void PairingTransportState::finish_start() {
  start_in_progress.with([](bool& flag) { flag = false; });
}

PairingTransportStatus PairingTransportState::replace_status_if_unchanged(
    const PairingTransportStatus& read, PairingTransportStatus next) {
  // A redemption, forget or new start that came in between wins: its status stays.
  pairing_status.with([&](PairingTransportStatus& s) {
    if (s == read) s = std::move(next);
  });
  return status();
}

PairingResult<PairingTransportStatus> PairingTransportState::open_approval() {
  auto url = pending_pairing.with([](std::optional<PendingPairing>& slot) {
    return slot ? std::optional<std::string>(slot->approval_url) : std::nullopt;
  });
  if (!url || !*url) return std::unexpected(PairingError::PreconditionFailed);
  if (!browser_.open(**url)) return std::unexpected(PairingError::BrowserOpenFailed);
  const PairingTransportStatus read = status();
  PairingTransportStatus opened = read;
  opened.browser = BrowserPhase::Opened;
  return replace_status_if_unchanged(read, std::move(opened));
}

PairingResult<PairingTransportStatus> PairingTransportState::forget_local_pairing() {
  {
    std::lock_guard hold(token_store_mutex_);
    if (!secure_vault::forget_refresh_token_for_revoked_pairing(keychain_)) {
      return std::unexpected(PairingError::VaultFailure);
    }
    // A renewal still out stores nothing when it comes back.
    ++token_generation_;
  }
  pending_pairing.with([](std::optional<PendingPairing>& slot) { slot.reset(); });
  finish_start();
  set_status({});
  return PairingTransportStatus{};
}

}  // namespace zelvo::pairing_client
