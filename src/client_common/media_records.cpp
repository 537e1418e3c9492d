/*
 * Validates attachment names and the asset a media upload returns, against fixed limits on length,
 * prefix, size, kind and status.
 */
#include "client_common/media_records.hpp"

#include <algorithm>
#include <array>

namespace zelvo::client_common {

namespace {

constexpr std::string_view kMediaAssetPrefix = "vexa_ma_";
constexpr std::size_t kMediaNameLimit = 128;
constexpr std::size_t kMediaAssetIdLimit = 64;

constexpr std::array<std::string_view, 3> kAssetKinds = {"image", "audio", "document"};

bool is_ascii_alphanumeric(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_safe_media_name(std::string_view name) {
  if (name.empty() || name.size() > kMediaNameLimit) return false;
  if (!is_ascii_alphanumeric(name.front())) return false;
  // Requiring a letter or digit first and refusing ".." anywhere keeps names such as "../x" or
  // ".env" out; slashes fail the character test below.
  if (name.find("..") != std::string_view::npos) return false;
  return std::ranges::all_of(name, [](char c) {
    return is_ascii_alphanumeric(c) || c == ' ' || c == '.' || c == '_' || c == '-';
  });
}

bool is_valid_media_upload_response(const MediaUploadAsset& asset, std::string_view name,
                                    std::string_view mime_type) {
  // The asset must echo the name and MIME type that were sent, carry an id starting with the
  // prefix and at most 64 bytes long, a size of 1 to 10485760 bytes, one of the three kinds, and
  // status "ready".
  return asset.public_id.size() <= kMediaAssetIdLimit &&
         asset.public_id.starts_with(kMediaAssetPrefix) && asset.name == name &&
         asset.mime_type == mime_type && asset.size_bytes >= 1 &&
         asset.size_bytes <= kUploadAttachmentLimit &&
         std::ranges::find(kAssetKinds, asset.kind) != kAssetKinds.end() && asset.status == "ready";
}

}  // namespace zelvo::client_common
