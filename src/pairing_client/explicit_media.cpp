// v1 media: every attachment is uploaded (one attempt each), then one chat names them.

#include "pairing_client/explicit_media.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/base64.hpp"
#include "base/byte_view.hpp"
#include "base/utf8.hpp"
#include "client_common/chat_records.hpp"
#include "pairing_client/chat.hpp"

namespace zelvo::pairing_client {

namespace http = platform::http;

namespace {

// Matched exactly and case-sensitively, so "image/PNG" and "image/png; x=1" are both refused.
constexpr std::array<std::string_view, 12> kUploadableTypes = {
    "text/csv",   "image/png",  "image/gif",  "audio/mp4",  "audio/ogg",  "audio/wav",
    "image/jpeg", "image/webp", "text/plain", "audio/webm", "audio/mpeg", "application/pdf"};

// The attachment count must be from 1 to kMaxAttachments, so a send with zero attachments is
// refused here.
bool valid_text_and_count(std::string_view text, std::size_t attachments) {
  return client_common::within_chat_text_limit(text) && attachments >= 1 &&
         attachments <= kMaxAttachments;
}

}  // namespace

bool is_supported_media_mime(std::string_view mime_type) {
  return std::ranges::find(kUploadableTypes, mime_type) != kUploadableTypes.end();
}

// Sends the file as a raw octet-stream body, with its real type, encoded name and per-upload id in
// headers. The function owns `bytes` and the body only views it, so the body stays valid through
// send. Statuses 401 and 403 map to CapabilityMissing, 404 and 503 to UploadUnavailable; any other
// answer goes to parse_limited_json.
PairingResult<MediaUploadResponse> post_raw(const V1Client& client, std::string_view path,
                                            const SecretString& access_token,
                                            std::string_view mime_type,
                                            std::string_view encoded_name,
                                            std::string_view upload_id,
                                            std::vector<std::uint8_t> bytes) {
  http::Request request;
  request.method = http::Method::Post;
  request.url = TRY(client.endpoint(path));
  request.headers = {
      {"Accept", "application/json"},
      {"Content-Type", "application/octet-stream"},
      {"X-Vexa-Media-Type", std::string(mime_type)},
      {"X-Vexa-Media-Name", std::string(encoded_name)},
      {"X-Vexa-Client-Upload-Id", std::string(upload_id)},
      bearer_header(access_token),
  };
  request.body = text_view(bytes);
  request.body_cap = kJsonAnswerCap;
  request.on_headers = read_body_of_accepted_status;
  http::Response response = client.send(request);
  // The token leaves the request before the answer is examined.
  wipe_sensitive_headers(request);
  if (response.stage == http::Stage::NoAnswer) return std::unexpected(PairingError::RequestFailed);
  const int status = response.status;
  if (status == 401 || status == 403) return std::unexpected(PairingError::CapabilityMissing);
  if (status == 404 || status == 503) return std::unexpected(PairingError::UploadUnavailable);
  return parse_limited_json<MediaUploadResponse>(std::move(response), kJsonAnswerCap);
}

// All checks run before any network use, so a bad name, an unsupported type, an empty file or one
// above kAttachmentLimit costs no upload. std::exchange moves the bytes out, so the attachment is
// left empty whether the upload succeeds or fails.
PairingResult<std::string> upload_explicit_media(const V1Client& client,
                                                 const SecretString& access_token,
                                                 VexaDesktopMediaInput& attachment) {
  if (!is_safe_media_name(attachment.name) || !is_supported_media_mime(attachment.mime_type) ||
      attachment.bytes.empty() || attachment.bytes.size() > kAttachmentLimit) {
    return std::unexpected(PairingError::InvalidData);
  }
  const std::string upload_id = create_client_message_id();
  // The name travels in a header, so it is sent as URL-safe base64 of its bytes.
  const std::string encoded_name = base64::encode_url(byte_view(attachment.name));
  auto answer = TRY(post_raw(client, paths::kMediaUpload, access_token, attachment.mime_type,
                             encoded_name, upload_id, std::exchange(attachment.bytes, {})));
  // The returned asset must match the name and type that were sent.
  if (!is_valid_media_upload_response(answer.asset, attachment.name, attachment.mime_type)) {
    return std::unexpected(PairingError::InvalidData);
  }
  return std::move(answer.asset.public_id);
}

// A single renewal grants both the chat and media scopes, covering every upload and the chat.
// Uploads run in attachment order, so attachment_ids keeps that order. The message id is created
// only after every upload has succeeded.
PairingResult<std::string> send_with_explicit_media(
    PairingTransportState& state, const V1Client& client, std::string_view text,
    std::vector<VexaDesktopMediaInput> attachments) {
  if (!utf8::is_valid(text)) return std::unexpected(PairingError::InvalidData);
  const std::string_view trimmed = utf8::trim(text);
  if (!valid_text_and_count(trimmed, attachments.size())) {
    return std::unexpected(PairingError::InvalidData);
  }
  const EphemeralAccess access =
      TRY(renew_with_scopes(state, client, {kChatWriteScope, kMediaWriteScope}));
  ChatStreamMediaRequest request;
  request.content = std::string(trimmed);
  for (VexaDesktopMediaInput& attachment : attachments) {
    // The first failure ends the send; earlier uploads stay on the service.
    request.attachment_ids.push_back(
        TRY(upload_explicit_media(client, access.access_token, attachment)));
  }
  request.client_message_id = create_client_message_id();
  return exchange_chat(client, access.access_token, json::encode_text(request),
                       request.client_message_id);
}

PairingResult<std::string> send_message_with_explicit_media(
    PairingTransportState& state, std::string_view text,
    std::vector<VexaDesktopMediaInput> attachments) {
  auto client = TRY(V1Client::create(V1ClientKind::TextChat, state.service()));
  return send_with_explicit_media(state, client, text, std::move(attachments));
}

}  // namespace zelvo::pairing_client
