// The global hot key against a stub desktop portal on a private session bus that starts only the
// test's own services: the application id registered before anything else, bound through the
// portal of every generation and through Plasma 5's session, presses taken from the portal only,
// a portal that dies or closes the session asked to bind again (a bounded number of times), and
// the X11 grab wherever the portal fails but for the user's refusal, never held while the portal
// binds, nor beside a session the portal opened too late: that session is closed where the grab
// holds the key everywhere, and taken in its place otherwise.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/global_hot_key.hpp"
#include "shell/global_shortcuts_portal.hpp"
#include "shell/setup.hpp"

namespace zelvo::shell {
namespace {

using Reach = HotKeyOutcome::Reach;
using GrabResult = std::expected<GlobalHotKey::GrabScope, std::string>;

// Installed under the stub's data dirs; kMissingId is not.
constexpr const char* kAppId = "com.zelvo.hotkey.test";
constexpr const char* kMissingId = "com.zelvo.missing";

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

class PortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = std::string("stub-portal-") + std::to_string(getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "data" / "applications");
    std::filesystem::create_directories(folder_ / "home");
    std::filesystem::create_directories(folder_ / "services");
    // The bus activates what the test's own folder offers, and nothing of the machine.
    bus_daemon_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_add_service_dir(bus_daemon_, (folder_ / "services").c_str());
    g_test_dbus_up(bus_daemon_);
    bus_ = connect();
    std::ofstream(folder_ / "data" / "applications" / (std::string(kAppId) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Test\nExec=true\n";
    record_ = folder_ / "calls";
  }
  void TearDown() override {
    stop_stub();
    g_object_unref(bus_);
    g_test_dbus_down(bus_daemon_);
    g_object_unref(bus_daemon_);
    std::filesystem::remove_all(folder_);
  }

  GDBusConnection* connect() {
    return g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_daemon_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  std::string address() const { return g_test_dbus_get_bus_address(bus_daemon_); }

  // The stub portal in `mode`, once it owns the portal's name; .desktop files are looked up in
  // the test's folder only.
  void start_stub(const char* mode, const char* generation = "1.21") {
    stop_stub();
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_DIRS", (folder_ / "data").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (folder_ / "home").c_str(), TRUE);
    stub_ = g_subprocess_launcher_spawn(launcher, nullptr, STUB_PORTAL, record_.c_str(), mode,
                                        generation, nullptr);
    g_object_unref(launcher);
    ASSERT_TRUE(stub_);
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(stub_));
    g_autofree char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    g_object_unref(out);
    ASSERT_STREQ(line, "ready");
  }
  // The stub portal as a service the bus starts when asked for the portal, as desktops install
  // it; `exec` replaces the stub (a program that never takes the name, say).
  void offer_service(const char* mode, const std::string& exec = {},
                     const char* generation = "1.21") {
    std::ofstream(folder_ / "services" / "org.freedesktop.portal.Desktop.service")
        << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec="
        << (exec.empty()
                ? std::string("/usr/bin/env XDG_DATA_DIRS=") + (folder_ / "data").string() + " " +
                      STUB_PORTAL + " " + record_.string() + " " + mode + " " + generation
                : exec)
        << "\n";
  }
  // Ends the portal as a crash would, whether the test or the bus started it; the portal's name
  // leaves the bus with it.
  void stop_stub() {
    if (stub_) {
      g_subprocess_force_exit(stub_);
      g_subprocess_wait(stub_, nullptr, nullptr);
      g_clear_object(&stub_);
    }
    GVariant* pid = bus_call("GetConnectionUnixProcessID",
                             g_variant_new("(s)", "org.freedesktop.portal.Desktop"));
    if (!pid) return;
    guint32 started_by_bus = 0;
    g_variant_get(pid, "(u)", &started_by_bus);
    g_variant_unref(pid);
    kill(static_cast<pid_t>(started_by_bus), SIGKILL);
    run_until([&] { return !portal_on_bus(); });
  }

  GVariant* bus_call(const char* method, GVariant* parameters) {
    return g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, parameters, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  }
  bool portal_on_bus() {
    GVariant* reply =
        bus_call("NameHasOwner", g_variant_new("(s)", "org.freedesktop.portal.Desktop"));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply, "(b)", &owned);
    if (reply) g_variant_unref(reply);
    return owned;
  }

  // Runs the main context until `done` holds, looking again at least every 20 ms (the stub's
  // record is a file); a fault shows as a failure, never as a hang.
  void run_until(const std::function<bool()>& done) {
    bool late = false;
    const guint guard = g_timeout_add_seconds(
        30, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &late);
    const guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && !late)
      g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    if (!late) g_source_remove(guard);
    ASSERT_FALSE(late) << "timed out; the stub's record:\n" << record();
  }

  std::string record() const {
    std::ifstream in(record_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void call_stub(const char* method) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.portal.Desktop", "/org/zelvo/test", "org.zelvo.test.StubPortal",
        method, nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_TRUE(reply) << method << ": " << error->message;
    g_variant_unref(reply);
  }

  struct Registration {
    std::vector<HotKeyOutcome> outcomes;
    std::optional<std::string> grabbed;  // the trigger of the last grab taken
    bool held = false;
    int releases = 0;
    // The stub's record when the grab was last taken, and last let go.
    std::string calls_at_grab;
    std::string calls_at_release;
    int presses = 0;
  };

  std::unique_ptr<GlobalHotKey> register_hot_key(Registration& r, GrabResult grab_result = {},
                                                 const char* app_id = kAppId,
                                                 PortalSettings settings = {}) {
    return std::make_unique<GlobalHotKey>(
        [address = address(), caller = std::this_thread::get_id()] {
          // Looking the bus up may mean asking a program: never on the main thread.
          EXPECT_NE(std::this_thread::get_id(), caller);
          return address;
        },
        app_id, kGlobalHotKey, settings,
        GlobalHotKey::KeyGrab{[this, &r, grab_result](const std::string& trigger) {
                                EXPECT_FALSE(r.held) << "grabbed twice";
                                r.grabbed = trigger;
                                r.held = grab_result.has_value();
                                r.calls_at_grab = record();
                                return grab_result;
                              },
                              [this, &r](const std::string& trigger) {
                                EXPECT_EQ(trigger, r.grabbed);
                                EXPECT_TRUE(r.held) << "let go of a grab not held";
                                r.held = false;
                                ++r.releases;
                                r.calls_at_release = record();
                              }},
        [&r] { ++r.presses; },
        [&r](const HotKeyOutcome& outcome) { r.outcomes.push_back(outcome); });
  }

  // One press through the portal, once the hot key has taken it.
  void press(Registration& r) {
    const int before = r.presses;
    call_stub("Press");
    run_until([&] { return r.presses > before; });
    EXPECT_EQ(r.presses, before + 1);
  }

  GTestDBus* bus_daemon_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GSubprocess* stub_ = nullptr;
  std::filesystem::path folder_;
  std::filesystem::path record_;
};

TEST_F(PortalTest, RegistersFirstThenBindsAndTakesPressesFromThePortalOnly) {
  start_stub("bind");
  std::optional<PortalAnswer> answer;
  int presses = 0;
  GlobalShortcutsPortal portal(
      bus_, kAppId,
      PortalShortcut{std::string(kHotKeyShortcutId), std::string(kHotKeyDescription),
                     "CTRL+ALT+SHIFT+space"},
      {}, {[&] { ++presses; }, [&](PortalAnswer a) { answer = std::move(a); }, {}, {}});
  EXPECT_FALSE(answer);  // the portal answers later
  run_until([&] { return answer.has_value(); });
  ASSERT_EQ(answer->kind, PortalAnswer::Kind::Bound) << answer->description;
  EXPECT_FALSE(answer->again);

  const std::string calls = record();
  EXPECT_EQ(calls.rfind("Register ('com.zelvo.hotkey.test', @a{sv} {})\nCreateSession ", 0), 0u)
      << calls;
  // The session is asked for with the shortcut (Plasma 5 binds it there), then bound.
  const std::string shortcut =
      "[('toggle-main-window', {'description': <'Abrir ou recolher o Zelvo Bot'>, "
      "'preferred_trigger': <'CTRL+ALT+SHIFT+space'>})]";
  EXPECT_NE(calls.find("CreateSession ({'handle_token': <'zelvo_request"), std::string::npos)
      << calls;
  // The same session token at every start: Plasma 5 keeps the shortcuts under its name.
  EXPECT_NE(calls.find("'session_handle_token': <'com_zelvo_hotkey_test'>"), std::string::npos)
      << calls;
  EXPECT_NE(calls.find("'shortcuts': <" + shortcut + ">},)\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("\nBindShortcuts (objectpath '/org/freedesktop/portal/desktop/session/"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find(shortcut + ", ''"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("refused"), std::string::npos) << calls;

  // Where the stub's Deactivated (sent right after Activated) reaches this connection, every
  // signal sent before it has been handled.
  int deactivations = 0;
  const guint sentinel = g_dbus_connection_signal_subscribe(
      bus_, nullptr, "org.freedesktop.portal.GlobalShortcuts", "Deactivated", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
         gpointer count) { ++*static_cast<int*>(count); },
      &deactivations, nullptr);

  call_stub("Press");
  run_until([&] { return deactivations == 1; });
  EXPECT_EQ(presses, 1);

  // The same signal from another peer on the bus, for the same session and shortcut, is no press.
  GVariant* bound = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.portal.Desktop", "/org/zelvo/test", "org.zelvo.test.StubPortal",
      "Bound", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_TRUE(bound);
  const char* owner = nullptr;
  const char* session = nullptr;
  const char* id = nullptr;
  g_variant_get(bound, "(&s&s&s)", &owner, &session, &id);
  GDBusConnection* impostor = connect();
  for (const char* to : {owner, static_cast<const char*>(nullptr)}) {
    ASSERT_TRUE(g_dbus_connection_emit_signal(
        impostor, to, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
        "Activated", g_variant_new("(osta{sv})", session, id, guint64{1}, nullptr), nullptr));
  }
  // The bus has routed the impostor's signals once it answers the impostor.
  GVariant* routed = g_dbus_connection_call_sync(
      impostor, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_TRUE(routed);
  g_variant_unref(routed);
  g_variant_unref(bound);
  call_stub("Press");
  run_until([&] { return deactivations == 2; });
  EXPECT_EQ(presses, 2);

  g_dbus_connection_signal_unsubscribe(bus_, sentinel);
  g_object_unref(impostor);
}

// Portals before 1.19 have no registry, 1.19 and 1.20 take a program that does not register (or
// whose id they refuse), 1.21 takes only a registered one. The hot key speaks to the portal on a
// connection of its own, so another connection of the process that called the portal first
// changes nothing.
TEST_F(PortalTest, EveryPortalGenerationBinds) {
  struct Case {
    const char* generation;
    const char* app_id;
    const char* register_line;  // nullptr: none
  };
  const Case cases[] = {
      {"1.16", kAppId, nullptr},
      {"1.18", kAppId, nullptr},
      {"1.19", kAppId, "Register ('com.zelvo.hotkey.test', @a{sv} {})\n"},
      {"1.19", kMissingId, "Register ('com.zelvo.missing', @a{sv} {}) refused\n"},
      {"1.21", kAppId, "Register ('com.zelvo.hotkey.test', @a{sv} {})\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.generation) + " " + c.app_id);
    stop_stub();
    std::filesystem::remove(record_);
    start_stub("bind", c.generation);
    GVariant* other = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.GlobalShortcuts", "CreateSession",
        g_variant_new_parsed("({'handle_token': <'other'>},)"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    if (other) g_variant_unref(other);

    Registration r;
    auto hot_key = register_hot_key(r, {}, c.app_id);
    run_until([&] { return !r.outcomes.empty(); });
    EXPECT_EQ(r.outcomes, (std::vector<HotKeyOutcome>{{Reach::Everywhere, {}, false}}));
    EXPECT_FALSE(r.grabbed);
    press(r);

    const std::string calls = record();
    const std::string own = calls.substr(calls.find('\n') + 1);  // after the other connection's
    if (c.register_line) {
      EXPECT_EQ(own.rfind(c.register_line, 0), 0u) << calls;
    } else {
      EXPECT_EQ(calls.find("Register"), std::string::npos) << calls;
    }
    EXPECT_EQ(count(own, "BindShortcuts"), 1u) << calls;
  }
}

// Any failure but the user's refusal ends in the key grab; what happened is told in full.
TEST_F(PortalTest, EveryFailureButTheUsersRefusalFallsBackToTheKeyGrab) {
  using enum GlobalHotKey::GrabScope;
  const std::string refused_id =
      "the global shortcuts portal failed: GDBus.Error:org.freedesktop.portal.Error.NotAllowed: "
      "An app id is required; the portal refused the application id com.zelvo.missing: "
      "GDBus.Error:org.freedesktop.portal.Error.InvalidArgument: App info not found for "
      "'com.zelvo.missing'";
  struct Case {
    const char* stub;  // nullptr: no portal on the bus at all
    const char* app_id;
    GrabResult grab;
    HotKeyOutcome outcome;
    bool grabbed;
  };
  const Case cases[] = {
      {nullptr, kAppId, Everywhere, {Reach::Everywhere, {}, false}, true},
      {nullptr,
       kAppId,
       std::unexpected("taken"),
       {Reach::Nowhere, "no global shortcuts portal; taken", false},
       true},
      {nullptr,
       kAppId,
       FocusedWindows,
       {Reach::FocusedWindows, "no global shortcuts portal; the key is grabbed through XWayland",
        false},
       true},
      {"no-shortcuts", kAppId, Everywhere, {Reach::Everywhere, {}, false}, true},
      {"bind", kMissingId, Everywhere, {Reach::Everywhere, {}, false}, true},
      {"bind",
       kMissingId,
       std::unexpected("no X11 display to grab the key on"),
       {Reach::Nowhere, refused_id + "; no X11 display to grab the key on", false},
       true},
      {"decline",
       kAppId,
       Everywhere,
       {Reach::Nowhere, "the user declined the shortcut", false},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stub ? c.stub : "no portal") + " " + c.app_id);
    stop_stub();
    std::filesystem::remove(record_);
    if (c.stub) start_stub(c.stub);
    Registration r;
    auto hot_key = register_hot_key(r, c.grab, c.app_id);
    run_until([&] { return !r.outcomes.empty(); });
    EXPECT_EQ(r.outcomes, std::vector<HotKeyOutcome>{c.outcome});
    EXPECT_EQ(r.grabbed,
              c.grabbed ? std::optional<std::string>("<Control><Alt><Shift>space") : std::nullopt);
    if (c.stub && std::string_view(c.stub) == "decline") {
      // The session the shortcut was asked in is closed again.
      EXPECT_NE(record().find("Close /org/freedesktop/portal/desktop/session/"), std::string::npos);
    }
  }
}

// Plasma 5 binds the shortcuts a session is opened with, and only those: its BindShortcuts binds
// nothing and opens System Settings. Behind a portal from 1.17 on, which does not pass them on,
// nothing can be bound, so the session is closed and the key grabbed instead.
TEST_F(PortalTest, Plasma5BindsAsTheSessionOpensAndIsNeverAskedToBindLater) {
  struct Case {
    const char* generation;
    bool plasma5_session;  // KDE_SESSION_VERSION=5
    HotKeyOutcome outcome;
    bool grabbed;
  };
  const Case cases[] = {
      {"1.16", true, {Reach::Everywhere, {}, false}, false},
      // Not known for Plasma 5, but the session's answer lists the shortcut: bound all the same.
      {"1.16", false, {Reach::Everywhere, {}, false}, false},
      {"1.18", true, {Reach::Everywhere, {}, false}, true},
      {"1.21", true, {Reach::Everywhere, {}, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.generation) + (c.plasma5_session ? " plasma 5" : ""));
    stop_stub();
    std::filesystem::remove(record_);
    start_stub("plasma5", c.generation);
    Registration r;
    PortalSettings settings;
    settings.binds_only_on_session = c.plasma5_session;
    auto hot_key = register_hot_key(r, GlobalHotKey::GrabScope::Everywhere, kAppId, settings);
    run_until([&] { return !r.outcomes.empty(); });
    EXPECT_EQ(r.outcomes, std::vector<HotKeyOutcome>{c.outcome});
    const std::string calls = record();
    EXPECT_EQ(count(calls, "BindShortcuts"), 0u) << calls;
    EXPECT_EQ(count(calls, "xdg-open"), 0u) << calls;
    if (c.grabbed) {
      // The session the portal kept is closed before the key is grabbed.
      EXPECT_TRUE(r.held);
      EXPECT_EQ(count(r.calls_at_grab, "Close /org/freedesktop/portal/desktop/session/"), 1u)
          << r.calls_at_grab;
    } else {
      EXPECT_FALSE(r.grabbed);
      press(r);
    }
  }
}

// On Plasma 5 the desktop's side keeps the session of a portal that died, and the key with it: the
// new portal refuses a session of the same handle once, ending the old one, and the next is bound.
TEST_F(PortalTest, Plasma5AfterItsPortalDiedIsBoundOnTheSecondAsk) {
  offer_service("plasma5", {}, "1.16");
  start_stub("plasma5", "1.16");
  Registration r;
  PortalSettings settings;
  settings.binds_only_on_session = true;
  auto hot_key = register_hot_key(r, GlobalHotKey::GrabScope::Everywhere, kAppId, settings);
  run_until([&] { return r.outcomes.size() == 1; });
  stop_stub();
  run_until([&] { return r.outcomes.size() == 2; });
  EXPECT_EQ(r.outcomes.back(), (HotKeyOutcome{Reach::Everywhere, {}, true}));
  EXPECT_FALSE(r.grabbed);
  const std::string calls = record();
  EXPECT_EQ(count(calls, "CreateSession"), 3u) << calls;
  EXPECT_EQ(count(calls, "BindShortcuts"), 0u) << calls;
  press(r);
}

// The bus starts a portal only when something calls it: the hot key asks for the portal as it
// starts, and again when the portal it had leaves, so one that a desktop installs as a bus
// service comes (back) by itself.
TEST_F(PortalTest, APortalThatDiesIsStartedAgainThroughTheBusAndBoundAgain) {
  struct Case {
    const char* first;  // the portal running at the start; nullptr: none, the bus starts it
    bool again;         // the first answer came before the portal died
  };
  const Case cases[] = {
      {nullptr, false},
      {"die-after-bind", true},
      // Its restart at login, say: gone before it opened the first session.
      {"die-at-session", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first ? c.first : "started by the bus");
    stop_stub();
    std::filesystem::remove(record_);
    offer_service("bind");
    if (c.first) start_stub(c.first);
    Registration r;
    auto hot_key = register_hot_key(r);
    run_until([&] { return r.outcomes.size() == (c.again ? 2u : 1u); });
    for (const HotKeyOutcome& outcome : r.outcomes)
      EXPECT_EQ(outcome.reach, Reach::Everywhere) << outcome.description;
    EXPECT_EQ(r.outcomes.back().again, c.again);
    EXPECT_FALSE(r.grabbed);
    press(r);
    // The portal the bus started: every portal registered the program, and the last bound it.
    const std::string calls = record();
    EXPECT_EQ(count(calls, "Register "), c.first ? 2u : 1u) << calls;
    EXPECT_EQ(count(calls, "refused"), 0u) << calls;
  }
}

// When the portal cannot come back in time, the key is grabbed and told as lost; a portal that
// appears later gets the key back, the grab let go before it binds.
TEST_F(PortalTest, APortalThatDoesNotComeBackLeavesTheKeyToTheGrabUntilOneAppears) {
  struct Case {
    const char* name;
    const char* service_exec;  // nullptr: no service to start
    const char* description;
  };
  const Case cases[] = {
      {"no service", nullptr,
       "the global shortcuts portal left the session bus and could not be started again: "
       "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
       "org.freedesktop.portal.Desktop was not provided by any .service files"},
      {"a service that never comes", "/bin/sleep 10",
       "the global shortcuts portal left the session bus and did not come back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stop_stub();
    std::filesystem::remove(record_);
    std::filesystem::remove(folder_ / "services" / "org.freedesktop.portal.Desktop.service");
    if (c.service_exec) offer_service("", c.service_exec);
    start_stub("die-after-bind");
    Registration r;
    PortalSettings settings;
    settings.restart_timeout = std::chrono::milliseconds(300);
    auto hot_key = register_hot_key(r, std::unexpected("taken"), kAppId, settings);
    run_until([&] { return r.outcomes.size() == 2; });
    EXPECT_EQ(r.outcomes[0], (HotKeyOutcome{Reach::Everywhere, {}, false}));
    EXPECT_EQ(r.outcomes[1],
              (HotKeyOutcome{Reach::Nowhere, std::string(c.description) + "; taken", true}));
  }

  // The grab held, a portal appears: the grab is let go before the portal is asked to bind.
  std::filesystem::remove(folder_ / "services" / "org.freedesktop.portal.Desktop.service");
  stop_stub();
  std::filesystem::remove(record_);
  start_stub("die-after-bind");
  Registration r;
  auto hot_key = register_hot_key(r, GlobalHotKey::GrabScope::Everywhere);
  run_until([&] { return r.outcomes.size() == 2; });
  EXPECT_EQ(r.outcomes[1], (HotKeyOutcome{Reach::Everywhere, {}, true}));
  EXPECT_TRUE(r.held);
  start_stub("bind");
  run_until([&] { return r.outcomes.size() == 3; });
  EXPECT_EQ(r.outcomes[2], (HotKeyOutcome{Reach::Everywhere, {}, true}));
  EXPECT_FALSE(r.held);
  EXPECT_EQ(r.releases, 1);
  EXPECT_EQ(count(r.calls_at_release, "CreateSession"), 1u) << r.calls_at_release;
  EXPECT_EQ(count(record(), "CreateSession"), 2u);
  press(r);
}

// A portal that dies after every binding, or closes every session it binds, is asked again only
// so often: each time may bring a window. Then the key is grabbed, and only a portal that appears
// anew is asked again.
TEST_F(PortalTest, APortalThatKeepsDyingOrClosingTheSessionIsAskedAgainOnlyABoundedNumberOfTimes) {
  struct Case {
    const char* mode;
    const char* why;
  };
  const Case cases[] = {
      // Each portal the bus starts dies again.
      {"die-after-bind", "the global shortcuts portal kept leaving the session bus"},
      {"close-after-bind", "the global shortcuts portal kept closing the shortcuts session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    stop_stub();
    std::filesystem::remove(record_);
    offer_service(c.mode);
    start_stub(c.mode);
    Registration r;
    auto hot_key = register_hot_key(r, GlobalHotKey::GrabScope::FocusedWindows);
    // Bound by the first session and by each of three more, then grabbed.
    run_until([&] { return r.grabbed.has_value(); });
    const HotKeyOutcome bound_again{Reach::Everywhere, {}, true};
    EXPECT_EQ(r.outcomes,
              (std::vector<HotKeyOutcome>{
                  {Reach::Everywhere, {}, false},
                  bound_again,
                  bound_again,
                  bound_again,
                  {Reach::FocusedWindows,
                   std::string(c.why) + "; the key is grabbed through XWayland", true}}));
    EXPECT_EQ(count(record(), "CreateSession "), 4u) << record();
    EXPECT_EQ(count(record(), "BindShortcuts "), 4u) << record();
    EXPECT_TRUE(r.held);

    std::filesystem::remove(folder_ / "services" / "org.freedesktop.portal.Desktop.service");
    stop_stub();
    start_stub("bind");
    run_until([&] { return r.outcomes.size() == 6; });
    EXPECT_EQ(r.outcomes.back(), bound_again);
    EXPECT_FALSE(r.held);
    // Nothing was asked of any portal between the grab and the new one.
    EXPECT_EQ(count(record(), "CreateSession "), 5u) << record();
    press(r);
  }
}

// A session opened after the wait for it ended would hold the key beside the grab: it is closed as
// soon as its answer comes, and the grab keeps the key.
TEST_F(PortalTest, ASessionOpenedAfterTheWaitIsClosedAsItsAnswerComes) {
  start_stub("late-session", "1.16");
  Registration r;
  PortalSettings settings;
  settings.binds_only_on_session = true;
  settings.session_timeout = std::chrono::milliseconds(300);
  auto hot_key = register_hot_key(r, GlobalHotKey::GrabScope::Everywhere, kAppId, settings);
  run_until([&] { return !r.outcomes.empty(); });
  EXPECT_EQ(r.outcomes, (std::vector<HotKeyOutcome>{{Reach::Everywhere, {}, false}}));
  EXPECT_TRUE(r.held);

  call_stub("AnswerSession");
  run_until([&] { return count(record(), "Close ") == 1; });
  GVariant* bound = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.portal.Desktop", "/org/zelvo/test", "org.zelvo.test.StubPortal",
      "Bound", nullptr, G_VARIANT_TYPE("(sss)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_TRUE(bound);
  const char* session = nullptr;
  const char* id = nullptr;
  g_variant_get(bound, "(&s&s&s)", nullptr, &session, &id);
  EXPECT_STREQ(session, "");
  EXPECT_STREQ(id, "");
  g_variant_unref(bound);
  EXPECT_NE(record().find("Close /org/freedesktop/portal/desktop/session/"), std::string::npos)
      << record();
  EXPECT_TRUE(r.held);
  EXPECT_EQ(r.releases, 0);
  EXPECT_EQ(r.outcomes.size(), 1u);
}

// Where the grab does not hold the key everywhere (through XWayland, or not at all), a session the
// portal opens after the wait for it is the only binding that does: it is taken, the grab let go,
// and nothing is closed.
TEST_F(PortalTest, ALateSessionIsTakenWhereTheGrabDoesNotHoldTheKeyEverywhere) {
  const std::string not_answered = "the global shortcuts portal did not answer";
  struct Case {
    const char* mode;
    const char* generation;
    bool binds_only_on_session;
    GrabResult grab;
    HotKeyOutcome given_up;
    std::size_t binds;  // BindShortcuts calls: none where the session's answer lists the shortcut
  };
  const Case cases[] = {
      {"late-session",
       "1.16",
       true,
       GlobalHotKey::GrabScope::FocusedWindows,
       {Reach::FocusedWindows, not_answered + "; the key is grabbed through XWayland", false},
       0},
      {"late-bind",
       "1.21",
       false,
       std::unexpected("taken"),
       {Reach::Nowhere, not_answered + "; taken", false},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    stop_stub();
    std::filesystem::remove(record_);
    start_stub(c.mode, c.generation);
    Registration r;
    PortalSettings settings;
    settings.binds_only_on_session = c.binds_only_on_session;
    settings.session_timeout = std::chrono::milliseconds(300);
    auto hot_key = register_hot_key(r, c.grab, kAppId, settings);
    run_until([&] { return !r.outcomes.empty(); });

    call_stub("AnswerSession");
    run_until([&] { return r.outcomes.size() == 2; });
    EXPECT_EQ(r.outcomes, (std::vector<HotKeyOutcome>{c.given_up, {Reach::Everywhere, {}, true}}));
    EXPECT_FALSE(r.held);
    EXPECT_EQ(r.releases, c.grab ? 1 : 0);
    const std::string calls = record();
    EXPECT_EQ(count(calls, "Close "), 0u) << calls;
    EXPECT_EQ(count(calls, "BindShortcuts "), c.binds) << calls;
    press(r);
  }
}

TEST_F(PortalTest, APortalThatRestartsOrEndsTheSessionIsBoundAgain) {
  offer_service("bind");
  start_stub("bind");
  Registration r;
  auto hot_key = register_hot_key(r);
  run_until([&] { return r.outcomes.size() == 1; });
  EXPECT_EQ(r.outcomes.back(), (HotKeyOutcome{Reach::Everywhere, {}, false}));
  press(r);

  // The desktop's side ends the session: the same portal process binds again, without a second
  // registration (it keeps the connection's).
  call_stub("CloseSession");
  run_until([&] { return r.outcomes.size() == 2; });
  EXPECT_EQ(r.outcomes.back(), (HotKeyOutcome{Reach::Everywhere, {}, true}));
  EXPECT_EQ(count(record(), "Register "), 1u);
  EXPECT_EQ(count(record(), "BindShortcuts "), 2u);
  press(r);

  // The portal goes (a crash) and the bus starts it again: registered and bound anew.
  stop_stub();
  run_until([&] { return r.outcomes.size() == 3; });
  EXPECT_EQ(r.outcomes.back(), (HotKeyOutcome{Reach::Everywhere, {}, true}));
  EXPECT_EQ(count(record(), "Register "), 2u);
  EXPECT_EQ(count(record(), "refused"), 0u) << record();
  EXPECT_FALSE(r.grabbed);
  press(r);
}

TEST_F(PortalTest, ADeclineWhenBindingAgainIsToldAndNothingIsGrabbed) {
  start_stub("bind");
  Registration r;
  auto hot_key = register_hot_key(r);
  run_until([&] { return r.outcomes.size() == 1; });
  offer_service("decline");
  stop_stub();
  run_until([&] { return r.outcomes.size() == 2; });
  EXPECT_EQ(r.outcomes.back(),
            (HotKeyOutcome{Reach::Nowhere, "the user declined the shortcut", true}));
  EXPECT_FALSE(r.grabbed);
}

TEST_F(PortalTest, ASessionThatIsNeverOpenedIsAFailureNotAHang) {
  start_stub("silent-session");
  std::optional<PortalAnswer> answer;
  PortalSettings settings;
  settings.session_timeout = std::chrono::milliseconds(300);
  GlobalShortcutsPortal portal(bus_, kAppId, PortalShortcut{"id", "description", "CTRL+a"},
                               settings,
                               {[] {}, [&](PortalAnswer a) { answer = std::move(a); }, {}, {}});
  run_until([&] { return answer.has_value(); });
  EXPECT_EQ(answer->kind, PortalAnswer::Kind::Failed);
  EXPECT_EQ(answer->description, "the global shortcuts portal did not answer");
}

}  // namespace
}  // namespace zelvo::shell
