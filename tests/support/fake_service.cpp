#include "fake_service.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tls_material.hpp"

namespace zelvo::testing {
namespace {

using namespace std::chrono_literals;

// An idle kept-alive connection is closed after this long.
constexpr auto kKeepAliveIdle = 2s;
// Idle connections poll in 50 ms slices, so a stopping service is noticed within that time.
constexpr int kPollSliceMs = 50;
// The size of httplib's thread pool, which bounds how many connections are served at once.
constexpr std::size_t kWorkerThreads = 32;
// Used as the receive and send time-out on every socket and as the poll limit in is_readable.
constexpr timeval kSocketTimeout{5, 0};

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Strips spaces and tabs from both ends; text made only of spaces and tabs becomes empty.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

void bypass_proxies_for_loopback() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
      const char* current = std::getenv(name);
      std::string value =
          (current != nullptr && *current != '\0') ? std::string(current) + "," : "";
      value += "localhost,127.0.0.1";
      setenv(name, value.c_str(), 1);
    }
  });
}

// Any status not listed gets the phrase "Status".
const char* reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Content Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// For example, 404 gives "HTTP/1.1 404 Not Found\r\n".
std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
}

// Writes the headers in the order given, duplicates included, each ending in CRLF.
std::string header_lines(const HeaderList& headers) {
  std::string lines;
  for (const auto& [name, value] : headers)
    lines += name + ": " + value + "\r\n";
  return lines;
}

// The request line and header lines exactly as they arrived.
void read_head(std::string_view head, RecordedRequest& request) {
  // Parsing stops at the first empty line. The request line is split at its first and last spaces,
  // so with a single space the target stays empty. Lines without a colon are skipped; names are
  // kept as sent and only values are trimmed. For "GET /a HTTP/1.1" the method is GET and the
  // target is /a.
  bool first = true;
  while (!head.empty()) {
    const auto end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    if (first) {
      first = false;
      const auto space = line.find(' ');
      const auto last_space = line.rfind(' ');
      request.method = std::string(line.substr(0, space));
      if (space != std::string_view::npos && last_space > space) {
        request.target = std::string(line.substr(space + 1, last_space - space - 1));
      }
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trim_ows(line.substr(colon + 1))));
  }
}

// For any other address family the text is empty and port is left as it was.
std::string address_text(const sockaddr_storage& address, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  return text;
}

}  // namespace

struct FakeService::Impl {
  FakeServiceOptions options;
  std::string ca_pem;
  SSL_CTX* tls = nullptr;
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  int port = -1;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::size_t connections = 0;            // accepted so far; numbers RecordedRequest::connection
  std::map<std::string, Handler> routes;  // "METHOD target"
  std::vector<RecordedRequest> recorded;

  // Returns true if the whole duration passed, and false as soon as stopping is set, because
  // wait_for with a predicate returns the predicate's value.
  bool pause(std::chrono::milliseconds duration) const {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, duration, [this] { return stopping; });
  }

  bool is_stopping() const {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // Pre-increment numbers the first connection 1.
  std::size_t next_connection() {
    std::lock_guard lock(mutex);
    return ++connections;
  }

  // The notification wakes wait_for_requests.
  void record(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    recorded.push_back(request);
    changed.notify_all();
  }

  // The handler is copied under the lock and called without it, so a slow handler does not block
  // other connections or calls to route. A missing route gets a 404, and an exception from the
  // handler becomes a 500 carrying its message.
  Reply answer(const RecordedRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      if (auto it = routes.find(request.method + " " + request.target); it != routes.end()) {
        handler = it->second;
      }
    }
    if (!handler) return Reply::text(404, "no route for " + request.method + " " + request.target);
    try {
      return handler(request);
    } catch (const std::exception& error) {
      return Reply::text(500, error.what());
    } catch (...) {
      return Reply::text(500, "handler failed");
    }
  }

  // stopping is set and announced first, so that paused replies and idle keep-alive waits return
  // before server->stop and the join. The TLS context is freed only after the listener is joined.
  void shut_down() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      changed.notify_all();
    }
    if (server) server->stop();
    if (listener.joinable()) listener.join();
    server.reset();
    if (tls != nullptr) SSL_CTX_free(tls);
    tls = nullptr;
  }
};

namespace {

// One client connection: plain or TLS. httplib reads requests from it; the replies are written
// here directly, so that headers go out in the scripted order and bodies can be paced and cut.
// httplib's own response to a request already answered is discarded.
class Connection final : public httplib::Stream {
 public:
  // The Connection owns neither fd nor ssl; process_and_close_socket frees both.
  Connection(int fd, SSL* ssl, std::size_t serial) : fd_(fd), ssl_(ssl), serial_(serial) {}

  // Bytes already buffered, or pending inside TLS, count as readable without polling. Otherwise
  // the poll waits up to the socket time-out.
  bool is_readable() const override {
    if (begin_ < buffer_.size() || (ssl_ != nullptr && SSL_pending(ssl_) > 0)) return true;
    pollfd entry{fd_, POLLIN, 0};
    return poll(&entry, 1, static_cast<int>(kSocketTimeout.tv_sec * 1000)) > 0;
  }

  // While discarding, every write reports success so that httplib's own response quietly vanishes.
  bool is_writable() const override {
    if (discarding_) return true;
    pollfd entry{fd_, POLLOUT, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLERR | POLLHUP)) == 0;
  }

  // Serves bytes from buffer_, refilling it when empty; returns -1 on end of stream or error.
  // While recording, the bytes httplib reads are also copied into head_.
  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == buffer_.size() && !fill()) return -1;
    const std::size_t count = std::min(size, buffer_.size() - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, count);
    begin_ += count;
    if (recording_) head_.append(ptr, count);
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (discarding_) return static_cast<ssize_t>(size);
    return send_all(std::string_view(ptr, size)) ? static_cast<ssize_t>(size) : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      ip = address_text(address, port);
    }
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      ip = address_text(address, port);
    }
  }

  socket_t socket() const override { return fd_; }

  // Waits for the next request on a kept-alive connection; false when idle too long or the
  // service stops.
  bool wait_for_request(const FakeService::Impl& owner) {
    // A kept-alive connection that stays idle for kKeepAliveIdle is closed.
    const auto deadline = std::chrono::steady_clock::now() + kKeepAliveIdle;
    for (;;) {
      if (begin_ < buffer_.size() || (ssl_ != nullptr && SSL_pending(ssl_) > 0)) return true;
      if (owner.is_stopping()) return false;
      pollfd entry{fd_, POLLIN, 0};
      const int ready = poll(&entry, 1, kPollSliceMs);
      if (ready > 0) return true;  // a request, or the peer closed: the read will tell
      if (ready < 0 && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  }

  // Resets per-request state. request_on_connection counts from 1 on each connection, and writing
  // is enabled again.
  void begin_request() {
    head_.clear();
    pending_ = RecordedRequest{};
    pending_.connection = serial_;
    pending_.request_on_connection = ++requests_;
    recording_ = true;
    discarding_ = false;
  }

  // httplib has read the request line and headers, and nothing more.
  void head_complete() {
    recording_ = false;
    read_head(head_, pending_);
  }

  // pending_ stays moved-from until the next begin_request.
  RecordedRequest take_pending() { return std::move(pending_); }

  void send_reply(const Reply& reply, bool head_only, const FakeService::Impl& owner);

  // Closes without a byte of answer and without TLS close_notify, as a dropped connection.
  void hang_up() {
    cut_ = true;
    stop_writing();
  }

  bool must_close() const { return must_close_; }
  bool cut() const { return cut_; }

 private:
  // Reads at most 16384 bytes. EINTR is retried only on plain sockets. Zero or an error leaves the
  // buffer empty and returns false.
  bool fill() {
    buffer_.resize(16384);
    begin_ = 0;
    int count = 0;
    do {
      count = ssl_ != nullptr ? SSL_read(ssl_, buffer_.data(), static_cast<int>(buffer_.size()))
                              : static_cast<int>(recv(fd_, buffer_.data(), buffer_.size(), 0));
    } while (count < 0 && ssl_ == nullptr && errno == EINTR);
    buffer_.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return count > 0;
  }

  // Loops until partial writes have sent every byte. MSG_NOSIGNAL keeps a closed peer from raising
  // SIGPIPE. Any failure marks the connection for closing.
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
      const int written =
          ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), chunk)
                          : static_cast<int>(send(fd_, bytes.data(),
                                                  static_cast<std::size_t>(chunk), MSG_NOSIGNAL));
      if (written <= 0) {
        if (ssl_ == nullptr && errno == EINTR) continue;
        must_close_ = true;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  // The connection closes after this request, and any further writes are dropped.
  void stop_writing() {
    must_close_ = true;
    discarding_ = true;
  }

  int fd_;
  SSL* ssl_;
  std::size_t serial_;
  std::size_t requests_ = 0;
  std::string buffer_;
  // The unread input is buffer_ from begin_ to its end.
  std::size_t begin_ = 0;
  bool recording_ = false;
  bool discarding_ = false;
  bool must_close_ = false;
  bool cut_ = false;
  std::string head_;
  RecordedRequest pending_;
};

// The delay comes before any byte is sent. If the service stops during it, nothing is written and
// the connection closes.
void Connection::send_reply(const Reply& reply, bool head_only, const FakeService::Impl& owner) {
  if (reply.delay_before_status.count() > 0 && !owner.pause(reply.delay_before_status)) {
    return stop_writing();
  }
  std::string head;
  // Each interim answer gets its own blank line, ahead of the final status line.
  for (const InterimAnswer& interim : reply.interim) {
    head += status_line(interim.status) + header_lines(interim.headers) + "\r\n";
  }
  head += status_line(reply.status) + header_lines(reply.headers);

  // If the script already names Content-Length or Transfer-Encoding, in any case, no framing
  // header is added and the scripted one is sent as it stands.
  const bool framed = std::any_of(reply.headers.begin(), reply.headers.end(), [](const auto& h) {
    return equals_ignoring_case(h.first, "Content-Length") ||
           equals_ignoring_case(h.first, "Transfer-Encoding");
  });
  // 1xx, 204 and 304 answers get no framing header and no body.
  const bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
  // A plain body is sent as a single piece with no delay.
  const std::vector<BodyPiece> pieces =
      reply.pieces.empty() ? std::vector<BodyPiece>{BodyPiece{0ms, reply.body}} : reply.pieces;
  // Chunked encoding is used only for pieces with chunked set and no scripted framing; every other
  // reply announces a Content-Length of the total.
  const bool chunked = !reply.pieces.empty() && reply.chunked && !framed;
  std::size_t total = 0;
  for (const BodyPiece& piece : pieces)
    total += piece.bytes.size();
  if (!framed && !bodiless) {
    head += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                    : "Content-Length: " + std::to_string(total) + "\r\n";
  }
  head += "\r\n";
  if (!send_all(head)) return stop_writing();
  if (head_only || bodiless) {
    discarding_ = true;
    return;
  }

  // Cutting applies only when cut_after is below the total: with a total of 100 and cut_after 100,
  // everything is sent and the reply ends normally.
  const bool cutting = reply.cut_after.has_value() && *reply.cut_after < total;
  std::size_t budget = cutting ? *reply.cut_after : total;
  for (const BodyPiece& piece : pieces) {
    if (cutting && budget == 0) break;
    if (piece.delay.count() > 0 && !owner.pause(piece.delay)) return stop_writing();
    if (piece.bytes.empty()) continue;
    // The chunk-size line announces the full piece even when the cut shortens it, and its closing
    // CRLF is written only for a whole piece. With pieces of 50'000 bytes and the rest and a cut
    // at 60'000, the second chunk announces its full size but delivers 10'000 bytes.
    const std::size_t count = std::min(piece.bytes.size(), budget);
    std::string out;
    if (chunked) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.bytes.size());
      out += size;
    }
    out.append(piece.bytes, 0, count);
    if (chunked && count == piece.bytes.size()) out += "\r\n";
    if (!send_all(out)) return stop_writing();
    budget -= count;
  }
  // Marking the connection as cut skips TLS close_notify when it closes.
  if (cutting) {
    cut_ = true;
    return stop_writing();
  }
  // The zero-length chunk ends a chunked body.
  if (chunked && !send_all("0\r\n\r\n")) return stop_writing();
  // Whatever httplib writes next is dropped.
  discarding_ = true;
}

// Links the handler to the Connection being served on the same worker thread. It is set before
// process_request runs the handler on that thread.
thread_local Connection* current_connection = nullptr;

class FakeHttpServer final : public httplib::Server {
 public:
  explicit FakeHttpServer(FakeService::Impl& owner) : owner_(owner) {
    // The request is recorded before it is answered, so requests() includes it even when the reply
    // is delayed or dropped. A HEAD request gets the head only.
    const auto handler = [this](const httplib::Request& request, httplib::Response&) {
      Connection& connection = *current_connection;
      RecordedRequest recorded = connection.take_pending();
      recorded.body = request.body;
      owner_.record(recorded);
      const Reply reply = owner_.answer(recorded);
      if (reply.hang_up) return connection.hang_up();
      connection.send_reply(reply, recorded.method == "HEAD", owner_);
    };
    Get(".*", handler);
    Post(".*", handler);
    Put(".*", handler);
    Patch(".*", handler);
    Delete(".*", handler);
    Options(".*", handler);
    new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  }

 private:
  // TCP_NODELAY lets paced pieces leave as separate writes. Requests are served in a loop until
  // the connection idles out, a serve fails, httplib closes or a reply forces closing.
  bool process_and_close_socket(socket_t sock) override {
    const int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &kSocketTimeout, sizeof kSocketTimeout);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &kSocketTimeout, sizeof kSocketTimeout);
    SSL* ssl = nullptr;
    bool ready = true;
    if (owner_.tls != nullptr) {
      ssl = SSL_new(owner_.tls);
      // If the TLS handshake fails, no request is read or recorded, no connection number is used,
      // and the socket is closed.
      ready = ssl != nullptr && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1;
    }
    bool cut = false;
    if (ready) {
      Connection connection(sock, ssl, owner_.next_connection());
      current_connection = &connection;
      while (connection.wait_for_request(owner_)) {
        connection.begin_request();
        bool closed = false;
        const bool served = process_request(connection, false, closed,
                                            [&](httplib::Request&) { connection.head_complete(); });
        if (!served || closed || connection.must_close()) break;
      }
      current_connection = nullptr;
      cut = connection.cut();
    }
    if (ssl != nullptr) {
      // A cut connection ends without TLS close_notify, as a broken connection would.
      if (ready && !cut) SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    // Always returns true, whatever happened on the connection.
    return true;
  }

  FakeService::Impl& owner_;
};

}  // namespace

// Returns the first header whose name matches regardless of case, or nullopt if none does.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

// Names come in arrival order, with duplicates kept.
std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers)
    names.push_back(header.first);
  return names;
}

Reply Reply::json(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", std::move(content_type)}};
  reply.body = std::move(body);
  return reply;
}

Reply Reply::redirect(int status, std::string location) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Location", std::move(location)}};
  return reply;
}

Reply Reply::streamed(std::vector<BodyPiece> pieces, std::string content_type) {
  Reply reply;
  reply.headers = {{"Content-Type", std::move(content_type)}};
  reply.pieces = std::move(pieces);
  return reply;
}

// The connection is closed without any answer.
Reply Reply::hang_up_now() {
  Reply reply;
  reply.hang_up = true;
  return reply;
}

// Order: TLS context, server, bind, listener thread, then a wait until the server is running.
// Every failure calls shut_down before throwing, since a destructor does not run for a constructor
// that throws.
FakeService::FakeService(FakeServiceOptions options) : impl_(std::make_unique<Impl>()) {
  bypass_proxies_for_loopback();
  impl_->options = options;
  if (options.tls) {
    TlsMaterial material = options.fixed_tls ? read_tls_material(options.fixed_tls->ca_pem,
                                                                 options.fixed_tls->certificate_pem,
                                                                 options.fixed_tls->key_pem)
                                             : make_tls_material();
    impl_->ca_pem = std::move(material.ca_pem);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) throw std::runtime_error("fake service: SSL_CTX_new");
    impl_->tls = context;
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate(context, material.server_certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context, material.server_key.get()) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
      impl_->shut_down();
      throw std::runtime_error("fake service: TLS set-up");
    }
  }
  impl_->server = std::make_unique<FakeHttpServer>(*impl_);
  // Port 0 binds any free port; a failed bind to a fixed port gives -1, which is rejected below.
  impl_->port = options.port == 0
                    ? impl_->server->bind_to_any_port("127.0.0.1")
                    : (impl_->server->bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (impl_->port <= 0) {
    impl_->shut_down();
    throw std::runtime_error("fake service: no port");
  }
  impl_->listener = std::thread([server = impl_->server.get()] { server->listen_after_bind(); });
  // stop() does nothing until the accept loop runs, so wait for it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!impl_->server->is_running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      impl_->shut_down();
      throw std::runtime_error("fake service: did not start");
    }
    std::this_thread::sleep_for(1ms);
  }
}

FakeService::~FakeService() {
  impl_->shut_down();
}

std::string FakeService::origin() const {
  return std::string(impl_->options.tls ? "https" : "http") +
         "://localhost:" + std::to_string(impl_->port);
}

std::string FakeService::url(std::string_view target) const {
  return origin() + std::string(target);
}

int FakeService::port() const {
  return impl_->port;
}

const std::string& FakeService::ca_pem() const {
  return impl_->ca_pem;
}

void FakeService::route(std::string method, std::string target, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[method + " " + target] = std::move(handler);
}

// Replies are served in order, and the last one repeats after that: with three replies, the fourth
// request gets the third. Scripting the route again replaces the handler, and the new script
// starts at its first reply.
void FakeService::script(std::string method, std::string target, std::vector<Reply> replies) {
  if (replies.empty()) throw std::invalid_argument("fake service: a script needs a reply");
  struct Script {
    std::mutex mutex;
    std::vector<Reply> replies;
    std::size_t next = 0;
  };
  auto state = std::make_shared<Script>();
  state->replies = std::move(replies);
  route(std::move(method), std::move(target), [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    const std::size_t index = std::min(state->next, state->replies.size() - 1);
    ++state->next;
    return state->replies[index];
  });
}

// Returns a copy, so callers can read it while new requests arrive.
std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view target) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> matching;
  for (const RecordedRequest& request : impl_->recorded) {
    if (request.target == target) matching.push_back(request);
  }
  return matching;
}

// Returns true once at least count requests are recorded, and false if the time-out passes first.
bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= count; });
}

bool FakeService::pause(std::chrono::milliseconds duration) const {
  return impl_->pause(duration);
}

}  // namespace zelvo::testing
