/*
 * Looks up window definitions by label and parses an http(s) address into scheme, host, port and
 * path. The parser checks the text in order and returns the first error it meets as a short
 * message. When no port or path is written, it fills in the scheme's default port and a path of
 * "/". The character tests work on single ASCII bytes, so any non-ASCII byte fails the host, IPv6
 * and path checks.
 */
#include "config/application_description.hpp"

#include <algorithm>
#include <charconv>

namespace zelvo::config {
namespace {

// Only ASCII letters are folded, and other bytes pass through unchanged, so the case-insensitive
// match holds only for ASCII.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

bool is_ipv6_char(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
         c == '.';
}

bool is_path_char(char c) {
  // Printable ASCII without space, "?", "#" or a backslash.
  return c > 0x20 && c < 0x7F && c != '?' && c != '#' && c != '\\';
}

}  // namespace

const WindowDefinition* find_window_definition(std::span<const WindowDefinition> windows,
                                               std::string_view label) {
  const auto it = std::find_if(windows.begin(), windows.end(),
                               [label](const WindowDefinition& w) { return w.label == label; });
  return it == windows.end() ? nullptr : &*it;
}

std::expected<HttpAddress, std::string> parse_http_address(std::string_view text) {
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::unexpected("no scheme");
  HttpAddress out;
  for (char c : text.substr(0, sep))
    out.scheme.push_back(lower(c));
  if (out.scheme == "http") {
    out.port = 80;
  } else if (out.scheme == "https") {
    out.port = 443;
  } else {
    return std::unexpected("scheme is neither http nor https");
  }

  std::string_view rest = text.substr(sep + 3);
  const std::size_t path_start = rest.find('/');
  // When there is no '/', substr with npos takes all of the rest, so the whole remainder is the
  // authority.
  std::string_view authority = rest.substr(0, path_start);
  const std::string_view path =
      path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);

  std::string_view host;
  std::string_view port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("unclosed IPv6 literal");
    // The stored host keeps its brackets, so it reads "[::1]" rather than "::1".
    host = authority.substr(0, close + 1);
    const std::string_view inner = host.substr(1, host.size() - 2);
    // An empty literal such as "[]" is rejected here.
    if (inner.empty() || !std::all_of(inner.begin(), inner.end(), is_ipv6_char)) {
      return std::unexpected("bad IPv6 literal");
    }
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("text after the IPv6 literal");
      has_port = true;
      port_text = after.substr(1);
    }
  } else {
    // Without brackets, the first colon starts the port. In "a:b:c" the port text is "b:c", and
    // from_chars rejects it below.
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      has_port = true;
      port_text = authority.substr(colon + 1);
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char)) {
      return std::unexpected("bad host");
    }
  }
  for (char c : host)
    out.host.push_back(lower(c));

  if (has_port) {
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars reads into an unsigned value, so "99999" parses but fails the range check. "0",
    // an empty port and trailing text such as "80x" are also refused.
    if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() ||
        port == 0 || port > 65535) {
      return std::unexpected("bad port");
    }
    out.port = static_cast<std::uint16_t>(port);
  }

  // Any path that is present starts with '/', which passes this check.
  if (!std::all_of(path.begin(), path.end(), is_path_char)) {
    return std::unexpected("path holds a character outside the allowed set");
  }
  out.path = path.empty() ? "/" : std::string(path);
  return out;
}

}  // namespace zelvo::config
