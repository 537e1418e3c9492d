/*
 * Implements the path allow-list and the QuorvaneClient that sends every v2 request. create builds
 * the HTTP client and parses the base URL. endpoint then admits only fixed paths, or a completion
 * path with a valid id, and only if the path resolves to https on the base's own origin.
 * exchange_json turns one call into a request and lets the status decide whether the body is read.
 * It collects at most cap plus one bytes of the body into a SecretString and wipes the request's
 * secrets once it is sent.
 */
#include "quorvane_client/service_client.hpp"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "base/base64.hpp"
#include "config/build_settings.hpp"

namespace zelvo::quorvane_client {

namespace http = platform::http;

namespace {

// These are exact matches only: kChatHistory includes "?limit=50", so the same path with any other
// limit is refused. The one path with a variable part is the completion prefix, which is handled
// separately in is_allowed_path.
constexpr std::array kFixedPaths = {
    paths::kAuthorizationStart,
    paths::kAuthorizationComplete,
    paths::kAuthorizationCompleteApproved,
    paths::kTokenRefresh,
    paths::kChatStream,
    paths::kChatHistory,
    paths::kMediaUpload,
    paths::kContinuityTimeline,
    paths::kContinuityArchive,
    paths::kActivityInbox,
    paths::kProactiveClaim,
    paths::kProactiveAck,
    paths::kProactiveInbox,
    paths::kProactiveAction,
};

}  // namespace

bool valid_prefixed(std::string_view text, std::string_view prefix) {
  return base64::is_prefixed_url_text(text, prefix);
}

// With an empty prefix, the same check accepts a bare text of exactly 43 base64url characters.
bool valid_base64url43(std::string_view text) {
  return base64::is_prefixed_url_text(text, "");
}

// A path that starts with kChatCompletionPrefix passes only if valid_completion_id accepts
// everything after the prefix; an empty or malformed id is refused.
bool is_allowed_path(std::string_view path) {
  if (std::ranges::find(kFixedPaths, path) != kFixedPaths.end()) return true;
  return path.starts_with(paths::kChatCompletionPrefix) &&
         valid_completion_id(path.substr(paths::kChatCompletionPrefix.size()));
}

ServiceSettings ServiceSettings::built_in() {
  return at(std::string(config::kServiceBaseUrl));
}

// Members are initialised in declaration order, so default_timeout_ is taken from settings before
// settings is moved into settings_.
QuorvaneClient::QuorvaneClient(platform::Url base, http::Client http, ServiceSettings settings)
    : base_(std::move(base)),
      http_(std::move(http)),
      default_timeout_(settings.default_timeout),
      settings_(std::move(settings)) {}

// Both failures give PreconditionFailed, so a caller cannot tell a bad trust store from a bad base
// URL.
PairingResult<QuorvaneClient> QuorvaneClient::create(const ServiceSettings& settings) {
  auto http = http::Client::create({user_agent(), settings.trusted_roots_pem});
  if (!http) return std::unexpected(PairingError::PreconditionFailed);
  auto base = platform::Url::parse(settings.base_url);
  if (!base) return std::unexpected(PairingError::PreconditionFailed);
  return QuorvaneClient(std::move(*base), std::move(*http), settings);
}

// A sleep function in the settings replaces the real thread sleep whenever one is set.
void QuorvaneClient::pause(std::chrono::milliseconds duration) const {
  if (settings_.sleep) {
    settings_.sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

// Three checks run in turn: the path is allow-listed, it resolves, and the result keeps the base's
// origin and the https scheme. Any failure is PreconditionFailed, since such a request must never
// be made.
PairingResult<std::string> QuorvaneClient::endpoint(std::string_view path) const {
  if (!is_allowed_path(path)) return std::unexpected(PairingError::PreconditionFailed);
  auto url = base_.resolve(path);
  if (!url || !url->same_origin(base_) || url->scheme() != "https") {
    return std::unexpected(PairingError::PreconditionFailed);
  }
  return url->to_string();
}

// Unlike endpoint, this path comes from the service, so it is not matched against the allow-list.
// Instead it must land exactly on /autorizar-vexa on the base origin over https, with no fragment.
// A failure is InvalidData because the fault lies in the answer.
PairingResult<std::string> QuorvaneClient::approval_url(std::string_view approval_path) const {
  auto url = base_.resolve(approval_path);
  if (!url || !url->same_origin(base_) || url->scheme() != "https" ||
      url->path() != "/autorizar-vexa" || url->fragment()) {
    return std::unexpected(PairingError::InvalidData);
  }
  return url->to_string();
}

PairingResult<http::Response> QuorvaneClient::send(const http::Request& request) const {
  http::Response response = http_.perform(request);
  // Only NoAnswer is a failure here. Any status, including errors or a stop at the Headers stage,
  // is returned as a response for the caller to judge.
  if (response.stage == http::Stage::NoAnswer) {
    return std::unexpected(PairingError::RequestFailed);
  }
  return response;
}

PairingResult<http::Response> QuorvaneClient::exchange_json(
    std::string_view path, const SecretString* access_token, std::optional<std::string> body,
    std::function<bool(int status)> read_body, std::size_t cap) const {
  auto url = endpoint(path);
  if (!url) {
    // The body is wiped on this early return as well, since it never reaches the request.
    if (body) wipe(*body);
    return std::unexpected(url.error());
  }
  http::Request request;
  // A body makes the request a POST; without one it is a GET.
  request.method = body ? http::Method::Post : http::Method::Get;
  request.url = std::move(*url);
  request.timeout = default_timeout_;
  request.body_cap = cap;
  request.headers.push_back({"Accept", "application/json"});
  if (access_token) {
    request.headers.push_back(bearer_header(*access_token));
  }
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = *body;
  }
  // A status decides before any body is read: the body of a status outside 200..299 is never
  // waited for (a stalled one would hold the outcome until the time-out).
  request.on_headers = [&](int status, const std::vector<http::Header>&) {
    return read_body ? read_body(status) : accepted_status(status);
  };
  // Grants carry tokens: the answer is gathered where growing wipes the blocks left behind, and
  // the response's copy is made once at its final size (accepted_body wipes it).
  SecretString answer;
  // keep is cap + 1, so one byte past the cap is kept and a body longer than cap stays
  // distinguishable from one of exactly cap bytes. For example, with cap 131072 at most 131073
  // bytes are kept. Returning true lets the transfer finish while the extra pieces are dropped.
  request.on_body = [&answer, keep = cap + 1](std::string_view piece) {
    if (answer.size() < keep) answer.append(piece.substr(0, keep - answer.size()));
    return true;
  };
  // send returns the finished response, so the by-reference captures in both callbacks are never
  // used after this call.
  auto response = send(request);
  // Bodies and headers carry tokens and verifiers; nothing needs them once sent.
  wipe_sensitive_headers(request);
  if (body) wipe(*body);
  if (response) {
    response->body.reserve(answer.size());
    response->body.assign(answer.view());
  }
  return response;
}

}  // namespace zelvo::quorvane_client
