/*
 * Holds the connection status and the pending authorization behind locks that report poisoning,
 * and provides the few writes that move between states. status returns a copy and reads failed
 * when the lock cannot be taken. restore_local_state derives the startup status from the keychain
 * alone. mark_deep_link_failure and forget_local_connection both clear the pending authorization
 * along with the status.
 */
#include <utility>

#include "quorvane_client/quorvane_client.hpp"
#include "secure_vault/secure_vault.hpp"

namespace zelvo::quorvane_client {

json::Json QuorvaneConnectionStatus::body() const {
  return json::encode(*this);
}

QuorvaneConnectionState::QuorvaneConnectionState(platform::Keychain& keychain,
                                                 platform::BrowserOpener& browser,
                                                 ServiceSettings service)
    : keychain_(keychain), browser_(browser), service_(std::move(service)) {}

QuorvaneConnectionStatus QuorvaneConnectionState::status() {
  auto copy = connection_status.with([](QuorvaneConnectionStatus& s) { return s; });
  return copy ? std::move(*copy) : QuorvaneConnectionStatus::failed();
}

void QuorvaneConnectionState::set_status(QuorvaneConnectionStatus status) {
  connection_status.with([&](QuorvaneConnectionStatus& s) { s = std::move(status); });
}

// At startup only a valid stored refresh token counts; the status then lists only the bootstrap
// scope until a renewal publishes the granted ones.
void QuorvaneConnectionState::restore_local_state() {
  auto stored = secure_vault::has_valid_v2_refresh_token(keychain_);
  if (stored && *stored) {
    set_status({ConnectionPhase::Connected, BrowserPhase::Opened, {"desktop:bootstrap"}});
  } else {
    // A missing token or any vault error gives the default status.
    set_status({});
  }
}

void QuorvaneConnectionState::mark_deep_link_failure() {
  pending_authorization.with([](std::optional<PendingAuthorization>& slot) { slot.reset(); });
  set_status(QuorvaneConnectionStatus::failed());
}

PairingResult<QuorvaneConnectionStatus> QuorvaneConnectionState::forget_local_connection() {
  // When the vault cannot forget the connection, the pending authorization and the status are left
  // untouched.
  if (!secure_vault::forget_v2_connection(keychain_)) {
    return std::unexpected(PairingError::VaultFailure);
  }
  pending_authorization.with([](std::optional<PendingAuthorization>& slot) { slot.reset(); });
  set_status({});
  return status();
}

}  // namespace zelvo::quorvane_client
