#pragma once

// The page's way to send bytes ahead of a call (see shell/binary_arguments.hpp), on the app's
// own scheme:
//   POST zelvo://app/__zelvo/bytes?size=N     body: the first piece; answers the reference
//   POST zelvo://app/__zelvo/bytes/REFERENCE  body: the next piece
//   DELETE zelvo://app/__zelvo/bytes/REFERENCE   gives the reference back unused (a failed call)
// Only the page of the `main` window is answered (both windows share the origin, so the web
// view that asked is what counts); anything else gets 403. A piece that would take the window
// past what one message carries gets 413; a reference given back that is not the window's, or
// is gone, gets 404. The call then lists its references in the message's `bytes` member.

#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "shell/binary_arguments.hpp"
#include "shell/shell.hpp"

namespace zelvo::shell::gtk {

// Main thread only; lives as long as the application.
class BinaryUploads {
 public:
  BinaryUploads() = default;
  BinaryUploads(const BinaryUploads&) = delete;
  BinaryUploads& operator=(const BinaryUploads&) = delete;

  // True when the request is for the upload path; it has been answered then.
  bool handle(WebKitURISchemeRequest* request);

  // Follows a window's view: what its page sent dies when another page loads or the view goes.
  void watch(WebKitWebView* view, const std::string& label);

  // Takes the references the message lists into the call. False after rejecting the call when
  // one of them is not the calling window's to take.
  bool claim(JSCValue* message, Invocation& call);

 private:
  void forget_view(WebKitWebView* view, bool destroyed);
  void schedule_expiry();

  BinaryArgumentTable table_;
  std::map<WebKitWebView*, std::string> views_;
  guint expiry_timer_ = 0;
};

}  // namespace zelvo::shell::gtk
