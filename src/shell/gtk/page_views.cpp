/*
 * Creates web views. A view whose JavaScript setting matches the first view joins that view's web
 * process and settings object. The first view is tracked through a weak pointer, and this object
 * holds its own reference to the shared settings.
 */
#include "shell/gtk/page_views.hpp"

namespace zelvo::shell::gtk {

namespace {

WebKitSettings* page_settings(bool javascript) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, javascript);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

}  // namespace

PageViews::~PageViews() {
  // The weak pointer is removed before this object goes; otherwise GObject would later clear a
  // field in freed memory.
  if (first_) g_object_remove_weak_pointer(G_OBJECT(first_), reinterpret_cast<gpointer*>(&first_));
  if (shared_) g_object_unref(shared_);
}

WebKitWebView* PageViews::create(WebKitWebContext* context, WebKitUserContentManager* content,
                                 bool javascript, bool automation) {
  const gboolean automated = automation ? TRUE : FALSE;
  // A view is related to the first only when its JavaScript setting matches, because related views
  // take `shared_` as their settings.
  if (first_ && javascript == shared_javascript_) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_,
                                        "user-content-manager", content, "settings", shared_,
                                        "is-controlled-by-automation", automated, nullptr));
  }
  WebKitSettings* settings = page_settings(javascript);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", automated, nullptr));
  // A first view still exists but its settings differ: the new view keeps settings of its own,
  // this side's reference is dropped, and it never becomes first.
  if (first_) {
    g_object_unref(settings);
    return view;
  }
  // Reached when there was no first view or it has gone: the new view becomes first, and its
  // settings replace the old shared ones.
  if (shared_) g_object_unref(shared_);
  shared_ = settings;
  shared_javascript_ = javascript;
  first_ = view;
  g_object_add_weak_pointer(G_OBJECT(first_), reinterpret_cast<gpointer*>(&first_));
  return view;
}

}  // namespace zelvo::shell::gtk
