#pragma once

// The v2 connection to the assistant service: connection state, browser authorization, deep-link
// completion, token renewal, and the command bodies the shell routes to. The records it shares
// with the older pairing client live in client_common and are named here too.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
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
#include "platform/notifier.hpp"

namespace zelvo::quorvane_client {

using client_common::BrowserPhase;
using client_common::CommandResult;
using client_common::EphemeralAccess;
using client_common::PairingError;
using client_common::PairingResult;
using client_common::VexaDesktopChatCompletion;
using client_common::VexaDesktopMediaInput;

enum class ConnectionPhase { NotConnected, Authorizing, Connected, Failed };

struct QuorvaneConnectionStatus {
  ConnectionPhase connection = ConnectionPhase::NotConnected;
  BrowserPhase browser = BrowserPhase::NotOpened;
  std::vector<std::string> scopes;

  static QuorvaneConnectionStatus failed() { return {ConnectionPhase::Failed, {}, {}}; }

  json::Json body() const;
  friend bool operator==(const QuorvaneConnectionStatus&,
                         const QuorvaneConnectionStatus&) = default;
};

// Where the service is and how to reach it. Fixed at build time in the program; tests point it
// at their own service and CA.
struct ServiceSettings {
  std::string base_url;                          // an https origin
  std::optional<std::string> trusted_roots_pem;  // none: the roots compiled into the program
  std::chrono::milliseconds default_timeout = platform::http::kDefaultTimeout;
  // A chat request, from connecting until the end of its streamed reply.
  std::chrono::milliseconds chat_timeout{75'000};
  // One media upload attempt, answer body included.
  std::chrono::milliseconds upload_timeout{45'000};
  // How the client waits between attempts (completion recovery, upload retry); empty means a
  // plain sleep of the calling worker thread.
  std::function<void(std::chrono::milliseconds)> sleep;

  static ServiceSettings built_in();
  // Every other setting at its default.
  static ServiceSettings at(std::string base_url) {
    ServiceSettings settings;
    settings.base_url = std::move(base_url);
    return settings;
  }
};

// The browser authorization in progress; its secrets wipe themselves when released.
struct PendingAuthorization {
  std::string request_id;
  SecretString state;
  SecretString code_verifier;
  std::string server_challenge;
};

// Reads one link of the program's scheme.
struct DeepLinkCallback {
  std::string request;
  std::string state;
  std::string code;
};

// What the shell lends to tasks that reach the desktop.
class DesktopHandle {
 public:
  virtual ~DesktopHandle() = default;
  // Unminimize, show and focus the main window; does nothing when there is none. Never fails.
  virtual void show_window() = 0;
  virtual platform::Notifier& notifier() = 0;
};

// The one long-lived object of the v2 client, shared by the shell, every v2 command and the
// deep-link tasks.
class QuorvaneConnectionState {
 public:
  QuorvaneConnectionState(platform::Keychain& keychain, platform::BrowserOpener& browser,
                          ServiceSettings service);

  // A copy of the status; "failed" when its lock is poisoned.
  QuorvaneConnectionStatus status();
  // Dropped when the lock is poisoned.
  void set_status(QuorvaneConnectionStatus status);
  // From the keychain alone: a stored refresh token reads as connected with "desktop:bootstrap".
  void restore_local_state();
  // Drops the pending authorization, then reads "failed".
  void mark_deep_link_failure();
  PairingResult<QuorvaneConnectionStatus> forget_local_connection();

  PairingResult<QuorvaneConnectionStatus> begin_login();
  // The two completions of a browser authorization. Each runs whole under completion_lock.
  PairingResult<QuorvaneConnectionStatus> complete_browser_approval();
  PairingResult<QuorvaneConnectionStatus> handle_deep_link(std::string_view link);
  // Renews access under refresh_lock; waiters are served in arrival order.
  PairingResult<EphemeralAccess> renew_access_serialized();

  platform::Keychain& keychain() { return keychain_; }
  const ServiceSettings& service() const { return service_; }

  Guarded<QuorvaneConnectionStatus> connection_status;
  Guarded<std::optional<PendingAuthorization>> pending_authorization;
  Guarded<bool> login_in_flight;
  FifoMutex refresh_lock;
  // Held by the poll and by a deep link across their whole exchange, so the service sees one
  // exchange of an authorization at a time, and a link that arrives while a poll is answered
  // acts on what the poll left: a link never reads "authorizing" while a granted poll is still
  // storing its token. Nothing else waits for it.
  FifoMutex completion_lock;

 private:
  friend void process_quorvane_deep_link(DesktopHandle&, QuorvaneConnectionState&,
                                         std::string_view);
  // Under completion_lock.
  PairingResult<QuorvaneConnectionStatus> complete_deep_link(std::string_view link);
  bool link_of_polled_completion(const DeepLinkCallback& link);

  platform::Keychain& keychain_;
  platform::BrowserOpener& browser_;
  ServiceSettings service_;
  // The authorization a poll completed last, until its link arrives: that link tells the user
  // the account is connected without sending anything. Under completion_lock.
  std::optional<PendingAuthorization> polled_completion_;
};

PairingResult<DeepLinkCallback> parse_quorvane_deep_link(std::string_view link);

// One task per link: completes the pending authorization, then tells the user. Reports nothing.
void process_quorvane_deep_link(DesktopHandle& app, QuorvaneConnectionState& state,
                                std::string_view link);

// Command bodies. `caller` is the label of the calling window.
CommandResult quorvane_connection_status(QuorvaneConnectionState& state, std::string_view caller);
CommandResult forget_quorvane_connection(QuorvaneConnectionState& state, std::string_view caller);
CommandResult begin_quorvane_login(QuorvaneConnectionState& state, std::string_view caller);
CommandResult complete_quorvane_browser_approval(QuorvaneConnectionState& state,
                                                 std::string_view caller);
CommandResult refresh_quorvane_connection(QuorvaneConnectionState& state, std::string_view caller);

}  // namespace zelvo::quorvane_client

template <>
struct zelvo::json::Enum<zelvo::quorvane_client::ConnectionPhase> {
  using E = zelvo::quorvane_client::ConnectionPhase;
  static constexpr std::array values = {
      std::pair{E::NotConnected, std::string_view("notConnected")},
      std::pair{E::Authorizing, std::string_view("authorizing")},
      std::pair{E::Connected, std::string_view("connected")},
      std::pair{E::Failed, std::string_view("failed")}};
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::QuorvaneConnectionStatus> {
  using T = zelvo::quorvane_client::QuorvaneConnectionStatus;
  static constexpr auto fields =
      std::make_tuple(field("connection", &T::connection), field("browser", &T::browser),
                      field("scopes", &T::scopes));
};
