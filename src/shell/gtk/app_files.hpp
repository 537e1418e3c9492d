#pragma once

// The page protocol's answers for the app's own files.

#include <webkit2/webkit2.h>

#include "config/assets/embedded_assets.hpp"

namespace zelvo::shell::gtk {

// Main thread. Answers a web view's request for a file of the app's origin from the embedded
// table. The files are in memory, so they never wait behind the command workers (which calls
// stalled at the service may hold for minutes): each is unpacked on one of GLib's own task
// threads and handed back on the main thread. `assets` outlives the request.
void serve_app_file(WebKitURISchemeRequest* request, const config::EmbeddedAssets& assets);

}  // namespace zelvo::shell::gtk
