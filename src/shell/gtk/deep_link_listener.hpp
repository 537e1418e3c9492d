#pragma once

// Deep links as the running instance receives them: the first launch's links wait for setup to
// take them; a later launch's are handed over by GApplication and handled once setup listens.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace zelvo::shell::gtk {

// Every argument of a launch's command line after the program's name.
std::vector<std::string> command_line_links(GApplicationCommandLine* line);

// Main thread only.
class DeepLinkListener {
 public:
  void keep_startup_links(std::vector<std::string> links);
  std::optional<std::vector<std::string>> take_startup_links();

  // From now on a later launch's links reach handle_deep_link_urls.
  void listen();
  // A later launch: ignored before `listen`, and without links.
  void hand_over(AppState& state, const std::vector<std::string>& links) const;

 private:
  std::optional<std::vector<std::string>> startup_links_;
  bool listening_ = false;
};

}  // namespace zelvo::shell::gtk
