// One attachment's upload against a real HTTPS service on loopback: the request on the wire, the
// one retry and what each answer means.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/v2_service_test.hpp"
#include "quorvane_client/chat/media_chat.hpp"
#include "quorvane_client/service_client.hpp"

namespace zelvo::quorvane_client {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::Reply;

const std::string kUpload(paths::kMediaUpload);
const std::string kUploadId = "5d2c1f9a-7b3e-4c1d-9e8f-0a1b2c3d4e5f";

std::string asset_answer(std::string_view name = "relatorio 1.png",
                         std::string_view type = "image/png") {
  return R"({"asset":{"publicId":"vexa_ma_Q1w2E3","name":")" + std::string(name) +
         R"(","mimeType":")" + std::string(type) +
         R"(","sizeBytes":5,"kind":"image","status":"ready"}})";
}

class MediaUpload : public testing::V2ServiceTest {
 protected:
  const std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 0x00, 0xFF, '\r', '\n'};
  const SecretString token{"vexa2_at_upload-token"};

  PairingResult<MediaUploadResponse> upload(const ServiceSettings& s,
                                            std::string_view path = paths::kMediaUpload) {
    auto client = QuorvaneClient::create(s);
    EXPECT_TRUE(client);
    return post_raw(*client, path, token, "image/png", "relatorio 1.png", kUploadId, bytes);
  }
  PairingResult<MediaUploadResponse> upload() { return upload(settings()); }

  std::vector<RecordedRequest> uploads() const { return service.requests_to(kUpload); }
};

TEST_F(MediaUpload, RetriesOnceAfterA5xxWithTheSameRequest) {
  service.script("POST", kUpload, {Reply::json(500, "{}"), Reply::json(200, asset_answer())});
  auto answer = upload();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->asset.public_id, "vexa_ma_Q1w2E3");

  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sleeps(), std::vector<std::chrono::milliseconds>{350ms});
  const std::string raw(bytes.begin(), bytes.end());
  for (const RecordedRequest& r : sent) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, raw);
    std::vector<std::string> ours;
    for (const std::string& name : r.header_names()) {
      if (name == "Accept" || name == "Content-Type" || name.starts_with("X-Vexa-") ||
          name == "Authorization") {
        ours.push_back(name);
      }
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"Accept", "Content-Type", "X-Vexa-Media-Type",
                                              "X-Vexa-Media-Name", "X-Vexa-Client-Upload-Id",
                                              "Authorization"}));
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.header("X-Vexa-Media-Type"), "image/png");
    // base64url of "relatorio 1.png", without padding.
    EXPECT_EQ(r.header("X-Vexa-Media-Name"), "cmVsYXRvcmlvIDEucG5n");
    EXPECT_EQ(r.header("X-Vexa-Client-Upload-Id"), kUploadId);
    EXPECT_EQ(r.header("Authorization"), "Bearer vexa2_at_upload-token");
    EXPECT_EQ(r.header("User-Agent"), "VexaDesktop/2.4.22");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_FALSE(r.header("Expect"));
    EXPECT_FALSE(r.header("Transfer-Encoding"));
  }
}

TEST_F(MediaUpload, StatusesAndBodies) {
  Reply cut = Reply::json(200, asset_answer());
  cut.cut_after = 20;
  const std::string padded = asset_answer() + std::string(16384 - asset_answer().size(), ' ');
  struct Case {
    const char* what;
    std::vector<Reply> replies;
    std::optional<PairingError> error;  // none: the asset arrives
    std::size_t requests;
  };
  const Case cases[] = {
      {"503 twice", {Reply::json(503, "{}")}, PairingError::UploadUnavailable, 2},
      {"500 then 599",
       {Reply::json(500, "{}"), Reply::json(599, "{}")},
       PairingError::UploadUnavailable,
       2},
      {"404 at once",
       {Reply::json(404, "{}"), Reply::json(200, asset_answer())},
       PairingError::UploadUnavailable,
       1},
      {"401", {Reply::json(401, "{}")}, PairingError::CapabilityMissing, 1},
      {"403", {Reply::json(403, "{}")}, PairingError::CapabilityMissing, 1},
      {"500 then 403",
       {Reply::json(500, "{}"), Reply::json(403, "{}")},
       PairingError::CapabilityMissing,
       2},
      {"400", {Reply::json(400, "{}")}, PairingError::InvalidData, 1},
      {"413", {Reply::json(413, "{}")}, PairingError::InvalidData, 1},
      {"302 not followed",
       {Reply::redirect(302, "/api/desktop/v2/media/upload")},
       PairingError::InvalidData,
       1},
      {"2xx cut mid-body, then 200", {cut, Reply::json(200, asset_answer())}, std::nullopt, 2},
      {"2xx cut twice", {cut}, PairingError::UploadUnavailable, 2},
      {"answer of exactly 16384 bytes", {Reply::json(200, padded)}, std::nullopt, 1},
      {"answer of 16385 bytes",
       {Reply::json(200, padded + " "), Reply::json(200, asset_answer())},
       PairingError::InvalidData,
       1},
      {"not the record",
       {Reply::json(200, R"({"asset":{"publicId":"vexa_ma_1"}})")},
       PairingError::InvalidData,
       1},
      {"not JSON", {Reply::text(201, "ok")}, PairingError::InvalidData, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t sent_before = uploads().size();
    const std::size_t slept_before = sleeps().size();
    service.script("POST", kUpload, c.replies);
    auto answer = upload();
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.error);
    } else {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->asset.name, "relatorio 1.png");
    }
    const auto all = uploads();
    const std::vector<RecordedRequest> sent(all.begin() + sent_before, all.end());
    ASSERT_EQ(sent.size(), c.requests);
    EXPECT_EQ(sleeps().size() - slept_before, c.requests - 1);
    if (c.requests == 2) {
      EXPECT_EQ(sent[0].header("X-Vexa-Client-Upload-Id"),
                sent[1].header("X-Vexa-Client-Upload-Id"));
      EXPECT_EQ(sent[0].body, sent[1].body);
    }
  }
}

// The first attempt would be answered only when the service stops, a minute later, so only its
// time limit can have ended it; the limit leaves a loaded machine ample time for each attempt.
TEST_F(MediaUpload, AnAttemptPastItsTimeLimitIsRetried) {
  Reply stalled = Reply::json(200, asset_answer());
  stalled.delay_before_status = 60s;
  service.script("POST", kUpload, {stalled, Reply::json(200, asset_answer())});
  ServiceSettings s = settings();
  s.upload_timeout = 3s;
  const auto started = std::chrono::steady_clock::now();
  auto answer = upload(s);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer);
  EXPECT_EQ(uploads().size(), 2u);
  EXPECT_EQ(sleeps(), std::vector<std::chrono::milliseconds>{350ms});
  EXPECT_GE(elapsed, s.upload_timeout);
  EXPECT_LT(elapsed, stalled.delay_before_status);
}

TEST_F(MediaUpload, APathOffTheListIsRefusedWithoutARequest) {
  auto answer = upload(settings(), "/api/desktop/v2/media/upload/");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), PairingError::PreconditionFailed);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(sleeps().empty());
}

}  // namespace
}  // namespace zelvo::quorvane_client
