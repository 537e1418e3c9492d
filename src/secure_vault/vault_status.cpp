/*
 * Reads and sets the vault status kept behind a lock; body() encodes the status as JSON.
 */
#include "secure_vault/secure_vault.hpp"

namespace zelvo::secure_vault {

json::Json SecureVaultStatus::body() const {
  return json::encode(*this);
}

SecureVaultStatus SecureVaultState::status() {
  auto held = vault_status.lock();
  // A poisoned lock answers a default status.
  if (held.poisoned()) return SecureVaultStatus{};
  return *held;
}

void initialize(SecureVaultState& state) {
  state.vault_status.with([](SecureVaultStatus& status) {
    status.status = "ready";
    status.pairing = "notConnected";
  });
}

}  // namespace zelvo::secure_vault
