#include "platform/notifier.hpp"

#include <glib.h>
#include <libnotify/notify.h>

#include <mutex>
#include <string>

#include "base/utf8.hpp"

namespace zelvo::platform {
namespace {

// libnotify keeps process-wide state (its name, its D-Bus proxy) without locking.
std::mutex& libnotify_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool server_renders_body_markup() {
  GList* caps = notify_get_server_caps();
  bool found = false;
  for (GList* item = caps; item != nullptr; item = item->next) {
    if (g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0) found = true;
  }
  g_list_free_full(caps, g_free);
  return found;
}

std::string escape_markup(const std::string& text) {
  char* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(escaped);
  g_free(escaped);
  return result;
}

class SystemNotifier final : public Notifier {
 public:
  SystemNotifier(std::string application_name, std::string application_id)
      : application_name_(std::move(application_name)),
        application_id_(std::move(application_id)) {}

  void show(std::string_view title, std::string_view body) override {
    // D-Bus carries only UTF-8 text without NUL.
    if (!utf8::is_valid(title) || !utf8::is_valid(body) ||
        title.find('\0') != std::string_view::npos || body.find('\0') != std::string_view::npos) {
      return;
    }
    std::lock_guard hold(libnotify_mutex());
    // The first notifier's name stays for the process; a failed start is tried again next time.
    if (!notify_is_initted() && !notify_init(application_name_.c_str())) return;
    std::string text(body);
    // The summary is plain text by the protocol; the body is markup on servers that say so.
    if (server_renders_body_markup()) text = escape_markup(text);
    const std::string summary(title);
    NotifyNotification* notification =
        notify_notification_new(summary.c_str(), text.c_str(), application_id_.c_str());
    if (notification == nullptr) return;
    notify_notification_set_hint_string(notification, "desktop-entry", application_id_.c_str());
    GError* error = nullptr;
    // Without a notification server this fails at once; callers ignore the outcome.
    (void)notify_notification_show(notification, &error);
    g_clear_error(&error);
    g_object_unref(notification);
  }

 private:
  std::string application_name_;
  std::string application_id_;
};

}  // namespace

std::unique_ptr<Notifier> make_system_notifier(std::string_view application_name,
                                               std::string_view application_id) {
  return std::make_unique<SystemNotifier>(std::string(application_name),
                                          std::string(application_id));
}

}  // namespace zelvo::platform
