/*
 * Pins down the service client's text checks: which request paths the allow list admits, what
 * counts as a well-formed completion id or prefixed token, how endpoint URLs are built from the
 * configured base, and which approval links are accepted. Most tests loop over a table of inputs
 * and expected outcomes and stream each input into the failure message, so one run reports every
 * mismatching case.
 */
#include "quorvane_client/service_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/uuid.hpp"

namespace zelvo::quorvane_client {
namespace {

// A completion path is this prefix plus a 36-character id, and the cases below vary only the id.
const std::string kCompletion = std::string(paths::kChatCompletionPrefix);

TEST(AllowList, AcceptsExactlyTheListedPaths) {
  struct Case {
    std::string path;
    bool allowed;
  };
  // Listed paths match only as whole strings: the query must be exactly limit=50, and a trailing
  // slash, a capital letter or a v1 segment fails. For completion ids the checks cover the hex
  // digits, the version digit at index 14 and the variant digit at index 19, where lower-case a
  // passes and A, B and c fail.
  const Case cases[] = {
      {"/api/desktop/v2/authorization/start", true},
      {"/api/desktop/v2/activity/proactive/action", true},
      {"/api/desktop/v2/chat/history?limit=50", true},
      {"/api/desktop/v2/chat/history", false},
      {"/api/desktop/v2/chat/history?limit=51", false},
      {"/api/desktop/v2/token/refresh/", false},
      {"/api/desktop/v2/Token/refresh", false},
      {"/api/desktop/v1/token/refresh", false},
      {"", false},
      {kCompletion + "0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {kCompletion + "0F8FAD5B-D9CB-469F-a165-70867728950E", true},   // upper case hex elsewhere
      {kCompletion + "0f8fad5b-d9cb-469f-A165-70867728950e", false},  // "A" at 19
      {kCompletion + "0f8fad5b-d9cb-469f-B165-70867728950e", false},
      {kCompletion + "0f8fad5b-d9cb-369f-a165-70867728950e", false},  // version 3
      {kCompletion + "0f8fad5b-d9cb-469f-c165-70867728950e", false},
      {kCompletion + "0f8fad5bxd9cbx469fxa165x70867728950e", true},    // dashes are not tested
      {kCompletion + "0f8fad5b-d9cb-469f-a165-70867728950", false},    // 83 characters
      {kCompletion + "0f8fad5b-d9cb-469f-a165-70867728950ee", false},  // 85 characters
      {kCompletion + "0f8fad5b-d9cb-469f-a165-70867728950g", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_allowed_path(c.path), c.allowed) << c.path;
}

// Ties the id generator to the allow list: across 2000 draws, every generated id must pass both
// the id check and the full path check.
TEST(AllowList, EveryFreshMessageIdPassesTheCompletionTest) {
  for (int i = 0; i < 2000; ++i) {
    const std::string id = random_uuid_like();
    ASSERT_TRUE(valid_completion_id(id)) << id;
    ASSERT_TRUE(is_allowed_path(kCompletion + id));
  }
}

// valid_prefixed needs the exact prefix followed by exactly 43 base64url characters (letters,
// digits, '-' and '_'). 42 or 44 characters, '=' padding, '+' or a different prefix such as
// vexa2_dc_ all fail.
TEST(ServiceTexts, PrefixedFormsTestOnlyPrefixAlphabetAndLength) {
  const std::string body43(43, 'A');
  EXPECT_TRUE(valid_prefixed("vexa2_da_" + body43, "vexa2_da_"));
  EXPECT_TRUE(valid_prefixed("vexa2_da_" + std::string(42, '-') + "_", "vexa2_da_"));
  // Non-zero unused bits in the last character: nothing is decoded, so it passes.
  EXPECT_TRUE(valid_prefixed("vexa2_da_" + std::string(42, 'A') + "B", "vexa2_da_"));
  EXPECT_FALSE(valid_prefixed("vexa2_dc_" + body43, "vexa2_da_"));
  EXPECT_FALSE(valid_prefixed("vexa2_da_" + std::string(42, 'A'), "vexa2_da_"));
  EXPECT_FALSE(valid_prefixed("vexa2_da_" + std::string(44, 'A'), "vexa2_da_"));
  EXPECT_FALSE(valid_prefixed("vexa2_da_" + std::string(42, 'A') + "=", "vexa2_da_"));
  EXPECT_FALSE(valid_prefixed("vexa2_da_" + std::string(42, 'A') + "+", "vexa2_da_"));
  // The bare check wants exactly 43 such characters, so the 52-character prefixed form fails, and
  // so does the standard-alphabet '/'.
  EXPECT_TRUE(valid_base64url43(body43));
  EXPECT_FALSE(valid_base64url43(std::string(42, 'A') + "/"));
  EXPECT_FALSE(valid_base64url43("vexa2_da_" + body43));
}

// Builds a client for a base URL and records a test failure when create refuses the settings.
QuorvaneClient client_for(std::string base) {
  auto client = QuorvaneClient::create(ServiceSettings::at(std::move(base)));
  EXPECT_TRUE(client);
  return std::move(*client);
}

// Only the scheme, host and port of the base are kept, so /some/base and ?x=1 drop out. A path
// outside the allow list gives PreconditionFailed instead of a URL.
TEST(Endpoint, ResolvesOnTheBaseOriginOnly) {
  const QuorvaneClient client = client_for("https://svc.example:8443/some/base?x=1");
  EXPECT_EQ(client.endpoint("/api/desktop/v2/token/refresh"),
            "https://svc.example:8443/api/desktop/v2/token/refresh");
  EXPECT_EQ(client.endpoint("/api/desktop/v2/chat/history?limit=50"),
            "https://svc.example:8443/api/desktop/v2/chat/history?limit=50");
  EXPECT_EQ(client.endpoint("/api/desktop/v2/chat/history"),
            std::unexpected(PairingError::PreconditionFailed));
}

// An http base still yields a client, and the refusal comes later from endpoint. Text that does
// not parse as a URL already fails at create.
TEST(Endpoint, RefusesABaseThatIsNotHttps) {
  const QuorvaneClient client = client_for("http://svc.example");
  EXPECT_EQ(client.endpoint("/api/desktop/v2/token/refresh"),
            std::unexpected(PairingError::PreconditionFailed));
  EXPECT_FALSE(QuorvaneClient::create(ServiceSettings::at("not a url")));
}

TEST(ApprovalUrl, StaysOnTheServiceApprovalPage) {
  const QuorvaneClient client = client_for("https://svc.example");
  struct Case {
    std::string approval_path;
    bool accepted;
  };
  // Relative inputs resolve against the base, with or without a leading slash. Absolute inputs
  // must keep the same https origin, where an explicit :443 counts as the default port. Any
  // fragment (even an empty one), a trailing slash, an escaped path, another host or port, http,
  // or a scheme-relative //host is refused.
  const Case cases[] = {
      {"/autorizar-vexa?request=r&state=s", true},
      {"/autorizar-vexa?request=r&state=s&delivery=%70oll", true},
      {"/autorizar-%76exa?request=r", false},
      {"autorizar-vexa?request=r", true},
      {"https://svc.example/autorizar-vexa", true},
      {"https://svc.example:443/autorizar-vexa", true},
      {"/autorizar-vexa?request=r#top", false},
      {"/autorizar-vexa#", false},
      {"/autorizar-vexa/", false},
      {"/other", false},
      {"https://other.example/autorizar-vexa", false},
      {"https://svc.example:444/autorizar-vexa", false},
      {"http://svc.example/autorizar-vexa", false},
      {"//other.example/autorizar-vexa", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client.approval_url(c.approval_path).has_value(), c.accepted) << c.approval_path;
  }
  EXPECT_EQ(client.approval_url("/autorizar-vexa?request=r&state=s"),
            "https://svc.example/autorizar-vexa?request=r&state=s");
  // The text the browser opens keeps the escapes as the service wrote them.
  EXPECT_EQ(client.approval_url("/autorizar-vexa?request=r&state=s&delivery=%70oll"),
            "https://svc.example/autorizar-vexa?request=r&state=s&delivery=%70oll");
  // Absolute inputs come back unchanged, with escapes in the query kept.
  EXPECT_EQ(client.approval_url("https://svc.example/autorizar-vexa?%72equest=r%7E"),
            "https://svc.example/autorizar-vexa?%72equest=r%7E");
}

}  // namespace
}  // namespace zelvo::quorvane_client
