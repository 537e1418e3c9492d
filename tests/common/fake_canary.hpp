/*
 * Serves the v1 desktop pairing, token and data endpoints on a FakeService, checks each request as
 * the real service does, and records what tests observe. start stores the device key and a fresh
 * Pairing. redeem then uses it up once, given the verifier and a signature over the server
 * challenge. That call and each signed refresh go through grant, which rotates the one live
 * refresh token and adds the access token to the set that timeline, chat and upload accept. Every
 * route consults intercept first, and mutex_ guards the shared pairing and token state.
 */
#pragma once

// The older (v1) desktop API on top of the fake HTTPS service, checking what the real service
// checks: the verifier against its commitment, the v1 device key's signatures over the server
// challenge and over the refresh token's digest, the one live refresh token (rotated on every
// refresh), single use of a pairing, and the bearer token of every read, chat and upload.

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "common/fake_quorvane.hpp"
#include "pairing_client/pairing_client.hpp"
#include "platform/crypto.hpp"
#include "support/fake_service.hpp"

namespace zelvo::testing {

class FakeCanary {
 public:
  using Json = nlohmann::ordered_json;
  // Each path is registered in the constructor with its method; timeline is the only GET.
  static constexpr std::string_view kStart = "/api/desktop/v1/pairing/start";
  static constexpr std::string_view kRedeem = "/api/desktop/v1/pairing/redeem";
  static constexpr std::string_view kRefresh = "/api/desktop/v1/token/refresh";
  static constexpr std::string_view kTimeline = "/api/desktop/v1/context/timeline";
  static constexpr std::string_view kChat = "/api/desktop/v1/chat/stream";
  static constexpr std::string_view kUpload = "/api/desktop/v1/media/upload";
  // The origin the client is built with; connections go to the loopback service instead.
  static constexpr std::string_view kOrigin = "https://localhost";

  // State of the latest start; a new start replaces it whole, so redeemed returns to false and an
  // earlier request id stops matching.
  struct Pairing {
    std::string request_id;
    // Lowercase hex of the verifier's SHA-256, hence the 64 characters start requires.
    std::string commitment;
    // Base64url text of random bytes; redeem checks the signature over those decoded bytes, not
    // over the text.
    std::string server_challenge;
    // Copied from the confirmation_code member when start runs, so changing that member later
    // leaves this pairing as it was.
    std::string confirmation_code;
    bool redeemed = false;
  };

  explicit FakeCanary(FakeService& service) : service_(service) {
    route("POST", kStart, [this](const RecordedRequest& r) { return start(r); });
    route("POST", kRedeem, [this](const RecordedRequest& r) { return redeem(r); });
    route("POST", kRefresh, [this](const RecordedRequest& r) { return refresh(r); });
    route("GET", kTimeline, [this](const RecordedRequest& r) { return timeline(r); });
    route("POST", kChat, [this](const RecordedRequest& r) { return chat(r); });
    route("POST", kUpload, [this](const RecordedRequest& r) { return upload(r); });
  }

  // connect_to pins localhost on port 443 to the service's loopback port, so TLS still checks the
  // certificate for localhost against the service's CA while traffic goes to 127.0.0.1.
  pairing_client::PairingServiceSettings settings() const {
    pairing_client::PairingServiceSettings settings;
    settings.origin = std::string(kOrigin);
    settings.trusted_roots_pem = service_.ca_pem();
    settings.connect_to = {"localhost:443:127.0.0.1:" + std::to_string(service_.port())};
    settings.timeout = std::chrono::seconds(10);
    return settings;
  }

  // Scripting.
  std::vector<std::string> scopes = {"desktop:bootstrap", "desktop:chat:write",
                                     "desktop:media:write", "desktop:context:read"};
  // Sent in the start answer and kept in the pairing; redeem never checks it.
  std::string confirmation_code = "ABCD-EF23";
  // Rewrites the start answer or a grant before it is sent.
  std::function<void(Json&, const Pairing&)> edit_start;
  // grant reads the edited answer, so removing refreshToken or making it a non-string leaves the
  // previous live token in place; likewise for accessToken.
  std::function<void(Json&)> edit_grant;
  // The timeline answer's body.
  std::string timeline_body = R"({"protocol":"vexa-desktop-v1","continuity":)"
                              R"({"mode":"metadata","entries":[]}})";
  // The chat reply for the request's client message id; by default one chunk "olá".
  std::function<Reply(const std::string& client_message_id)> chat_reply;
  // Sees every request first, outside the service's lock; may block, or answer in its place.
  std::function<std::optional<Reply>(const RecordedRequest&)> intercept;

  // Observations.
  std::string device_key() {
    std::lock_guard hold(mutex_);
    return device_key_;
  }
  void set_device_key(std::string key) {
    std::lock_guard hold(mutex_);
    device_key_ = std::move(key);
  }
  std::string live_refresh_token() {
    std::lock_guard hold(mutex_);
    return live_refresh_token_;
  }
  void set_live_refresh_token(std::string token) {
    std::lock_guard hold(mutex_);
    live_refresh_token_ = std::move(token);
  }
  std::optional<Pairing> pairing() {
    std::lock_guard hold(mutex_);
    return pairing_;
  }
  // Counts refusals from every handler, unauthorized reads included; reads the atomic without the
  // mutex.
  int refused() const { return refused_; }

  // Prefix followed by fresh random base64url text, so each call gives a new token.
  static std::string token(std::string_view prefix) {
    return std::string(prefix) + random_url_text();
  }
  // One server-sent event: the compact JSON on a single data line ending in one newline.
  static std::string event(const Json& value) { return "data: " + value.dump() + "\n"; }
  // accepted, thinking, the chunks, done for `id`.
  static std::string reply_body(const std::string& id, const std::vector<std::string>& chunks) {
    // For id m1 and chunks {"a"} this yields four events: accepted, thinking, a chunk with a, and
    // done carrying clientMessageId m1.
    std::string body = event({{"type", "status"}, {"phase", "accepted"}}) +
                       event({{"type", "status"}, {"phase", "thinking"}});
    for (const auto& chunk : chunks)
      body += event({{"type", "chunk"}, {"content", chunk}});
    return body + event({{"type", "done"}, {"clientMessageId", id}});
  }
  static Reply event_stream(std::string body) {
    return Reply::text(200, std::move(body), "text/event-stream");
  }
  // The grant this service would send: valid, with fresh tokens.
  Json grant_json() {
    // Calling this directly only builds JSON; its tokens are accepted only once grant sends them.
    return Json{{"tokenType", "Bearer"},
                {"accessToken", token("vexa_at_")},
                {"accessTokenExpiresAt", "2026-12-13T10:15:00Z"},
                {"refreshToken", token("vexa_rt_")},
                {"refreshTokenExpiresAt", "2027-03-13T10:00:00Z"},
                {"scopes", scopes}};
  }

 private:
  static std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
      // High nibble first, so 0xA7 gives a then 7, matching the commitment's lowercase hex.
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
    return out;
  }
  static std::span<const std::uint8_t> bytes_of(const std::string& text) {
    // A view over the string's own bytes, valid only while that string lives unchanged.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

  Reply refuse(int status) {
    // refused_ is atomic because the read handlers call this without the mutex.
    ++refused_;
    return Reply::json(status, R"({"error":"refused"})");
  }

  // Called with mutex_ held.
  Reply grant() {
    Json answer = grant_json();
    if (edit_grant) edit_grant(answer);
    if (answer.contains("refreshToken") && answer["refreshToken"].is_string()) {
      // Overwriting the one live token makes the previous refresh token fail in refresh with 401.
      live_refresh_token_ = answer["refreshToken"];
    }
    if (answer.contains("accessToken") && answer["accessToken"].is_string()) {
      // Access tokens are only ever added, so every one granted stays accepted for this object's
      // lifetime.
      access_tokens_.insert(answer["accessToken"].get<std::string>());
    }
    return Reply::json(200, answer.dump());
  }

  bool authorized(const RecordedRequest& request) {
    const auto header = request.header("Authorization");
    std::lock_guard hold(mutex_);
    // substr(7) drops Bearer and its space, so Bearer vexa_at_x looks up vexa_at_x; a missing
    // header, another scheme or an unknown token gives false.
    return header && header->starts_with("Bearer ") && access_tokens_.count(header->substr(7));
  }

  Reply start(const RecordedRequest& request) {
    std::lock_guard hold(mutex_);
    // Parsing without exceptions: malformed JSON yields a discarded value, which is not an object
    // and so is refused 400.
    Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || body.value("protocol", "") != "vexa-desktop-v1" ||
        body.value("deviceName", "") != "Vexa Desktop" || body.value("platform", "") != "macos" ||
        body.value("clientVersion", "") != "2.4.22" ||
        body.value("verifierCommitment", "").size() != 64 ||
        decode_bytes(body.value("devicePublicKey", "")).size() != 32) {
      return refuse(400);
    }
    // Each valid start replaces the device key, so later signatures are checked against the newest
    // one.
    device_key_ = body["devicePublicKey"];
    Pairing p{token("vexa_pr_"), body["verifierCommitment"], random_url_text(), confirmation_code};
    // Stored before edit_start runs, so an edit changes only what is sent, not what redeem checks.
    pairing_ = p;
    Json answer = {{"requestId", p.request_id},
                   {"approvalPath", "/parear-dispositivo?request=" + p.request_id},
                   {"confirmationCode", p.confirmation_code},
                   {"serverChallenge", p.server_challenge},
                   {"expiresAt", "2026-12-13T10:10:00Z"}};
    if (edit_start) edit_start(answer, p);
    return Reply::json(200, answer.dump());
  }

  Reply redeem(const RecordedRequest& request) {
    std::lock_guard hold(mutex_);
    Json body = Json::parse(request.body, nullptr, false);
    // After one successful redeem every further one is refused until a new start.
    if (!body.is_object() || !pairing_ || pairing_->redeemed) return refuse(400);
    const std::string verifier = body.value("verifier", "");
    // Request id, verifier digest and challenge signature must all hold; a failed attempt leaves
    // the pairing unredeemed, so it may be retried.
    const bool proven = body.value("requestId", "") == pairing_->request_id &&
                        hex(crypto::sha256(bytes_of(verifier))) == pairing_->commitment &&
                        verifies(device_key_, decode_bytes(pairing_->server_challenge),
                                 body.value("challengeSignature", ""));
    if (!proven) return refuse(400);
    // Marked before granting, so the pairing is used up whatever edit_grant does to the answer.
    pairing_->redeemed = true;
    return grant();
  }

  Reply refresh(const RecordedRequest& request) {
    std::lock_guard hold(mutex_);
    Json body = Json::parse(request.body, nullptr, false);
    // Exactly two members, the token and its signature; any extra field is refused.
    if (!body.is_object() || body.size() != 2) return refuse(400);
    const std::string presented = body.value("refreshToken", "");
    // The signature covers the SHA-256 of the token text, not the token itself.
    const auto digest = crypto::sha256(bytes_of(presented));
    if (presented != live_refresh_token_ ||
        !verifies(device_key_, digest, body.value("refreshSignature", ""))) {
      // A token made stale by rotation, or a signature from another key, ends here with 401.
      return refuse(401);
    }
    return grant();
  }

  Reply timeline(const RecordedRequest& request) {
    if (!authorized(request)) return refuse(401);
    return Reply::json(200, timeline_body);
  }

  Reply chat(const RecordedRequest& request) {
    if (!authorized(request)) return refuse(401);
    Json body = Json::parse(request.body, nullptr, false);
    // A malformed body or missing id gives an empty id, which the done event still echoes.
    const std::string id = body.is_object() ? body.value("clientMessageId", "") : "";
    if (chat_reply) return chat_reply(id);
    return event_stream(reply_body(id, {"olá"}));
  }

  Reply upload(const RecordedRequest& request) {
    if (!authorized(request)) return refuse(401);
    const std::string type = request.header("X-Vexa-Media-Type").value_or("");
    // The name arrives base64url-encoded; text that does not decode gives an empty name.
    const auto name = decode_bytes(request.header("X-Vexa-Media-Name").value_or(""));
    // image/png gives image, audio/ogg audio, and application/pdf or a missing header document.
    const std::string kind = type.starts_with("image/")   ? "image"
                             : type.starts_with("audio/") ? "audio"
                                                          : "document";
    // uploads_ counts from 1 per object: the first upload is vexa_ma_1, the next vexa_ma_2.
    Json asset = {{"publicId", "vexa_ma_" + std::to_string(++uploads_)},
                  {"name", std::string(name.begin(), name.end())},
                  {"mimeType", type},
                  {"sizeBytes", request.body.size()},
                  {"kind", kind},
                  {"status", "ready"}};
    return Reply::json(200, Json{{"asset", asset}}.dump());
  }

  void route(std::string method, std::string_view path,
             std::function<Reply(const RecordedRequest&)> handler) {
    service_.route(std::move(method), std::string(path),
                   [this, handler](const RecordedRequest& request) {
                     // intercept runs outside mutex_; an empty result falls through to the
                     // handler, which locks as it needs.
                     if (intercept) {
                       if (auto reply = intercept(request)) return *reply;
                     }
                     return handler(request);
                   });
  }

  FakeService& service_;
  std::mutex mutex_;
  std::set<std::string> access_tokens_;
  // Empty until the first valid start, and redeem refuses while it is.
  std::optional<Pairing> pairing_;
  // Base64url text as the client sent it, decoded only when verifying.
  std::string device_key_;
  std::string live_refresh_token_;
  // Atomic because upload runs without mutex_.
  std::atomic<int> uploads_{0};
  std::atomic<int> refused_{0};
};

}  // namespace zelvo::testing
