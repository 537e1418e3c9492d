#include "shell/gtk/desktop_app.hpp"

#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json_writer.hpp"
#include "config/application_context.hpp"
#include "shell/gtk/app.hpp"
#include "shell/gtk/deep_link_listener.hpp"
#include "shell/gtk/shell_build.hpp"

namespace zelvo::shell::gtk {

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
  // Desktops tie windows, launcher entry and notifications together by the application id: the
  // windows' class is the .desktop file's StartupWMClass, and on Wayland their app id.
  auto context = config::obtain_application_context(config::EmbeddedAssets::built_in());
  const std::string identifier(context.config.identity.identifier);
  g_set_prgname(identifier.c_str());
  // On a Wayland desktop the windows go through XWayland when it is there: a Wayland client can
  // neither place its windows nor keep one above the others. GDK_BACKEND still decides if set.
  gdk_set_allowed_backends("x11,wayland");
  if (!gtk_init_check(&arg_count, &arg_values)) {
    fatal(std::string(kStartFailure) + ": cannot open the display");
  }
  gdk_set_program_class(identifier.c_str());
  // Taskbars and window switchers that read a window's own icon find the installed one by the
  // same name.
  gtk_window_set_default_icon_name(identifier.c_str());

  // Taken before anything else: it records the installed executable, which an update replaces.
  auto update_settings = updater::UpdaterSettings::built_in();
  if (!kTestServiceRoots.empty())
    update_settings.trusted_roots_pem = std::string(kTestServiceRoots);

  // Single instance and deep links: one process owns the application's name on the session
  // bus; a later launch hands its links over and ends.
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
                     app->on_command_line(command_line_links(line));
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
