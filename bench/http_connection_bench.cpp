// What it costs that the HTTP client opens a connection of its own for every request (so that
// libcurl can never send a request again on a new connection after a reused one died): the
// program's client against the loopback fake service, beside a bare libcurl handle with the same
// TLS settings that keeps its connection, and beside a new client per request.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/http.hpp"
#include "support/fake_service.hpp"

namespace {

namespace http = zelvo::platform::http;
using zelvo::testing::FakeService;
using zelvo::testing::RecordedRequest;
using zelvo::testing::Reply;

constexpr const char* kTarget = "/api/desktop/v2/activity/inbox";
constexpr const char* kAnswer = R"({"items":[]})";

FakeService& service() {
  static FakeService* fake = [] {
    auto* made = new FakeService();
    made->route("GET", kTarget, [](const RecordedRequest&) { return Reply::json(200, kAnswer); });
    return made;
  }();
  return *fake;
}

http::Request inbox_request() {
  http::Request request;
  request.url = service().url(kTarget);
  request.headers = {{"Accept", "application/json"}};
  return request;
}

void count_connections(benchmark::State& state, std::size_t requests_before) {
  std::size_t connections = 0;
  const auto requests = service().requests();
  for (std::size_t i = requests_before; i < requests.size(); ++i) {
    if (requests[i].request_on_connection == 1) ++connections;
  }
  state.counters["connections_per_request"] =
      static_cast<double>(connections) / static_cast<double>(requests.size() - requests_before);
}

// The program's path: one client, each request on a connection of its own; the client keeps
// its TLS session, so each handshake after the first is a resumption.
void BM_ClientFreshConnectionPerRequest(benchmark::State& state) {
  auto client = http::Client::create({"VexaDesktop/2.4.22", service().ca_pem()});
  if (!client) return state.SkipWithError("no client");
  const http::Request request = inbox_request();
  const std::size_t before = service().requests().size();
  for (auto _ : state) {
    const http::Response response = client->perform(request);
    if (response.stage != http::Stage::Complete) return state.SkipWithError("no answer");
    benchmark::DoNotOptimize(response.body.data());
  }
  count_connections(state, before);
}

// A new client for every request: a full handshake each time, as the first request of every
// operation pays (each operation builds its own client).
void BM_NewClientPerRequest(benchmark::State& state) {
  const http::Request request = inbox_request();
  const std::size_t before = service().requests().size();
  for (auto _ : state) {
    auto client = http::Client::create({"VexaDesktop/2.4.22", service().ca_pem()});
    if (!client) return state.SkipWithError("no client");
    const http::Response response = client->perform(request);
    if (response.stage != http::Stage::Complete) return state.SkipWithError("no answer");
    benchmark::DoNotOptimize(response.body.data());
  }
  count_connections(state, before);
}

size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// Reference only: a bare libcurl handle that keeps its connection between requests, as the
// client did before; nothing in the program works this way any more.
void BM_ReusedConnectionReference(benchmark::State& state) {
  struct Deleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  std::unique_ptr<CURL, Deleter> handle(curl_easy_init());
  if (!handle) return state.SkipWithError("no libcurl handle");
  const std::string url = service().url(kTarget);
  const std::string& roots = service().ca_pem();
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(handle.get(), CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  curl_easy_setopt(handle.get(), CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(handle.get(), CURLOPT_USERAGENT, "VexaDesktop/2.4.22");
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &discard);
  const std::size_t before = service().requests().size();
  for (auto _ : state) {
    if (curl_easy_perform(handle.get()) != CURLE_OK) {
      state.SkipWithError("no answer");
      break;
    }
  }
  curl_slist_free_all(headers);
  count_connections(state, before);
}

BENCHMARK(BM_ClientFreshConnectionPerRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewClientPerRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReusedConnectionReference)->Unit(benchmark::kMicrosecond);

}  // namespace
