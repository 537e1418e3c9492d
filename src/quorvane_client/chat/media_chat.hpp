#pragma once

// A v2 message with one to three attachments: inline JPEG or document, or uploaded first and
// named by asset id. Also the upload of one attachment and the tests that decide what may go.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_record.hpp"
#include "base/secret.hpp"
#include "client_common/media_records.hpp"
#include "quorvane_client/quorvane_client.hpp"
#include "quorvane_client/service_client.hpp"

namespace zelvo::quorvane_client {

using client_common::is_safe_media_name;
using client_common::is_valid_media_upload_response;
using client_common::kMaxAttachments;
using client_common::kUploadAttachmentLimit;
using client_common::MediaUploadAsset;
using client_common::MediaUploadResponse;

inline constexpr std::size_t kInlineAttachmentLimit = 3'145'728;
inline constexpr std::size_t kUploadAnswerCap = 16'384;

bool is_supported_media_mime(std::string_view mime_type);
bool is_inline_document_mime(std::string_view mime_type);
bool has_media_write_scope(const std::vector<std::string>& scopes);

// Uploads one attachment: at most two attempts with the same upload id, the second after a
// pause of 350 ms. The bytes are read, not taken.
PairingResult<MediaUploadResponse> post_raw(const QuorvaneClient& client, std::string_view path,
                                            const SecretString& access_token,
                                            std::string_view mime_type, std::string_view name,
                                            std::string_view upload_id,
                                            std::span<const std::uint8_t> bytes);

// Takes the attachments over and wipes their bytes as it goes.
PairingResult<std::string> send_quorvane_v2_media_message(
    QuorvaneConnectionState& state, std::string_view text,
    std::vector<VexaDesktopMediaInput> attachments);

// Internal steps, declared for the tests and the benchmark.

// A failure of one upload attempt that earns the second attempt.
struct RetryableUploadFailure {};
using UploadAttempt = std::variant<MediaUploadResponse, PairingError, RetryableUploadFailure>;

// One upload attempt. The HTTP client reads the body from the caller's bytes, so no attempt
// makes a copy of them.
UploadAttempt post_raw_once(const QuorvaneClient& client, std::string_view path,
                            const SecretString& access_token, std::string_view mime_type,
                            std::string_view name, std::string_view upload_id,
                            std::span<const std::uint8_t> bytes);

enum class MediaRoute { InlineImage, InlineDocument, Upload };

// The route for the attachments' types and count; InvalidData when none fits.
PairingResult<MediaRoute> choose_media_route(const std::vector<VexaDesktopMediaInput>& attachments);

// The inline chat request body, written with the Base64 of `bytes` straight into the text so the
// body is the only Base64 copy. Byte for byte what the record layer writes for the same request.
std::string inline_chat_body(MediaRoute route, std::string_view content,
                             std::string_view client_message_id, std::string_view name,
                             std::string_view mime_type, std::span<const std::uint8_t> bytes);

// Lets tests see memory that has just been wiped: what was wiped and its whole storage.
enum class WipedMedia { InlineBytes, InlineBase64, UploadedBytes };
using WipeObserver = std::function<void(WipedMedia, std::span<const std::uint8_t> storage)>;

PairingResult<std::string> send_quorvane_v2_media_message(
    QuorvaneConnectionState& state, std::string_view text,
    std::vector<VexaDesktopMediaInput> attachments, const WipeObserver& observe_wipe);

PairingResult<std::string> send_quorvane_v2_inline_image_message(
    const QuorvaneClient& client, const SecretString& access_token, std::string_view text,
    VexaDesktopMediaInput& attachment, const WipeObserver& observe_wipe = {});
PairingResult<std::string> send_quorvane_v2_inline_document_message(
    const QuorvaneClient& client, const SecretString& access_token, std::string_view text,
    VexaDesktopMediaInput& attachment, const WipeObserver& observe_wipe = {});

CommandResult send_quorvane_message_with_media(QuorvaneConnectionState& state,
                                               std::string_view caller, std::string_view content,
                                               std::vector<VexaDesktopMediaInput> attachments);

}  // namespace zelvo::quorvane_client
