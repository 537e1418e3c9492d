// The baseline of the desktop benchmark: one bare WebKitGTK window showing the same built page
// from the same embedded files, with nothing else (no bridge, tray, avatar or services).
// `--automation` lets WebKitWebDriver drive it, as the test build of the application does.
// `--two-views` adds a second window of the avatar window's size with a view of its own, as two
// windows are made without further thought (each view in a web process of its own).
// SIGUSR1 hides the first window, as the application's chat window is hidden.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "config/assets/embedded_assets.hpp"

namespace {

const zelvo::config::EmbeddedAssets kAssets = zelvo::config::EmbeddedAssets::built_in();
WebKitWebView* page_view = nullptr;

void answer(WebKitURISchemeRequest* request, gpointer) {
  auto reply = zelvo::config::resolve_asset_request(
      kAssets, webkit_uri_scheme_request_get_uri(request), "zelvo://app");
  auto* body = new std::vector<std::uint8_t>(std::move(reply.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, reply.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

GtkWidget* page_window(WebKitWebContext* context, int width, int height, bool automation) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "is-controlled-by-automation", automation, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "zelvo://app/index.html");
  gtk_widget_show_all(window);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  bool two_views = false;
  for (int i = 1; i < argc; ++i) {
    automation = automation || std::strcmp(argv[i], "--automation") == 0;
    two_views = two_views || std::strcmp(argv[i], "--two-views") == 0;
  }
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "zelvo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zelvo");
  webkit_web_context_register_uri_scheme(context, "zelvo", answer, nullptr, nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(
        context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
          g_signal_connect(
              session, "create-web-view",
              G_CALLBACK(+[](WebKitAutomationSession*, gpointer) { return page_view; }), nullptr);
        }),
        nullptr);
  }
  GtkWidget* window = page_window(context, 430, 680, automation);
  page_view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (two_views) page_window(context, 96, 108, automation);
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer shown) -> gboolean {
        gtk_widget_hide(GTK_WIDGET(shown));
        return G_SOURCE_CONTINUE;
      },
      window);
  gtk_main();
  return 0;
}
