// The deep-link reader. What it accepts must hold three well-formed values, and the link
// written back from them must read the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/base64.hpp"
#include "fuzz_support.hpp"
#include "quorvane_client/quorvane_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvo;
  using fuzz::expect;
  auto link = quorvane_client::parse_quorvane_deep_link(fuzz::text_of(data, size));
  if (!link) return 0;
  expect(base64::is_prefixed_url_text(link->request, "vexa2_da_"), "request id well formed");
  expect(base64::is_prefixed_url_text(link->state, ""), "state well formed");
  expect(base64::is_prefixed_url_text(link->code, "vexa2_dc_"), "code well formed");
  const std::string written = "vexa-quorvane://auth/callback?request=" + link->request +
                              "&state=" + link->state + "&code=" + link->code;
  auto again = quorvane_client::parse_quorvane_deep_link(written);
  expect(again && again->request == link->request && again->state == link->state &&
             again->code == link->code,
         "a written link reads back the same");
  return 0;
}
