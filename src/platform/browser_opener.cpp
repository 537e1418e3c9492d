/*
 * Hands a URL to the desktop's default handler for its scheme through GIO, but only after
 * Url::parse accepts it. The factory returns this opener behind the BrowserOpener interface.
 */
#include "platform/browser_opener.hpp"

#include <gio/gio.h>

#include <string>

#include "platform/url.hpp"

namespace zelvo::platform {
namespace {

class SystemBrowserOpener final : public BrowserOpener {
 public:
  bool open(std::string_view url) override {
    // Only a well-formed absolute URL goes to another program.
    if (!Url::parse(url)) return false;
    // A string_view need not end in NUL, so this copy gives GIO the terminated C string it
    // expects.
    const std::string text(url);
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error);
    g_clear_error(&error);
    return launched;
  }
};

}  // namespace

std::unique_ptr<BrowserOpener> make_system_browser_opener() {
  return std::make_unique<SystemBrowserOpener>();
}

}  // namespace zelvo::platform
