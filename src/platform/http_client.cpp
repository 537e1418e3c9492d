#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "platform/http.hpp"

namespace zelvo::platform::http {
namespace {

bool global_init() {
  // A function-local static: initialised exactly once even when clients are built on several
  // threads at the same time.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool is_token_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool is_sendable(const Header& header) {
  if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), is_token_char)) {
    return false;
  }
  return header.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// "HTTP/1.1 200 OK" or "HTTP/2 200": the three digits after the first space.
int parse_status(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

struct CurlListDeleter {
  void operator()(curl_slist* list) const {
    // The lines may carry an access token; clear them before the memory goes back.
    for (curl_slist* node = list; node != nullptr; node = node->next) {
      sodium_memzero(node->data, std::strlen(node->data));
    }
    curl_slist_free_all(list);
  }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

bool append(CurlList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// State of one exchange, shared with libcurl's callbacks.
struct Transfer {
  const Request& request;
  Response response;
  int pending_status = 0;
  std::vector<Header> pending_headers;
  bool headers_done = false;
  bool stopped_at_headers = false;
  bool aborted = false;  // the body sink said stop, or a callback failed (out of memory)

  // Status and headers are complete: hand them over, and ask whether to read on.
  bool finish_headers() {
    headers_done = true;
    response.status = pending_status;
    response.headers = std::move(pending_headers);
    pending_headers.clear();
    if (request.on_headers && !request.on_headers(response.status, response.headers)) {
      stopped_at_headers = true;
      return false;
    }
    return true;
  }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Trailers arrive through here after the body; they are not the answer's headers.
  if (transfer.headers_done) return length;
  try {
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
      // Every status line starts a fresh header block: an interim 1xx block is dropped.
      transfer.pending_status = parse_status(line);
      transfer.pending_headers.clear();
      return length;
    }
    if (line.empty()) {
      if (transfer.pending_status >= 100 && transfer.pending_status < 200) {
        transfer.pending_status = 0;
        transfer.pending_headers.clear();
        return length;
      }
      return transfer.finish_headers() ? length : 0;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !transfer.pending_headers.empty()) {
      // An obsolete folded line continues the previous value.
      std::string& value = transfer.pending_headers.back().value;
      value += ' ';
      value += trim_ows(line);
      return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    transfer.pending_headers.push_back(
        Header{std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    return length;
  } catch (...) {
    transfer.aborted = true;
    return 0;
  }
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    if (!transfer.headers_done && !transfer.finish_headers()) return 0;
    transfer.response.body_size += length;
    if (transfer.request.on_body) {
      if (!transfer.request.on_body(std::string_view(data, length))) {
        transfer.aborted = true;
        return 0;
      }
      return length;
    }
    const std::size_t cap = transfer.request.body_cap;
    const std::size_t keep = cap == std::numeric_limits<std::size_t>::max() ? cap : cap + 1;
    std::string& body = transfer.response.body;
    if (body.size() < keep) body.append(data, std::min(length, keep - body.size()));
    return length;
  } catch (...) {
    transfer.aborted = true;
    return 0;
  }
}

Response refused(std::string why) {
  Response response;
  response.failure = std::move(why);
  return response;
}

}  // namespace

struct Client::Impl {
  std::string user_agent;
  std::optional<std::string> own_roots;
  std::string_view roots;
  std::vector<std::string> connect_to;
  // One idle handle kept between exchanges, so that sequential requests reuse the connection;
  // concurrent exchanges each get a handle of their own.
  std::mutex mutex;
  CURL* idle = nullptr;

  ~Impl() {
    if (idle != nullptr) curl_easy_cleanup(idle);
  }

  CURL* take_handle() {
    {
      std::lock_guard hold(mutex);
      if (idle != nullptr) return std::exchange(idle, nullptr);
    }
    return curl_easy_init();
  }

  void give_back(CURL* handle) {
    // Forget the callbacks and pointers of the finished exchange; live connections stay.
    curl_easy_reset(handle);
    std::lock_guard hold(mutex);
    if (idle == nullptr) {
      idle = handle;
      return;
    }
    curl_easy_cleanup(handle);
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, std::string> Client::create(ClientOptions options) {
  if (!global_init()) return std::unexpected("libcurl could not be initialised");
  if (options.user_agent.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return std::unexpected("the user agent holds a line break");
  }
  auto impl = std::make_unique<Impl>();
  impl->user_agent = std::move(options.user_agent);
  if (options.trusted_roots_pem) {
    impl->own_roots = std::move(options.trusted_roots_pem);
    impl->roots = *impl->own_roots;
  } else {
    impl->roots = compiled_in_trusted_roots();
  }
  if (impl->roots.empty()) return std::unexpected("no trusted roots");
  impl->connect_to = std::move(options.connect_to);
  impl->idle = curl_easy_init();
  if (impl->idle == nullptr) return std::unexpected("no libcurl handle");
  // Refuse to work with a libcurl that could not hold a request to HTTPS.
  if (curl_easy_setopt(impl->idle, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK) {
    return std::unexpected("libcurl cannot restrict requests to https");
  }
  curl_easy_reset(impl->idle);
  return Client(std::move(impl));
}

Response Client::perform(const Request& request) const {
  if (!impl_) return refused("moved-from client");
  // libcurl refuses other schemes too (CURLOPT_PROTOCOLS_STR); this keeps the refusal visible.
  if (!starts_with_ignoring_case(request.url, "https://")) return refused("not an https URL");

  CurlList headers;
  bool has_content_type = false;
  for (const Header& header : request.headers) {
    if (!is_sendable(header)) return refused("a header cannot be sent as given");
    has_content_type = has_content_type || equals_ignoring_case(header.name, "Content-Type");
    // "Name;" is libcurl's way to send an empty value; "Name:" would remove the header.
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!append(headers, line)) return refused("out of memory");
  }
  // Nothing of libcurl's own beyond Host, User-Agent, the default Accept and Content-Length:
  // no form Content-Type for a POST body, no "Expect: 100-continue".
  if (!has_content_type && !append(headers, "Content-Type:")) return refused("out of memory");
  if (!append(headers, "Expect:")) return refused("out of memory");

  CurlList connect_to;
  for (const std::string& entry : impl_->connect_to) {
    if (!append(connect_to, entry)) return refused("out of memory");
  }

  CURL* handle = impl_->take_handle();
  if (handle == nullptr) return refused("no libcurl handle");

  Transfer transfer{request, {}, 0, {}, false, false, false};
  char error_text[CURL_ERROR_SIZE] = {};
  curl_blob roots{const_cast<char*>(impl_->roots.data()), impl_->roots.size(), CURL_BLOB_NOCOPY};
  const long timeout_ms = static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(
      request.timeout.count(), 1, std::numeric_limits<long>::max()));

  bool configured = true;
  const auto set = [&](CURLoption option, auto value) {
    configured = configured && curl_easy_setopt(handle, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // Time-outs must not use signals: requests run on worker threads.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, timeout_ms);
  set(CURLOPT_CAINFO_BLOB, &roots);
  // Without this Debian's libcurl also trusts everything under /etc/ssl/certs.
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // A proxy's CONNECT answer is not the service's answer.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!impl_->user_agent.empty()) set(CURLOPT_USERAGENT, impl_->user_agent.c_str());
  set(CURLOPT_HTTPHEADER, headers.get());
  if (connect_to) set(CURLOPT_CONNECT_TO, connect_to.get());
  set(CURLOPT_HEADERFUNCTION, &on_header_line);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, &on_body_bytes);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_ERRORBUFFER, error_text);
  if (request.method == Method::Post) {
    const std::string_view body = request.body.value_or(std::string_view());
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Not copied: the caller keeps the body alive for the call. An empty body still needs a
    // pointer, or libcurl would read one through a callback and send it chunked.
    set(CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }

  Response response;
  if (!configured) {
    response.failure = "libcurl refused the client configuration";
  } else {
    const CURLcode code = curl_easy_perform(handle);
    response = std::move(transfer.response);
    if (transfer.stopped_at_headers) {
      response.stage = Stage::Headers;
    } else if (!transfer.headers_done) {
      response.stage = Stage::NoAnswer;
      response.status = 0;
      response.headers.clear();
    } else if (code == CURLE_OK && !transfer.aborted) {
      response.stage = Stage::Complete;
    } else {
      response.stage = Stage::BodyFailed;
    }
    if (response.stage == Stage::NoAnswer || response.stage == Stage::BodyFailed) {
      response.failure = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
      if (transfer.aborted && code == CURLE_WRITE_ERROR) {
        response.failure = "stopped while reading the answer";
      }
    }
  }
  impl_->give_back(handle);
  return response;
}

}  // namespace zelvo::platform::http
