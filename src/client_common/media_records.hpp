#pragma once

// The media records both clients share: one attachment as the front end sends it, the upload
// answer's record, and the tests of an attachment's name and of the uploaded asset.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"

namespace zelvo::client_common {

inline constexpr std::size_t kUploadAttachmentLimit = 10'485'760;
// Attachments one message may carry.
inline constexpr std::size_t kMaxAttachments = 3;

// One attachment as the front end sends it (an object with exactly these members, or a
// three-element array).
struct VexaDesktopMediaInput {
  std::string name;
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
};

struct MediaUploadAsset {
  std::string public_id;
  std::string name;
  std::string mime_type;
  std::uint64_t size_bytes = 0;
  std::string kind;
  std::string status;
};

struct MediaUploadResponse {
  MediaUploadAsset asset;
};

bool is_safe_media_name(std::string_view name);
bool is_valid_media_upload_response(const MediaUploadAsset& asset, std::string_view name,
                                    std::string_view mime_type);

}  // namespace zelvo::client_common

template <>
struct zelvo::json::Record<zelvo::client_common::VexaDesktopMediaInput> {
  using T = zelvo::client_common::VexaDesktopMediaInput;
  static constexpr auto fields = std::make_tuple(
      field("name", &T::name), field("mimeType", &T::mime_type), field("bytes", &T::bytes));
  static constexpr Unknown unknown = Unknown::Refuse;
};

template <>
struct zelvo::json::Record<zelvo::client_common::MediaUploadAsset> {
  using T = zelvo::client_common::MediaUploadAsset;
  static constexpr auto fields = std::make_tuple(
      field("publicId", &T::public_id), field("name", &T::name), field("mimeType", &T::mime_type),
      field("sizeBytes", &T::size_bytes), field("kind", &T::kind), field("status", &T::status));
};

template <>
struct zelvo::json::Record<zelvo::client_common::MediaUploadResponse> {
  using T = zelvo::client_common::MediaUploadResponse;
  static constexpr auto fields = std::make_tuple(field("asset", &T::asset));
};
