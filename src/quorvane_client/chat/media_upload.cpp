// The upload of one attachment as raw bytes, and the type test of what may be uploaded.

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "base/base64.hpp"
#include "base/byte_view.hpp"
#include "quorvane_client/chat/media_chat.hpp"

namespace zelvo::quorvane_client {

namespace http = platform::http;

namespace {

// The wait before the second and last upload attempt.
constexpr std::chrono::milliseconds kUploadRetryPause{350};

// The uploadable types include every inline document type and JPEG, as well as other image and
// audio types.
constexpr std::array<std::string_view, 15> kUploadableTypes = {
    "image/png",
    "image/jpeg",
    "image/webp",
    "image/gif",
    "audio/mpeg",
    "audio/mp4",
    "audio/ogg",
    "audio/wav",
    "audio/webm",
    "application/pdf",
    "text/plain",
    "text/csv",
    "application/vnd.ms-excel",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
};

}  // namespace

bool is_supported_media_mime(std::string_view mime_type) {
  return std::ranges::find(kUploadableTypes, mime_type) != kUploadableTypes.end();
}

// Statuses sort into final and retryable outcomes. 404 gives UploadUnavailable and 401/403 give
// CapabilityMissing. A failed send, 5xx, or an incomplete body can be retried. Any other status
// that is not accepted is InvalidData.
UploadAttempt post_raw_once(const QuorvaneClient& client, std::string_view path,
                            const SecretString& access_token, std::string_view mime_type,
                            std::string_view name, std::string_view upload_id,
                            std::span<const std::uint8_t> bytes) {
  auto url = client.endpoint(path);
  if (!url) return url.error();

  http::Request request;
  request.method = http::Method::Post;
  request.url = std::move(*url);
  request.timeout = client.upload_timeout();
  request.body_cap = kUploadAnswerCap;
  request.headers = {
      {"Accept", "application/json"},
      {"Content-Type", "application/octet-stream"},
      {"X-Vexa-Media-Type", std::string(mime_type)},
      {"X-Vexa-Media-Name", base64::encode_url(byte_view(name))},
      {"X-Vexa-Client-Upload-Id", std::string(upload_id)},
  };
  // Moved in, not listed above: a braced list is copied, and its copy is freed unwiped.
  request.headers.push_back(bearer_header(access_token));
  // The body is a view over the caller's bytes, which must stay alive until send returns.
  request.body = text_view(bytes);
  request.on_headers = read_body_of_accepted_status;
  auto sent = client.send(request);
  // The bearer header is wiped before any return, including on a failed send.
  wipe_sensitive_headers(request);
  if (!sent) return RetryableUploadFailure{};

  const http::Response& response = *sent;
  const int status = response.status;
  if (status == 404) return PairingError::UploadUnavailable;
  if (status == 401 || status == 403) return PairingError::CapabilityMissing;
  if (status >= 500 && status <= 599) return RetryableUploadFailure{};
  if (!accepted_status(status)) return PairingError::InvalidData;
  if (response.stage != http::Stage::Complete) return RetryableUploadFailure{};
  // An answer larger than kUploadAnswerCap is InvalidData and is never decoded.
  if (response.over_cap(kUploadAnswerCap)) return PairingError::InvalidData;
  auto answer = decode_answer<MediaUploadResponse>(response.body);
  if (!answer) return answer.error();
  return std::move(*answer);
}

// Both attempts use the same upload id. For example, 503 then 503 gives UploadUnavailable after
// one 350 ms pause, while a 404 on the first attempt returns at once.
PairingResult<MediaUploadResponse> post_raw(const QuorvaneClient& client, std::string_view path,
                                            const SecretString& access_token,
                                            std::string_view mime_type, std::string_view name,
                                            std::string_view upload_id,
                                            std::span<const std::uint8_t> bytes) {
  for (int attempt = 1;; ++attempt) {
    UploadAttempt outcome =
        post_raw_once(client, path, access_token, mime_type, name, upload_id, bytes);
    if (auto* answer = std::get_if<MediaUploadResponse>(&outcome)) return std::move(*answer);
    if (auto* error = std::get_if<PairingError>(&outcome)) return std::unexpected(*error);
    // The second retryable failure ends the loop as UploadUnavailable.
    if (attempt == 2) return std::unexpected(PairingError::UploadUnavailable);
    client.pause(kUploadRetryPause);
  }
}

}  // namespace zelvo::quorvane_client
