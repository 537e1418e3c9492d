#include "shell/gtk/desktop_app.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/application_context.hpp"
#include "platform/browser_opener.hpp"
#include "platform/notifier.hpp"
#include "platform/secret_service_keychain.hpp"
#include "shell/built_in_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/global_hot_key.hpp"
#include "shell/gtk/app_files.hpp"
#include "shell/gtk/binary_upload.hpp"
#include "shell/gtk/bridge_message.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/page_views.hpp"
#include "shell/gtk/shell_build.hpp"
#include "shell/gtk/status_notifier_item.hpp"
#include "shell/gtk/tray_image.hpp"
#include "shell/gtk/tray_menu.hpp"
#include "shell/gtk/x11_key_grab.hpp"
#include "shell/setup.hpp"
#include "shell/window_control.hpp"

namespace zelvo::shell::gtk {

namespace {

using json::Json;

constexpr std::string_view kStartFailure = "erro ao iniciar Zelvo Bot Desktop";
constexpr std::string_view kTrayImageMissing = "marca-template do Vexa obrigatória";
constexpr const char* kWindowKey = "zelvo-window";

[[noreturn]] void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(1);
}

// Runs `work` on the main thread: at once when called there, else at the loop's next turn.
void post_to_main(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

template <class T>
struct GObjectUnref {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref<T>>;

// ---- Windows ---------------------------------------------------------------------------------

class NativeWindow final : public WindowHandle {
 public:
  NativeWindow(std::string label, GtkWindow* window, WebKitWebView* view, std::string bridge_key)
      : label_(std::move(label)),
        window_(window),
        view_(view),
        bridge_key_(std::move(bridge_key)) {}

  const std::string& label() const { return label_; }
  const std::string& bridge_key() const { return bridge_key_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  bool unminimize() override {
    gtk_window_deiconify(window_);
    return true;
  }
  bool show() override {
    gtk_widget_show(GTK_WIDGET(window_));
    return true;
  }
  bool focus() override {
    gtk_window_present(window_);
    return true;
  }
  bool hide() override {
    gtk_widget_hide(GTK_WIDGET(window_));
    return true;
  }
  std::optional<bool> is_visible() override {
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_size() override {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return std::pair{width * scale, height * scale};
  }
  bool set_position(std::int32_t x, std::int32_t y) override {
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
    gtk_window_move(window_, x / scale, y / scale);
    return true;
  }

 private:
  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
  std::string bridge_key_;
};

bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kAppOrigin) &&
         (uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/');
}

// ---- The application -------------------------------------------------------------------------

class App;

// Answers a page's call on the main thread, in the JS context the call came from.
class ScriptResponder final : public Responder {
 public:
  ScriptResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptResponder() override {
    // The last reference may go on a worker thread; WebKit objects are released on the main one.
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    post_to_main([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void resolve(Json value) override {
    std::string text;
    try {
      text = R"({"ok":true,"value":)" + json::to_text(value) + "}";
    } catch (const std::exception&) {
      return reject("the command's result could not be written");
    }
    send(std::move(text));
  }
  void reject(std::string error) override {
    Json answer = Json::object();
    answer["ok"] = false;
    answer["error"] = std::move(error);
    send(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

 private:
  void send(std::string text) {
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    JSCContext* context = JSC_CONTEXT(g_object_ref(context_));
    post_to_main([reply, context, text = std::move(text)] {
      GRef<JSCValue> value(jsc_value_new_from_json(context, text.c_str()));
      webkit_script_message_reply_return_value(reply, value.get());
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class App final : public SetupHost, public Desktop, public BuiltInHost {
 public:
  App(config::ApplicationContext context, bool automation, updater::UpdaterSettings update_settings)
      : context_(std::move(context)),
        automation_(automation),
        notifier_(platform::make_system_notifier(context_.config.identity.product_name)),
        browser_(platform::make_system_browser_opener()),
        vault_(),
#if ZELVO_SHELL_HAS_PAIRING_CLIENT
        pairing_(keychain_, *browser_, pairing_client::PairingServiceSettings::built_in()),
#endif
        quorvane_(keychain_, *browser_, service_settings()),
        updater_(std::move(update_settings)),
        state_ {
    vault_,
#if ZELVO_SHELL_HAS_PAIRING_CLIENT
        pairing_,
#endif
        quorvane_, *this, workers_
  }
  {}

  AppState& state() {
    return state_;
  }

  // ---- Building ----

  void build_web_context() {
    const std::string identifier(context_.config.identity.identifier);
    g_autofree char* data_dir =
        g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    g_autofree char* cache_dir =
        g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
    GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr));
    web_context_.reset(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr)));
    const std::string scheme(kAppScheme);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), on_scheme_request,
                                           this, nullptr);
    if (automation_) enable_automation();
  }

  void set_application(GtkApplication* application) {
    application_ = application;
  }

  // An install killed while unpacking left its file beside the program; it goes at start.
  void remove_stale_updates() {
    workers_.spawn([this] { updater::remove_stale_files(updater_.settings()); });
  }

  // The loop is ready: `main` hidden, then the setup hook; links of later launches go to the
  // deep-link listener.
  void on_command_line(std::vector<std::string> links) {
    if (!started_) {
      started_ = true;
      startup_links_ = std::move(links);
      const config::WindowDefinition* main =
          config::find_window_definition(context_.config.windows, kMainLabel);
      if (!main) fatal(std::string(kStartFailure) + ": no definition of the main window");
      if (auto created = create_window(*main); !created) {
        fatal(std::string(kStartFailure) + ": " + created.error());
      }
      if (auto setup = setup_shell(*this, state_, context_.config.windows); !setup) {
        fatal(setup.error().message);
      }
      return;
    }
    if (!listening_ || links.empty()) return;  // a second launch without links is ignored
    handle_deep_link_urls(state_, links);
  }

  std::optional<int> exit_code() const {
    return exit_code_;
  }

  // ---- SetupHost ----

  WindowHandle* find_window(std::string_view label) override {
    auto found = windows_.find(std::string(label));
    return found == windows_.end() ? nullptr : found->second.get();
  }

  void listen_for_deep_links() override {
    listening_ = true;
  }
  std::optional<std::vector<std::string>> startup_links() override {
    return std::move(startup_links_);
  }

  std::expected<std::optional<WorkArea>, std::string> primary_work_area() override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected("no display");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return std::optional<WorkArea>();
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return WorkArea{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
  }

  std::expected<void, std::string> create_tray() override;

  std::expected<WindowHandle*, std::string> create_window(
      const config::WindowDefinition& definition) override;

  void register_hot_key(std::string_view accelerator, HotKeyDone done) override {
    auto pressed = [this] { handle_global_shortcut(*this, HotKeyEvent::Pressed); };
    hot_key_ = std::make_unique<GlobalHotKey>(
        g_application_get_dbus_connection(G_APPLICATION(application_)), accelerator,
        [pressed](const std::string& trigger) { return grab_x11_key(trigger, pressed); }, pressed,
        std::move(done));
  }

  void write_error_line(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

  // ---- Desktop ----

  void show_window() override {
    post_to_main([this] { shell::show_window(*this); });
  }
  platform::Notifier& notifier() override {
    return *notifier_;
  }

  bool emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    std::string payload_text;
    try {
      payload_text = json::to_text(payload);
    } catch (const std::exception&) {
      return false;
    }
    for (auto& [window_label, window] : windows_) {
      if (window_label != label) continue;
      call_page(window->view(),
                "const s = window.__ZELVO_SHELL_INTERNAL__;"
                "if (s) s.emit(event, JSON.parse(payload));",
                {{"event", g_variant_new_string(std::string(event).c_str())},
                 {"payload", g_variant_new_string(payload_text.c_str())}});
    }
    return true;
  }

  // ---- BuiltInHost ----

  void hide(std::string_view label) override {
    if (WindowHandle* window = find_window(label)) window->hide();
  }
  void start_dragging(std::string_view label) override {
    auto* window = static_cast<NativeWindow*>(find_window(label));
    if (!window) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window->window(), 1, x, y, GDK_CURRENT_TIME);
  }
  void toggle_maximize(std::string_view label) override {
    auto* window = static_cast<NativeWindow*>(find_window(label));
    if (!window || !gtk_window_get_resizable(window->window())) return;
    if (gtk_window_is_maximized(window->window())) {
      gtk_window_unmaximize(window->window());
    } else {
      gtk_window_maximize(window->window());
    }
  }
  void request_exit(std::optional<int> code) override {
    if (!handle_exit_request(*this, code)) return;
    exit_code_ = code;
    g_application_quit(G_APPLICATION(application_));
  }
  std::string restart() override {
    // The new process must be able to take the application's name at once.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_))) {
      const std::string name(context_.config.identity.identifier);
      GVariant* released = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (released) g_variant_unref(released);
    }
    return updater::describe(updater::restart(updater_.settings().executable, {}));
  }
  void send_to_channel(std::string_view label, std::uint32_t channel, Json message) override {
    std::string text;
    try {
      text = json::to_text(message);
    } catch (const std::exception&) {
      return;
    }
    post_to_main([this, label = std::string(label), channel, text = std::move(text)] {
      auto* window = static_cast<NativeWindow*>(find_window(label));
      if (!window) return;
      call_page(
          window->view(),
          "const s = window.__ZELVO_SHELL_INTERNAL__;"
          "if (s) s.channel(id, JSON.parse(message));",
          {{"id", g_variant_new_uint32(channel)}, {"message", g_variant_new_string(text.c_str())}});
    });
  }

 private:
  static quorvane_client::ServiceSettings service_settings() {
    auto settings = quorvane_client::ServiceSettings::built_in();
    if (!kTestServiceRoots.empty()) settings.trusted_roots_pem = std::string(kTestServiceRoots);
    return settings;
  }

  // Data reaches the page only as the function's arguments, never as script text.
  static void call_page(WebKitWebView* view, const char* body,
                        std::initializer_list<std::pair<const char*, GVariant*>> arguments) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, value] : arguments)
      g_variant_builder_add(&builder, "{sv}", name, value);
    webkit_web_view_call_async_javascript_function(view, body, -1, g_variant_builder_end(&builder),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void enable_automation() {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, App* app) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "zelvo-bot-desktop");
                       webkit_application_info_set_version(info, 2, 4, 22);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(
                           session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, App* self) {
                             auto* main = static_cast<NativeWindow*>(self->find_window(kMainLabel));
                             return main ? main->view() : nullptr;
                           }),
                           app);
                     }),
                     this);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App*>(data);
    if (app->uploads_.handle(request)) return;
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_uri(uri)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    serve_app_file(request, app->context_.assets);
  }

  // Only the app's own origin is loaded: other main-frame links open in the default browser
  // when the user followed them, and everything else (new windows, dropped files, frames of
  // other origins) is refused.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, App* app) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    const bool web_link = uri.starts_with("https://") || uri.starts_with("http://");
    if (web_link && webkit_navigation_action_is_user_gesture(action)) app->browser_->open(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // The calling window is the one whose web view sent the message. Only the shell interface in
  // the window's top frame on the app's origin holds the key: a subframe, or a page of any other
  // origin, gets no answer at all.
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, NativeWindow* window) {
    App* app = static_cast<App*>(g_object_get_data(G_OBJECT(window->window()), "zelvo-app"));
    const char* page = webkit_web_view_get_uri(window->view());
    if (!app || !page || !is_app_uri(page)) return FALSE;
    auto message = read_bridge_message(value, window->bridge_key());
    if (!message) return FALSE;
    Invocation call{std::move(message->command), std::move(message->arguments), window->label(),
                    Reply(std::make_unique<ScriptResponder>(reply, jsc_value_get_context(value)))};
    if (!app->uploads_.claim(value, call)) return TRUE;
    app->route(call);
    return TRUE;
  }

  void route(Invocation& call) {
    if (call.command.starts_with(kBuiltInPrefix)) {
      return handle_built_in({*this, resources_, workers_, updater_}, context_.authority, call);
    }
    if (!dispatch_command(state_, call)) call.reply.reject(not_found_text(call.command));
  }

  config::ApplicationContext context_;
  bool automation_;
  platform::SecretServiceKeychain keychain_;
  std::unique_ptr<platform::Notifier> notifier_;
  std::unique_ptr<platform::BrowserOpener> browser_;
  WorkerPool workers_;
  // The three state objects, in the order they are registered.
  secure_vault::SecureVaultState vault_;
#if ZELVO_SHELL_HAS_PAIRING_CLIENT
  pairing_client::PairingTransportState pairing_;
#endif
  quorvane_client::QuorvaneConnectionState quorvane_;
  NativeUpdater updater_;
  AppState state_;
  ResourceTable resources_;
  BinaryUploads uploads_;
  GRef<WebKitWebContext> web_context_;
  PageViews page_views_;
  GtkApplication* application_ = nullptr;
  std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
  std::unique_ptr<GlobalHotKey> hot_key_;
  // The tray lives as long as the process.
  std::unique_ptr<TrayMenu> tray_menu_;
  std::unique_ptr<StatusNotifierItem> tray_item_;
  std::optional<std::vector<std::string>> startup_links_;
  std::optional<int> exit_code_;
  bool started_ = false;
  bool listening_ = false;
};

std::expected<WindowHandle*, std::string> App::create_window(
    const config::WindowDefinition& definition) {
  const std::string label(definition.label);
  if (windows_.contains(label)) return std::unexpected("a window labelled " + label + " exists");

  GtkWidget* widget = gtk_application_window_new(application_);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, std::string(definition.title).c_str());
  gtk_window_set_default_size(window, static_cast<int>(definition.width),
                              static_cast<int>(definition.height));
  GdkGeometry limits{};
  int hints = 0;
  if (definition.min_width || definition.min_height) {
    limits.min_width = static_cast<int>(definition.min_width.value_or(0));
    limits.min_height = static_cast<int>(definition.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (definition.max_width || definition.max_height) {
    limits.max_width = static_cast<int>(definition.max_width.value_or(G_MAXSHORT));
    limits.max_height = static_cast<int>(definition.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &limits, GdkWindowHints(hints));
  gtk_window_set_resizable(window, definition.resizable);
  // A window that cannot be resized takes its content's size, so the content is given it.
  if (!definition.resizable) {
    gtk_widget_set_size_request(widget, static_cast<int>(definition.width),
                                static_cast<int>(definition.height));
  }
  gtk_window_set_decorated(window, definition.decorations);
  gtk_window_set_deletable(window, definition.closable);
  gtk_window_set_keep_above(window, definition.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, definition.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, definition.skip_taskbar);
  gtk_window_set_focus_on_map(window, definition.focus);
  gtk_window_set_accept_focus(window, definition.focusable);
  g_object_set_data(G_OBJECT(window), "zelvo-app", this);

  GdkScreen* screen = gtk_widget_get_screen(widget);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  const bool transparent = definition.transparent && rgba && gdk_screen_is_composited(screen);
  if (transparent) {
    gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
  }

  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string handler(kBridgeHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         handler.c_str(), nullptr);
  std::string bridge_key = new_bridge_key();
  const std::string script = bridge_script(label, bridge_key);
  const std::string allowed = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);

  WebKitWebView* view = page_views_.create(web_context_.get(), content.get(),
                                           !definition.javascript_disabled, automation_);
  if (transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  auto native = std::make_unique<NativeWindow>(label, window, view, std::move(bridge_key));
  NativeWindow* handle = native.get();
  windows_.emplace(label, std::move(native));
  uploads_.watch(view, label);

  g_signal_connect(content.get(), ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), handle);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_object_set_data(G_OBJECT(window), kWindowKey, handle);
  g_signal_connect(
      window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, App* app) {
        auto* w = static_cast<NativeWindow*>(g_object_get_data(G_OBJECT(widget), kWindowKey));
        return gboolean(w && handle_close_request(*app, w->label()));
      }),
      this);
  g_signal_connect(
      window, "destroy", G_CALLBACK(+[](GtkWidget* widget, App* app) {
        auto* w = static_cast<NativeWindow*>(g_object_get_data(G_OBJECT(widget), kWindowKey));
        if (w) app->windows_.erase(w->label());
      }),
      this);

  const std::string page = std::string(kAppOrigin) + "/" + std::string(definition.url);
  webkit_web_view_load_uri(view, page.c_str());
  return handle;
}

std::expected<void, std::string> App::create_tray() {
  const auto image = decode_tray_image();
  if (!image) fatal(kTrayImageMissing);
  // Without a session bus there is no tray host either: no icon, as without a watcher.
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_));
  if (!bus) return {};
  tray_menu_ = std::make_unique<TrayMenu>([this](std::string_view id) {
    switch (tray_menu_action(id)) {
      case TrayAction::Show:
        return shell::show_window(*this);
      case TrayAction::Hide:
        return shell::hide_window(*this);
      case TrayAction::Quit:
        return request_exit(0);
      case TrayAction::None:
        return;
    }
  });
  auto item = StatusNotifierItem::publish(
      bus,
      {"vexa-tray", "Zelvo Bot Desktop", {status_notifier_pixmap(*image)}, kTrayMenuPath, [this] {
         shell::show_window(*this);
       }});
  if (!item) return std::unexpected(item.error());
  tray_item_ = std::move(*item);
  return {};
}

}  // namespace

int run(int argc, char** argv) {
  // A peer closing a connection must never end the process.
  std::signal(SIGPIPE, SIG_IGN);

  // Test builds only: WebKitWebDriver starts the program with --automation.
  bool automation = false;
  std::vector<char*> args(argv, argv + argc);
  if constexpr (kAutomationBuild) {
    if (args.size() > 1 && std::strcmp(args[1], "--automation") == 0) {
      automation = true;
      args.erase(args.begin() + 1);
    }
  }
  int arg_count = static_cast<int>(args.size());
  args.push_back(nullptr);
  char** arg_values = args.data();
  // On a Wayland desktop the windows go through XWayland when it is there: a Wayland client can
  // neither place its windows nor keep one above the others. GDK_BACKEND still decides if set.
  gdk_set_allowed_backends("x11,wayland");
  if (!gtk_init_check(&arg_count, &arg_values)) {
    fatal(std::string(kStartFailure) + ": cannot open the display");
  }

  // Taken before anything else: it records the installed executable, which an update replaces.
  auto update_settings = updater::UpdaterSettings::built_in();
  if (!kTestServiceRoots.empty())
    update_settings.trusted_roots_pem = std::string(kTestServiceRoots);

  // Single instance and deep links: one process owns the application's name on the session
  // bus; a later launch hands its links over and ends.
  auto context = config::obtain_application_context(config::EmbeddedAssets::built_in());
  const std::string identifier(context.config.identity.identifier);
  GtkApplication* application =
      gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  // Three state objects, the dispatcher and the hooks live in the app from here on.
  static std::unique_ptr<App> app;
  app = std::make_unique<App>(std::move(context), automation, std::move(update_settings));
  app->set_application(application);

  g_signal_connect(application, "startup", G_CALLBACK(+[](GApplication* self, gpointer) {
                     app->build_web_context();
                     app->remove_stale_updates();
                     g_application_hold(self);  // `main` may be hidden with no other window
                   }),
                   nullptr);
  g_signal_connect(application, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer) {
                     int count = 0;
                     g_auto(GStrv) given = g_application_command_line_get_arguments(line, &count);
                     std::vector<std::string> links;
                     for (int i = 1; i < count; ++i)
                       links.emplace_back(given[i]);
                     app->on_command_line(std::move(links));
                     return 0;
                   }),
                   nullptr);

  const int status = g_application_run(G_APPLICATION(application), arg_count, arg_values);
  const int code = app->exit_code().value_or(status);
  // Workers may be waiting on the network for a long time; nothing is saved on the way out.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace zelvo::shell::gtk
