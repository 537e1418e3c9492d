#pragma once

// The HTTP clients of the v1 desktop API. Each is built afresh for one operation and reaches
// only its own allow-listed paths on the v1 origin; every JSON answer is read within its cap
// and decoded strictly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"
#include "base/secret.hpp"
#include "base/try.hpp"
#include "client_common/http_exchange.hpp"
#include "pairing_client/pairing_client.hpp"
#include "platform/http.hpp"
#include "platform/url.hpp"

namespace zelvo::pairing_client {

// The HTTP plumbing both generations share: the bearer header, the accepted status range and the
// body read within a cap.
using client_common::accepted_body;
using client_common::accepted_status;
using client_common::bearer_header;
using client_common::read_body_of_accepted_status;
using client_common::wipe_sensitive_headers;

// Pairing start and redemption, token refresh and upload answers.
inline constexpr std::size_t kJsonAnswerCap = 65'536;
inline constexpr std::size_t kTimelineAnswerCap = 16'384;
inline constexpr std::size_t kChatStreamCap = 131'072;

namespace paths {
inline constexpr std::string_view kPairingStart = "/api/desktop/v1/pairing/start";
inline constexpr std::string_view kPairingRedeem = "/api/desktop/v1/pairing/redeem";
inline constexpr std::string_view kTokenRefresh = "/api/desktop/v1/token/refresh";
inline constexpr std::string_view kContextTimeline = "/api/desktop/v1/context/timeline";
inline constexpr std::string_view kChatStream = "/api/desktop/v1/chat/stream";
inline constexpr std::string_view kMediaUpload = "/api/desktop/v1/media/upload";
}  // namespace paths

inline constexpr std::string_view kChatWriteScope = "desktop:chat:write";
inline constexpr std::string_view kMediaWriteScope = "desktop:media:write";
inline constexpr std::string_view kContextReadScope = "desktop:context:read";

// The three clients differ only in the paths they admit.
enum class V1ClientKind {
  Pairing,      // pairing start and redemption
  ContextRead,  // the context timeline and the token refresh
  TextChat,     // chat stream, media upload and the token refresh
};

// The v1 origin: "https://", the host name, nothing else (a written port 443 counts as none).
PairingResult<platform::Url> canonical_origin(std::string_view origin);

bool is_allowed_path(V1ClientKind kind, std::string_view path);

// The answer to a token refresh and to a pairing redemption.
struct TokenGrantResponse {
  std::string token_type;
  SecretString access_token;
  std::string access_token_expires_at;
  SecretString refresh_token;
  std::string refresh_token_expires_at;
  std::vector<std::string> scopes;
};

// "Bearer", both 51-character tokens, both expiry texts, one to five distinct v1 scopes.
bool validate_token_grant(const TokenGrantResponse& grant);

// 20 to 40 bytes, holding a "T", ending in "Z"; never parsed.
bool is_timestamp_text(std::string_view text);

// The SHA-256 digest of the bytes as 43 base64url characters.
SecretString refresh_challenge_base64url(std::span<const std::uint8_t> bytes);

class V1Client {
 public:
  // PreconditionFailed when the origin breaks a rule or the HTTP client cannot be built.
  static PairingResult<V1Client> create(V1ClientKind kind, const PairingServiceSettings& settings);

  V1ClientKind kind() const { return kind_; }
  const platform::Url& origin() const { return origin_; }

  // Absolute URL of one of this client's paths; PreconditionFailed otherwise.
  PairingResult<std::string> endpoint(std::string_view path) const;

  // One exchange on a connection of its own, cut at the client's time limit: a request that
  // rode a reused connection could be sent twice by libcurl, and no v1 request may be.
  platform::http::Response send(platform::http::Request& request) const;

  // POST of a record as compact JSON, no credentials; the answer within `cap`.
  template <class Answer, class Body>
  PairingResult<Answer> post_json(std::string_view path, const Body& body, std::size_t cap) const;
  // GET with the bearer token; the answer within `cap`.
  template <class Answer>
  PairingResult<Answer> get_json(std::string_view path, const SecretString& access_token,
                                 std::size_t cap) const;

  // Endpoint and send of a JSON exchange whose answer is read only with a status in 200..299.
  // The body is wiped once sent. No answer at all is RequestFailed.
  PairingResult<platform::http::Response> exchange_json(std::string_view path,
                                                        const SecretString* access_token,
                                                        std::optional<std::string> body,
                                                        std::size_t cap) const;

 private:
  V1Client(V1ClientKind kind, platform::Url origin, platform::http::ClientOptions options,
           std::chrono::milliseconds timeout);

  V1ClientKind kind_;
  platform::Url origin_;
  platform::http::ClientOptions options_;
  std::chrono::milliseconds timeout_;
};

// The bounded JSON read: the body within `cap`, decoded as exactly one `Answer`; the body wipes
// itself once decoded.
template <class Answer>
PairingResult<Answer> parse_limited_json(platform::http::Response&& response, std::size_t cap) {
  const SecretString body = TRY(accepted_body(std::move(response), cap));
  auto decoded = json::decode_text<Answer>(body.view());
  if (!decoded) return std::unexpected(PairingError::InvalidData);
  return std::move(*decoded);
}

template <class Answer, class Body>
PairingResult<Answer> V1Client::post_json(std::string_view path, const Body& body,
                                          std::size_t cap) const {
  auto response = TRY(exchange_json(path, nullptr, json::encode_text(body), cap));
  return parse_limited_json<Answer>(std::move(response), cap);
}

template <class Answer>
PairingResult<Answer> V1Client::get_json(std::string_view path, const SecretString& access_token,
                                         std::size_t cap) const {
  auto response = TRY(exchange_json(path, &access_token, std::nullopt, cap));
  return parse_limited_json<Answer>(std::move(response), cap);
}

// A renewal through `client`, then the grant must hold every scope named (PreconditionFailed
// otherwise; the stored refresh token has been rotated either way).
PairingResult<EphemeralAccess> renew_with_scopes(PairingTransportState& state,
                                                 const V1Client& client,
                                                 std::initializer_list<std::string_view> scopes);

}  // namespace zelvo::pairing_client

template <>
struct zelvo::json::Record<zelvo::pairing_client::TokenGrantResponse> {
  using T = zelvo::pairing_client::TokenGrantResponse;
  static constexpr auto fields = std::make_tuple(
      field("tokenType", &T::token_type), field("accessToken", &T::access_token),
      field("accessTokenExpiresAt", &T::access_token_expires_at),
      field("refreshToken", &T::refresh_token),
      field("refreshTokenExpiresAt", &T::refresh_token_expires_at), field("scopes", &T::scopes));
};
