#include "platform/url.hpp"

#include <glib.h>

#include <algorithm>

namespace zelvo::platform {

struct Url::Impl {
  std::string text;
  std::string scheme;
  std::string host;
  int port = -1;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

namespace {

struct GUriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// The schemes whose origin is a (scheme, host, port) tuple; any other has an opaque origin.
int default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return -1;
}
bool has_tuple_origin(std::string_view scheme) {
  return default_port(scheme) != -1;
}

// GUri quietly percent-encodes spaces, control and non-ASCII bytes, and reads "\" as a path
// character where browsers read "/": what would be checked would not be what was written. Such
// text is refused instead.
bool plain_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c > 0x20 && c < 0x7F && c != '\\'; });
}

// The scheme of an absolute URL (RFC 3986: a letter, then letters, digits, "+", "-", "."; then
// ":"), lowercased; none when the text does not start with one. Read here rather than with
// g_uri_peek_scheme, which interns every scheme it sees for the life of the process.
std::optional<std::string> scheme_of(std::string_view text) {
  const auto is_alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (text.empty() || !is_alpha(text.front())) return std::nullopt;
  std::size_t end = 1;
  while (end < text.size() && (is_alpha(text[end]) || (text[end] >= '0' && text[end] <= '9') ||
                               text[end] == '+' || text[end] == '-' || text[end] == '.')) {
    ++end;
  }
  if (end == text.size() || text[end] != ':') return std::nullopt;
  std::string scheme(text.substr(0, end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ascii_lower);
  return scheme;
}

// A URI reference split by RFC 3986, appendix B, components exactly as written. A scheme is
// taken only when the text starts with a valid one (otherwise the reference is relative).
struct ReferenceParts {
  std::optional<std::string> scheme;  // lowercased
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

ReferenceParts split_reference(std::string_view text) {
  ReferenceParts parts;
  if ((parts.scheme = scheme_of(text))) text.remove_prefix(parts.scheme->size() + 1);
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const auto slash = text.find('/');
    parts.authority = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  parts.path = text;
  return parts;
}

// RFC 3986, section 5.2.4. Only the literal segments "." and ".." are dot segments; escapes stay
// as written.
std::string remove_dot_segments(std::string_view input) {
  std::string output;
  const auto drop_last_segment = [&output] {
    const auto slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      drop_last_segment();
    } else if (input == "/..") {
      input = "/";
      drop_last_segment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const auto next = input.find('/', 1);
      const std::size_t length = next == std::string_view::npos ? input.size() : next;
      output.append(input.substr(0, length));
      input.remove_prefix(length);
    }
  }
  return output;
}

// RFC 3986, section 5.3. A path that starts with "//" where there is no authority gets "/." in
// front, as the URL Standard writes it, so that it is not read back as an authority.
std::string compose(std::string_view scheme, std::optional<std::string_view> authority,
                    std::string_view path, std::optional<std::string_view> query,
                    std::optional<std::string_view> fragment) {
  std::string target = std::string(scheme) + ":";
  if (authority) {
    target += "//";
    target += *authority;
  } else if (path.starts_with("//")) {
    target += "/.";
  }
  target += path;
  if (query) {
    target += '?';
    target += *query;
  }
  if (fragment) {
    target += '#';
    target += *fragment;
  }
  return target;
}

// RFC 3986, sections 5.2.2 (strict), 5.2.3 and 5.3: the target's text, every component as the
// base or the reference wrote it. Only the scheme is lowercased.
std::string resolve_reference(std::string_view base_text, std::string_view reference_text) {
  const ReferenceParts base = split_reference(base_text);
  const ReferenceParts reference = split_reference(reference_text);
  std::optional<std::string_view> authority;
  std::string path;
  std::optional<std::string_view> query;
  if (reference.scheme || reference.authority) {
    authority = reference.authority;
    path = remove_dot_segments(reference.path);
    query = reference.query;
  } else {
    authority = base.authority;
    if (reference.path.empty()) {
      path = std::string(base.path);
      query = reference.query ? reference.query : base.query;
    } else {
      if (reference.path.starts_with('/')) {
        path = remove_dot_segments(reference.path);
      } else if (base.authority && base.path.empty()) {
        path = remove_dot_segments("/" + std::string(reference.path));
      } else {
        const auto slash = base.path.rfind('/');
        const std::string_view directory =
            slash == std::string_view::npos ? std::string_view() : base.path.substr(0, slash + 1);
        path = remove_dot_segments(std::string(directory) + std::string(reference.path));
      }
      query = reference.query;
    }
  }
  return compose(reference.scheme ? *reference.scheme : base.scheme.value_or(""), authority, path,
                 query, reference.fragment);
}

// The host of an authority as written: without user information, port and IPv6 brackets.
std::string_view host_as_written(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    return authority.substr(1, close == std::string_view::npos ? close : close - 1);
  }
  const auto colon = authority.rfind(':');
  return colon == std::string_view::npos ? authority : authority.substr(0, colon);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space; "%" with two hexadecimal digits is that byte; any other "%" stays as written.
std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      bytes += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

// UTF-8 with every ill-formed sequence (each maximal subpart) replaced by U+FFFD, as the form
// reader of browsers does.
std::string valid_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text += bytes[i++];
      continue;
    }
    int needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      text += kReplacement;
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    int seen = 0;
    while (seen < needed && end < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[end]);
      if (next < lower || next > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++end;
      ++seen;
    }
    if (seen == needed) {
      text += bytes.substr(i, end - i);
    } else {
      text += kReplacement;
    }
    i = end;
  }
  return text;
}

}  // namespace

Url::Url(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
Url::Url(const Url&) = default;
Url& Url::operator=(const Url&) = default;
// A moved-from Url stays the same valid URL: the shared state is immutable.
Url::Url(Url&& other) noexcept : impl_(other.impl_) {}
Url& Url::operator=(Url&& other) noexcept {
  impl_ = other.impl_;
  return *this;
}
Url::~Url() = default;

std::optional<Url> Url::parse(std::string_view text) {
  if (!plain_text(text)) return std::nullopt;
  const std::string owned(text);
  const std::optional<std::string> scheme = scheme_of(text);
  if (!scheme) return std::nullopt;
  // Hosts of tuple-origin schemes are DNS names; any other scheme's host is kept as written.
  const bool dns_host = has_tuple_origin(*scheme);
  const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED |
                                            (dns_host ? G_URI_FLAGS_NONE : G_URI_FLAGS_NON_DNS));
  const std::unique_ptr<GUri, GUriDeleter> uri(g_uri_parse(owned.c_str(), flags, nullptr));
  if (!uri) return std::nullopt;

  const ReferenceParts raw = split_reference(text);
  const std::string_view authority = raw.authority.value_or(std::string_view());
  // GUri splits user information at the first "@", other readers at the last: refuse the
  // ambiguity.
  if (std::count(authority.begin(), authority.end(), '@') > 1) return std::nullopt;

  auto impl = std::make_shared<Impl>();
  impl->text = owned;
  impl->scheme = *scheme;
  impl->port = g_uri_get_port(uri.get());
  impl->path = std::string(raw.path);
  if (raw.query) impl->query = std::string(*raw.query);
  if (raw.fragment) impl->fragment = std::string(*raw.fragment);
  if (dns_host) {
    const char* host = g_uri_get_host(uri.get());
    impl->host = host != nullptr ? host : "";
    // A tuple origin needs a host, written without escapes (they would be read differently by
    // the HTTP client).
    if (impl->host.empty() || host_as_written(authority).find('%') != std::string::npos) {
      return std::nullopt;
    }
  } else {
    impl->host = std::string(host_as_written(authority));
  }
  return Url(std::move(impl));
}

std::optional<Url> Url::resolve(std::string_view reference) const {
  if (!plain_text(reference)) return std::nullopt;
  // Not through GUri: its resolution decodes escapes of unreserved characters.
  return parse(resolve_reference(impl_->text, reference));
}

std::string Url::scheme() const {
  return impl_->scheme;
}
std::string Url::host() const {
  return impl_->host;
}
int Url::port() const {
  return impl_->port;
}
std::string Url::path() const {
  return impl_->path;
}
std::optional<std::string> Url::query() const {
  return impl_->query;
}
std::optional<std::string> Url::fragment() const {
  return impl_->fragment;
}
std::string Url::to_string() const {
  return impl_->text;
}
std::string Url::serialization() const {
  const ReferenceParts parts = split_reference(impl_->text);
  return compose(impl_->scheme, parts.authority, remove_dot_segments(parts.path), parts.query,
                 parts.fragment);
}

bool Url::same_origin(const Url& other) const {
  const Impl& a = *impl_;
  const Impl& b = *other.impl_;
  if (!has_tuple_origin(a.scheme) || a.scheme != b.scheme) return false;
  const int default_a = default_port(a.scheme);
  const int port_a = a.port == -1 ? default_a : a.port;
  const int port_b = b.port == -1 ? default_a : b.port;
  return port_a == port_b && equals_ignoring_case(a.host, b.host);
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    const std::string_view key = piece.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    pairs.emplace_back(valid_utf8(form_decode(key)), valid_utf8(form_decode(value)));
  }
  return pairs;
}

}  // namespace zelvo::platform
