#pragma once

// A v1 message with one to three attachments: each uploaded first, one attempt each, then the
// chat names them by asset id.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "client_common/media_records.hpp"
#include "pairing_client/pairing_client.hpp"
#include "pairing_client/v1_client.hpp"

namespace zelvo::pairing_client {

inline constexpr std::size_t kAttachmentLimit = client_common::kUploadAttachmentLimit;

// The asset record, its rules and the attachment count are those of both clients.
using client_common::is_safe_media_name;
using client_common::is_valid_media_upload_response;
using client_common::kMaxAttachments;
using client_common::MediaUploadAsset;
using client_common::MediaUploadResponse;

// The twelve types the v1 service takes (none of the office types).
bool is_supported_media_mime(std::string_view mime_type);

// One upload request, never repeated; the bytes are taken over as its body.
PairingResult<MediaUploadResponse> post_raw(const V1Client& client, std::string_view path,
                                            const SecretString& access_token,
                                            std::string_view mime_type,
                                            std::string_view encoded_name,
                                            std::string_view upload_id,
                                            std::vector<std::uint8_t> bytes);

// Checks and uploads one attachment, moving its bytes out; the asset's public id.
PairingResult<std::string> upload_explicit_media(const V1Client& client,
                                                 const SecretString& access_token,
                                                 VexaDesktopMediaInput& attachment);

PairingResult<std::string> send_with_explicit_media(PairingTransportState& state,
                                                    const V1Client& client, std::string_view text,
                                                    std::vector<VexaDesktopMediaInput> attachments);
PairingResult<std::string> send_message_with_explicit_media(
    PairingTransportState& state, std::string_view text,
    std::vector<VexaDesktopMediaInput> attachments);

}  // namespace zelvo::pairing_client
