#pragma once

// The windows' web side: the one web context they share, with the app's own scheme (files and
// the bytes a page sends ahead of a call), and each window's web view with the message handler
// its page's shell interface posts to. Main thread only.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/assets/embedded_assets.hpp"
#include "platform/browser_opener.hpp"
#include "shell/gtk/binary_upload.hpp"
#include "shell/gtk/glib_support.hpp"
#include "shell/gtk/page_views.hpp"
#include "shell/gtk/windows.hpp"
#include "shell/shell.hpp"

namespace zelvo::shell::gtk {

class WebViews {
 public:
  // Gets each call a window's page makes, its bytes already taken into the call.
  using Route = std::function<void(Invocation& call)>;

  // With `automation`, an automation session (test builds) is given `main`'s view from
  // `windows`. The arguments outlive this object.
  WebViews(const config::EmbeddedAssets& assets, platform::BrowserOpener& browser, Windows& windows,
           bool automation, Route route);
  WebViews(const WebViews&) = delete;
  WebViews& operator=(const WebViews&) = delete;

  // At start-up, before the first view: the web context, its website data in the user's data
  // and cache folders under `identifier`, and the app's scheme served from the assets.
  void build_context(std::string_view identifier);

  // A view for the window `label`, its page given the shell interface that sends `bridge_key`.
  // Nothing is loaded yet.
  WebKitWebView* create_view(std::string_view label, std::string_view bridge_key, bool javascript);

  // Loads `url` of the app's origin in `window`'s view, which from now on answers its page's
  // calls and keeps to the app's origin; the bytes a page sent go with the page.
  void load(NativeWindow& window, std::string_view url);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, WebViews* self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, NativeWindow* window);
  void enable_automation();

  const config::EmbeddedAssets& assets_;
  platform::BrowserOpener& browser_;
  Windows& windows_;
  bool automation_;
  Route route_;
  BinaryUploads uploads_;
  GRef<WebKitWebContext> web_context_;
  PageViews page_views_;
};

// An event for a window's page, through its shell interface; `payload` is JSON text.
void emit_page_event(WebKitWebView* view, std::string_view event, const std::string& payload);
// A message for the page's channel `channel`; `message` is JSON text.
void send_page_message(WebKitWebView* view, std::uint32_t channel, const std::string& message);

}  // namespace zelvo::shell::gtk
