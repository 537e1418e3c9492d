// The v1 clients: origin check, allow-lists, one connection per request, the JSON exchanges,
// the token grant and the signed renewal.

#include "pairing_client/v1_client.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "base/base64.hpp"
#include "base/byte_view.hpp"
#include "config/build_settings.hpp"
#include "platform/crypto.hpp"
#include "secure_vault/secure_vault.hpp"

namespace zelvo::pairing_client {

namespace http = platform::http;

namespace {

// Each client kind reaches only its own array's paths. The token refresh path is in the
// ContextRead and TextChat lists but not the Pairing list, so a pairing client cannot renew.
constexpr std::array kPairingPaths = {paths::kPairingStart, paths::kPairingRedeem};
constexpr std::array kContextReadPaths = {paths::kContextTimeline, paths::kTokenRefresh};
constexpr std::array kTextChatPaths = {paths::kChatStream, paths::kMediaUpload,
                                       paths::kTokenRefresh};

// The only scopes a grant may name; any other scope makes validate_token_grant refuse the whole
// grant.
constexpr std::array<std::string_view, 5> kV1Scopes = {"desktop:bootstrap", "desktop:chat:read",
                                                       "desktop:chat:write", "desktop:media:write",
                                                       "desktop:context:read"};

// Equals the count of v1 scopes. Because duplicates are refused too, a grant can list each scope
// at most once.
constexpr std::size_t kMaxGrantScopes = 5;

// Body of the refresh POST: the stored token, and a device-key signature over the base64url
// SHA-256 of that token.
struct RefreshTokenRequest {
  SecretString refresh_token;
  SecretString refresh_signature;
};

}  // namespace
}  // namespace zelvo::pairing_client

template <>
struct zelvo::json::Record<zelvo::pairing_client::RefreshTokenRequest> {
  using T = zelvo::pairing_client::RefreshTokenRequest;
  static constexpr auto fields = std::make_tuple(field("refreshToken", &T::refresh_token),
                                                 field("refreshSignature", &T::refresh_signature));
};

namespace zelvo::pairing_client {

// Only the origin comes from the build settings; the roots, connect target and timeout keep their
// defaults.
PairingServiceSettings PairingServiceSettings::built_in() {
  PairingServiceSettings settings;
  settings.origin = std::string(config::kPairingOrigin);
  return settings;
}

PairingResult<platform::Url> canonical_origin(std::string_view origin) {
  // Parsed first so the checks below can compare the parser's components with the raw text.
  auto url = platform::Url::parse(origin);
  if (!url) return std::unexpected(PairingError::PreconditionFailed);
  // The text itself must be "https://HOST" (a written ":443" or a final "/" change nothing), so
  // no user part or other port can hide in it.
  std::string_view host_text = origin;
  if (!host_text.starts_with("https://")) return std::unexpected(PairingError::PreconditionFailed);
  host_text.remove_prefix(8);
  if (host_text.ends_with('/')) host_text.remove_suffix(1);
  if (host_text.ends_with(":443")) host_text.remove_suffix(4);
  const std::string path = url->path();
  // A port of -1 means no port was written.
  if (url->scheme() != "https" || host_text.empty() || url->host() != host_text ||
      (url->port() != -1 && url->port() != 443) || (!path.empty() && path != "/") || url->query() ||
      url->fragment()) {
    return std::unexpected(PairingError::PreconditionFailed);
  }
  return std::move(*url);
}

bool is_allowed_path(V1ClientKind kind, std::string_view path) {
  const auto admits = [&](const auto& allowed) {
    // A linear search of the small array by exact string equality; a path with a query or a
    // trailing "/" is not admitted.
    return std::ranges::find(allowed, path) != allowed.end();
  };
  switch (kind) {
    case V1ClientKind::Pairing:
      return admits(kPairingPaths);
    case V1ClientKind::ContextRead:
      return admits(kContextReadPaths);
    case V1ClientKind::TextChat:
      return admits(kTextChatPaths);
  }
  // Reached only by a value outside the enumerators, which is refused.
  return false;
}

bool is_timestamp_text(std::string_view text) {
  // Only the shape is checked: a text ending in "+00:00" fails because its last character is not
  // 'Z'.
  return text.size() >= 20 && text.size() <= 40 && text.find('T') != std::string_view::npos &&
         text.back() == 'Z';
}

bool validate_token_grant(const TokenGrantResponse& grant) {
  // Each token needs its own prefix, "vexa_at_" for access and "vexa_rt_" for refresh, so a grant
  // with the two tokens swapped fails.
  if (grant.token_type != "Bearer" ||
      !base64::is_prefixed_url_text(grant.access_token.view(), "vexa_at_") ||
      !is_timestamp_text(grant.access_token_expires_at) ||
      !base64::is_prefixed_url_text(grant.refresh_token.view(), "vexa_rt_") ||
      !is_timestamp_text(grant.refresh_token_expires_at)) {
    return false;
  }
  const auto& scopes = grant.scopes;
  if (scopes.empty() || scopes.size() > kMaxGrantScopes) return false;
  for (auto it = scopes.begin(); it != scopes.end(); ++it) {
    if (std::ranges::find(kV1Scopes, *it) == kV1Scopes.end()) return false;
    // Each scope is searched for only among the ones before it. Two copies of "desktop:chat:read"
    // therefore fail at the second copy.
    if (std::find(scopes.begin(), it, *it) != it) return false;
  }
  return true;
}

SecretString refresh_challenge_base64url(std::span<const std::uint8_t> bytes) {
  // This digest's base64url text, not the token itself, is what renew_access signs. The digest is
  // wiped once encoded.
  auto digest = crypto::sha256(bytes);
  SecretString challenge = base64::encode_url_secret(digest);
  wipe(digest.data(), digest.size());
  return challenge;
}

V1Client::V1Client(V1ClientKind kind, platform::Url origin, http::ClientOptions options,
                   std::chrono::milliseconds timeout)
    : kind_(kind), origin_(std::move(origin)), options_(std::move(options)), timeout_(timeout) {}

PairingResult<V1Client> V1Client::create(V1ClientKind kind,
                                         const PairingServiceSettings& settings) {
  // The origin is canonicalized here, so every endpoint of this client resolves against a checked
  // origin.
  auto origin = TRY(canonical_origin(settings.origin));
  http::ClientOptions options{client_common::user_agent(), settings.trusted_roots_pem,
                              settings.connect_to};
  // Built once here so that a client which cannot be made fails the operation up front.
  if (!http::Client::create(options)) return std::unexpected(PairingError::PreconditionFailed);
  return V1Client(kind, std::move(origin), std::move(options), settings.timeout);
}

PairingResult<std::string> V1Client::endpoint(std::string_view path) const {
  // The allow-list is checked before resolving, so a path outside this kind's list never becomes a
  // URL.
  if (!is_allowed_path(kind_, path)) return std::unexpected(PairingError::PreconditionFailed);
  auto url = origin_.resolve(path);
  if (!url || !url->same_origin(origin_) || url->scheme() != "https") {
    return std::unexpected(PairingError::PreconditionFailed);
  }
  return url->to_string();
}

http::Response V1Client::send(http::Request& request) const {
  // The client's timeout replaces whatever the caller put in the request.
  request.timeout = timeout_;
  // A fresh HTTP client has no connection to reuse.
  auto http = http::Client::create(options_);
  if (!http) return http::Response{};
  return http->perform(request);
}

PairingResult<http::Response> V1Client::exchange_json(std::string_view path,
                                                      const SecretString* access_token,
                                                      std::optional<std::string> body,
                                                      std::size_t cap) const {
  auto url = endpoint(path);
  if (!url) {
    // The body is wiped on this early exit too, not only after sending.
    if (body) wipe(*body);
    return std::unexpected(url.error());
  }
  http::Request request;
  // A body makes the request a POST and no body a GET: post_json passes an encoded record,
  // get_json passes nullopt.
  request.method = body ? http::Method::Post : http::Method::Get;
  request.url = std::move(*url);
  request.body_cap = cap;
  request.headers.push_back({"Accept", "application/json"});
  if (access_token) request.headers.push_back(bearer_header(*access_token));
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    // The body is copied into the request, so the local copy is wiped separately after sending.
    request.body = *body;
  }
  request.on_headers = read_body_of_accepted_status;
  http::Response response = send(request);
  // Bodies and headers carry tokens, verifiers and signatures; nothing needs them once sent.
  wipe_sensitive_headers(request);
  if (body) wipe(*body);
  // Only a missing answer is an error here. A response with any other stage is returned, and its
  // status is judged when accepted_body reads the body.
  if (response.stage == http::Stage::NoAnswer) return std::unexpected(PairingError::RequestFailed);
  return response;
}

// Reads the stored refresh token, signs the challenge derived from it, sends both and checks the
// grant. It then stores the rotated refresh token and hands back only the access token and scopes.
PairingResult<EphemeralAccess> PairingTransportState::renew_access(const V1Client& client) {
  // Held from reading the token to storing the rotated one: two renewals that overlapped would
  // both present the same token, and the one stored last could be the one the service revoked.
  std::lock_guard serialized(refresh_lock);
  std::uint64_t generation = 0;
  {
    std::lock_guard hold(token_store_mutex_);
    // The generation is taken before the request and compared after it, to detect a forget or a
    // new redemption in the meantime.
    generation = token_generation_;
  }
  RefreshTokenRequest request;
  {
    auto stored = secure_vault::read_refresh_token_for_future_pairing(keychain_);
    // A vault error and a missing stored token both give VaultFailure, and nothing is sent.
    if (!stored || !*stored) return std::unexpected(PairingError::VaultFailure);
    request.refresh_token = std::move(**stored);
  }
  {
    // Token text to SHA-256 to 43 base64url characters; that challenge is what the device key
    // signs.
    SecretString challenge = refresh_challenge_base64url(byte_view(request.refresh_token.view()));
    auto signature = secure_vault::sign_challenge_base64url(keychain_, challenge.view());
    if (!signature) return std::unexpected(PairingError::VaultFailure);
    request.refresh_signature = std::move(*signature);
  }
  std::string body = json::encode_text(request);
  // Clears the token and signature from the request record now that the encoded body holds them.
  request = {};
  auto response =
      TRY(client.exchange_json(paths::kTokenRefresh, nullptr, std::move(body), kJsonAnswerCap));
  auto grant = TRY(parse_limited_json<TokenGrantResponse>(std::move(response), kJsonAnswerCap));
  if (!validate_token_grant(grant)) return std::unexpected(PairingError::InvalidData);

  // A redemption also bumps the generation, so this store cannot overwrite a newer pairing's
  // token.
  std::lock_guard hold(token_store_mutex_);
  // Forgotten while the request was out: the pairing stays forgotten.
  if (generation != token_generation_) return std::unexpected(PairingError::VaultFailure);
  if (!secure_vault::store_refresh_token_for_future_pairing(keychain_,
                                                            grant.refresh_token.view())) {
    (void)secure_vault::forget_refresh_token_for_revoked_pairing(keychain_);
    return std::unexpected(PairingError::VaultFailure);
  }
  return EphemeralAccess{std::move(grant.access_token), std::move(grant.scopes)};
}

PairingResult<EphemeralAccess> renew_with_scopes(PairingTransportState& state,
                                                 const V1Client& client,
                                                 std::initializer_list<std::string_view> scopes) {
  auto access = TRY(state.renew_access(client));
  // Every named scope must appear in the grant; an empty list accepts any valid grant.
  for (std::string_view scope : scopes) {
    if (!access.has_scope(scope)) return std::unexpected(PairingError::PreconditionFailed);
  }
  return access;
}

}  // namespace zelvo::pairing_client
