#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::platform::http {

inline constexpr std::chrono::milliseconds kDefaultTimeout{15'000};
inline constexpr std::size_t kDefaultBodyCap = 131'072;

struct Header {
  std::string name;
  std::string value;
  // Sensitive values (Authorization) are never logged or shown in diagnostics.
  bool sensitive = false;
};

enum class Method { Get, Post };

// How far an exchange got.
enum class Stage {
  NoAnswer,    // nothing usable arrived: refused URL, connection, TLS, time-out before headers
  Headers,     // status and headers arrived; the body was not read (on_headers said stop)
  BodyFailed,  // the body broke off: connection lost, time-out while reading, sink said stop
  Complete,    // the whole body was read
};

struct Request {
  Method method = Method::Get;
  std::string url;
  // Sent in this order, after the client's own User-Agent. With no Accept among them the
  // client's default "*/*" goes out.
  std::vector<Header> headers;
  // A POST body, sent as is; the view must outlive perform(). libcurl adds no
  // "Expect: 100-continue".
  std::optional<std::string_view> body;
  // Total time from the start until the last byte of the body has been read.
  std::chrono::milliseconds timeout = kDefaultTimeout;
  // The body is read to its end, but at most body_cap + 1 bytes are kept.
  std::size_t body_cap = kDefaultBodyCap;
  // Called once when status and headers have arrived; false stops before the body (Stage::Headers).
  std::function<bool(int status, const std::vector<Header>& headers)> on_headers;
  // When set, each body piece goes here as it arrives and nothing is kept; false stops the
  // transfer (Stage::BodyFailed).
  std::function<bool(std::string_view piece)> on_body;
};

struct Response {
  Stage stage = Stage::NoAnswer;
  int status = 0;               // valid from Stage::Headers on
  std::vector<Header> headers;  // as received, in order
  std::string body;             // at most body_cap + 1 bytes; empty when on_body was set
  std::size_t body_size = 0;    // bytes of body received in all
  // Why the exchange stopped short, for diagnostics; empty when it completed or was stopped by
  // on_headers. Never holds a header value or a body.
  std::string failure;
  bool over_cap(std::size_t cap) const { return body_size > cap; }
};

struct ClientOptions {
  std::string user_agent;
  // PEM bundle of the trusted roots; the default is the one compiled into the program.
  std::optional<std::string> trusted_roots_pem;
  // Tests only: libcurl's CONNECT_TO entries ("HOST:PORT:ADDRESS:PORT"), which send connections
  // for a host name to another address while the URL, the Host header and the certificate check
  // keep the name. Set in code by a test, never from the environment; empty in the program.
  std::vector<std::string> connect_to = {};
};

// HTTPS only, redirects never followed, proxies from the environment as libcurl reads them.
class Client {
 public:
  // Fails when the underlying handle cannot be made, the trusted roots are empty or the user
  // agent holds a line break.
  static std::expected<Client, std::string> create(ClientOptions options);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Blocks the calling thread until the exchange ends. Several threads may call it at once.
  // on_headers and on_body run on the calling thread; one that throws ends the exchange as a
  // failure (NoAnswer before the headers, BodyFailed after).
  // A header whose name is not an HTTP token, or whose value holds CR, LF or NUL, refuses the
  // request before anything is sent (Stage::NoAnswer).
  Response perform(const Request& request) const;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The roots compiled in from the system bundle at build time.
std::string_view compiled_in_trusted_roots();

}  // namespace zelvo::platform::http
