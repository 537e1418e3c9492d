/*
 * Sets up the one WebKit context the windows share, serving the app's scheme from the embedded
 * assets and from pending uploads. It creates each window's view with the bridge script injected
 * only on the app's origin. build_context must run before create_view, which must run before load,
 * since each uses what the one before it set up. load wires a view to the policy and message
 * handlers. A page message becomes an Invocation whose ScriptResponder posts the JSON answer back
 * on the main thread. Events and channel messages go the other way through call_page.
 */
#include "shell/gtk/web_view.hpp"

#include <initializer_list>
#include <memory>
#include <utility>

#include "shell/gtk/app_files.hpp"
#include "shell/gtk/bridge_message.hpp"
#include "shell/gtk/bridge_script.hpp"

namespace zelvo::shell::gtk {

namespace {

using json::Json;

constexpr const char* kWebViewsKey = "zelvo-web-views";

// Accepts the origin itself, or the origin followed by a slash and a path. A longer host that only
// begins with the same text is not taken.
bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kAppOrigin) &&
         (uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/');
}

// Answers a page's call on the main thread, in the JS context the call came from.
class ScriptResponder final : public Responder {
 public:
  // Both handles get their own references here, released in the destructor, so the responder can
  // outlive the signal that created it.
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

  // Answers are wrapped as {"ok":true,"value":...}. When the value cannot be written as text, the
  // caller gets a rejection instead of no answer.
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
    // The replace error handler substitutes invalid UTF-8 in the error text, so dumping never
    // throws here.
    send(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

 private:
  void send(std::string text) {
    // The posted task takes its own references, so the reply and context stay alive even if this
    // responder is destroyed before the task runs.
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    JSCContext* context = JSC_CONTEXT(g_object_ref(context_));
    post_to_main([reply, context, text = std::move(text)] {
      // The text is parsed as JSON inside the calling page's own JS context, so the value returned
      // belongs to that context.
      GRef<JSCValue> value(jsc_value_new_from_json(context, text.c_str()));
      webkit_script_message_reply_return_value(reply, value.get());
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Data reaches the page only as the function's arguments, never as script text.
void call_page(WebKitWebView* view, const char* body,
               std::initializer_list<std::pair<const char*, GVariant*>> arguments) {
  GVariantBuilder builder;
  // The variants built with g_variant_new_* are floating and are consumed by the builder. The
  // finished a{sv} dictionary is then passed as the function's named arguments.
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : arguments)
    g_variant_builder_add(&builder, "{sv}", name, value);
  // A length of -1 marks the body as NUL-terminated. With no callback, the script's result is not
  // collected.
  webkit_web_view_call_async_javascript_function(view, body, -1, g_variant_builder_end(&builder),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

WebViews::WebViews(const config::EmbeddedAssets& assets, platform::BrowserOpener& browser,
                   Windows& windows, bool automation, Route route)
    : assets_(assets),
      browser_(browser),
      windows_(windows),
      automation_(automation),
      route_(std::move(route)) {}

void WebViews::build_context(std::string_view identifier) {
  const std::string name(identifier);
  // With identifier "app.id", website data goes to the user data dir joined with "app.id", and the
  // cache to the user cache dir joined with the same name.
  g_autofree char* data_dir = g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr);
  g_autofree char* cache_dir = g_build_filename(g_get_user_cache_dir(), name.c_str(), nullptr);
  GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr));
  web_context_.reset(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr)));
  const std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  // Marking the scheme secure and CORS-enabled lets pages on the app's origin be treated as a
  // secure context and make cross-origin requests to it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // The handler gets this object with no destroy function, so WebViews must outlive the web
  // context that calls it.
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), on_scheme_request,
                                         this, nullptr);
  if (automation_) enable_automation();
}

WebKitWebView* WebViews::create_view(std::string_view label, std::string_view bridge_key,
                                     bool javascript) {
  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string handler(kBridgeHandler);
  // A null world name registers the handler in the page's default script world, where the injected
  // bridge script runs.
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         handler.c_str(), nullptr);
  const std::string script = bridge_script(label, bridge_key);
  const std::string allowed = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  // The allow list keeps the script to URLs under the app's origin, and only in the top frame,
  // before any page script runs.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);

  return page_views_.create(web_context_.get(), content.get(), javascript, automation_);
}

void WebViews::load(NativeWindow& window, std::string_view url) {
  WebKitWebView* view = window.view();
  uploads_.watch(view, window.label());
  // on_script_message finds this object through this key on the GTK window.
  g_object_set_data(G_OBJECT(window.window()), kWebViewsKey, this);
  const std::string handler(kBridgeHandler);
  // The signal detail restricts the handler to messages posted to kBridgeHandler. The window
  // itself is the user data, so it must outlive its view's content manager.
  g_signal_connect(webkit_web_view_get_user_content_manager(view),
                   ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), &window);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // For url "index.html" this loads the app origin followed by "/index.html".
  const std::string page = std::string(kAppOrigin) + "/" + std::string(url);
  webkit_web_view_load_uri(view, page.c_str());
}

void WebViews::enable_automation() {
  webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
  g_signal_connect(
      web_context_.get(), "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, WebViews* views) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "zelvo-bot-desktop");
        webkit_application_info_set_version(info, 2, 4, 22);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, WebViews* self) {
                           // The automation session drives the existing main window's view. When
                           // there is none, it gets null rather than a new view.
                           NativeWindow* main = self->windows_.find_window(kMainLabel);
                           return main ? main->view() : nullptr;
                         }),
                         views);
      }),
      this);
}

void WebViews::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebViews*>(data);
  // Upload requests are offered first. Only those the uploads do not handle go on to the file
  // lookup.
  if (self->uploads_.handle(request)) return;
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  serve_app_file(request, self->assets_);
}

// Only the app's own origin is loaded: other main-frame links open in the default browser when
// the user followed them, and everything else (new windows, dropped files, frames of other
// origins) is refused.
gboolean WebViews::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, WebViews* self) {
  // Returning FALSE leaves response decisions to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);
  // Only plain navigations to the app's origin are used. A new-window action is refused even when
  // it targets the app's origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  const bool web_link = uri.starts_with("https://") || uri.starts_with("http://");
  // An http or https link is opened in the browser only when the user followed it. Either way the
  // view itself does not navigate.
  if (web_link && webkit_navigation_action_is_user_gesture(action)) self->browser_.open(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The calling window is the one whose web view sent the message. Only the shell interface in the
// window's top frame on the app's origin holds the key: a subframe, or a page of any other
// origin, gets no answer at all.
gboolean WebViews::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, NativeWindow* window) {
  // A window that was never passed to load has no WebViews set, and its messages get no answer.
  auto* self = static_cast<WebViews*>(g_object_get_data(G_OBJECT(window->window()), kWebViewsKey));
  const char* page = webkit_web_view_get_uri(window->view());
  if (!self || !page || !is_app_uri(page)) return FALSE;
  auto message = read_bridge_message(value, window->bridge_key());
  // A message that does not carry this window's bridge key, or that does not read as a call, is
  // left unanswered.
  if (!message) return FALSE;
  Invocation call{std::move(message->command), std::move(message->arguments), window->label(),
                  Reply(std::make_unique<ScriptResponder>(reply, jsc_value_get_context(value)))};
  // When claim returns false the call is not routed, yet TRUE is returned on both paths because
  // the message was taken.
  if (!self->uploads_.claim(value, call)) return TRUE;
  self->route_(call);
  return TRUE;
}

void emit_page_event(WebKitWebView* view, std::string_view event, const std::string& payload) {
  // The global may be absent on a page without the shell interface, in which case the event is
  // dropped. The payload travels as a string and is parsed inside the page.
  call_page(view,
            "const s = window.__ZELVO_SHELL_INTERNAL__;"
            "if (s) s.emit(event, JSON.parse(payload));",
            {{"event", g_variant_new_string(std::string(event).c_str())},
             {"payload", g_variant_new_string(payload.c_str())}});
}

void send_page_message(WebKitWebView* view, std::uint32_t channel, const std::string& message) {
  // The channel id goes as a uint32 and the message as JSON text, parsed in the page as in
  // emit_page_event.
  call_page(
      view,
      "const s = window.__ZELVO_SHELL_INTERNAL__;"
      "if (s) s.channel(id, JSON.parse(message));",
      {{"id", g_variant_new_uint32(channel)}, {"message", g_variant_new_string(message.c_str())}});
}

}  // namespace zelvo::shell::gtk
