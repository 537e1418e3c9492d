#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo::platform {

// An absolute URL over GLib's GUri. Components are kept as written (percent escapes not
// decoded); only the scheme is lowercased. Text with a space, a control character, a byte
// outside ASCII or a "\" is refused, as is more than one "@" in the authority: other readers
// would take such text differently.
class Url {
 public:
  static std::optional<Url> parse(std::string_view text);
  // Resolves a relative or absolute reference against this URL (RFC 3986, section 5.2, strict).
  // Every component keeps its escapes as the base or the reference wrote them (an escaped
  // unreserved character such as "%70" stays escaped); only the scheme is lowercased. The
  // result must parse like any URL.
  std::optional<Url> resolve(std::string_view reference) const;

  std::string scheme() const;
  // For http, https, ws, wss and ftp: the host as a DNS name, case kept (a non-empty host is
  // required and may hold no escape). Any other scheme: as written, escapes and case kept.
  // Empty when absent; IPv6 literals without brackets.
  std::string host() const;
  int port() const;                             // -1 when none is written
  std::string path() const;                     // possibly empty
  std::optional<std::string> query() const;     // absent: no "?"
  std::optional<std::string> fragment() const;  // absent: no "#"; a bare "#" is present and empty
  // The text this URL was read from.
  std::string to_string() const;
  // The URL's standard text: the scheme lowercased and the path's dot segments removed (RFC
  // 3986, section 5.2.4); the rest as written, escapes included.
  std::string serialization() const;

  // Same scheme, host (ignoring ASCII case) and port (the scheme's default port when none is
  // written). Only http, https, ws, wss and ftp have such origins; a URL of any other scheme has
  // an opaque origin, the same as no other URL's: false.
  bool same_origin(const Url& other) const;

  Url(const Url&);
  Url& operator=(const Url&);
  Url(Url&&) noexcept;
  Url& operator=(Url&&) noexcept;
  ~Url();

 private:
  struct Impl;
  explicit Url(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

// Form-encoded pairs of a query: percent escapes and "+" decoded, empty pieces skipped, order
// kept. A piece without "=" is a key with an empty value. A "%" not followed by two hexadecimal
// digits stays as written; decoded bytes that are not UTF-8 become U+FFFD, one per ill-formed
// sequence (the form reading of browsers).
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

}  // namespace zelvo::platform
