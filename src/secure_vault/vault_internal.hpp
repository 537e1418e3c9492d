#pragma once

#include "secure_vault/secure_vault.hpp"

namespace zelvo::secure_vault::detail {

// Seed bytes of exactly the Ed25519 seed size, or InvalidKey.
VaultResult<crypto::SigningKey> signing_key_from_seed(const SecretBytes& seed);

}  // namespace zelvo::secure_vault::detail
