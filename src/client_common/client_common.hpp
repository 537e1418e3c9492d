#pragma once

// What both service clients, the v2 client and the older pairing client, share: the result code
// of their operations, the command result, the access of one renewal and the browser phase of
// their status.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"
#include "base/secret.hpp"

namespace zelvo::client_common {

// Result code of every internal operation of both service clients. Commands map it to their own
// sentences; it never reaches the front end.
enum class PairingError : std::uint8_t {
  BrowserOpenFailed = 0,
  ConnectionRevoked = 1,
  PreconditionFailed = 2,
  InvalidData = 3,
  DeliveryInterrupted = 4,
  UploadUnavailable = 5,
  CapabilityMissing = 6,
  RequestFailed = 7,
  VaultFailure = 8,
};

template <class T>
using PairingResult = std::expected<T, PairingError>;

// What a command answers: its JSON result, or the one sentence the front end's call rejects with.
using CommandResult = std::expected<json::Json, std::string>;

// Access from one renewal, for one operation; the token wipes itself when released.
struct EphemeralAccess {
  SecretString access_token;
  std::vector<std::string> scopes;

  bool has_scope(std::string_view scope) const;
};

enum class BrowserPhase { NotOpened, Opened };

}  // namespace zelvo::client_common

template <>
struct zelvo::json::Enum<zelvo::client_common::BrowserPhase> {
  using E = zelvo::client_common::BrowserPhase;
  static constexpr std::array values = {std::pair{E::NotOpened, std::string_view("notOpened")},
                                        std::pair{E::Opened, std::string_view("opened")}};
};
