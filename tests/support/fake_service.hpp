#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A scriptable HTTPS service on 127.0.0.1 for integration tests. It makes a fresh CA and a server
// certificate for "localhost" and 127.0.0.1 when it starts, records every request exactly as it
// arrived (method, target, headers in order, body) and answers each with a Reply written byte
// for byte as scripted: headers in order, bodies whole or in timed pieces, cut connections and
// stalls. Requests are served on a pool of threads, so a handler may hold one request while
// others arrive.
namespace zelvo::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as on the request line
  HeaderList headers;  // names and values as sent, in the order received
  std::string body;    // after any chunked framing is removed
  // Which connection it came on (1 for the service's first connection, then counting up), and
  // its place on that connection: 1 for a fresh connection, 2 and up for a kept-alive one.
  std::size_t connection = 0;
  std::size_t request_on_connection = 0;

  // The value of the first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

struct BodyPiece {
  std::chrono::milliseconds delay{0};  // waited before the piece is written
  std::string bytes;                   // may be empty: a pause only
};

// An informational (1xx) answer sent before the final one.
struct InterimAnswer {
  int status = 103;
  HeaderList headers;
};

struct Reply {
  int status = 200;
  // Written in this order after the status line. The service adds the framing header
  // (Content-Length, or Transfer-Encoding: chunked for pieces) after them, unless they already
  // hold Content-Length or Transfer-Encoding; then the body is written as is.
  HeaderList headers;
  // The body, written at once with a Content-Length.
  std::string body;
  // When not empty, the body is these pieces instead, each written after its delay: as chunks
  // of the chunked coding when `chunked`, else raw with a Content-Length of their total.
  std::vector<BodyPiece> pieces;
  bool chunked = true;
  // Waited before anything is written: a stall before the status line.
  std::chrono::milliseconds delay_before_status{0};
  // Close the connection abruptly once this many body bytes are written; the declared length
  // stays that of the whole body.
  std::optional<std::size_t> cut_after;
  std::vector<InterimAnswer> interim;
  // Close the connection right after reading the request, writing nothing at all: a service
  // that lost the connection (or dropped a kept-alive one) before it answered. Every other
  // member is ignored.
  bool hang_up = false;

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply redirect(int status, std::string location);
  static Reply streamed(std::vector<BodyPiece> pieces, std::string content_type);
  static Reply hang_up_now();
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// A certificate made ahead of time, for a service whose CA is compiled into the program
// under test.
struct FixedTls {
  std::string ca_pem;
  std::string certificate_pem;
  std::string key_pem;
};

struct FakeServiceOptions {
  // false: plain HTTP, so a test can show that an http:// URL is refused before sending.
  bool tls = true;
  // 0: any free port.
  int port = 0;
  // None: a fresh CA and certificate.
  std::optional<FixedTls> fixed_tls = std::nullopt;
};

class FakeService {
 public:
  // Starts serving before it returns. Also adds "localhost" and "127.0.0.1" to NO_PROXY and
  // no_proxy of this process, once, so a proxy in the environment cannot take the requests.
  // Throws std::runtime_error when the service cannot start.
  explicit FakeService(FakeServiceOptions options = {});
  // Wakes every scripted delay and stall, then waits for the connections to end. A handler
  // blocked on something of the test's own must have been released by then.
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "https://localhost:PORT" ("http://" without TLS).
  std::string origin() const;
  // origin() followed by the target.
  std::string url(std::string_view target) const;
  int port() const;
  // PEM of the CA that signed the server certificate; empty without TLS.
  const std::string& ca_pem() const;

  // Routes by method and exact target (path and query as received); a later route for the same
  // pair replaces the earlier. Unrouted requests get 404. A handler that throws gives 500.
  void route(std::string method, std::string target, Handler handler);
  // Serves the replies in order; the last one repeats.
  void script(std::string method, std::string target, std::vector<Reply> replies);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view target) const;
  // Waits until at least `count` requests have been recorded; false when the time ran out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  // Sleeps, unless the service stops first (then returns false at once). For handlers that
  // need a pause of their own.
  bool pause(std::chrono::milliseconds duration) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::testing
