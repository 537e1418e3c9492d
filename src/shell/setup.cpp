/*
 * Runs start-up in a fixed order against SetupHost: vault and connection state, deep-link intake,
 * placing and showing `main`, the tray, the avatar window, then the hot key. A failing tray or
 * avatar stops setup with a SetupFailure, while trouble placing `main` is passed over. The hot
 * key's outcome arrives later through a callback that may write a line to standard error.
 */
#include "shell/setup.hpp"

#include <utility>

#include "platform/url.hpp"

namespace zelvo::shell {

namespace {

std::unexpected<SetupFailure> fail(std::string message) {
  return std::unexpected(SetupFailure{std::move(message)});
}

// Any missing piece (no `main`, a failed or empty work-area query, an unknown size) leaves `main`
// where it is, and the result of set_position is ignored, so this step never stops setup.
void place_main_window(SetupHost& host) {
  WindowHandle* main = host.find_window(kMainLabel);
  if (!main) return;
  auto area = host.primary_work_area();
  if (!area || !*area) return;
  const auto outer = main->outer_size();
  if (!outer) return;
  const Position at = main_window_position(**area, outer->first);
  main->set_position(at.x, at.y);
}

std::expected<void, SetupFailure> bring_up_avatar(
    SetupHost& host, std::span<const config::WindowDefinition> windows) {
  const config::WindowDefinition* definition =
      config::find_window_definition(windows, kAvatarLabel);
  if (!definition) return fail(std::string(kMissingAvatarDefinition));
  auto created = host.create_window(*definition);
  if (!created) return fail(created.error());
  WindowHandle& avatar = **created;
  auto area = host.primary_work_area();
  // Unlike for `main`, a failed query fails setup; no primary monitor only skips the placement,
  // and the avatar is still shown.
  if (!area) return fail(area.error());
  if (*area) {
    const auto outer = avatar.outer_size();
    if (!outer) return fail("the avatar window's size cannot be read");
    const Position at = avatar_window_position(**area, outer->first, outer->second);
    if (!avatar.set_position(at.x, at.y)) return fail("the avatar window cannot be placed");
  }
  if (!avatar.show()) return fail("the avatar window cannot be shown");
  return {};
}

// The standard-error line for what became of the hot key; none when it works everywhere.
std::optional<std::string> hot_key_line(const HotKeyOutcome& outcome) {
  const std::string accelerator = " o atalho global (" + std::string(kGlobalHotKey) + ")";
  const std::string start = outcome.again ? "Vexa ficou" : "Vexa iniciou";
  // Everywhere gives no line at all; `again` changes only the opening words, for a report that
  // comes after the first.
  switch (outcome.reach) {
    case HotKeyOutcome::Reach::Everywhere:
      return std::nullopt;
    case HotKeyOutcome::Reach::FocusedWindows:
      return start + " com" + accelerator +
             " só enquanto uma janela do programa tem o foco: " + outcome.description + "\n";
    case HotKeyOutcome::Reach::Nowhere:
      return start + " sem" + accelerator + ": " + outcome.description + "\n";
  }
  return std::nullopt;
}

}  // namespace

void handle_deep_link_urls(AppState& app, std::span<const std::string> urls) {
  for (const std::string& text : urls) {
    const auto url = platform::Url::parse(text);
    if (!url) continue;
    // The task captures the URL's serialized text, not the parsed URL, and captures `app` by
    // reference, so the state must outlive every spawned task.
    app.tasks.spawn([&app, link = url->serialization()] {
      quorvane_client::process_quorvane_deep_link(app.desktop, app.quorvane, link);
    });
  }
}

std::expected<void, SetupFailure> setup_shell(SetupHost& host, AppState& app,
                                              std::span<const config::WindowDefinition> windows) {
  secure_vault::initialize(app.vault);
  app.quorvane.restore_local_state();
  host.listen_for_deep_links();
  if (auto links = host.startup_links()) handle_deep_link_urls(app, *links);
  place_main_window(host);
  show_window(host);
  if (auto tray = host.create_tray(); !tray) return fail(tray.error());
  if (auto avatar = bring_up_avatar(host, windows); !avatar) return avatar;
  // Start-up does not wait for the hot key: its line is written whenever it is known.
  host.register_hot_key(kGlobalHotKey, [&host](const HotKeyOutcome& outcome) {
    if (auto line = hot_key_line(outcome)) host.write_error_line(*line);
  });
  return {};
}

}  // namespace zelvo::shell
