/*
 * Implements the GTK application object. The constructor wires the state objects, web views and
 * services together. on_command_line does the one-time start-up, creating the main window and
 * running setup, and hands the links of later launches to the deep-link listener. The SetupHost,
 * Desktop and BuiltInHost methods mostly forward to the window table, web views, tray and updater.
 * Payloads and messages are turned into text before they reach a view, and each call from a page
 * goes either to the built-in handler or to the registered commands.
 */
#include "shell/gtk/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "shell/dispatcher.hpp"
#include "shell/gtk/bridge_message.hpp"
#include "shell/gtk/glib_support.hpp"
#include "shell/gtk/hot_key.hpp"
#include "shell/gtk/shell_build.hpp"
#include "shell/window_control.hpp"

namespace zelvo::shell::gtk {

using json::Json;

void fatal(std::string_view message) {
  // The length is passed explicitly because the view need not end in a NUL. The flush comes first
  // because std::_Exit ends the process without exit handlers or static destructors and need not
  // flush open streams.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(1);
}

// Members are built in their declaration order in the header, not in this list's order. notifier_
// reads context_, web_views_ takes browser_ and windows_, and state_ takes the state objects and
// workers_, all declared earlier. Reordering those declarations would hand them unbuilt objects.
App::App(config::ApplicationContext context, bool automation,
         updater::UpdaterSettings update_settings)
    : context_(std::move(context)),
      notifier_(platform::make_system_notifier(context_.config.identity.product_name,
                                               context_.config.identity.identifier)),
      browser_(platform::make_system_browser_opener()),
      web_views_(context_.assets, *browser_, windows_, automation,
                 [this](Invocation& call) { route(call); }),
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

quorvane_client::ServiceSettings App::service_settings() {
  auto settings = quorvane_client::ServiceSettings::built_in();
  // A non-empty kTestServiceRoots replaces the built-in trusted roots; otherwise the built-in
  // settings are returned unchanged.
  if (!kTestServiceRoots.empty()) settings.trusted_roots_pem = std::string(kTestServiceRoots);
  return settings;
}

// ---- Start-up ----

void App::build_web_context() {
  web_views_.build_context(context_.config.identity.identifier);
}

void App::remove_stale_updates() {
  // The removal runs on a worker thread, so this returns at once and start-up goes on meanwhile.
  workers_.spawn([this] { updater::remove_stale_files(updater_.settings()); });
}

void App::on_command_line(std::vector<std::string> links) {
  // Only the first call starts the shell; every later one, from a later launch, only passes its
  // links on.
  if (started_) return deep_links_.hand_over(state_, links);
  started_ = true;
  // The links of the first launch are kept until setup collects them through startup_links().
  deep_links_.keep_startup_links(std::move(links));
  const config::WindowDefinition* main =
      config::find_window_definition(context_.config.windows, kMainLabel);
  // Any start-up failure here ends the process with status 1 through fatal, prefixed by
  // kStartFailure; a setup error is printed as it stands.
  if (!main) fatal(std::string(kStartFailure) + ": no definition of the main window");
  if (auto created = create_window(*main); !created) {
    fatal(std::string(kStartFailure) + ": " + created.error());
  }
  if (auto setup = setup_shell(*this, state_, context_.config.windows); !setup) {
    fatal(setup.error().message);
  }
}

// ---- SetupHost ----

WindowHandle* App::find_window(std::string_view label) {
  return windows_.find_window(label);
}

void App::listen_for_deep_links() {
  deep_links_.listen();
}

std::optional<std::vector<std::string>> App::startup_links() {
  return deep_links_.take_startup_links();
}

std::expected<std::optional<WorkArea>, std::string> App::primary_work_area() {
  return gtk::primary_work_area();
}

std::expected<void, std::string> App::create_tray() {
  // The tray's exit action asks for exit code 0 through request_exit, so it passes the same exit
  // check as any other request.
  return tray_.show(g_application_get_dbus_connection(G_APPLICATION(application_)), *this,
                    [this] { request_exit(0); });
}

std::expected<WindowHandle*, std::string> App::create_window(
    const config::WindowDefinition& definition) {
  const std::string label(definition.label);
  // Labels are unique: a second window with a label already in use is refused before anything is
  // built.
  if (windows_.find_window(label)) return std::unexpected("a window labelled " + label + " exists");
  const EmptyWindow empty = new_window(application_, definition);
  std::string bridge_key = new_bridge_key();
  WebKitWebView* view = web_views_.create_view(label, bridge_key, !definition.javascript_disabled);
  // The view is placed in the new window and the window registered under its label before its page
  // starts loading.
  empty.hold(view);
  NativeWindow* window = windows_.add(
      std::make_unique<NativeWindow>(label, empty.window, view, std::move(bridge_key)));
  web_views_.load(*window, definition.url);
  return window;
}

void App::register_hot_key(std::string_view accelerator, GlobalHotKey::Report report) {
  // The portal is spoken to on a connection of its own to the same session bus.
  const bool session_bus = g_application_get_dbus_connection(G_APPLICATION(application_));
  hot_key_ = start_hot_key(session_bus, std::string(context_.config.identity.identifier),
                           accelerator, *this, std::move(report));
}

void App::write_error_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// ---- Desktop ----

void App::show_window() {
  post_to_main([this] { shell::show_window(*this); });
}

bool App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  // Returns false only when the payload cannot be turned into text; a label with no window still
  // gives true and emits nothing.
  std::string payload_text;
  try {
    payload_text = json::to_text(payload);
  } catch (const std::exception&) {
    return false;
  }
  if (NativeWindow* window = windows_.find_window(label)) {
    emit_page_event(window->view(), event, payload_text);
  }
  return true;
}

// ---- BuiltInHost ----

void App::hide(std::string_view label) {
  if (WindowHandle* window = find_window(label)) window->hide();
}

void App::start_dragging(std::string_view label) {
  if (NativeWindow* window = windows_.find_window(label)) window->begin_move_drag();
}

void App::toggle_maximize(std::string_view label) {
  if (NativeWindow* window = windows_.find_window(label)) window->toggle_maximize();
}

void App::request_exit(std::optional<int> code) {
  // handle_exit_request can refuse the exit; only when it agrees is the code kept for exit_code()
  // and the loop asked to quit.
  if (!handle_exit_request(*this, code)) return;
  exit_code_ = code;
  g_application_quit(G_APPLICATION(application_));
}

std::string App::restart() {
  // The new process must be able to take the application's name at once.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_))) {
    const std::string name(context_.config.identity.identifier);
    // A blocking call with a 5 s timeout whose error is not collected and whose reply is
    // discarded, so the restart goes ahead whether or not the name was released.
    GVariant* released = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (released) g_variant_unref(released);
  }
  return updater::describe(updater::restart(updater_.settings().executable, {}));
}

void App::send_to_channel(std::string_view label, std::uint32_t channel, Json message) {
  // The message is turned into text on the calling thread; one that cannot be is dropped without a
  // word.
  std::string text;
  try {
    text = json::to_text(message);
  } catch (const std::exception&) {
    return;
  }
  // The label is copied into the closure and the window looked up again on the main thread, so a
  // window closed in between just drops the message.
  post_to_main([this, label = std::string(label), channel, text = std::move(text)] {
    NativeWindow* window = windows_.find_window(label);
    if (!window) return;
    send_page_message(window->view(), channel, text);
  });
}

void App::route(Invocation& call) {
  // Commands with the built-in prefix never reach the registered commands; the rest go to
  // dispatch_command, and one it does not know is rejected as not found.
  if (call.command.starts_with(kBuiltInPrefix)) {
    return handle_built_in({*this, resources_, workers_, updater_}, context_.authority, call);
  }
  if (!dispatch_command(state_, call)) call.reply.reject(not_found_text(call.command));
}

}  // namespace zelvo::shell::gtk
