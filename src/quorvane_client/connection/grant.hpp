#pragma once

// The token grant answered by both authorization completions and by the token refresh.

#include <string>
#include <type_traits>
#include <vector>

#include "base/json_record.hpp"
#include "base/secret.hpp"
#include "base/try.hpp"
#include "quorvane_client/quorvane_client.hpp"
#include "secure_vault/secure_vault.hpp"

namespace zelvo::quorvane_client {

// Every vault error reaches the v2 operations as VaultFailure.
template <class T>
PairingResult<T> from_vault(secure_vault::VaultResult<T>&& result) {
  if (!result) return std::unexpected(PairingError::VaultFailure);
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

struct GrantResponse {
  std::string token_type;
  SecretString access_token;
  SecretString refresh_token;
  std::vector<std::string> scopes;
};

// Bearer type, both token forms, and only scopes of the v2 desktop API.
bool valid_grant(const GrantResponse& grant);

// Reads "failed". Every path to "failed" also drops the pending authorization: one left behind
// would make every later login start return at once without opening anything.
inline void fail_connection(QuorvaneConnectionState& state) {
  state.mark_deep_link_failure();
}

// Stores the grant's refresh token and publishes its scopes as connected.
PairingResult<QuorvaneConnectionStatus> connect_with_grant(QuorvaneConnectionState& state,
                                                           GrantResponse&& grant);

}  // namespace zelvo::quorvane_client

template <>
struct zelvo::json::Record<zelvo::quorvane_client::GrantResponse> {
  using T = zelvo::quorvane_client::GrantResponse;
  static constexpr auto fields =
      std::make_tuple(field("tokenType", &T::token_type), field("accessToken", &T::access_token),
                      field("refreshToken", &T::refresh_token), field("scopes", &T::scopes));
};
