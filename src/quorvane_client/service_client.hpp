#pragma once

// The HTTP client of the v2 desktop API: built afresh for each operation, it reaches only the
// allow-listed endpoints on the service's own origin.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"
#include "base/secret.hpp"
#include "base/try.hpp"
#include "client_common/chat_records.hpp"
#include "client_common/http_exchange.hpp"
#include "platform/http.hpp"
#include "platform/url.hpp"
#include "quorvane_client/quorvane_client.hpp"

namespace zelvo::quorvane_client {

using client_common::accepted_body;
using client_common::accepted_status;
using client_common::bearer_header;
using client_common::read_body_of_accepted_status;
using client_common::user_agent;
using client_common::valid_completion_id;
using client_common::wipe_sensitive_headers;

inline constexpr std::size_t kJsonAnswerCap = 131'072;

namespace paths {
inline constexpr std::string_view kAuthorizationStart = "/api/desktop/v2/authorization/start";
inline constexpr std::string_view kAuthorizationComplete = "/api/desktop/v2/authorization/complete";
inline constexpr std::string_view kAuthorizationCompleteApproved =
    "/api/desktop/v2/authorization/complete-approved";
inline constexpr std::string_view kTokenRefresh = "/api/desktop/v2/token/refresh";
inline constexpr std::string_view kChatStream = "/api/desktop/v2/chat/stream";
inline constexpr std::string_view kChatCompletionPrefix =
    "/api/desktop/v2/chat/completion?clientMessageId=";
inline constexpr std::string_view kChatHistory = "/api/desktop/v2/chat/history?limit=50";
inline constexpr std::string_view kMediaUpload = "/api/desktop/v2/media/upload";
inline constexpr std::string_view kContinuityTimeline = "/api/desktop/v2/continuity/timeline";
inline constexpr std::string_view kContinuityArchive = "/api/desktop/v2/continuity/archive";
inline constexpr std::string_view kActivityInbox = "/api/desktop/v2/activity/inbox";
inline constexpr std::string_view kProactiveClaim = "/api/desktop/v2/activity/proactive/claim";
inline constexpr std::string_view kProactiveAck = "/api/desktop/v2/activity/proactive/ack";
inline constexpr std::string_view kProactiveInbox = "/api/desktop/v2/activity/proactive/inbox";
inline constexpr std::string_view kProactiveAction = "/api/desktop/v2/activity/proactive/action";
}  // namespace paths

// The prefix followed by exactly 43 base64url characters; nothing is decoded.
bool valid_prefixed(std::string_view text, std::string_view prefix);
bool valid_base64url43(std::string_view text);
bool is_allowed_path(std::string_view path);

class QuorvaneClient {
 public:
  static PairingResult<QuorvaneClient> create(const ServiceSettings& settings);

  // Absolute URL of an allow-listed path on the base origin.
  PairingResult<std::string> endpoint(std::string_view path) const;
  // The approval page URL the service named, checked to stay on the service's own page.
  PairingResult<std::string> approval_url(std::string_view approval_path) const;

  const platform::Url& base() const { return base_; }
  std::chrono::milliseconds default_timeout() const { return default_timeout_; }
  std::chrono::milliseconds chat_timeout() const { return settings_.chat_timeout; }
  std::chrono::milliseconds upload_timeout() const { return settings_.upload_timeout; }
  // Waits between two attempts of one operation.
  void pause(std::chrono::milliseconds duration) const;

  // Sends one request; no answer at all is RequestFailed.
  PairingResult<platform::http::Response> send(const platform::http::Request& request) const;

  // The common JSON exchanges: endpoint, send, status 2xx, a body within `cap`, strict decode.
  template <class Answer, class Body>
  PairingResult<Answer> post_json(std::string_view path, const Body& body) const {
    return json_exchange<Answer>(path, nullptr, json::encode_text(body), kJsonAnswerCap);
  }
  template <class Answer>
  PairingResult<Answer> get_json(std::string_view path, const SecretString& access_token) const {
    return json_exchange<Answer>(path, &access_token, std::nullopt, kJsonAnswerCap);
  }
  template <class Answer, class Body>
  PairingResult<Answer> post_json_authenticated(std::string_view path,
                                                const SecretString& access_token, const Body& body,
                                                std::size_t cap = kJsonAnswerCap) const {
    return json_exchange<Answer>(path, &access_token, json::encode_text(body), cap);
  }

  // Endpoint and send of a JSON request, for operations that give a status a meaning of its
  // own; the body and the bearer token are wiped once sent. The answer's body is in the
  // response: take it with accepted_body, which wipes it. `read_body` sees the status first and
  // says whether to read the body; without it only a status in 200..299 has its body read
  // (Stage::Headers otherwise).
  PairingResult<platform::http::Response> exchange_json(
      std::string_view path, const SecretString* access_token, std::optional<std::string> body,
      std::function<bool(int status)> read_body = {}, std::size_t cap = kJsonAnswerCap) const;

 private:
  QuorvaneClient(platform::Url base, platform::http::Client http, ServiceSettings settings);

  template <class Answer>
  PairingResult<Answer> json_exchange(std::string_view path, const SecretString* access_token,
                                      std::optional<std::string> body, std::size_t cap) const;

  platform::Url base_;
  platform::http::Client http_;
  std::chrono::milliseconds default_timeout_;
  ServiceSettings settings_;
};

template <class Answer>
PairingResult<Answer> decode_answer(std::string_view body) {
  auto decoded = json::decode_text<Answer>(body);
  if (!decoded) return std::unexpected(PairingError::InvalidData);
  return std::move(*decoded);
}
template <class Answer>
PairingResult<Answer> decode_answer(const SecretString& body) {
  return decode_answer<Answer>(body.view());
}

template <class Answer>
PairingResult<Answer> QuorvaneClient::json_exchange(std::string_view path,
                                                    const SecretString* access_token,
                                                    std::optional<std::string> body,
                                                    std::size_t cap) const {
  auto response = TRY(exchange_json(path, access_token, std::move(body), {}, cap));
  auto answer = TRY(accepted_body(std::move(response), cap));
  return decode_answer<Answer>(answer);
}

}  // namespace zelvo::quorvane_client
