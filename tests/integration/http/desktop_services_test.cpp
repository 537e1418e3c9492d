/*
 * Integration tests for the platform's system browser opener and system notifier, run inside a
 * scratch desktop that a global gtest environment prepares before any test. The environment builds
 * a temporary root holding XDG data and config directories, a shell-script handler registered as
 * the default for the zelvo-test URL scheme, and a session bus address that points at a socket
 * nobody creates. The browser tests hand URLs to the opener and read back what the handler wrote
 * to opened.txt. The notifier test starts its own dbus-daemon through PrivateBus, then a
 * RecordingNotificationServer on that bus. It checks what the notifier sent and that showing never
 * blocks when the bus or the server is missing.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser_opener.hpp"
#include "platform/notifier.hpp"

namespace zelvo::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The process sees only a scratch desktop: its own XDG directories (one scheme handler of the
// test's own, no system applications), no display, and no session bus unless a test starts one.
// GLib reads these once, so they are set before any test runs.
class ScratchDesktop : public ::testing::Environment {
 public:
  // Holds the path SetUp created, and is empty before SetUp runs.
  static fs::path root() { return root_; }

  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the array must be writable and the new directory's
    // name is read back from pattern.
    char pattern[] = "/tmp/zelvo-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "data/applications");
    fs::create_directories(root_ / "config");
    const fs::path handler = root_ / "handler.sh";
    // The handler writes its first argument to opened.tmp and then renames it to opened.txt, so a
    // reader polling for opened.txt never sees a half-written file; printf '%s' "$1" copies the
    // argument as it is with no trailing newline, so the file holds exactly the URL.
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s' \"$1\" > \""
                           << (root_ / "opened.tmp").string() << "\"\nmv \""
                           << (root_ / "opened.tmp").string() << "\" \""
                           << (root_ / "opened.txt").string() << "\"\n";
    // The Exec line runs the script directly, so it needs the owner's execute bit.
    fs::permissions(handler, fs::perms::owner_all);
    // The entry claims the x-scheme-handler/zelvo-test MIME type, and %u passes the URL to the
    // script as a single argument; NoDisplay keeps it out of application menus.
    std::ofstream(root_ / "data/applications/zelvo-test-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Zelvo test handler\nExec=" << handler.string()
        << " %u\nMimeType=x-scheme-handler/zelvo-test;\nNoDisplay=true\n";
    // Makes this entry the default for the scheme, so resolving the scheme needs no system MIME
    // database.
    std::ofstream(root_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/zelvo-test=zelvo-test-handler.desktop\n";
    // The user and the system XDG paths both point into the scratch root, which hides every
    // installed application and MIME default.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ / "config").c_str(), 1);
    // Names a socket that is never created, so any session-bus connection fails instead of
    // reaching the user's real bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
    // Without these two variables no graphical session is reachable.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }

  void TearDown() override {
    std::error_code ignored;
    // The error_code overload reports a failed removal there instead of throwing during teardown.
    fs::remove_all(root_, ignored);
  }

 private:
  static inline fs::path root_;
};

// gtest owns the environment; registering it during static initialization installs it before
// RUN_ALL_TESTS, so SetUp runs ahead of every test.
const auto* const kScratchDesktop = ::testing::AddGlobalTestEnvironment(new ScratchDesktop);

// Polls every 20 ms until path exists or limit passes, then returns the whole file, or nullopt on
// timeout; the handler's rename means an existing file is already complete.
std::optional<std::string> wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path)) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

TEST(SystemBrowserOpener, HandsTheUrlToTheSchemeHandlerUnchanged) {
  // Shell syntax in the URL must reach the handler as one plain argument.
  const std::string url = "zelvo-test://open/path?a=1&b=$(touch%20pwned)'x'&c=%20;done";
  const auto opener = make_system_browser_opener();
  ASSERT_TRUE(opener->open(url));
  // The handler runs apart from this process, so the test waits up to 10 s for its output and
  // compares it byte for byte with the URL.
  EXPECT_EQ(wait_for_file(ScratchDesktop::root() / "opened.txt", 10s), url);
  // pwned could appear only if a shell had run the $(touch ...) inside the URL.
  EXPECT_FALSE(fs::exists(ScratchDesktop::root() / "pwned"));
}

TEST(SystemBrowserOpener, FailsWithoutAHandlerOrAUrl) {
  const auto opener = make_system_browser_opener();
  // Cases: a scheme with no handler, https while the scratch desktop lists no applications, text
  // that is not a URL, the empty string, and a zelvo-test URL with a raw space; open must return
  // false for each.
  for (const char* text : {"zelvo-unhandled://nothing/here", "https://zelvo-bot.example/",
                           "not a url", "", "zelvo-test://open/a b"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(opener->open(text));
  }
}

// A private session bus (no service activation), started and stopped by the test.
class PrivateBus {
 public:
  // The config listens on a socket directory under the scratch root, with EXTERNAL auth and a
  // default policy that allows any send, eavesdrop or name ownership; it names no service
  // directory.
  PrivateBus() {
    const fs::path config = ScratchDesktop::root() / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << ScratchDesktop::root().string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const std::string config_arg = "--config-file=" + config.string();
    // --nofork keeps the daemon as the spawned child so the destructor can kill that pid;
    // --print-address=1 writes the bus address to stdout, which the pipe captures.
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>(config_arg.c_str()),
                     const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"),
                     nullptr};
    gint out = -1;
    GError* error = nullptr;
    // DO_NOT_REAP_CHILD leaves the child for the destructor's waitpid. On failure pid_ stays 0 and
    // address_ stays empty, which the test's check on address() catches.
    if (!g_spawn_async_with_pipes(
            nullptr, argv, nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
            nullptr, &pid_, nullptr, &out, nullptr, &error)) {
      ADD_FAILURE() << "dbus-daemon: " << error->message;
      g_error_free(error);
      return;
    }
    // The daemon prints its address once it listens.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    char byte = 0;
    // Reads one byte at a time and stops at the first newline, so nothing beyond the address line
    // is taken; it also stops at end of file, a read error or the 10-second deadline.
    while (std::chrono::steady_clock::now() < deadline && line.find('\n') == std::string::npos) {
      if (::read(out, &byte, 1) != 1) break;
      line += byte;
    }
    ::close(out);
    // Drops the newline; a line cut short without one is kept as it is, and an empty one stays
    // empty.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    address_ = line;
  }

  ~PrivateBus() {
    // pid_ is 0 when spawning failed, so there is no daemon to stop.
    if (pid_ <= 0) return;
    // Keep the process alive when the bus it talks to goes away.
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      // g_bus_get_sync hands back the process's shared session connection with a new reference,
      // which is dropped straight after the flag is changed.
      g_dbus_connection_set_exit_on_close(session, FALSE);
      g_object_unref(session);
    }
    kill(pid_, SIGTERM);
    // waitpid collects the daemon's exit so it leaves no zombie, and g_spawn_close_pid then
    // releases the GPid.
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
  }

  const std::string& address() const { return address_; }

 private:
  GPid pid_ = 0;
  std::string address_;
};

// Introspection data for the interface the recording server registers. on_call reads Notify's
// children 0, 2, 3, 4 and 6 by position: the application name, icon, summary, body and hints
// dictionary.
constexpr const char* kNotificationsXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

// One recorded Notify call; desktop_entry stays empty when the hints carry no desktop-entry.
struct Shown {
  std::string application;
  std::string icon;
  std::string summary;
  std::string body;
  std::string desktop_entry;
};

// A notification server on the private bus that records what it is asked to show.
class RecordingNotificationServer {
 public:
  explicit RecordingNotificationServer(const std::string& address) {
    // Starts run() on its own thread, then blocks until run() leaves Starting or 10 s pass; on a
    // timeout state_ is still Starting, so ready() returns false.
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [this] { return state_ != State::Starting; });
  }

  ~RecordingNotificationServer() {
    {
      std::lock_guard lock(mutex_);
      // loop_ is set only after run() has published it, so quitting works only then; stop_ covers
      // a run() that has not reached its loop yet and makes it skip the loop.
      if (loop_ != nullptr) g_main_loop_quit(loop_);
      stop_ = true;
    }
    // join also waits for run()'s cleanup, so the connection is closed before the object goes
    // away.
    thread_.join();
  }

  bool ready() {
    std::lock_guard lock(mutex_);
    return state_ == State::Ready;
  }

  // Atomic because on_call reads it on the server thread while the test thread writes it.
  void set_body_markup(bool on) { body_markup_ = on; }

  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, since on_call appends from the server thread.
    return shown_;
  }

 private:
  enum class State { Starting, Ready, Failed };

  // Runs on the server thread for each call to the registered object, and answers every call;
  // methods other than the three handled get an empty reply.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self_pointer) {
    auto* self = static_cast<RecordingNotificationServer*>(self_pointer);
    const std::string name = method;
    if (name == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "body");
      // body-markup is advertised only while body_markup_ is on, which lets the test switch
      // between a markup server and a plain-text one.
      if (self->body_markup_) g_variant_builder_add(&caps, "s", "body-markup");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "recorder", "zelvo", "1.0", "1.2"));
    } else if (name == "Notify") {
      const gchar* application = nullptr;
      const gchar* icon = nullptr;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      // Starts as "" because g_variant_lookup leaves it untouched when the hint is absent; the
      // "&s" strings point into parameters and are copied into Shown before the reply is sent.
      const gchar* desktop_entry = "";
      g_variant_get_child(parameters, 0, "&s", &application);
      g_variant_get_child(parameters, 2, "&s", &icon);
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      GVariant* hints = g_variant_get_child_value(parameters, 6);
      g_variant_lookup(hints, "desktop-entry", "&s", &desktop_entry);
      guint32 id = 0;
      {
        std::lock_guard lock(self->mutex_);
        self->shown_.push_back(Shown{application, icon, summary, body, desktop_entry});
        // The returned id is the 1-based count of recorded notifications, so the second Notify
        // gets 2.
        id = static_cast<guint32>(self->shown_.size());
      }
      // g_variant_get_child_value returned a new reference, which is dropped here.
      g_variant_unref(hints);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void run(const std::string& address) {
    // A private context pushed as the thread default makes the connection deliver its calls to
    // this thread's loop instead of the main context.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // MESSAGE_BUS_CONNECTION joins the bus as a peer so it can request a name; if connecting
    // fails, connection is null and the server ends Failed.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    const GDBusInterfaceVTable vtable = {
        &RecordingNotificationServer::on_call, nullptr, nullptr, {}};
    guint registration = 0;
    bool owned = false;
    if (connection != nullptr && node != nullptr) {
      // The object is registered before the name is requested, so a client that sees the name
      // finds the path already served; this is passed to on_call as user data.
      registration =
          g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                            node->interfaces[0], &vtable, this, nullptr, nullptr);
      // Asks the bus for the notification service name with a 5-second timeout; the server counts
      // as owning it only when the reply's value is 1.
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned = result == 1;
        g_variant_unref(reply);
      }
    }
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    bool run_loop = false;
    {
      std::lock_guard lock(mutex_);
      // Ready needs both the registration and the name; if stop_ is already set, the destructor
      // has begun and the loop is skipped.
      state_ = registration != 0 && owned ? State::Ready : State::Failed;
      loop_ = loop;
      run_loop = state_ == State::Ready && !stop_;
    }
    // Wakes the constructor for both outcomes, Ready and Failed.
    changed_.notify_all();
    if (run_loop) g_main_loop_run(loop);
    {
      std::lock_guard lock(mutex_);
      // Cleared under the lock so the destructor never quits a loop that is about to be freed.
      loop_ = nullptr;
    }
    g_main_loop_unref(loop);
    // Teardown runs in reverse: unregister, free the XML data, close and drop the connection, then
    // pop and release the context.
    if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Until set_body_markup(false), GetCapabilities offers body-markup.
  std::atomic<bool> body_markup_{true};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // state_, loop_, stop_ and shown_ are read and written only under mutex_.
  State state_ = State::Starting;
  GMainLoop* loop_ = nullptr;
  bool stop_ = false;
  std::vector<Shown> shown_;
};

template <class F>
std::chrono::steady_clock::duration timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - start;
}

// libnotify keeps its connection for the whole process, so the stages run in one test: no bus,
// a bus without a notification server, then a server with and without body markup.
TEST(SystemNotifier, ShowsEscapedTextAndNeverWaitsForAMissingServer) {
  // The application name should come back as Notify's first argument; the id should come back as
  // both the icon and the desktop-entry hint.
  const auto notifier = make_system_notifier("Zelvo Test", "com.zelvo.test");
  const std::string title = "Zelvo Bot <b>conectado</b> & pronto";
  // Title and body hold markup characters, quotes, an ampersand and a non-ASCII UTF-8 letter, so
  // escaping can be checked exactly.
  const std::string body = "Este computador <i>est\xC3\xA1</i> conectado & \"pronto\".";

  // First stage: the bus address names the missing socket, and show must still return within 5 s.
  EXPECT_LT(timed([&] { notifier->show(title, body); }), 5s) << "without a session bus";

  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // From here the session bus is the private daemon.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  // The bus now exists but no one owns the notification name; show must still return within 5 s.
  EXPECT_LT(timed([&] { notifier->show(title, body); }), 5s) << "without a notification server";

  RecordingNotificationServer server(bus.address());
  ASSERT_TRUE(server.ready());
  notifier->show("bad \xFF title", body);  // not UTF-8: not sent
  notifier->show(title, body);
  // Switched after the second show, so the third one meets a server that offers only plain bodies.
  server.set_body_markup(false);
  notifier->show(title, body);
  const std::vector<Shown> shown = server.shown();
  // Only two are recorded, because the show with the invalid title was never sent.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].application, "Zelvo Test");
  // Named by the application id, as its .desktop file and its icon are.
  EXPECT_EQ(shown[0].icon, "com.zelvo.test");
  EXPECT_EQ(shown[0].desktop_entry, "com.zelvo.test");
  EXPECT_EQ(shown[0].summary, title);
  // With body-markup offered, <, >, & and " in the body are replaced by entities; the summary is
  // sent as given.
  EXPECT_EQ(shown[0].body,
            "Este computador &lt;i&gt;est\xC3\xA1&lt;/i&gt; conectado &amp; &quot;pronto&quot;.");
  // A server that shows the body as plain text gets it unescaped.
  EXPECT_EQ(shown[1].summary, title);
  EXPECT_EQ(shown[1].body, body);
}

}  // namespace
}  // namespace zelvo::platform
