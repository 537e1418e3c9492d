// The URL helpers: what Url::parse accepts it must keep as written and split consistently,
// resolution and the standard text must give URLs that read back, form pairs must be UTF-8, and no
// text read may leave its scheme in GLib's interned strings for good (a memory leak a peer could
// drive).
#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "fuzz_support.hpp"
#include "platform/url.hpp"

namespace {

using zelvo::fuzz::expect;
using zelvo::platform::Url;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void expect_consistent(const Url& url, std::string_view text) {
  expect(url.to_string() == text, "a URL keeps its text");
  expect(std::ranges::all_of(text, [](char c) { return c > 0x20 && c < 0x7F && c != '\\'; }),
         "only plain text is accepted");
  const std::size_t colon = text.find(':');
  expect(colon != std::string_view::npos && url.scheme() == ascii_lower(text.substr(0, colon)),
         "the scheme is the text before the colon, lowercased");
  const std::size_t hash = text.find('#');
  expect(url.fragment().has_value() == (hash != std::string_view::npos), "fragment iff a #");
  if (url.fragment()) expect(*url.fragment() == text.substr(hash + 1), "fragment as written");
  const std::string_view before_hash = text.substr(0, hash);
  const std::size_t question = before_hash.find('?');
  expect(url.query().has_value() == (question != std::string_view::npos), "query iff a ?");
  if (url.query()) expect(*url.query() == before_hash.substr(question + 1), "query as written");
  expect(url.port() >= -1 && url.port() <= 65535, "a port number");
  const bool tuple = url.same_origin(url);
  if (tuple) expect(!url.host().empty(), "a tuple origin has a host");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvo;
  const std::string_view text = fuzz::text_of(data, size);
  const std::size_t colon = text.find(':');
  const std::string scheme =
      ascii_lower(text.substr(0, colon == std::string_view::npos ? 0 : colon));
  const bool interned_before = scheme.empty() || g_quark_try_string(scheme.c_str()) != 0;

  const auto url = Url::parse(text);
  if (url) expect_consistent(*url, text);

  static const auto base = Url::parse("https://zelvo-bot.example/a/b?c=d#e");
  expect(base.has_value(), "the base URL reads");
  if (const auto joined = base->resolve(text)) expect_consistent(*joined, joined->to_string());
  if (url) {
    if (const auto self = url->resolve(text)) expect_consistent(*self, self->to_string());
    // The standard text reads back as the same URL, already in its standard form.
    const std::string standard = url->serialization();
    const auto again = Url::parse(standard);
    expect(again.has_value(), "the standard text reads back");
    if (again) {
      expect_consistent(*again, standard);
      expect(again->serialization() == standard, "the standard text is stable");
      expect(again->host() == url->host() && again->query() == url->query() &&
                 again->fragment() == url->fragment(),
             "only the path changes");
    }
  }
  if (!interned_before) {
    expect(g_quark_try_string(scheme.c_str()) == 0, "reading a URL interns no scheme");
  }

  for (const auto& [key, value] : platform::form_pairs(text)) {
    expect(utf8::is_valid(key) && utf8::is_valid(value), "form pairs are UTF-8");
  }
  return 0;
}
