#include "secure_vault/secure_vault.hpp"

namespace zelvo::secure_vault {

nlohmann::ordered_json SecureVaultStatus::body() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = status;
  out["pairing"] = pairing;
  return out;
}

SecureVaultStatus SecureVaultState::status() {
  auto held = vault_status.lock();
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
