#pragma once

#include <memory>
#include <string_view>

namespace zelvo::platform {

// Opens a URL in the user's default browser; only whether the launch worked comes back.
class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  virtual bool open(std::string_view url) = 0;
};

// GIO's default handler for the URL's scheme.
std::unique_ptr<BrowserOpener> make_system_browser_opener();

}  // namespace zelvo::platform
