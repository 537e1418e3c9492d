// The global hot key against a stub desktop portal on a private session bus: bound through the
// portal, presses accepted from the portal only, refusals reported, and the X11 grab where the
// bus has no global shortcuts portal.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "shell/global_hot_key.hpp"
#include "shell/global_shortcuts_portal.hpp"
#include "shell/setup.hpp"

namespace zelvo::shell {
namespace {

using Result = GlobalHotKey::Result;

class PortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_daemon_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_daemon_);
    bus_ = connect();
    record_ = std::string(g_get_tmp_dir()) + "/stub-portal-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::remove(record_.c_str());
  }
  void TearDown() override {
    if (stub_) {
      g_subprocess_force_exit(stub_);
      g_subprocess_wait(stub_, nullptr, nullptr);
      g_object_unref(stub_);
    }
    g_object_unref(bus_);
    g_test_dbus_down(bus_daemon_);
    g_object_unref(bus_daemon_);
    std::remove(record_.c_str());
  }

  GDBusConnection* connect() {
    return g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_daemon_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  // The stub portal in `mode`, once it owns the portal's name.
  void start_stub(const char* mode) {
    stub_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr, STUB_PORTAL, record_.c_str(),
                             mode, nullptr);
    ASSERT_TRUE(stub_);
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(stub_));
    g_autofree char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    g_object_unref(out);
    ASSERT_STREQ(line, "ready");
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
    ASSERT_FALSE(late) << "timed out";
  }

  std::string record() const {
    std::ifstream in(record_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  GVariant* call_stub(const char* method) {
    return g_dbus_connection_call_sync(bus_, "org.freedesktop.portal.Desktop", "/org/zelvo/test",
                                       "org.zelvo.test.StubPortal", method, nullptr, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  }

  struct Registration {
    std::optional<Result> outcome;
    std::optional<std::string> grabbed;
    int presses = 0;
  };

  std::unique_ptr<GlobalHotKey> register_hot_key(Registration& r, Result grab_result = {}) {
    return std::make_unique<GlobalHotKey>(
        bus_, kGlobalHotKey,
        [&r, grab_result](const std::string& trigger) {
          r.grabbed = trigger;
          return grab_result;
        },
        [&r] { ++r.presses; }, [&r](Result outcome) { r.outcome = std::move(outcome); });
  }

  GTestDBus* bus_daemon_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GSubprocess* stub_ = nullptr;
  std::string record_;
};

TEST_F(PortalTest, BindsThroughThePortalAndTakesPressesFromThePortalOnly) {
  start_stub("bind");
  Registration r;
  auto hot_key = register_hot_key(r);
  EXPECT_FALSE(r.outcome);  // the portal answers later
  run_until([&] { return r.outcome.has_value(); });
  ASSERT_TRUE(*r.outcome) << r.outcome->error();
  EXPECT_FALSE(r.grabbed);

  const std::string calls = record();
  EXPECT_NE(calls.find("CreateSession ({'handle_token': <'zelvo_request"), std::string::npos)
      << calls;
  EXPECT_NE(calls.find("'session_handle_token': <'zelvo_session"), std::string::npos) << calls;
  EXPECT_NE(calls.find("[('toggle-main-window', {'description': <'Abrir ou recolher o Zelvo "
                       "Bot'>, 'preferred_trigger': <'CTRL+ALT+SHIFT+space'>})], ''"),
            std::string::npos)
      << calls;

  // Where the stub's Deactivated (sent right after Activated) reaches this connection, every
  // signal sent before it has been handled.
  int deactivations = 0;
  const guint sentinel = g_dbus_connection_signal_subscribe(
      bus_, nullptr, "org.freedesktop.portal.GlobalShortcuts", "Deactivated", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
         gpointer count) { ++*static_cast<int*>(count); },
      &deactivations, nullptr);

  GVariant* pressed = call_stub("Press");
  ASSERT_TRUE(pressed);
  g_variant_unref(pressed);
  run_until([&] { return deactivations == 1; });
  EXPECT_EQ(r.presses, 1);

  // The same signal from another peer on the bus, for the same session and shortcut, is no press.
  GVariant* bound = call_stub("Bound");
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
  g_dbus_connection_flush_sync(impostor, nullptr, nullptr);
  g_variant_unref(bound);
  pressed = call_stub("Press");
  ASSERT_TRUE(pressed);
  g_variant_unref(pressed);
  run_until([&] { return deactivations == 2; });
  EXPECT_EQ(r.presses, 2);

  g_dbus_connection_signal_unsubscribe(bus_, sentinel);
  g_object_unref(impostor);
}

TEST_F(PortalTest, APortalRefusalIsReportedAndNothingIsGrabbed) {
  start_stub("decline");
  Registration r;
  auto hot_key = register_hot_key(r);
  run_until([&] { return r.outcome.has_value(); });
  ASSERT_FALSE(*r.outcome);
  EXPECT_EQ(r.outcome->error(), "the user declined the shortcut");
  EXPECT_FALSE(r.grabbed);
  // The session it opened is closed again.
  run_until([&] {
    return record().find("Close /org/freedesktop/portal/desktop/session/") != std::string::npos;
  });
}

TEST_F(PortalTest, WithoutAGlobalShortcutsPortalTheKeyIsGrabbed) {
  struct Case {
    const char* stub;  // nullptr: no portal on the bus at all
    Result grab;
    Result outcome;
  };
  const Case cases[] = {
      {nullptr, {}, {}},
      {nullptr, std::unexpected("taken"), std::unexpected("no global shortcuts portal; taken")},
      {"no-shortcuts", {}, {}},
  };
  for (const Case& c : cases) {
    if (c.stub) start_stub(c.stub);
    Registration r;
    auto hot_key = register_hot_key(r, c.grab);
    run_until([&] { return r.outcome.has_value(); });
    EXPECT_EQ(r.grabbed, "<Control><Alt><Shift>space");
    EXPECT_EQ(*r.outcome, c.outcome);
  }
}

TEST_F(PortalTest, ASessionThatIsNeverOpenedIsAFailureNotAHang) {
  start_stub("silent-session");
  std::optional<PortalAnswer> answer;
  GlobalShortcutsPortal portal(
      bus_, PortalShortcut{"id", "description", "CTRL+a"}, [] {},
      [&](PortalAnswer a) { answer = std::move(a); }, std::chrono::milliseconds(300));
  run_until([&] { return answer.has_value(); });
  EXPECT_EQ(answer->kind, PortalAnswer::Kind::Failed);
  EXPECT_EQ(answer->description, "the global shortcuts portal did not answer");
}

}  // namespace
}  // namespace zelvo::shell
