#pragma once

// The v2 desktop API's authorization and token endpoints on top of the fake HTTPS service,
// checking what the real service checks: the code verifier against its challenge, and the
// device's Ed25519 signatures over the server challenge and over the refresh token's digest.
// Like the real service it honours an authorization once: the first granted exchange, polled or
// by the link's code, uses it up, and every later one is refused.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/base64.hpp"
#include "common/hold.hpp"
#include "platform/crypto.hpp"
#include "quorvane_client/quorvane_client.hpp"
#include "support/fake_service.hpp"

namespace zelvo::testing {

inline std::string random_url_text() {
  std::vector<std::uint8_t> bytes(32);
  crypto::random_bytes(bytes);
  return base64::encode_url(bytes);
}

inline std::vector<std::uint8_t> decode_bytes(std::string_view text) {
  auto decoded = base64::decode_url(text);
  if (!decoded) return {};
  return {decoded->data(), decoded->data() + decoded->size()};
}

inline bool verifies(std::string_view public_key, std::span<const std::uint8_t> message,
                     std::string_view signature) {
  const auto key = decode_bytes(public_key);
  const auto sig = decode_bytes(signature);
  return key.size() == 32 && sig.size() == 64 &&
         crypto::verify(std::span<const std::uint8_t, 32>(key.data(), 32), message,
                        std::span<const std::uint8_t, 64>(sig.data(), 64));
}

// An upload answered with the asset it stored, named and typed as sent; the asset id carries the
// name, so a chat request naming several shows their order.
inline Reply stored_asset(const RecordedRequest& upload, std::string_view kind = "document") {
  const std::string name_b64 = upload.header("X-Vexa-Media-Name").value_or("");
  const auto name = decode_bytes(name_b64);
  return Reply::json(
      200, nlohmann::ordered_json{{"asset",
                                   {{"publicId", "vexa_ma_" + name_b64},
                                    {"name", std::string(name.begin(), name.end())},
                                    {"mimeType", upload.header("X-Vexa-Media-Type").value_or("")},
                                    {"sizeBytes", upload.body.size()},
                                    {"kind", kind},
                                    {"status", "ready"}}}}
               .dump());
}

class FakeQuorvane {
 public:
  using Json = nlohmann::ordered_json;
  static constexpr std::string_view kStart = "/api/desktop/v2/authorization/start";
  static constexpr std::string_view kCompleteApproved =
      "/api/desktop/v2/authorization/complete-approved";
  static constexpr std::string_view kComplete = "/api/desktop/v2/authorization/complete";
  static constexpr std::string_view kRefresh = "/api/desktop/v2/token/refresh";

  struct Authorization {
    std::string request_id;
    std::string state;
    std::string code_challenge;
    std::string server_challenge;
    std::string code;
    bool used = false;  // a grant was sent for it
  };

  // Where a held request waits: as it arrives, before the service acts on it; or once the
  // service has acted on it (an authorization granted is used up), before its answer is written.
  enum class HoldAt { Arrival, Answer };

  // Held on arrival, the test may release it with a reply that is sent in its place; the service
  // then never acts on the request.
  using Hold = zelvo::testing::Hold<Reply>;

  explicit FakeQuorvane(FakeService& service) : service_(service) {
    route(kStart, [this](const RecordedRequest& r) { return start(r); });
    route(kCompleteApproved, [this](const RecordedRequest& r) { return complete(r, true); });
    route(kComplete, [this](const RecordedRequest& r) { return complete(r, false); });
    route(kRefresh, [this](const RecordedRequest& r) { return refresh(r); });
  }
  FakeQuorvane(const FakeQuorvane&) = delete;
  FakeQuorvane& operator=(const FakeQuorvane&) = delete;
  // A test that failed before releasing its holds ends without waiting for them; a request held
  // on arrival is then answered 503 without the service acting on it.
  ~FakeQuorvane() {
    std::lock_guard hold(holds_mutex_);
    for (const auto& held : every_hold_)
      held->release(Reply::json(503, "{}"));
  }

  // Holds the next request to `path` at `at`.
  std::shared_ptr<Hold> hold_next(std::string_view path, HoldAt at = HoldAt::Arrival) {
    auto held = std::make_shared<Hold>();
    std::lock_guard hold(holds_mutex_);
    holds_.emplace_back(std::string(path), at, held);
    every_hold_.push_back(held);
    return held;
  }

  quorvane_client::ServiceSettings settings() const {
    auto settings = quorvane_client::ServiceSettings::at(service_.origin());
    settings.trusted_roots_pem = service_.ca_pem();
    settings.default_timeout = std::chrono::seconds(10);
    return settings;
  }

  // Scripting.
  std::vector<std::string> scopes = {"desktop:bootstrap", "desktop:chat:write"};
  // Polls answered 202 before the approval; set it with the setter once requests may arrive.
  int polls_before_approval = 0;
  void set_polls_before_approval(int count) {
    std::lock_guard hold(mutex_);
    polls_before_approval = count;
  }
  // Rewrites the start answer before it is sent.
  std::function<void(Json&, const Authorization&)> edit_start;
  // Rewrites a grant before it is sent.
  std::function<void(Json&)> edit_grant;
  // Sees every request first, outside the service's lock; may block, or answer in its place.
  std::function<std::optional<Reply>(const RecordedRequest&)> intercept;

  // Observations.
  std::optional<Authorization> authorization() {
    std::lock_guard hold(mutex_);
    return authorization_;
  }
  std::string device_key() {
    std::lock_guard hold(mutex_);
    return device_key_;
  }
  // The refresh token this service will accept next.
  std::string live_refresh_token() {
    std::lock_guard hold(mutex_);
    return live_refresh_token_;
  }
  void set_live_refresh_token(std::string token) {
    std::lock_guard hold(mutex_);
    live_refresh_token_ = std::move(token);
  }
  void set_device_key(std::string key) {
    std::lock_guard hold(mutex_);
    device_key_ = std::move(key);
  }
  std::string link(std::optional<std::string> state = std::nullopt) {
    auto a = authorization();
    return "vexa-quorvane://auth/callback?request=" + a->request_id +
           "&state=" + state.value_or(a->state) + "&code=" + a->code;
  }
  int refused() const { return refused_; }
  // Access tokens of the grants sent, in order.
  std::vector<std::string> issued_access_tokens() {
    std::lock_guard hold(mutex_);
    return issued_access_tokens_;
  }

  // Refresh tokens of the grants sent, and the code verifiers received, in order.
  std::vector<std::string> issued_refresh_tokens() {
    std::lock_guard hold(mutex_);
    return issued_refresh_tokens_;
  }
  std::vector<std::string> received_verifiers() {
    std::lock_guard hold(mutex_);
    return received_verifiers_;
  }

  static std::string token(std::string_view prefix) {
    return std::string(prefix) + random_url_text();
  }

 private:
  Reply refuse(int status) {
    ++refused_;
    return Reply::json(status, R"({"error":"refused"})");
  }

  Reply grant() {
    Json answer = {{"tokenType", "Bearer"},
                   {"accessToken", token("vexa2_at_")},
                   {"refreshToken", token("vexa2_rt_")},
                   {"scopes", scopes}};
    if (edit_grant) edit_grant(answer);
    if (answer.contains("refreshToken") && answer["refreshToken"].is_string()) {
      live_refresh_token_ = answer["refreshToken"];
      issued_refresh_tokens_.push_back(live_refresh_token_);
    }
    if (answer.contains("accessToken") && answer["accessToken"].is_string()) {
      issued_access_tokens_.push_back(answer["accessToken"]);
    }
    return Reply::json(200, answer.dump());
  }

  Reply start(const RecordedRequest& request) {
    std::lock_guard hold(mutex_);
    Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || body.value("protocol", "") != "vexa-desktop-v2" ||
        body.value("clientVersion", "") != "2.4.22" || body.value("platform", "") != "macos" ||
        decode_bytes(body.value("devicePublicKey", "")).size() != 32) {
      return refuse(400);
    }
    device_key_ = body["devicePublicKey"];
    Authorization a{token("vexa2_da_"), body["state"], body["codeChallenge"], random_url_text(),
                    token("vexa2_dc_")};
    authorization_ = a;
    Json answer = {{"requestId", a.request_id},
                   {"approvalPath", "/autorizar-vexa?request=" + a.request_id +
                                        "&state=" + a.state + "&delivery=poll"},
                   {"serverChallenge", a.server_challenge},
                   {"expiresAt", "2026-12-13T10:00:00Z"}};
    if (edit_start) edit_start(answer, a);
    return Reply::json(200, answer.dump());
  }

  Reply complete(const RecordedRequest& request, bool polled) {
    std::lock_guard hold(mutex_);
    Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !authorization_) return refuse(400);
    const Authorization& a = *authorization_;
    const std::string verifier = body.value("codeVerifier", "");
    received_verifiers_.push_back(verifier);
    const auto digest =
        crypto::sha256({reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size()});
    const bool proven = body.value("requestId", "") == a.request_id &&
                        body.value("state", "") == a.state &&
                        base64::encode_url(digest) == a.code_challenge &&
                        verifies(device_key_, decode_bytes(a.server_challenge),
                                 body.value("challengeSignature", "")) &&
                        (polled || body.value("authorizationCode", "") == a.code);
    if (!proven) return refuse(400);
    if (polled && polls_before_approval > 0 && !a.used) {
      --polls_before_approval;
      return Reply::json(202, "");
    }
    if (a.used) return refuse(400);
    authorization_->used = true;
    return grant();
  }

  Reply refresh(const RecordedRequest& request) {
    std::lock_guard hold(mutex_);
    Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) return refuse(400);
    const std::string presented = body.value("refreshToken", "");
    const auto digest =
        crypto::sha256({reinterpret_cast<const std::uint8_t*>(presented.data()), presented.size()});
    if (presented != live_refresh_token_ || body.value("clientVersion", "") != "2.4.22" ||
        !verifies(device_key_, digest, body.value("refreshSignature", ""))) {
      return refuse(401);
    }
    return grant();
  }

  std::shared_ptr<Hold> take_hold(std::string_view path, HoldAt at) {
    std::lock_guard hold(holds_mutex_);
    for (auto it = holds_.begin(); it != holds_.end(); ++it) {
      if (std::get<0>(*it) == path && std::get<1>(*it) == at) {
        auto held = std::get<2>(*it);
        holds_.erase(it);
        return held;
      }
    }
    return nullptr;
  }

  void route(std::string_view path, std::function<Reply(const RecordedRequest&)> handler) {
    service_.route("POST", std::string(path), [this, handler](const RecordedRequest& request) {
      if (intercept) {
        if (auto reply = intercept(request)) return *reply;
      }
      if (auto held = take_hold(request.target, HoldAt::Arrival)) {
        if (auto instead = held->stop_here()) return *instead;
      }
      Reply reply = handler(request);
      if (auto held = take_hold(request.target, HoldAt::Answer)) held->stop_here();
      return reply;
    });
  }

  FakeService& service_;
  std::mutex holds_mutex_;
  std::vector<std::tuple<std::string, HoldAt, std::shared_ptr<Hold>>> holds_;  // not reached yet
  std::vector<std::shared_ptr<Hold>> every_hold_;
  std::mutex mutex_;
  std::vector<std::string> issued_access_tokens_;
  std::vector<std::string> issued_refresh_tokens_;
  std::vector<std::string> received_verifiers_;
  std::optional<Authorization> authorization_;
  std::string device_key_;
  std::string live_refresh_token_;
  std::atomic<int> refused_{0};
};

}  // namespace zelvo::testing
