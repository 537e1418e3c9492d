#include "client_common/http_exchange.hpp"

#include <utility>

#include "config/build_settings.hpp"

namespace zelvo::client_common {

namespace http = platform::http;

std::string user_agent() {
  return "VexaDesktop/" + std::string(config::kVersion);
}

http::Header bearer_header(const SecretString& access_token) {
  // Made at its final size: a string that grows leaves the token in the block it moves out of.
  std::string value;
  value.reserve(7 + access_token.size());
  value.append("Bearer ").append(access_token.view());
  return {"Authorization", std::move(value), /*sensitive=*/true};
}

void wipe_sensitive_headers(http::Request& request) {
  for (http::Header& header : request.headers) {
    if (header.sensitive) wipe(header.value);
  }
}

PairingResult<SecretString> accepted_body(http::Response&& response, std::size_t cap) {
  SecretString body = SecretString::take(std::move(response.body));
  if (!accepted_status(response.status)) return std::unexpected(PairingError::RequestFailed);
  if (response.stage != http::Stage::Complete) return std::unexpected(PairingError::RequestFailed);
  if (response.over_cap(cap)) return std::unexpected(PairingError::InvalidData);
  return body;
}

}  // namespace zelvo::client_common
