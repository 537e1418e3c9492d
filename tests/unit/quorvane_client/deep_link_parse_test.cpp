/*
 * Checks the callback link parser. It must find request, state and code in the query of an
 * auth/callback link, in any order, and refuse every other shape as invalid data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane_client/quorvane_client.hpp"

namespace zelvo::quorvane_client {
namespace {

const std::string kRequest = "vexa2_da_" + std::string(43, 'R');
// The state ends in a dash, so the escaped form %2D can be shown decoding to it.
const std::string kState = std::string(42, 'S') + "-";
const std::string kCode = "vexa2_dc_" + std::string(43, 'C');
const std::string kQuery = "request=" + kRequest + "&state=" + kState + "&code=" + kCode;

// Accepted forms: keys in any order, the scheme in capitals, user info and a port around the host,
// empty query pieces, and percent escapes.
TEST(DeepLinkParse, ReadsTheThreeKeysInAnyOrder) {
  for (const std::string& link : std::vector<std::string>{
           "vexa-quorvane://auth/callback?" + kQuery,
           "vexa-quorvane://auth/callback?code=" + kCode + "&state=" + kState +
               "&request=" + kRequest,
           "VEXA-QUORVANE://auth/callback?" + kQuery,  // the scheme is case-insensitive
           "vexa-quorvane://user:pw@auth:99/callback?" + kQuery,
           "vexa-quorvane://auth/callback?&" + kQuery + "&&",  // empty pieces are skipped
           "vexa-quorvane://auth/callback?request=" + kRequest + "&state=" + kState.substr(0, 42) +
               "%2D&code=" + kCode,  // percent escapes are decoded
       }) {
    auto callback = parse_quorvane_deep_link(link);
    ASSERT_TRUE(callback) << link;
    EXPECT_EQ(callback->request, kRequest);
    EXPECT_EQ(callback->state, kState);
    EXPECT_EQ(callback->code, kCode);
  }
}

// Refused forms: an extra or repeated key, a missing key, any fragment even when empty, host or
// path changed in case or given a trailing slash, another scheme, no query, a code carrying the
// request's prefix, a value holding '=', a request one character short, a relative link, and empty
// text.
TEST(DeepLinkParse, RefusesEverythingElse) {
  const std::string base = "vexa-quorvane://auth/callback?";
  for (const std::string& link : std::vector<std::string>{
           base + kQuery + "&extra=1",
           base + kQuery + "&state=" + kState,
           base + "request=" + kRequest + "&state=" + kState,
           base + kQuery + "#",
           base + kQuery + "#frag",
           "vexa-quorvane://AUTH/callback?" + kQuery,
           "vexa-quorvane://auth/callback/?" + kQuery,
           "vexa-quorvane://auth/other?" + kQuery,
           "vexa-quorvane://login/callback?" + kQuery,
           "https://auth/callback?" + kQuery,
           "vexa-quorvane://auth/callback",
           base + "request=" + kRequest + "&state=" + kState + "&code=vexa2_da_" +
               std::string(43, 'C'),
           base + "request=" + kRequest + "&state=" + kState + "=&code=" + kCode,
           base + "request=" + kRequest.substr(0, 51) + "&state=" + kState + "&code=" + kCode,
           "/callback?" + kQuery,
           "",
       }) {
    EXPECT_EQ(parse_quorvane_deep_link(link), std::unexpected(PairingError::InvalidData)) << link;
  }
}

}  // namespace
}  // namespace zelvo::quorvane_client
