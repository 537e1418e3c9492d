// A v2 message with attachments: the route for its attachments, the inline routes, the upload
// route, and the command with its sentences.

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "base/base64.hpp"
#include "base/byte_view.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "quorvane_client/chat/chat.hpp"
#include "quorvane_client/chat/media_chat.hpp"
#include "quorvane_client/session.hpp"

namespace zelvo::quorvane_client {

namespace http = platform::http;

namespace {

// Every media send requires this scope on the session's token.
constexpr std::string_view kChatScope = "desktop:chat:write";
// This scope is also required, but only on the upload route.
constexpr std::string_view kMediaScope = "desktop:media:write";
// JPEG is the only image type that goes inline. Other image types take the upload route.
constexpr std::string_view kInlineImageType = "image/jpeg";

// A single attachment of one of these types is sent inline as a document.
constexpr std::array<std::string_view, 6> kInlineDocumentTypes = {
    "text/csv",
    "text/plain",
    "application/pdf",
    "application/vnd.ms-excel",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
};

// The one member the inline body leaves empty for the Base64 text. Quotes inside JSON strings
// are escaped, so this text can only be structure.
constexpr std::string_view kEmptyBase64Member = R"("bytesBase64":"")";

// Accepts counts from 1 to kMaxAttachments. Zero attachments fails here too.
bool attachment_count_within_limit(std::size_t count) {
  return count >= 1 && count <= kMaxAttachments;
}

// Zeroes the whole allocated block, not just the bytes in use: a vector keeps its spare
// capacity, and anything ever written there stays until the block is reused.
void wipe_storage(std::vector<std::uint8_t>& bytes, WipedMedia what, const WipeObserver& observe) {
  // The vector is resized to its capacity so the wipe also covers the spare capacity. The observer
  // then sees the whole block.
  bytes.resize(bytes.capacity());
  wipe(std::span(bytes));
  if (observe) observe(what, bytes);
}

void wipe_storage(std::string& text, WipedMedia what, const WipeObserver& observe) {
  // Same as above for a string: it is grown to its capacity, then the whole block is wiped and
  // shown to the observer.
  text.resize(text.capacity());
  wipe(text);
  if (observe) {
    observe(what, byte_view(text));
  }
}

// The type must match the route, the name must pass is_safe_media_name, and the size must be 1 to
// 3,145,728 bytes (3 × 1024 × 1024).
bool fits_inline_route(MediaRoute route, const VexaDesktopMediaInput& attachment) {
  const bool type_fits = route == MediaRoute::InlineImage
                             ? attachment.mime_type == kInlineImageType
                             : is_inline_document_mime(attachment.mime_type);
  return type_fits && is_safe_media_name(attachment.name) && !attachment.bytes.empty() &&
         attachment.bytes.size() <= kInlineAttachmentLimit;
}

// Upload needs a safe name, a type from the uploadable list, and 1 to kUploadAttachmentLimit
// bytes.
bool fits_upload_route(const VexaDesktopMediaInput& attachment) {
  return is_safe_media_name(attachment.name) && is_supported_media_mime(attachment.mime_type) &&
         !attachment.bytes.empty() && attachment.bytes.size() <= kUploadAttachmentLimit;
}

// The endpoint is resolved first, so a bad endpoint returns before any Base64 text is made.
PairingResult<std::string> send_inline(MediaRoute route, const QuorvaneClient& client,
                                       const SecretString& access_token, std::string_view text,
                                       VexaDesktopMediaInput& attachment,
                                       const WipeObserver& observe_wipe) {
  if (!fits_inline_route(route, attachment)) return std::unexpected(PairingError::InvalidData);
  TRY(client.endpoint(paths::kChatStream));
  // A fresh id for each send. The same id is later used to ask the completion endpoint if the
  // reply cannot be confirmed.
  const std::string client_message_id = random_uuid_like();
  std::string body = inline_chat_body(route, text, client_message_id, attachment.name,
                                      attachment.mime_type, attachment.bytes);
  // The raw bytes are wiped as soon as the body holds their Base64, before anything goes over the
  // network.
  wipe_storage(attachment.bytes, WipedMedia::InlineBytes, observe_wipe);
  // The body is the only copy of the Base64 text; it goes as soon as the POST has ended.
  return exchange_streamed_chat(client, access_token, body, client_message_id, [&] {
    wipe_storage(body, WipedMedia::InlineBase64, observe_wipe);
  });
}

// Sends the chat request that names the uploaded assets. Its reply is read whole, and a reply
// that cannot be confirmed goes to completion recovery, except one that breaks off.
PairingResult<std::string> send_naming_uploads(const QuorvaneClient& client,
                                               const SecretString& access_token,
                                               std::string_view text,
                                               std::vector<std::string> asset_ids) {
  ChatRequest request;
  request.content = std::string(text);
  request.client_message_id = random_uuid_like();
  request.attachment_ids = std::move(asset_ids);
  const std::string body = json::encode_text(request);
  // This view points into request, which lives until the function returns, so it stays valid for
  // the recovery calls.
  const std::string_view client_message_id = request.client_message_id;

  auto url = TRY(client.endpoint(paths::kChatStream));
  http::Request post = chat_post(client, std::move(url), access_token, body);
  // Unlike the streamed path, this body is read whole, so its size is bounded by the request's
  // body cap.
  post.body_cap = kChatStreamCap;
  post.on_headers = read_body_of_accepted_status;
  auto sent = client.send(post);
  wipe_sensitive_headers(post);
  // A send failure, or a body that did not arrive complete, is returned as DeliveryInterrupted
  // without asking the completion endpoint.
  if (!sent) return std::unexpected(PairingError::DeliveryInterrupted);
  const http::Response& response = *sent;
  if (!accepted_status(response.status)) return std::unexpected(PairingError::RequestFailed);
  if (response.stage != http::Stage::Complete) {
    return std::unexpected(PairingError::DeliveryInterrupted);
  }
  // Only cap + 1 bytes were kept; the text of a longer body is longer than the cap too.
  const std::string reply_text = utf8::decode_lossy(response.body);
  // A body over the cap is not parsed. The completion endpoint is asked instead.
  if (response.over_cap(kChatStreamCap) || reply_text.size() > kChatStreamCap) {
    return recover_chat_completion(client, access_token, client_message_id);
  }
  auto reply = parse_chat_stream_body(reply_text, client_message_id);
  // Same rule as the streamed path: success and RequestFailed are final, any other error goes to
  // recovery.
  if (reply || reply.error() == PairingError::RequestFailed) return reply;
  return recover_chat_completion(client, access_token, client_message_id);
}

// Uploads the attachments one by one, stopping at the first failure, then sends the message.
PairingResult<std::string> send_with_uploads(const QuorvaneClient& client,
                                             const SecretString& access_token,
                                             std::string_view text,
                                             std::vector<VexaDesktopMediaInput>& attachments,
                                             const WipeObserver& observe_wipe) {
  // Asset ids are collected in attachment order and named in that order in the chat request.
  std::vector<std::string> asset_ids;
  for (VexaDesktopMediaInput& attachment : attachments) {
    // Each attachment is checked just before its own upload. An invalid third attachment therefore
    // fails after the first two are already uploaded.
    if (!fits_upload_route(attachment)) return std::unexpected(PairingError::InvalidData);
    const std::string upload_id = random_uuid_like();
    // The bytes are moved out so the caller's vector no longer holds them. clear() gives a known
    // empty state, since a moved-from vector's state is otherwise unspecified.
    std::vector<std::uint8_t> bytes = std::move(attachment.bytes);
    attachment.bytes.clear();
    auto uploaded = post_raw(client, paths::kMediaUpload, access_token, attachment.mime_type,
                             attachment.name, upload_id, bytes);
    // The local copy is wiped whether the upload succeeded or failed.
    wipe_storage(bytes, WipedMedia::UploadedBytes, observe_wipe);
    if (!uploaded) return std::unexpected(uploaded.error());
    // The server's asset record must agree with the name and type that were sent, or the whole
    // send is InvalidData.
    if (!is_valid_media_upload_response(uploaded->asset, attachment.name, attachment.mime_type)) {
      return std::unexpected(PairingError::InvalidData);
    }
    asset_ids.push_back(std::move(uploaded->asset.public_id));
  }
  return send_naming_uploads(client, access_token, text, std::move(asset_ids));
}

// Maps errors to user-facing sentences. Every error not listed gets the generic sentence.
std::string_view media_failure_sentence(PairingError error) {
  switch (error) {
    case PairingError::ConnectionRevoked:
      return "a conexão da sua conta expirou. Entre novamente para continuar";
    case PairingError::DeliveryInterrupted:
      return "a conexão foi interrompida antes da confirmação final. Seu envio não foi repetido";
    case PairingError::UploadUnavailable:
      return "o envio de arquivo está temporariamente indisponível. Seu rascunho foi preservado";
    case PairingError::CapabilityMissing:
      return "o envio de arquivos ainda não está disponível nesta conexão";
    default:
      return "não foi possível enviar o arquivo agora. Seu rascunho foi preservado";
  }
}

}  // namespace

bool is_inline_document_mime(std::string_view mime_type) {
  return std::ranges::find(kInlineDocumentTypes, mime_type) != kInlineDocumentTypes.end();
}

bool has_media_write_scope(const std::vector<std::string>& scopes) {
  return std::ranges::find(scopes, kMediaScope) != scopes.end();
}

// Examples: one JPEG goes InlineImage, one PDF goes InlineDocument, two JPEGs or two PDFs give
// InvalidData, and a JPEG with a PNG, or a single PNG, goes Upload.
PairingResult<MediaRoute> choose_media_route(
    const std::vector<VexaDesktopMediaInput>& attachments) {
  if (attachments.empty()) return std::unexpected(PairingError::InvalidData);
  const auto all = [&](auto test) {
    return std::ranges::all_of(attachments, [&](const auto& a) { return test(a.mime_type); });
  };
  if (all([](std::string_view type) { return type == kInlineImageType; })) {
    if (attachments.size() == 1) return MediaRoute::InlineImage;
    return std::unexpected(PairingError::InvalidData);
  }
  if (all(is_inline_document_mime)) {
    if (attachments.size() == 1) return MediaRoute::InlineDocument;
    return std::unexpected(PairingError::InvalidData);
  }
  return MediaRoute::Upload;
}

// The request is encoded with an empty Base64 member, and the Base64 is spliced into that gap. The
// text then exists only once, in the returned body.
std::string inline_chat_body(MediaRoute route, std::string_view content,
                             std::string_view client_message_id, std::string_view name,
                             std::string_view mime_type, std::span<const std::uint8_t> bytes) {
  ChatRequest request;
  request.content = std::string(content);
  request.client_message_id = std::string(client_message_id);
  std::vector<InlineMediaRequest> inline_media{
      InlineMediaRequest{std::string(name), std::string(mime_type), std::string()}};
  if (route == MediaRoute::InlineImage) {
    request.inline_images = std::move(inline_media);
  } else {
    request.inline_documents = std::move(inline_media);
  }
  const std::string frame = json::encode_text(request);
  // There is a single media entry, so the member occurs once. rfind takes the last occurrence.
  const std::size_t member = frame.rfind(kEmptyBase64Member);
  if (member == std::string::npos) {
    // Not reached while the record names the member so; stays correct if it ever does not.
    auto& media = request.inline_images ? *request.inline_images : *request.inline_documents;
    media.front().bytes_base64 = base64::encode_standard(bytes);
    std::string body = json::encode_text(request);
    wipe(media.front().bytes_base64);
    return body;
  }
  // For example, with the member at offset 100 and 16 characters long, split is 115, the closing
  // quote. The body gets frame[0,115), which ends with the opening quote, then the Base64, then
  // frame from 115 on.
  const std::size_t split = member + kEmptyBase64Member.size() - 1;  // before the closing quote

  std::string body;
  // Room for the terminator the encoder writes too, so the text never moves and leaves no
  // stray copy of the Base64 behind.
  body.reserve(frame.size() + base64::standard_encoded_size(bytes.size()) + 1);
  body.append(frame, 0, split);
  base64::append_standard(body, bytes);
  // The rest of the frame, from the closing quote on, follows the Base64.
  body.append(frame, split);
  return body;
}

PairingResult<std::string> send_quorvane_v2_inline_image_message(const QuorvaneClient& client,
                                                                 const SecretString& access_token,
                                                                 std::string_view text,
                                                                 VexaDesktopMediaInput& attachment,
                                                                 const WipeObserver& observe_wipe) {
  return send_inline(MediaRoute::InlineImage, client, access_token, text, attachment, observe_wipe);
}

PairingResult<std::string> send_quorvane_v2_inline_document_message(
    const QuorvaneClient& client, const SecretString& access_token, std::string_view text,
    VexaDesktopMediaInput& attachment, const WipeObserver& observe_wipe) {
  return send_inline(MediaRoute::InlineDocument, client, access_token, text, attachment,
                     observe_wipe);
}

// The text must be valid UTF-8, and its trimmed form is what is measured and sent.
PairingResult<std::string> send_quorvane_v2_media_message(
    QuorvaneConnectionState& state, std::string_view text,
    std::vector<VexaDesktopMediaInput> attachments, const WipeObserver& observe_wipe) {
  if (!utf8::is_valid(text)) return std::unexpected(PairingError::InvalidData);
  const std::string_view trimmed = utf8::trim(text);
  if (!within_chat_text_limit(trimmed) || !attachment_count_within_limit(attachments.size())) {
    return std::unexpected(PairingError::InvalidData);
  }
  // One renewal serves every request of the send; it comes before routing, so a refused set
  // of attachments has still rotated the stored token.
  auto session = TRY(open_session(state));
  // Routing comes after the session opens, so a refused set of attachments fails only after the
  // token has been renewed.
  const MediaRoute route = TRY(choose_media_route(attachments));
  // The chat scope is needed on every route; the media write scope only for Upload.
  if (!session.access.has_scope(kChatScope) ||
      (route == MediaRoute::Upload && !has_media_write_scope(session.access.scopes))) {
    return std::unexpected(PairingError::CapabilityMissing);
  }
  const SecretString& token = session.access.access_token;
  switch (route) {
    case MediaRoute::InlineImage:
      return send_quorvane_v2_inline_image_message(session.client, token, trimmed,
                                                   attachments.front(), observe_wipe);
    case MediaRoute::InlineDocument:
      return send_quorvane_v2_inline_document_message(session.client, token, trimmed,
                                                      attachments.front(), observe_wipe);
    case MediaRoute::Upload:
      return send_with_uploads(session.client, token, trimmed, attachments, observe_wipe);
  }
  // Reached only for a MediaRoute value outside the three enumerators.
  return std::unexpected(PairingError::InvalidData);
}

PairingResult<std::string> send_quorvane_v2_media_message(
    QuorvaneConnectionState& state, std::string_view text,
    std::vector<VexaDesktopMediaInput> attachments) {
  return send_quorvane_v2_media_message(state, text, std::move(attachments), {});
}

// Checks run in this order: the caller window, then the connection, then the untrimmed content and
// the attachment count. The content is checked again, trimmed, further down.
CommandResult send_quorvane_message_with_media(QuorvaneConnectionState& state,
                                               std::string_view caller, std::string_view content,
                                               std::vector<VexaDesktopMediaInput> attachments) {
  if (caller != kMainWindow) return sentence("janela não autorizada a enviar mídia");
  if (!is_connected(state)) return sentence("conecte sua conta Zelvo Bot antes de enviar mídia");
  if (!within_chat_text_limit(content) || !attachment_count_within_limit(attachments.size())) {
    return sentence("a mensagem ou os anexos não são válidos");
  }
  auto reply = send_quorvane_v2_media_message(state, content, std::move(attachments));
  // Every error becomes a sentence for the user, so the command reports a failure only through
  // that text.
  if (!reply) return sentence(media_failure_sentence(reply.error()));
  return VexaDesktopChatCompletion{std::move(*reply)}.body();
}

}  // namespace zelvo::quorvane_client
