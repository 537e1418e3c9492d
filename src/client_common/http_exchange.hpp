#pragma once

// The parts of an HTTP exchange both service clients share: the user agent, the bearer header
// and its wiping, and the test and reading of an accepted answer.

#include <cstddef>
#include <string>
#include <vector>

#include "base/secret.hpp"
#include "client_common/client_common.hpp"
#include "platform/http.hpp"

namespace zelvo::client_common {

std::string user_agent();

// The bearer authorization of an access token, marked sensitive so it is never logged; wiped
// after sending by wipe_sensitive_headers.
platform::http::Header bearer_header(const SecretString& access_token);
void wipe_sensitive_headers(platform::http::Request& request);

// A status in 200..299, the only range whose body any operation reads.
inline bool accepted_status(int status) {
  return status >= 200 && status <= 299;
}
// For Request::on_headers: skip the body of any other status.
inline bool read_body_of_accepted_status(int status, const std::vector<platform::http::Header>&) {
  return accepted_status(status);
}

// Status in 200..299 and a complete body within the cap; the response's body is wiped.
PairingResult<SecretString> accepted_body(platform::http::Response&& response, std::size_t cap);

}  // namespace zelvo::client_common
