/*
 * Integration tests for the HTTPS client in platform/http, run against FakeService, a local
 * service that answers each request by route or by script and records it. Each test builds a
 * Client that trusts the fake's CA, performs requests, and checks both ends: what the service
 * recorded (method, target, header order, body bytes, the request's position on its connection)
 * and the returned Response (stage, status, headers, body, body_size, failure). The groups cover
 * the request on the wire, the answers, refusals before anything is sent, time limits, streaming
 * callbacks, one client used from two threads, and sending each request only once on a connection
 * of its own.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.hpp"
#include "support/fake_service.hpp"

namespace zelvo::platform::http {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;
using zelvo::testing::BodyPiece;
using zelvo::testing::FakeService;
using zelvo::testing::FakeServiceOptions;
using zelvo::testing::HeaderList;
using zelvo::testing::InterimAnswer;
using zelvo::testing::RecordedRequest;
using zelvo::testing::Reply;

// Given to every client; the tests expect it as the first header after Host.
constexpr const char* kUserAgent = "ZelvoTest/1.0";

Client client_trusting(const std::string& ca_pem) {
  auto client = Client::create(ClientOptions{kUserAgent, ca_pem});
  // The EXPECT prints the creation error, so a client that cannot be built shows why.
  EXPECT_TRUE(client.has_value()) << client.error();
  return std::move(client).value();
}

// Only url is set; method, timeout and body_cap keep Request's defaults, which
// DefaultTotalIsFifteenSeconds checks.
Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

// body may be nullopt or empty; PostWithoutBodyIsStillAPostOfLengthZero expects the same request
// on the wire for both.
Request post(std::string url, std::optional<std::string_view> body, std::vector<Header> headers) {
  Request request;
  request.method = Method::Post;
  request.url = std::move(url);
  request.body = body;
  request.headers = std::move(headers);
  return request;
}

// The headers after Host, which libcurl always sends first.
HeaderList headers_after_host(const RecordedRequest& request) {
  // Both the expectation and the early return are needed: the check reports an empty list, and the
  // return keeps front() from being called on it.
  EXPECT_FALSE(request.headers.empty());
  if (request.headers.empty()) return {};
  EXPECT_EQ(request.headers.front().first, "Host");
  return HeaderList(request.headers.begin() + 1, request.headers.end());
}

// Deterministic by seed, so the same size and seed give the same bytes; each byte is the low 8
// bits of one mt19937 output.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes)
    byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// ---- what goes out on the wire ----

TEST(HttpClientWire, HeadersGoOutInTheGivenOrderAfterTheUserAgent) {
  // given is what the caller sets; expected is what the service should record after Host,
  // including the headers the client adds.
  struct Case {
    const char* name;
    Method method;
    std::optional<std::string_view> body;
    std::vector<Header> given;
    HeaderList expected;
  };
  const std::vector<Case> cases = {
      {"get without headers gets the default Accept",
       Method::Get,
       std::nullopt,
       {},
       {{"User-Agent", kUserAgent}, {"Accept", "*/*"}}},
      {"authenticated get",
       Method::Get,
       std::nullopt,
       {{"Accept", "application/json"}, {"Authorization", "Bearer tok", true}},
       {{"User-Agent", kUserAgent},
        {"Accept", "application/json"},
        {"Authorization", "Bearer tok"}}},
      {"an Accept in any case replaces the default",
       Method::Get,
       std::nullopt,
       {{"X-First", "1"}, {"accept", "text/event-stream"}},
       {{"User-Agent", kUserAgent}, {"X-First", "1"}, {"accept", "text/event-stream"}}},
      {"json post: Content-Type where the caller put it",
       Method::Post,
       "{\"a\":1}",
       {{"Accept", "application/json"},
        {"Authorization", "Bearer tok", true},
        {"Content-Type", "application/json"}},
       {{"User-Agent", kUserAgent},
        {"Accept", "application/json"},
        {"Authorization", "Bearer tok"},
        {"Content-Type", "application/json"},
        {"Content-Length", "7"}}},
      {"upload post with six ordered headers",
       Method::Post,
       "raw bytes",
       {{"Accept", "application/json"},
        {"Content-Type", "application/octet-stream"},
        {"X-Vexa-Media-Type", "image/png"},
        {"X-Vexa-Media-Name", "cGhvdG8ucG5n"},
        {"X-Vexa-Client-Upload-Id", "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b"},
        {"Authorization", "Bearer tok", true}},
       {{"User-Agent", kUserAgent},
        {"Accept", "application/json"},
        {"Content-Type", "application/octet-stream"},
        {"X-Vexa-Media-Type", "image/png"},
        {"X-Vexa-Media-Name", "cGhvdG8ucG5n"},
        {"X-Vexa-Client-Upload-Id", "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b"},
        {"Authorization", "Bearer tok"},
        {"Content-Length", "9"}}},
      {"post without a Content-Type gets none from libcurl",
       Method::Post,
       "hello",
       {},
       {{"User-Agent", kUserAgent}, {"Accept", "*/*"}, {"Content-Length", "5"}}},
      {"an empty value is sent empty, not dropped",
       Method::Get,
       std::nullopt,
       {{"X-Empty", ""}, {"X-After", "a"}},
       {{"User-Agent", kUserAgent}, {"Accept", "*/*"}, {"X-Empty", ""}, {"X-After", "a"}}},
  };

  FakeService fake;
  fake.route("GET", "/headers", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  fake.route("POST", "/headers", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  const Client client = client_trusting(fake.ca_pem());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // post() sets the body; its header list is then replaced by the case's, so the empty list
    // passed here has no effect.
    Request request = c.method == Method::Get ? get(fake.url("/headers"))
                                              : post(fake.url("/headers"), c.body, {});
    request.headers = c.given;
    // The count taken before the call lets each case check that exactly one new request was
    // recorded.
    const std::size_t before = fake.requests().size();
    const Response response = client.perform(request);
    ASSERT_EQ(response.stage, Stage::Complete) << response.failure;
    const auto recorded = fake.requests();
    ASSERT_EQ(recorded.size(), before + 1);
    EXPECT_EQ(recorded.back().method, c.method == Method::Get ? "GET" : "POST");
    EXPECT_EQ(headers_after_host(recorded.back()), c.expected);
    // The Host value carries the fake's port, so the URL's host and port reach the request
    // unchanged.
    EXPECT_EQ(recorded.back().header("Host"), "localhost:" + std::to_string(fake.port()));
  }
}

TEST(HttpClientWire, PostBodiesArriveByteForByte) {
  // All 256 byte values, including NUL and bytes that are not valid UTF-8, so any handling of the
  // body as text would show.
  std::string every_byte;
  for (int value = 0; value < 256; ++value)
    every_byte += static_cast<char>(value);
  const std::vector<std::string> bodies = {"{\"message\":\"ol\xC3\xA1\"}", every_byte,
                                           random_bytes(3 * 1024 * 1024, 7)};
  FakeService fake;
  fake.route("POST", "/upload", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  const Client client = client_trusting(fake.ca_pem());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    const Response response = client.perform(
        post(fake.url("/upload"), bodies[i], {{"Content-Type", "application/octet-stream"}}));
    ASSERT_EQ(response.stage, Stage::Complete) << response.failure;
    const RecordedRequest recorded = fake.requests().back();
    EXPECT_TRUE(recorded.body == bodies[i]) << "body of " << recorded.body.size() << " bytes";
    EXPECT_EQ(recorded.header("Content-Length"), std::to_string(bodies[i].size()));
    // No Expect header means no 100-continue exchange; no Transfer-Encoding means the body goes
    // with a declared length.
    EXPECT_EQ(recorded.header("Expect"), std::nullopt);
    EXPECT_EQ(recorded.header("Transfer-Encoding"), std::nullopt);
  }
}

TEST(HttpClientWire, PostWithoutBodyIsStillAPostOfLengthZero) {
  FakeService fake;
  fake.route("POST", "/empty", [](const RecordedRequest&) { return Reply::json(202, ""); });
  const Client client = client_trusting(fake.ca_pem());
  // A missing body and an empty one must both give a POST with Content-Length 0, no Content-Type
  // and an empty body.
  for (const std::optional<std::string_view> body :
       {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
    const Response response = client.perform(post(fake.url("/empty"), body, {}));
    ASSERT_EQ(response.stage, Stage::Complete) << response.failure;
    EXPECT_EQ(response.status, 202);
    const RecordedRequest recorded = fake.requests().back();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.header("Content-Length"), "0");
    EXPECT_EQ(recorded.header("Content-Type"), std::nullopt);
    EXPECT_EQ(recorded.body, "");
  }
}

TEST(HttpClientWire, TargetKeepsPathAndQueryAsGiven) {
  FakeService fake;
  const std::string target =
      "/api/desktop/v2/chat/completion?clientMessageId=0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
  fake.route("GET", target, [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  const Response response = client_trusting(fake.ca_pem()).perform(get(fake.url(target)));
  EXPECT_EQ(response.stage, Stage::Complete) << response.failure;
  EXPECT_EQ(response.status, 200);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests().front().target, target);
}

// ---- what comes back ----

TEST(HttpClientAnswers, RedirectIsReturnedAsItIs) {
  FakeService fake;
  // The first POST to /start gets a 301 to /elsewhere; /elsewhere answers both GET and POST, so a
  // followed redirect would be recorded whichever method it used.
  fake.script("POST", "/start", {Reply::redirect(301, fake.url("/elsewhere"))});
  fake.route("POST", "/elsewhere", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  fake.route("GET", "/elsewhere", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  const Response response =
      client_trusting(fake.ca_pem()).perform(post(fake.url("/start"), "{}", {}));
  EXPECT_EQ(response.stage, Stage::Complete) << response.failure;
  EXPECT_EQ(response.status, 301);
  EXPECT_THAT(response.headers,
              ::testing::Contains(::testing::Field(&Header::value, fake.url("/elsewhere"))));
  // Waits 300 ms for a second request that must never come; false means the redirect was not
  // followed.
  EXPECT_FALSE(fake.wait_for_requests(2, 300ms));
  EXPECT_TRUE(fake.requests_to("/elsewhere").empty());
}

TEST(HttpClientAnswers, StatusAndHeadersComeBackInTheirOrder) {
  FakeService fake;
  Reply reply = Reply::text(404, "missing");
  reply.headers = {
      {"X-Zeta", "1"}, {"Set-Cookie", "a=1"}, {"X-Alpha", "two words"}, {"Set-Cookie", "b=2"}};
  fake.script("GET", "/order", {reply});
  const Response response = client_trusting(fake.ca_pem()).perform(get(fake.url("/order")));
  ASSERT_EQ(response.stage, Stage::Complete) << response.failure;
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "missing");
  std::vector<std::pair<std::string, std::string>> received;
  for (const Header& header : response.headers)
    received.emplace_back(header.name, header.value);
  EXPECT_THAT(received, ElementsAre(Pair("X-Zeta", "1"), Pair("Set-Cookie", "a=1"),
                                    Pair("X-Alpha", "two words"), Pair("Set-Cookie", "b=2"),
                                    Pair("Content-Length", "7")));
}

TEST(HttpClientAnswers, BodyIsReadToTheEndButKeptOnlyToCapPlusOne) {
  struct Case {
    std::size_t size;
    std::size_t cap;
    bool chunked;
  };
  // 131072 is the default cap. Worked cases: 11 bytes with cap 10 is over the cap and keeps
  // min(11, 11) = 11; 10 with cap 10 is not over and keeps 10; 5000 with cap 0 keeps 1.
  const std::vector<Case> cases = {
      {0, kDefaultBodyCap, false},
      {131072, kDefaultBodyCap, false},
      {131073, kDefaultBodyCap, false},
      {131073, kDefaultBodyCap, true},
      {400000, kDefaultBodyCap, true},
      {11, 10, false},
      {10, 10, false},
      {5000, 0, false},
  };
  FakeService fake;
  const Client client = client_trusting(fake.ca_pem());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.size << " bytes, cap " << c.cap << (c.chunked ? ", chunked" : ""));
    // Seeding by size makes each case's bytes different and reproducible.
    const std::string body = random_bytes(c.size, static_cast<unsigned>(c.size));
    Reply reply = Reply::text(200, body, "application/json");
    if (c.chunked) {
      reply.body.clear();
      // A chunked reply is sent as 50000-byte pieces: 131073 bytes become 50000, 50000 and 31073,
      // and 400000 bytes become 8 pieces.
      for (std::size_t at = 0; at < body.size(); at += 50000) {
        reply.pieces.push_back(BodyPiece{0ms, body.substr(at, 50000)});
      }
    }
    fake.script("GET", "/sized", {reply});
    Request request = get(fake.url("/sized"));
    request.body_cap = c.cap;
    const Response response = client.perform(request);
    ASSERT_EQ(response.stage, Stage::Complete) << response.failure;
    // body_size counts every byte read, including those past the cap that were not kept.
    EXPECT_EQ(response.body_size, c.size);
    EXPECT_EQ(response.over_cap(c.cap), c.size > c.cap);
    const std::size_t kept = std::min(c.size, c.cap + 1);
    EXPECT_EQ(response.body.size(), kept);
    EXPECT_TRUE(response.body == body.substr(0, kept));
  }
}

TEST(HttpClientAnswers, CutConnectionIsBodyFailed) {
  const std::string body = random_bytes(10000, 3);
  Reply with_length = Reply::text(200, body);
  // The fake closes the connection after 4000 body bytes; the declared-length and the chunked
  // reply must both end as BodyFailed.
  with_length.cut_after = 4000;
  Reply chunked =
      Reply::streamed({{0ms, body.substr(0, 6000)}, {0ms, body.substr(6000)}}, "text/event-stream");
  chunked.cut_after = 4000;
  FakeService fake;
  const Client client = client_trusting(fake.ca_pem());
  for (const Reply& reply : {with_length, chunked}) {
    SCOPED_TRACE(reply.pieces.empty() ? "with Content-Length" : "chunked");
    fake.script("GET", "/cut", {reply});
    const Response response = client.perform(get(fake.url("/cut")));
    EXPECT_EQ(response.stage, Stage::BodyFailed);
    EXPECT_FALSE(response.failure.empty());
    EXPECT_EQ(response.status, 200);
    // At most the 4000 bytes that went out before the cut can have been read.
    EXPECT_LE(response.body_size, 4000u);
    // Whatever was kept must be a prefix of the body that was sent.
    EXPECT_TRUE(response.body == body.substr(0, response.body.size()));
  }
}

// ---- refusals before anything is sent ----

// Sends one request over a raw socket, to show the plain service does answer.
bool raw_request_reaches(int port) {
  // A plain TCP request to loopback; /probe has no route, so the check expects the fake's 404
  // status line.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const std::string request = "GET /probe HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
  ok = ok && send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(request.size());
  // The zero-filled buffer, read at most 63 bytes, always keeps a terminating NUL for the
  // string_view.
  char answer[64] = {};
  ok = ok && recv(fd, answer, sizeof answer - 1, 0) > 0;
  close(fd);
  return ok && std::string_view(answer).starts_with("HTTP/1.1 404");
}

TEST(HttpClientRefusals, OnlyHttpsUrlsAreSent) {
  FakeService plain(FakeServiceOptions{.tls = false});
  plain.route("GET", "/x", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  // The probe shows the plain service answers and is its one recorded request, so the wait at the
  // end shows no client request arrived.
  ASSERT_TRUE(raw_request_reaches(plain.port()));
  ASSERT_EQ(plain.requests().size(), 1u);

  // The client trusts a throwaway fake's CA; none of these URLs should get as far as TLS.
  const Client client = client_trusting(FakeService().ca_pem());
  const std::string host = "localhost:" + std::to_string(plain.port());
  // Refused: plain http in either letter case, ftp, file, two forms with no scheme, and the empty
  // string.
  for (const std::string& url : std::vector<std::string>{
           "http://" + host + "/x", "HTTP://" + host + "/x", "ftp://" + host + "/x",
           "file:///etc/hostname", host + "/x", "//" + host + "/x", std::string()}) {
    SCOPED_TRACE(url);
    for (const Method method : {Method::Get, Method::Post}) {
      Request request = get(url);
      request.method = method;
      const Response response = client.perform(request);
      EXPECT_EQ(response.stage, Stage::NoAnswer);
      EXPECT_EQ(response.status, 0);
    }
  }
  // Still only the probe: no second request within 300 ms.
  EXPECT_FALSE(plain.wait_for_requests(2, 300ms));
}

TEST(HttpClientRefusals, UntrustedServerCertificateIsNoAnswer) {
  FakeService fake;
  fake.route("GET", "/x", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  FakeService other;
  const Client trusts_other_ca = client_trusting(other.ca_pem());
  // With no CA given the client uses the system roots, which are expected not to include the
  // fake's CA.
  const auto with_system_roots = Client::create(ClientOptions{kUserAgent, std::nullopt});
  ASSERT_TRUE(with_system_roots.has_value());
  for (const Client* client : {&trusts_other_ca, &*with_system_roots}) {
    const Response response = client->perform(get(fake.url("/x")));
    EXPECT_EQ(response.stage, Stage::NoAnswer);
    EXPECT_FALSE(response.failure.empty());
  }
  // TLS failed before any request line was sent, so the fake recorded nothing.
  EXPECT_TRUE(fake.requests().empty());
  // The same service is reachable with its own CA.
  EXPECT_EQ(client_trusting(fake.ca_pem()).perform(get(fake.url("/x"))).stage, Stage::Complete);
}

TEST(HttpClientRefusals, HeaderThatWouldBreakTheRequestIsNotSent) {
  FakeService fake;
  fake.route("GET", "/x", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  const Client client = client_trusting(fake.ca_pem());
  // Values with CR, LF or NUL, and names with a space, a colon, CRLF or a non-ASCII letter, or an
  // empty name; each request must be refused before any connection.
  const std::vector<Header> bad = {
      {"X-Name", "value\r\nX-Injected: 1"},
      {"X-Name", "a\nb"},
      {"X-Name", std::string("a\0b", 3)},
      {"X Name", "v"},
      {"X-Name:", "v"},
      {"", "v"},
      {"X-Näme", "v"},
      {"X-Name\r\nX-Other", "v"},
  };
  for (const Header& header : bad) {
    SCOPED_TRACE(header.name + " / " + header.value);
    Request request = get(fake.url("/x"));
    request.headers = {{"Accept", "application/json"}, header};
    EXPECT_EQ(client.perform(request).stage, Stage::NoAnswer);
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST(HttpClientRefusals, NothingListeningIsNoAnswer) {
  std::string url;
  std::string ca;
  {
    FakeService gone;
    url = gone.url("/x");
    ca = gone.ca_pem();
  }
  const Response response = client_trusting(ca).perform(get(url));
  EXPECT_EQ(response.stage, Stage::NoAnswer);
  EXPECT_FALSE(response.failure.empty());
}

// ---- time limits ----

TEST(HttpClientTimeouts, DefaultTotalIsFifteenSeconds) {
  // These defaults are the ones the other tests rely on when they leave a request unchanged.
  EXPECT_EQ(Request{}.timeout, std::chrono::milliseconds(15'000));
  EXPECT_EQ(Request{}.body_cap, 131072u);
}

// The answer would come only when the service stops, a minute later; the limit leaves a loaded
// machine ample time to connect and send, and nothing else ends the wait.
TEST(HttpClientTimeouts, StallBeforeTheStatusLineIsNoAnswer) {
  FakeService fake;
  Reply reply = Reply::json(200, "{}");
  reply.delay_before_status = 60s;
  fake.script("GET", "/stall", {reply});
  Request request = get(fake.url("/stall"));
  // 3 s against a 60-second stall: elapsed must land between the two.
  request.timeout = 3s;
  const auto start = std::chrono::steady_clock::now();
  const Response response = client_trusting(fake.ca_pem()).perform(request);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(response.stage, Stage::NoAnswer);
  EXPECT_EQ(response.status, 0);
  EXPECT_GE(elapsed, request.timeout);
  EXPECT_LT(elapsed, reply.delay_before_status);
  // The request was sent and recorded; only the answer stalled.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(HttpClientTimeouts, StallInsideTheBodyIsBodyFailed) {
  FakeService fake;
  fake.script(
      "GET", "/slow",
      {Reply::streamed({{0ms, "data: first\n"}, {60s, "data: second\n"}}, "text/event-stream")});
  Request request = get(fake.url("/slow"));
  // The second piece comes only when the service stops: only the time limit can end the read.
  request.timeout = 3s;
  const auto start = std::chrono::steady_clock::now();
  const Response response = client_trusting(fake.ca_pem()).perform(request);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, request.timeout);
  EXPECT_LT(elapsed, 60s);
  EXPECT_EQ(response.stage, Stage::BodyFailed);
  EXPECT_EQ(response.status, 200);
  // The body keeps the first piece, which arrived before the time limit.
  EXPECT_EQ(response.body, "data: first\n");
}

// ---- reading the answer as it arrives ----

TEST(HttpClientStreaming, OnHeadersFalseStopsBeforeTheBody) {
  FakeService fake;
  // The body piece is held for 60 s, so the transfer can end sooner only by on_headers returning
  // false.
  Reply reply = Reply::streamed({{60s, "never read"}}, "text/event-stream");
  reply.status = 201;
  reply.headers.emplace_back("X-Request-Id", "r1");
  fake.script("POST", "/stream", {reply});
  int calls = 0;
  std::vector<Header> seen;
  Request request = post(fake.url("/stream"), "{}", {{"Content-Type", "application/json"}});
  request.on_headers = [&](int status, const std::vector<Header>& headers) {
    ++calls;
    EXPECT_EQ(status, 201);
    seen = headers;
    return false;
  };
  const auto start = std::chrono::steady_clock::now();
  const Response response = client_trusting(fake.ca_pem()).perform(request);
  // The body would come only when the service stops.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  // Stage::Headers with an empty failure: a stop the callback asked for is not counted as a
  // failure.
  EXPECT_EQ(response.stage, Stage::Headers);
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(seen.size(), response.headers.size());
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i].name, response.headers[i].name);
  ASSERT_GE(seen.size(), 2u);
  // The streamed reply's Content-Type comes first, then the added header.
  EXPECT_EQ(seen[0].name, "Content-Type");
  EXPECT_EQ(seen[1].name, "X-Request-Id");
  EXPECT_EQ(response.body_size, 0u);
  EXPECT_TRUE(response.body.empty());
  EXPECT_TRUE(response.failure.empty());
}

TEST(HttpClientStreaming, InterimAnswersAreNotTheAnswer) {
  FakeService fake;
  Reply reply = Reply::json(200, "{\"ok\":true}");
  reply.headers.emplace_back("X-Final", "yes");
  // A 103 with a Link header and a 100 precede the final answer; on_headers must see only the
  // final status and headers.
  reply.interim = {InterimAnswer{103, {{"Link", "</style.css>; rel=preload"}}},
                   InterimAnswer{100, {}}};
  fake.script("GET", "/hints", {reply});
  int calls = 0;
  Request request = get(fake.url("/hints"));
  request.on_headers = [&](int status, const std::vector<Header>& headers) {
    ++calls;
    EXPECT_EQ(status, 200);
    for (const Header& header : headers)
      EXPECT_NE(header.name, "Link");
    return true;
  };
  const Response response = client_trusting(fake.ca_pem()).perform(request);
  EXPECT_EQ(response.stage, Stage::Complete) << response.failure;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{\"ok\":true}");
  ASSERT_GE(response.headers.size(), 2u);
  // X-Final right after the first header shows no interim header was mixed into the final list.
  EXPECT_EQ(response.headers[1].name, "X-Final");
}

TEST(HttpClientStreaming, OnBodyGetsPiecesAsTheyArrive) {
  FakeService fake;
  fake.script("POST", "/chat",
              {Reply::streamed({{0ms, "data: {\"type\":\"chunk\"}\n"},
                                {700ms, "data: {\"type\":\"done\"}\n"},
                                {0ms, "\n"}},
                               "text/event-stream")});
  std::string received;
  std::chrono::steady_clock::duration first_piece_at{};
  const auto start = std::chrono::steady_clock::now();
  Request request = post(fake.url("/chat"), "{}", {{"Accept", "text/event-stream"}});
  request.on_body = [&](std::string_view piece) {
    if (received.empty()) first_piece_at = std::chrono::steady_clock::now() - start;
    received += piece;
    return true;
  };
  const Response response = client_trusting(fake.ca_pem()).perform(request);
  const auto total = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(response.stage, Stage::Complete) << response.failure;
  EXPECT_EQ(received, "data: {\"type\":\"chunk\"}\ndata: {\"type\":\"done\"}\n\n");
  // With on_body set, pieces go only to the callback; body stays empty while body_size still
  // counts them.
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(response.body_size, received.size());
  // The first piece was handed over while the second was still on its way.
  EXPECT_GE(total - first_piece_at, 400ms);
}

TEST(HttpClientStreaming, OnBodyFalseStopsTheTransfer) {
  FakeService fake;
  fake.script("GET", "/events",
              {Reply::streamed({{0ms, "data: 1\n"}, {5s, "data: 2\n"}}, "text/event-stream")});
  int pieces = 0;
  Request request = get(fake.url("/events"));
  request.on_body = [&](std::string_view) {
    ++pieces;
    return false;
  };
  const auto start = std::chrono::steady_clock::now();
  const Response response = client_trusting(fake.ca_pem()).perform(request);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Unlike a false from on_headers, a false from on_body ends as BodyFailed.
  EXPECT_EQ(response.stage, Stage::BodyFailed);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(pieces, 1);
  EXPECT_TRUE(response.body.empty());
}

// ---- several requests ----

TEST(HttpClientConcurrency, OneClientCarriesRequestsAtTheSameTime) {
  FakeService fake;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler blocks until release or 10 s, keeping the first request open.
  fake.route("GET", "/held", [released](const RecordedRequest&) {
    released.wait_for(10s);
    return Reply::json(200, "{\"held\":true}");
  });
  fake.route("GET", "/quick", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  const Client client = client_trusting(fake.ca_pem());

  std::future<Response> held =
      std::async(std::launch::async, [&] { return client.perform(get(fake.url("/held"))); });
  // Waits until the held request has reached the service before sending the quick one.
  ASSERT_TRUE(fake.wait_for_requests(1, 5s));
  const Response quick = client.perform(get(fake.url("/quick")));
  EXPECT_EQ(quick.stage, Stage::Complete) << quick.failure;
  // The held request still pending after the quick one finished shows the two ran at the same time
  // instead of in turn.
  EXPECT_EQ(held.wait_for(0ms), std::future_status::timeout);
  release.set_value();
  const Response first = held.get();
  EXPECT_EQ(first.stage, Stage::Complete) << first.failure;
  EXPECT_EQ(first.body, "{\"held\":true}");

  // And afterwards, one after another on the same client.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(client.perform(get(fake.url("/quick"))).stage, Stage::Complete);
  }
  // 4 is the quick request sent during the held one plus the three sent afterwards.
  EXPECT_EQ(fake.requests_to("/quick").size(), 4u);
}

// ---- each request goes out once ----

// The service reads a request and drops the connection without answering. libcurl, left to
// itself, sends a request again on a new connection when a reused one dies before any answer;
// the program's requests must go out exactly once, so none may be sent again here.
TEST(HttpClientSendsOnce, DroppedConnectionAfterAnEarlierRequestIsNoAnswerAndNotSentAgain) {
  FakeService fake;
  fake.route("POST", "/first", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  // hang_up_now drops the connection after reading the request, without answering.
  fake.route("POST", "/second", [](const RecordedRequest&) { return Reply::hang_up_now(); });
  fake.route("GET", "/third", [](const RecordedRequest&) { return Reply::hang_up_now(); });
  const Client client = client_trusting(fake.ca_pem());

  // The first request completes and leaves behind a connection the client could reuse for the
  // second.
  const Response first = client.perform(post(fake.url("/first"), "{\"n\":1}", {}));
  EXPECT_EQ(first.stage, Stage::Complete) << first.failure;
  const Response second = client.perform(post(fake.url("/second"), "{\"n\":2}", {}));
  EXPECT_EQ(second.stage, Stage::NoAnswer);
  EXPECT_EQ(second.status, 0);
  const Response third = client.perform(get(fake.url("/third")));
  EXPECT_EQ(third.stage, Stage::NoAnswer);

  // Each path recorded exactly once: no request was sent again.
  EXPECT_EQ(fake.requests_to("/first").size(), 1u);
  EXPECT_EQ(fake.requests_to("/second").size(), 1u);
  EXPECT_EQ(fake.requests_to("/third").size(), 1u);
}

// Alternates POST and GET three times on one client, six requests in all.
TEST(HttpClientSendsOnce, NoRequestRidesAConnectionThatCarriedAnother) {
  FakeService fake;
  fake.route("POST", "/p", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  fake.route("GET", "/g", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  const Client client = client_trusting(fake.ca_pem());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(client.perform(post(fake.url("/p"), "{}", {})).stage, Stage::Complete);
    EXPECT_EQ(client.perform(get(fake.url("/g"))).stage, Stage::Complete);
  }
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 6u);
  for (const RecordedRequest& request : requests) {
    // request_on_connection is 1 for all six, so each request went out on a fresh connection.
    EXPECT_EQ(request.request_on_connection, 1u) << request.method << " " << request.target;
  }
}

}  // namespace
}  // namespace zelvo::platform::http
