#pragma once

// The application: it owns the state objects, the windows, the web views, the tray, the hot key
// and the deep-link listener, and is the host that setup, the commands and the built-in commands
// see. Main thread only, but for what `Desktop` allows from any thread.

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/application_context.hpp"
#include "platform/browser_opener.hpp"
#include "platform/notifier.hpp"
#include "platform/secret_service_keychain.hpp"
#include "shell/built_in_commands.hpp"
#include "shell/global_hot_key.hpp"
#include "shell/gtk/deep_link_listener.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/gtk/web_view.hpp"
#include "shell/gtk/windows.hpp"
#include "shell/setup.hpp"

namespace zelvo::shell::gtk {

inline constexpr std::string_view kStartFailure = "erro ao iniciar Zelvo Bot Desktop";

// Ends the process at start-up: `message` on standard error, exit status 1.
[[noreturn]] void fatal(std::string_view message);

class App final : public SetupHost, public Desktop, public BuiltInHost {
 public:
  App(config::ApplicationContext context, bool automation,
      updater::UpdaterSettings update_settings);

  AppState& state() { return state_; }

  // ---- Start-up ----

  void set_application(GtkApplication* application) { application_ = application; }
  void build_web_context();
  // An install killed while unpacking left its file beside the program; it goes at start.
  void remove_stale_updates();
  // The loop is ready: `main` hidden, then the setup hook; links of later launches go to the
  // deep-link listener.
  void on_command_line(std::vector<std::string> links);
  std::optional<int> exit_code() const { return exit_code_; }

  // ---- SetupHost ----

  WindowHandle* find_window(std::string_view label) override;
  void listen_for_deep_links() override;
  std::optional<std::vector<std::string>> startup_links() override;
  std::expected<std::optional<WorkArea>, std::string> primary_work_area() override;
  std::expected<void, std::string> create_tray() override;
  std::expected<WindowHandle*, std::string> create_window(
      const config::WindowDefinition& definition) override;
  void register_hot_key(std::string_view accelerator, GlobalHotKey::Report report) override;
  void write_error_line(std::string_view line) override;

  // ---- Desktop ----

  void show_window() override;
  platform::Notifier& notifier() override { return *notifier_; }
  bool emit_to(std::string_view label, std::string_view event, const json::Json& payload) override;

  // ---- BuiltInHost ----

  void hide(std::string_view label) override;
  void start_dragging(std::string_view label) override;
  void toggle_maximize(std::string_view label) override;
  void request_exit(std::optional<int> code) override;
  std::string restart() override;
  void send_to_channel(std::string_view label, std::uint32_t channel, json::Json message) override;

 private:
  static quorvane_client::ServiceSettings service_settings();
  void route(Invocation& call);

  config::ApplicationContext context_;
  platform::SecretServiceKeychain keychain_;
  std::unique_ptr<platform::Notifier> notifier_;
  std::unique_ptr<platform::BrowserOpener> browser_;
  WorkerPool workers_;
  Windows windows_;
  WebViews web_views_;
  // The three state objects, in the order they are registered.
  secure_vault::SecureVaultState vault_;
#if ZELVO_SHELL_HAS_PAIRING_CLIENT
  pairing_client::PairingTransportState pairing_;
#endif
  quorvane_client::QuorvaneConnectionState quorvane_;
  NativeUpdater updater_;
  AppState state_;
  ResourceTable resources_;
  GtkApplication* application_ = nullptr;
  std::unique_ptr<GlobalHotKey> hot_key_;
  Tray tray_;
  DeepLinkListener deep_links_;
  std::optional<int> exit_code_;
  bool started_ = false;
};

}  // namespace zelvo::shell::gtk
