/*
 * Holds the first launch's links until setup takes them, and passes a later launch's links to
 * handle_deep_link_urls once listen has been called.
 */
#include "shell/gtk/deep_link_listener.hpp"

#include <utility>

#include "shell/setup.hpp"

namespace zelvo::shell::gtk {

std::vector<std::string> command_line_links(GApplicationCommandLine* line) {
  int count = 0;
  g_auto(GStrv) given = g_application_command_line_get_arguments(line, &count);
  std::vector<std::string> links;
  // Starts at 1 to skip the program's name: "prog a b" gives {"a", "b"}.
  for (int i = 1; i < count; ++i)
    links.emplace_back(given[i]);
  return links;
}

void DeepLinkListener::keep_startup_links(std::vector<std::string> links) {
  startup_links_ = std::move(links);
}

std::optional<std::vector<std::string>> DeepLinkListener::take_startup_links() {
  return std::move(startup_links_);
}

void DeepLinkListener::listen() {
  listening_ = true;
}

void DeepLinkListener::hand_over(AppState& state, const std::vector<std::string>& links) const {
  // Links that arrive before listen are dropped, not kept for later.
  if (!listening_ || links.empty()) return;
  handle_deep_link_urls(state, links);
}

}  // namespace zelvo::shell::gtk
