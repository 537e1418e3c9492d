#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/http.hpp"

namespace zelvo::platform::http {
namespace {

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t found = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++found;
  }
  return found;
}

TEST(TrustedRoots, HoldTheSystemBundleOfManyCertificates) {
  const std::string_view roots = compiled_in_trusted_roots();
  const std::size_t begins = count(roots, "-----BEGIN CERTIFICATE-----");
  EXPECT_GE(begins, 100u);
  EXPECT_EQ(count(roots, "-----END CERTIFICATE-----"), begins);
  EXPECT_EQ(roots.find('\0'), std::string_view::npos);
  EXPECT_EQ(roots.substr(roots.find_last_not_of("\n") + 1), "\n");
}

TEST(HttpClientCreate, RefusesOptionsItCannotHonour) {
  EXPECT_FALSE(Client::create(ClientOptions{"Agent/1", std::string()}).has_value());
  EXPECT_FALSE(Client::create(ClientOptions{"Agent/1\r\nX-Injected: 1", std::nullopt}).has_value());
  EXPECT_TRUE(Client::create(ClientOptions{"Agent/1", std::nullopt}).has_value());
}

TEST(HttpClientCreate, MovedClientKeepsWorking) {
  auto created = Client::create(ClientOptions{"Agent/1", std::nullopt});
  ASSERT_TRUE(created.has_value());
  Client moved = std::move(created).value();
  Request request;
  request.url = "http://localhost:1/";
  const Response response = moved.perform(request);
  EXPECT_EQ(response.stage, Stage::NoAnswer);
  EXPECT_FALSE(response.failure.empty());
}

}  // namespace
}  // namespace zelvo::platform::http
