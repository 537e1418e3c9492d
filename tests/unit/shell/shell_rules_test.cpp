// The window rules, the setup order and its failures, the deep-link intake and the built-in
// commands' grants, against recording stand-ins for the desktop.

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "config/application_context.hpp"
#include "shell/built_in_commands.hpp"
#include "shell/global_hot_key.hpp"
#include "shell/setup.hpp"
#include "shell/window_control.hpp"
#include "unit/shell/shell_doubles.hpp"

namespace zelvo::shell {
namespace {

using testing::Call;
using testing::make_call;
using testing::ManualTasks;
using testing::ShellFixture;

// Records every request, in order, as "label.request".
class FakeWindow final : public WindowHandle {
 public:
  // Every request except outer_size is appended to the host's shared log as "label.request", so
  // the main and avatar windows interleave in one sequence; 430 by 680 is the size the placement
  // cases use for main.
  FakeWindow(std::string label, std::vector<std::string>& log, std::int32_t width = 430,
             std::int32_t height = 680)
      : label_(std::move(label)), log_(log), width_(width), height_(height) {}

  bool unminimize() override { return note("unminimize"); }
  // The window is marked visible and logged even when `shows` is false; only the returned result
  // then reports the failure.
  bool show() override {
    visible = true;
    return note("show") && shows;
  }
  bool focus() override { return note("focus"); }
  bool hide() override {
    visible = false;
    return note("hide");
  }
  // Logged like the other requests; with visibility_known false it answers nullopt, which the
  // toggle test shows is treated as not visible.
  std::optional<bool> is_visible() override {
    note("is_visible");
    return visibility_known ? std::optional<bool>(visible) : std::nullopt;
  }
  // Not logged, so reading the size during placement leaves no trace in the expected sequences.
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_size() override {
    return std::pair{width_, height_};
  }
  // Records the last position requested so setup tests can compare it; it stays empty when no
  // placement happened.
  bool set_position(std::int32_t x, std::int32_t y) override {
    position = Position{x, y};
    return note("set_position");
  }

  // Tests set these directly: visible is the state that show and hide change, while
  // visibility_known and shows choose what is_visible and show report.
  bool visible = false;
  bool visibility_known = true;
  bool shows = true;
  std::optional<Position> position;

 private:
  // Always succeeds, so every logged request reports success unless show's `shows` flag says
  // otherwise.
  bool note(std::string_view what) {
    log_.push_back(label_ + "." + std::string(what));
    return true;
  }
  std::string label_;
  // Held by reference: FakeHost declares its log before its windows map, so the windows are
  // destroyed before the log they write to.
  std::vector<std::string>& log_;
  std::int32_t width_;
  std::int32_t height_;
};

// Setup host whose requests go into one ordered log, with fields that make the monitor query or
// tray creation fail and one that keeps the hot-key reporter for later calls.
class FakeHost final : public SetupHost {
 public:
  // Only the main window exists at first; the avatar appears when setup calls create_window.
  FakeHost() { windows["main"] = std::make_unique<FakeWindow>("main", log); }

  WindowHandle* find_window(std::string_view label) override {
    auto found = windows.find(std::string(label));
    // An unknown label yields nullptr, which the window operations must tolerate, as the host with
    // an emptied map checks.
    return found == windows.end() ? nullptr : found->second.get();
  }
  void listen_for_deep_links() override { log.push_back("listen"); }
  // Returns `links` as set, nullopt by default, so start-up sees no links unless a test supplies
  // them.
  std::optional<std::vector<std::string>> startup_links() override {
    log.push_back("startup_links");
    return links;
  }
  std::expected<std::optional<WorkArea>, std::string> primary_work_area() override {
    log.push_back("work_area");
    // A set monitor_error wins over area; an area of nullopt stands for a machine without a
    // primary monitor.
    if (monitor_error) return std::unexpected(*monitor_error);
    return area;
  }
  std::expected<void, std::string> create_tray() override {
    log.push_back("tray");
    if (tray_error) return std::unexpected(*tray_error);
    return {};
  }
  // The new window takes the definition's width and height, so the avatar's placement follows its
  // configured size; the map keeps ownership and the raw handle is returned.
  std::expected<WindowHandle*, std::string> create_window(
      const config::WindowDefinition& definition) override {
    log.push_back("create " + std::string(definition.label));
    auto window = std::make_unique<FakeWindow>(std::string(definition.label), log,
                                               static_cast<std::int32_t>(definition.width),
                                               static_cast<std::int32_t>(definition.height));
    WindowHandle* handle = window.get();
    windows[std::string(definition.label)] = std::move(window);
    return handle;
  }
  void register_hot_key(std::string_view accelerator, GlobalHotKey::Report report) override {
    log.push_back("hot_key " + std::string(accelerator));
    // Kept so a test can call it later, the way a portal answers after setup has finished.
    hot_key_report = std::move(report);
  }
  // Appended without a separator, so the expected lines carry their own trailing newline and
  // several reports would run together.
  void write_error_line(std::string_view line) override { errors += line; }

  // `at` throws when the label is absent, so asking for the avatar before it was created fails
  // loudly.
  FakeWindow& window(const std::string& label) { return *windows.at(label); }

  std::vector<std::string> log;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::optional<std::vector<std::string>> links;
  // The default work area, 1280 by 800 at the origin, is the one behind the positions checked in
  // the setup test.
  std::optional<WorkArea> area = WorkArea{0, 0, 1280, 800};
  std::optional<std::string> monitor_error;
  std::optional<std::string> tray_error;
  GlobalHotKey::Report hot_key_report;
  std::string errors;
};

// The expected values keep main 24 pixels in from the right and top edges and the avatar 18 in
// from the right and bottom, never left of or above the area: in the first case 1280 - 430 - 24 =
// 826, 1280 - 430 - 18 = 832 and 800 - 680 - 18 = 102; in the fourth, 100 + 400 - 430 - 24 = 46
// lies left of the area, so x is pinned to 100.
TEST(Placement, MainTopRightAndAvatarBottomRightInPhysicalPixels) {
  struct Case {
    WorkArea area;
    std::int32_t width;
    std::int32_t height;
    Position main;
    Position avatar;
  };
  // In the last case INT32_MIN plus INT32_MAX is -1, so main's x is -1 - 10 - 24 = -35 and the
  // avatar's is -1 - 10 - 18 = -29 on both axes; these values hold only if the arithmetic does not
  // overflow.
  const std::vector<Case> cases = {
      {{0, 0, 1280, 800}, 430, 680, {826, 24}, {832, 102}},
      {{0, 27, 1920, 1053}, 96, 108, {1800, 51}, {1806, 954}},
      // A monitor left of and above another.
      {{-1920, -1080, 1920, 1080}, 430, 680, {-454, -1056}, {-448, -698}},
      // Wider and taller than the work area: pinned to its left and top edges.
      {{100, 50, 400, 300}, 430, 680, {100, 74}, {100, 50}},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 10, 10, {-35, INT32_MIN + 24}, {-29, -29}},
  };
  // Each case checks both functions; the avatar also needs the height because it hangs from the
  // bottom edge.
  for (const Case& c : cases) {
    EXPECT_EQ(main_window_position(c.area, c.width), c.main);
    EXPECT_EQ(avatar_window_position(c.area, c.width, c.height), c.avatar);
  }
}

// The avatar window exists but never appears in the log, so every operation acts on main alone.
TEST(WindowOperations, ShowHideAndToggleActOnMainOnly) {
  FakeHost host;
  host.windows["avatar"] = std::make_unique<FakeWindow>("avatar", host.log);
  // show_window issues unminimize, show and focus; hide_window issues only hide.
  show_window(host);
  hide_window(host);
  // Each toggle first asks is_visible, then either hides or runs the full unminimize, show, focus
  // sequence.
  toggle_window(host);  // hidden: brought forward
  toggle_window(host);  // visible: hidden
  host.window("main").visibility_known = false;
  toggle_window(host);  // unknown counts as not visible
  host.window("main").visibility_known = true;
  // Only a press acts; it toggles exactly like toggle_window, here hiding the window that the
  // unknown-visibility toggle had shown.
  handle_global_shortcut(host, HotKeyEvent::Released);  // nothing
  handle_global_shortcut(host, HotKeyEvent::Pressed);   // visible: hidden
  EXPECT_EQ(host.log, (std::vector<std::string>{
                          "main.unminimize", "main.show", "main.focus", "main.hide",
                          "main.is_visible", "main.unminimize", "main.show", "main.focus",
                          "main.is_visible", "main.hide", "main.is_visible", "main.unminimize",
                          "main.show", "main.focus", "main.is_visible", "main.hide"}));

  // With no windows at all, find_window returns nullptr and all three operations return without
  // logging anything.
  FakeHost empty;
  empty.windows.clear();
  show_window(empty);
  hide_window(empty);
  toggle_window(empty);
  EXPECT_TRUE(empty.log.empty());
}

TEST(Hooks, CloseOfMainIsRefusedAndHidesItExitWithoutCodeIsRefused) {
  FakeHost host;
  host.window("main").visible = true;
  // Closing any window other than main returns false and leaves main's visibility as it was.
  EXPECT_FALSE(handle_close_request(host, "avatar"));
  EXPECT_TRUE(host.window("main").visible);
  // Closing main returns true and hides main.
  EXPECT_TRUE(handle_close_request(host, "main"));
  EXPECT_FALSE(host.window("main").visible);

  host.window("main").visible = true;
  // An exit request carrying a code, zero or not, returns true and leaves main shown; only one
  // without a code returns false and hides main.
  EXPECT_TRUE(handle_exit_request(host, 0));
  EXPECT_TRUE(handle_exit_request(host, 3));
  EXPECT_TRUE(host.window("main").visible);
  EXPECT_FALSE(handle_exit_request(host, std::nullopt));
  EXPECT_FALSE(host.window("main").visible);
}

// Each accepted accelerator gives two spellings: uppercase modifiers joined by "+" before a
// lowercase key, and angle-bracketed modifiers before the key; CommandOrControl and Ctrl both
// become the control modifier, and Super becomes LOGO or Super.
TEST(HotKey, TheAcceleratorInThePortalsAndInGtksNotation) {
  struct Case {
    std::string_view accelerator;
    std::string portal;
    std::string x11;
  };
  const Case cases[] = {
      {"CommandOrControl+Alt+Shift+Space", "CTRL+ALT+SHIFT+space", "<Control><Alt><Shift>space"},
      {"Super+K", "LOGO+k", "<Super>k"},
      {"Ctrl+7", "CTRL+7", "<Control>7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hot_key_triggers(c.accelerator), (HotKeyTriggers{c.portal, c.x11})) << c.accelerator;
  }
  // Refused here: an unknown modifier, the Alt+Tab combination, an empty key after the last "+",
  // an empty part between two "+" signs, and the empty text; each gives an empty result.
  for (std::string_view refused : {"Hyper+Space", "Alt+Tab", "Alt+", "Alt++Space", ""}) {
    EXPECT_FALSE(hot_key_triggers(refused)) << refused;
  }
}

TEST(Hooks, TrayEntries) {
  EXPECT_EQ(tray_menu_action("show"), TrayAction::Show);
  EXPECT_EQ(tray_menu_action("hide"), TrayAction::Hide);
  EXPECT_EQ(tray_menu_action("quit"), TrayAction::Quit);
  // Matching is exact, so a capitalised name, a trailing space, an empty id and any other entry
  // all map to None.
  for (std::string_view other : {"shortcut-info", "Show", "quit ", ""})
    EXPECT_EQ(tray_menu_action(other), TrayAction::None);
}

TEST(Setup, RunsItsStepsInOrder) {
  ShellFixture f;
  FakeHost host;
  // The first link parses as a URL and the second does not, which decides the single task counted
  // below.
  host.links = std::vector<std::string>{"vexa-quorvane://auth/callback?a", "not a url"};
  // Setup also readies the vault, whose status is checked next.
  ASSERT_TRUE(setup_shell(host, f.app, config::kWindowDefinitions));
  EXPECT_EQ(f.vault.status().status, "ready");
  // Deep-link listening and the start-up links come before any window work; main is placed, then
  // shown and focused; the tray precedes the avatar, which gets its own work-area query, its
  // placement and a show without focus; the hot key is registered last.
  EXPECT_EQ(host.log,
            (std::vector<std::string>{"listen", "startup_links", "work_area", "main.set_position",
                                      "main.unminimize", "main.show", "main.focus", "tray",
                                      "create avatar", "work_area", "avatar.set_position",
                                      "avatar.show", "hot_key CommandOrControl+Alt+Shift+Space"}));
  EXPECT_EQ(host.window("main").position, (Position{826, 24}));
  // With the 1280 by 800 area, 1280 - 96 - 18 = 1166 and 800 - 108 - 18 = 674, the values for a 96
  // by 108 window, as in the second placement case.
  EXPECT_EQ(host.window("avatar").position, (Position{1166, 674}));
  // One task per start-up link that is a URL, whatever it names.
  EXPECT_EQ(f.tasks.tasks.size(), 1u);
  // The reporter was stored by register_hot_key; a key that works everywhere writes no error line.
  ASSERT_TRUE(host.hot_key_report);
  host.hot_key_report({HotKeyOutcome::Reach::Everywhere, {}, false});
  EXPECT_TRUE(host.errors.empty());
}

TEST(Setup, WithoutAPrimaryMonitorBothWindowsAreShownUnplaced) {
  ShellFixture f;
  FakeHost host;
  host.area = std::nullopt;
  ASSERT_TRUE(setup_shell(host, f.app, config::kWindowDefinitions));
  // Without a work area set_position is never called, so position stays empty for both windows
  // while the avatar is still shown.
  EXPECT_FALSE(host.window("main").position);
  EXPECT_FALSE(host.window("avatar").position);
  EXPECT_TRUE(host.window("avatar").visible);
}

TEST(Setup, FailuresThatStopStartUpAndThoseThatDoNot) {
  {
    ShellFixture f;
    FakeHost host;
    // The query's error text becomes the setup error unchanged, and main has already been shown by
    // the time the avatar needs the work area.
    host.monitor_error = "monitor query failed";
    auto result = setup_shell(host, f.app, config::kWindowDefinitions);
    ASSERT_FALSE(result);  // ignored for main, fatal for the avatar
    EXPECT_EQ(result.error().message, "monitor query failed");
    EXPECT_TRUE(host.window("main").visible);
  }
  {
    ShellFixture f;
    FakeHost host;
    // Tray creation precedes the avatar, so its failure stops setup before create_window is ever
    // called.
    host.tray_error = "no tray";
    auto result = setup_shell(host, f.app, config::kWindowDefinitions);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no tray");
    EXPECT_FALSE(host.windows.contains("avatar"));
  }
  {
    ShellFixture f;
    FakeHost host;
    // A list holding only the first definition lacks the avatar, and setup fails with the exact
    // message checked below.
    const config::WindowDefinition only_main[] = {config::kWindowDefinitions[0]};
    auto result = setup_shell(host, f.app, only_main);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "configuração da janela avatar obrigatória");
  }
  {
    // A portal answers after start-up has finished, and again when it comes back after losing
    // the key: each outcome but a key that works everywhere is one line.
    ShellFixture f;
    FakeHost host;
    // Setup succeeds here, and the hot-key reporter stays callable afterwards.
    ASSERT_TRUE(setup_shell(host, f.app, config::kWindowDefinitions));
    EXPECT_TRUE(host.errors.empty());
    using Reach = HotKeyOutcome::Reach;
    // The boolean in each outcome chooses between the start-up wording and the later wording of
    // the line; Everywhere produces no line with either value, and the outcome's description ends
    // each line after a colon.
    const std::pair<HotKeyOutcome, std::string> reports[] = {
        {{Reach::Everywhere, {}, false}, ""},
        {{Reach::Nowhere, "taken", false},
         "Vexa iniciou sem o atalho global (CommandOrControl+Alt+Shift+Space): taken\n"},
        {{Reach::FocusedWindows, "no portal", false},
         "Vexa iniciou com o atalho global (CommandOrControl+Alt+Shift+Space) só enquanto uma "
         "janela do programa tem o foco: no portal\n"},
        {{Reach::Everywhere, {}, true}, ""},
        {{Reach::Nowhere, "refused", true},
         "Vexa ficou sem o atalho global (CommandOrControl+Alt+Shift+Space): refused\n"},
        {{Reach::FocusedWindows, "gone", true},
         "Vexa ficou com o atalho global (CommandOrControl+Alt+Shift+Space) só enquanto uma "
         "janela do programa tem o foco: gone\n"},
    };
    for (const auto& [outcome, line] : reports) {
      // Cleared before each report so each expected line is compared alone, not after the earlier
      // ones.
      host.errors.clear();
      host.hot_key_report(outcome);
      EXPECT_EQ(host.errors, line) << outcome.description;
    }
  }
}

// Each URL's task gets its standard text: a callback written with dot segments is read as the
// callback (it takes the pending authorization). A text that is no URL is left out alone.
TEST(DeepLinks, EachUrlStartsATaskWithItsStandardText) {
  // The request value must equal the one stored as pending below; state and code are fixed-length
  // fillers.
  const std::string query = "?request=vexa2_da_" + std::string(43, 'R') +
                            "&state=" + std::string(43, 'S') + "&code=vexa2_dc_" +
                            std::string(43, 'C');
  struct Case {
    std::vector<std::string> urls;
    std::vector<bool> read_as_callback;  // per task, in order
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"vexa-quorvane://auth/callback" + query}, {true}},
      {{"vexa-quorvane://auth/./callback" + query}, {true}},
      {{"VEXA-QUORVANE://auth/x/../callback" + query}, {true}},
      {{"callback", "vexa-quorvane://auth/./callback" + query, ""}, {true}},
      {{"vexa-quorvane://auth/./callback" + query, "https://example.org/./a"}, {true, false}},
      {{"vexa-quorvane://auth/callback/." + query}, {false}},
      {{"not a url", "a b://c"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.urls.empty() ? "(none)" : c.urls.front());
    ShellFixture f;
    f.quorvane.set_status(quorvane_client::QuorvaneConnectionStatus::failed());
    handle_deep_link_urls(f.app, c.urls);
    // Exactly one task per URL, kept in the order the URLs were given, checked before any task
    // runs.
    ASSERT_EQ(f.tasks.tasks.size(), c.read_as_callback.size());
    for (const bool read : c.read_as_callback) {
      // A pending authorization with the matching request is put back before each task, so every
      // task has something to take; a task read as the callback leaves the slot empty.
      f.quorvane.pending_authorization.with([](auto& slot) {
        slot = quorvane_client::PendingAuthorization{"vexa2_da_" + std::string(43, 'R'),
                                                     SecretString("s"), SecretString("v"), ""};
      });
      // Tasks run one by one in spawn order, so each result lines up with read_as_callback.
      auto task = std::move(f.tasks.tasks.front());
      f.tasks.tasks.pop_front();
      task();
      const bool pending =
          *f.quorvane.pending_authorization.with([](const auto& slot) { return slot.has_value(); });
      EXPECT_EQ(!pending, read);
    }
  }
}

// Host that only logs the actions it is asked for, so a refused call shows as an empty log.
class RecordingBuiltIns final : public BuiltInHost {
 public:
  void hide(std::string_view label) override { log.push_back("hide " + std::string(label)); }
  void start_dragging(std::string_view label) override {
    log.push_back("drag " + std::string(label));
  }
  void toggle_maximize(std::string_view label) override {
    log.push_back("maximize " + std::string(label));
  }
  void request_exit(std::optional<int> code) override {
    log.push_back("exit " + (code ? std::to_string(*code) : std::string("none")));
  }
  // The text returned here is what the refused restart carries as its rejection in the grants
  // test.
  std::string restart() override {
    log.push_back("restart");
    return "não foi possível reiniciar o programa";
  }
  void send_to_channel(std::string_view label, std::uint32_t channel, json::Json message) override {
    log.push_back("channel " + std::string(label) + " " + std::to_string(channel) + " " +
                  json::to_text(message));
  }
  std::vector<std::string> log;
};

// Answers as told and records the time-outs it was given.
class ScriptedUpdater final : public UpdaterPort {
 public:
  // Records the time-out it was given and answers with `offer` on every call.
  std::expected<std::optional<updater::Release>, updater::UpdateError> check(
      std::optional<std::chrono::milliseconds> timeout) override {
    timeouts.push_back(timeout);
    return offer;
  }
  // Records the time-out and the release version, replays every scripted event to on_event, then
  // returns `install`; events are therefore posted even when the install fails.
  std::expected<void, updater::UpdateError> download_and_install(
      const updater::Release& release, std::optional<std::chrono::milliseconds> timeout,
      const std::function<void(const updater::DownloadEvent&)>& on_event) override {
    timeouts.push_back(timeout);
    installed.push_back(release.version);
    for (const auto& event : events)
      on_event(event);
    return install;
  }

  // By default no release is on offer, which the check answers as null.
  std::expected<std::optional<updater::Release>, updater::UpdateError> offer = std::nullopt;
  std::vector<updater::DownloadEvent> events;
  std::expected<void, updater::UpdateError> install;
  std::vector<std::optional<std::chrono::milliseconds>> timeouts;
  std::vector<std::string> installed;
};

// A release whose currentVersion, version and date are echoed in the check's answer; body is never
// set, so it comes back as null.
updater::Release sample_release() {
  updater::Release release;
  release.current_version = "2.4.22";
  release.version = "2.5.0";
  release.date = "2026-12-01";
  release.url = "https://localhost/bundle.tar.gz";
  release.signature = "untrusted comment: x\nRW\ntrusted comment: y\nZZ\n";
  return release;
}

// One fixture's resource table persists across several `run` calls, which the offer tests rely on.
struct BuiltInFixture {
  RecordingBuiltIns host;
  ResourceTable resources;
  ManualTasks tasks;
  ScriptedUpdater updater;
  // Built anew on each call over the same members, so all state lives in the fixture, not in the
  // returned shell.
  BuiltInShell shell() { return {host, resources, tasks, updater}; }

  // Runs the call and its task, if it started one.
  Call run(const config::RuntimeAuthority& authority, std::string command, std::string arguments,
           std::string caller = "main") {
    auto call = make_call(std::move(command), std::move(arguments), std::move(caller));
    handle_built_in(shell(), authority, call.invocation);
    // Runs any task the command spawned, so answers given from a task are present when `run`
    // returns.
    tasks.run_all();
    return call;
  }
};

TEST(BuiltIns, GrantsDecideAndRefusalsNameTheCommand) {
  // The authority comes from the configuration built with no embedded assets; the grants below are
  // the ones it holds for each window.
  const auto context = config::build_application_context(config::EmbeddedAssets({}));
  ASSERT_TRUE(context) << context.error();
  struct Case {
    std::string command;
    std::string arguments;
    std::string caller;
    std::string answer;
    std::vector<std::string> log;
  };
  // Grants differ per window: main may hide and maximize but not show, while the avatar may drag
  // and listen but not hide, restart, check or install; deep-link get_current is refused for main
  // and hide for the unknown "settings" label. Refusals name the command; bad arguments also name
  // the reason.
  const std::vector<Case> cases = {
      {"plugin:window|hide", "{}", "main", "null", {"hide main"}},
      {"plugin:window|hide",
       "{}",
       "avatar",
       "rejected: plugin:window|hide not allowed on this window",
       {}},
      {"plugin:window|start_dragging", "{}", "avatar", "null", {"drag avatar"}},
      {"plugin:window|internal_toggle_maximize", "{}", "main", "null", {"maximize main"}},
      {"plugin:window|show",
       "{}",
       "main",
       "rejected: plugin:window|show not allowed on this window",
       {}},
      {"plugin:event|listen", R"({"event":"vexa-avatar-notice"})", "avatar", "", {}},
      {"plugin:event|listen",
       R"({"event":"a b"})",
       "avatar",
       "rejected: invalid args for command plugin:event|listen: bad event name",
       {}},
      {"plugin:event|unlisten",
       R"({"event":"vexa-avatar-notice","eventId":1})",
       "avatar",
       "null",
       {}},
      {"plugin:resources|close", R"({"rid":99})", "main", "rejected: resource id 99 not found", {}},
      {"plugin:process|exit", R"({"code":0})", "main", "null", {"exit 0"}},
      {"plugin:process|exit", "{}", "main", "null", {"exit none"}},
      {"plugin:process|restart",
       "{}",
       "main",
       "rejected: não foi possível reiniciar o programa",
       {"restart"}},
      {"plugin:process|restart",
       "{}",
       "avatar",
       "rejected: plugin:process|restart not allowed on this window",
       {}},
      {"plugin:updater|check", "{}", "main", "null", {}},
      {"plugin:updater|download_and_install",
       R"({"onEvent":"__CHANNEL__:3","rid":7})",
       "avatar",
       "rejected: plugin:updater|download_and_install not allowed on this window",
       {}},
      {"plugin:updater|check",
       "{}",
       "avatar",
       "rejected: plugin:updater|check not allowed on this window",
       {}},
      {"plugin:deep-link|get_current",
       "{}",
       "main",
       "rejected: plugin:deep-link|get_current not allowed on this window",
       {}},
      {"plugin:window|hide",
       "{}",
       "settings",
       "rejected: plugin:window|hide not allowed on this window",
       {}},
  };
  for (const Case& c : cases) {
    BuiltInFixture f;
    auto call = f.run(context->authority, c.command, c.arguments, c.caller);
    // Every call, allowed or refused, is answered exactly once.
    EXPECT_EQ(call.answer->answers, 1) << c.command;
    // An empty expected answer means only the count is checked, as for listen, whose answer value
    // is not fixed here.
    if (!c.answer.empty()) {
      EXPECT_EQ(call.answer->text(), c.answer) << c.command << " " << c.caller;
    }
    // The host log stays empty for every refusal, so a refused command never reaches the host.
    EXPECT_EQ(f.host.log, c.log) << c.command;
  }
}

TEST(BuiltIns, CheckAnswersFromATaskAndKeepsTheOfferUnderAHandle) {
  const auto context = config::build_application_context(config::EmbeddedAssets({}));
  ASSERT_TRUE(context) << context.error();
  struct Case {
    std::expected<std::optional<updater::Release>, updater::UpdateError> offer;
    std::string arguments;
    std::string answer;
    std::optional<std::chrono::milliseconds> timeout;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "{}", "null", std::nullopt},
      {std::nullopt, R"({"timeout":15000})", "null", std::chrono::milliseconds(15000)},
      {sample_release(), R"({"timeout":15000})",
       R"({"rid":1,"currentVersion":"2.4.22","version":"2.5.0","date":"2026-12-01","body":null})",
       std::chrono::milliseconds(15000)},
      {std::unexpected(updater::UpdateError::RequestFailed), "{}",
       "rejected: " + updater::describe(updater::UpdateError::RequestFailed), std::nullopt},
      {std::unexpected(updater::UpdateError::InvalidRelease), "{}",
       "rejected: " + updater::describe(updater::UpdateError::InvalidRelease), std::nullopt},
  };
  for (const Case& c : cases) {
    BuiltInFixture f;
    f.updater.offer = c.offer;
    auto call = make_call("plugin:updater|check", c.arguments, "main");
    handle_built_in(f.shell(), context->authority, call.invocation);
    // The check is handed to a task, so nothing is answered until run_all.
    EXPECT_EQ(call.answer->answers, 0) << "answered before its task ran";
    f.tasks.run_all();
    // A found release is answered with handle 1, the first one issued for main, and its version
    // fields; no release gives null, and an updater error gives a rejection with its description.
    EXPECT_EQ(call.answer->text(), c.answer);
    ASSERT_EQ(f.updater.timeouts.size(), 1u);
    // The time-out reaches the updater unchanged, and is nullopt when the arguments carry none.
    EXPECT_EQ(f.updater.timeouts[0], c.timeout);
    // Only a present release is stored as a handle; nullopt and errors leave none, hence both
    // levels of the expected are tested.
    EXPECT_EQ(static_cast<bool>(f.resources.get<const updater::Release>("main", 1)),
              c.offer && *c.offer)
        << c.answer;
  }

  // A time-out the updater cannot take runs nothing.
  for (const char* bad : {R"({"timeout":0})", R"({"timeout":"15000"})", R"({"timeout":1.5})",
                          R"({"timeout":3600001})"}) {
    // Refused time-outs are zero, a string, a fraction, and 3600001, one millisecond past an hour;
    // the arguments are rejected before any task reaches the updater, which records no time-out.
    BuiltInFixture f;
    auto call = f.run(context->authority, "plugin:updater|check", bad);
    EXPECT_EQ(call.answer->text(),
              "rejected: invalid args for command plugin:updater|check: bad timeout")
        << bad;
    EXPECT_TRUE(f.updater.timeouts.empty());
  }
}

TEST(BuiltIns, DownloadPostsEachEventToTheCallersChannelThenAnswers) {
  const auto context = config::build_application_context(config::EmbeddedAssets({}));
  ASSERT_TRUE(context) << context.error();
  using Kind = updater::DownloadEvent::Kind;
  struct Case {
    std::string arguments;
    bool offered;
    std::expected<void, updater::UpdateError> install;
    std::string answer;
    std::vector<std::string> log;
  };
  // Each event goes to window main on channel 4, read from "__CHANNEL__:4": Started carries
  // contentLength, Progress chunkLength, Finished no data.
  const std::vector<std::string> events = {
      R"(channel main 4 {"event":"Started","data":{"contentLength":10}})",
      R"(channel main 4 {"event":"Progress","data":{"chunkLength":10}})",
      R"(channel main 4 {"event":"Finished"})"};
  // An install failure still posts every event before the rejection; an unknown handle, a channel
  // text without its prefix and a missing rid are all refused before the updater runs.
  const std::vector<Case> cases = {
      {R"({"onEvent":"__CHANNEL__:4","rid":1,"timeout":120000})", true, {}, "null", events},
      {R"({"onEvent":"__CHANNEL__:4","rid":1})", true,
       std::unexpected(updater::UpdateError::SignatureInvalid),
       "rejected: " + updater::describe(updater::UpdateError::SignatureInvalid), events},
      {R"({"onEvent":"__CHANNEL__:4","rid":2})", true, {}, "rejected: resource id 2 not found", {}},
      {R"({"onEvent":"__CHANNEL__:4","rid":1})",
       false,
       {},
       "rejected: resource id 1 not found",
       {}},
      {R"({"rid":1})",
       true,
       {},
       "rejected: invalid args for command plugin:updater|download_and_install: missing channel",
       {}},
      {R"({"onEvent":"4","rid":1})",
       true,
       {},
       "rejected: invalid args for command plugin:updater|download_and_install: missing channel",
       {}},
      {R"({"onEvent":"__CHANNEL__:4"})",
       true,
       {},
       "rejected: invalid args for command plugin:updater|download_and_install: missing "
       "resource id",
       {}},
  };
  for (const Case& c : cases) {
    BuiltInFixture f;
    if (c.offered) {
      // Stored for main as the first handle, so its id is 1.
      f.resources.add("main", std::make_shared<const updater::Release>(sample_release()));
    }
    // Fields in order are kind, content length and chunk length; a nullopt content length is left
    // out of the posted data.
    f.updater.events = {{Kind::Started, 10, 0},
                        {Kind::Progress, std::nullopt, 10},
                        {Kind::Finished, std::nullopt, 0}};
    f.updater.install = c.install;
    auto call = f.run(context->authority, "plugin:updater|download_and_install", c.arguments);
    EXPECT_EQ(call.answer->answers, 1) << c.arguments;
    EXPECT_EQ(call.answer->text(), c.answer) << c.arguments;
    EXPECT_EQ(f.host.log, c.log) << c.arguments;
    // The updater is reached in exactly the cases that post events, so an empty expected log also
    // means nothing was installed.
    EXPECT_EQ(f.updater.installed.size(), c.log.empty() ? 0u : 1u) << c.arguments;
  }

  // A handle of another kind is not an update offer.
  BuiltInFixture f;
  // An int stored under handle 1 fails the type check and is reported just like a missing handle.
  f.resources.add("main", std::make_shared<int>(5));
  auto call = f.run(context->authority, "plugin:updater|download_and_install",
                    R"({"onEvent":"__CHANNEL__:4","rid":1})");
  EXPECT_EQ(call.answer->text(), "rejected: resource id 1 not found");
}

TEST(BuiltIns, AClosedOfferCannotBeInstalled) {
  const auto context = config::build_application_context(config::EmbeddedAssets({}));
  ASSERT_TRUE(context) << context.error();
  BuiltInFixture f;
  f.updater.offer = sample_release();
  // The check stores the offer as handle 1 for main.
  EXPECT_EQ(f.run(context->authority, "plugin:updater|check", "{}").answer->value->at("rid"), 1);
  // Closing answers null and removes the handle, so the install request after it finds nothing.
  EXPECT_EQ(f.run(context->authority, "plugin:resources|close", R"({"rid":1})").answer->text(),
            "null");
  EXPECT_EQ(f.run(context->authority, "plugin:updater|download_and_install",
                  R"({"onEvent":"__CHANNEL__:1","rid":1})")
                .answer->text(),
            "rejected: resource id 1 not found");
  EXPECT_TRUE(f.updater.installed.empty());
}

TEST(BuiltIns, AnOfferBelongsToTheWindowWhoseCheckMadeIt) {
  const auto context = config::build_application_context(config::EmbeddedAssets({}));
  ASSERT_TRUE(context) << context.error();
  BuiltInFixture f;
  f.updater.offer = sample_release();
  EXPECT_EQ(f.run(context->authority, "plugin:updater|check", "{}").answer->value->at("rid"), 1);
  // The avatar holds the grant to release handles, but not this one.
  EXPECT_EQ(
      f.run(context->authority, "plugin:resources|close", R"({"rid":1})", "avatar").answer->text(),
      "rejected: resource id 1 not found");
  // The refused close left main's handle in place, and main itself can still close it.
  EXPECT_TRUE(f.resources.get<const updater::Release>("main", 1));
  EXPECT_EQ(f.run(context->authority, "plugin:resources|close", R"({"rid":1})").answer->text(),
            "null");
}

TEST(BuiltIns, ResourcesCloseOnceAndChannelsAreReadFromTheirText) {
  ResourceTable resources;
  // Handles are owned by the window label they were added under.
  const std::uint32_t rid = resources.add("main", std::make_shared<int>(5));
  EXPECT_TRUE(resources.get<int>("main", rid));
  // get checks the stored type, so asking for long where an int was stored fails.
  EXPECT_FALSE(resources.get<long>("main", rid));
  EXPECT_FALSE(resources.get<int>("avatar", rid));
  // A close by another window fails and keeps the handle; the owner's first close succeeds and its
  // second finds nothing.
  EXPECT_FALSE(resources.close("avatar", rid));
  EXPECT_TRUE(resources.close("main", rid));
  EXPECT_FALSE(resources.close("main", rid));

  // A channel text is "__CHANNEL__:" then decimal digits; the result carries the caller's window
  // label and the number, 12 here.
  const auto channel = read_channel("main", json::Json("__CHANNEL__:12"));
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->window_label, "main");
  EXPECT_EQ(channel->id, 12u);
  // Refused: no digits, trailing letters, a minus sign, a JSON number, and digits without the
  // prefix.
  for (const json::Json& bad : {json::Json("__CHANNEL__:"), json::Json("__CHANNEL__:1x"),
                                json::Json("__CHANNEL__:-1"), json::Json(12), json::Json("12")})
    EXPECT_FALSE(read_channel("main", bad)) << bad.dump();
}

}  // namespace
}  // namespace zelvo::shell
