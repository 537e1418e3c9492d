#pragma once

// The older (v1) pairing: a confirmation code approved in the browser and redeemed for a refresh
// token, signed token renewal, capability refresh, the unified context timeline, and text and
// media chat over a buffered event stream. The state object and the nine command bodies the
// shell routes to.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fifo_mutex.hpp"
#include "base/guarded.hpp"
#include "base/json_record.hpp"
#include "base/secret.hpp"
#include "client_common/chat_records.hpp"
#include "client_common/client_common.hpp"
#include "client_common/media_records.hpp"
#include "platform/browser_opener.hpp"
#include "platform/http.hpp"
#include "platform/keychain.hpp"

namespace zelvo::pairing_client {

using client_common::BrowserPhase;
using client_common::CommandResult;
using client_common::EphemeralAccess;
using client_common::PairingError;
using client_common::PairingResult;
using client_common::VexaDesktopChatCompletion;
using client_common::VexaDesktopMediaInput;

// Where the v1 service is and how to reach it. Fixed at build time in the program; tests point
// it at their own service and CA.
struct PairingServiceSettings {
  std::string origin;                            // "https://" and the v1 host name, nothing else
  std::optional<std::string> trusted_roots_pem;  // none: the roots compiled into the program
  // Every v1 request, answer body included.
  std::chrono::milliseconds timeout = platform::http::kDefaultTimeout;
  // Tests only: "HOST:PORT:ADDRESS:PORT" entries that send connections for the origin's host to
  // another address (the loopback service) while names and certificates stay those of the
  // origin. Empty in the program.
  std::vector<std::string> connect_to;

  static PairingServiceSettings built_in();
};

enum class PairingPhase { NotConnected, Starting, AwaitingApproval, Redeeming, Paired, Failed };

// The v1 pairing status as the front end reads it; every member is always written.
struct PairingTransportStatus {
  std::string transport = "persistentReady";
  PairingPhase pairing = PairingPhase::NotConnected;
  std::optional<std::string> confirmation_code;
  std::optional<std::string> expires_at;
  BrowserPhase browser = BrowserPhase::NotOpened;
  std::vector<std::string> scopes;

  // What a poisoned status lock reads as.
  static PairingTransportStatus failed() {
    PairingTransportStatus status;
    status.pairing = PairingPhase::Failed;
    return status;
  }

  json::Json body() const;
  friend bool operator==(const PairingTransportStatus&, const PairingTransportStatus&) = default;
};

// A started pairing, kept in memory until it is redeemed, replaced or forgotten. The verifier
// wipes itself when released.
struct PendingPairing {
  std::string request_id;
  SecretString verifier;
  std::string server_challenge;
  std::string approval_url;
  std::string confirmation_code;
  std::string expires_at;
};

class V1Client;

// The one long-lived object of the v1 pairing, shared by the shell and every v1 command.
class PairingTransportState {
 public:
  PairingTransportState(platform::Keychain& keychain, platform::BrowserOpener& browser,
                        PairingServiceSettings service);

  // A copy of the status; "failed" when its lock is poisoned. Never fails.
  PairingTransportStatus status();
  // Dropped when the lock is poisoned.
  void set_status(PairingTransportStatus status);
  // Clears the start-in-progress flag, unless its lock is poisoned.
  void finish_start();

  // Opens the pending pairing's approval page in the default browser.
  PairingResult<PairingTransportStatus> open_approval();
  // Deletes the v1 refresh token and drops the pending pairing; the device key stays.
  PairingResult<PairingTransportStatus> forget_local_pairing();

  PairingResult<PairingTransportStatus> begin_canary_pairing();
  PairingResult<PairingTransportStatus> redeem_canary_pairing();
  PairingResult<PairingTransportStatus> refresh_granted_capabilities();

  // The signed v1 renewal through `client`'s allow-list, under refresh_lock: concurrent
  // renewals reach the service in arrival order, each with the token the previous one stored.
  PairingResult<EphemeralAccess> renew_access(const V1Client& client);

  platform::Keychain& keychain() { return keychain_; }
  const PairingServiceSettings& service() const { return service_; }

  Guarded<PairingTransportStatus> pairing_status;
  Guarded<std::optional<PendingPairing>> pending_pairing;
  Guarded<bool> start_in_progress;
  FifoMutex refresh_lock;

 private:
  // Writes `next` only while the status still equals `read`; answers the status afterwards.
  PairingTransportStatus replace_status_if_unchanged(const PairingTransportStatus& read,
                                                     PairingTransportStatus next);

  platform::Keychain& keychain_;
  platform::BrowserOpener& browser_;
  PairingServiceSettings service_;
  // Stores a redeemed refresh token and advances the token generation.
  PairingResult<void> store_redeemed_token(std::string_view token);

  // Held around deleting and around storing the v1 refresh token. A forget or a redemption
  // advances the generation; a renewal that began before that stores nothing.
  std::mutex token_store_mutex_;
  std::uint64_t token_generation_ = 0;
};

// Command bodies. `caller` is the label of the calling window; each answers its record as JSON
// or one fixed sentence.
CommandResult pairing_transport_status(PairingTransportState& state, std::string_view caller);
CommandResult open_canary_approval(PairingTransportState& state, std::string_view caller);
CommandResult forget_local_pairing(PairingTransportState& state, std::string_view caller);
CommandResult begin_canary_pairing(PairingTransportState& state, std::string_view caller);
CommandResult redeem_canary_pairing(PairingTransportState& state, std::string_view caller);
CommandResult refresh_connection_capabilities(PairingTransportState& state,
                                              std::string_view caller);
// The state only lends its keychain, settings and renewal lock; the pairing status is not read.
CommandResult read_unified_history(PairingTransportState& state, std::string_view caller);
CommandResult send_text_message(PairingTransportState& state, std::string_view caller,
                                std::string_view content);
CommandResult send_message_with_media(
    PairingTransportState& state, std::string_view caller, std::string_view content,
    std::vector<client_common::VexaDesktopMediaInput> attachments);

}  // namespace zelvo::pairing_client

template <>
struct zelvo::json::Enum<zelvo::pairing_client::PairingPhase> {
  using E = zelvo::pairing_client::PairingPhase;
  static constexpr std::array values = {
      std::pair{E::NotConnected, std::string_view("notConnected")},
      std::pair{E::Starting, std::string_view("starting")},
      std::pair{E::AwaitingApproval, std::string_view("awaitingApproval")},
      std::pair{E::Redeeming, std::string_view("redeeming")},
      std::pair{E::Paired, std::string_view("paired")},
      std::pair{E::Failed, std::string_view("failed")}};
};

template <>
struct zelvo::json::Record<zelvo::pairing_client::PairingTransportStatus> {
  using T = zelvo::pairing_client::PairingTransportStatus;
  static constexpr auto fields = std::make_tuple(
      field("transport", &T::transport), field("pairing", &T::pairing),
      field("confirmationCode", &T::confirmation_code), field("expiresAt", &T::expires_at),
      field("browser", &T::browser), field("scopes", &T::scopes));
};
