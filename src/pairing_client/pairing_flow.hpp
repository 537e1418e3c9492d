#pragma once

// The pairing requests and the checks of the start answer and of the approval page.

#include <string>
#include <string_view>

#include "config/build_settings.hpp"
#include "pairing_client/pairing_client.hpp"
#include "pairing_client/v1_client.hpp"

namespace zelvo::pairing_client {

struct PairingStartRequest {
  std::string protocol = "vexa-desktop-v1";
  std::string device_name = "Vexa Desktop";
  std::string platform = "macos";
  std::string client_version = std::string(config::kVersion);
  std::string verifier_commitment;  // lowercase hex SHA-256 of the verifier text
  std::string device_public_key;
};

struct PairingStartResponse {
  std::string request_id;
  std::string approval_path;
  std::string confirmation_code;
  std::string server_challenge;
  std::string expires_at;
};

struct StartedPairing {
  PairingStartResponse answer;
  std::string approval_url;
};

// "vexa_pr_" and 43 base64url characters.
bool is_opaque_id(std::string_view text);
// Four code characters (A-Z, 2-9), "-", four more.
bool is_confirmation_code(std::string_view code);
// Every rule of the start answer except the approval path.
bool validate_start_response(const PairingStartResponse& answer);
// The service's approval page on the v1 origin naming one pairing request; InvalidData otherwise.
PairingResult<std::string> approval_url(const V1Client& client, std::string_view approval_path);

PairingResult<StartedPairing> start_pairing(const V1Client& client,
                                            const PairingStartRequest& request);
// Signs the server challenge with the v1 device key and redeems the pairing for a checked grant.
PairingResult<TokenGrantResponse> redeem_pairing(platform::Keychain& keychain,
                                                 const V1Client& client,
                                                 const PendingPairing& pending);

}  // namespace zelvo::pairing_client

template <>
struct zelvo::json::Record<zelvo::pairing_client::PairingStartRequest> {
  using T = zelvo::pairing_client::PairingStartRequest;
  static constexpr auto fields =
      std::make_tuple(field("protocol", &T::protocol), field("deviceName", &T::device_name),
                      field("platform", &T::platform), field("clientVersion", &T::client_version),
                      field("verifierCommitment", &T::verifier_commitment),
                      field("devicePublicKey", &T::device_public_key));
};

template <>
struct zelvo::json::Record<zelvo::pairing_client::PairingStartResponse> {
  using T = zelvo::pairing_client::PairingStartResponse;
  static constexpr auto fields = std::make_tuple(
      field("requestId", &T::request_id), field("approvalPath", &T::approval_path),
      field("confirmationCode", &T::confirmation_code),
      field("serverChallenge", &T::server_challenge), field("expiresAt", &T::expires_at));
};
