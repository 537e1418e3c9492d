/*
 * Registers one global hot key through the desktop portal, or else through an X11 key grab. The
 * constructor turns the accelerator into both notations, looks up the bus address on a worker
 * thread, connects and hands the connection to a GlobalShortcutsPortal whose answers reach
 * on_portal. A missing bus, NotOffered or Failed leads to fall_back, which takes the grab once and
 * reports its reach. The portal's binding event releases the grab, and connecting_ cancels pending
 * callbacks on destruction.
 */
#include "shell/global_hot_key.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace zelvo::shell {

namespace {

struct Modifier {
  std::string_view name;
  std::string_view portal;
  std::string_view x11;
};

// Names match exactly and case-sensitively; the three Control spellings give the same output.
constexpr std::array kModifiers{
    Modifier{"CommandOrControl", "CTRL", "<Control>"},
    Modifier{"Control", "CTRL", "<Control>"},
    Modifier{"Ctrl", "CTRL", "<Control>"},
    Modifier{"Alt", "ALT", "<Alt>"},
    Modifier{"Shift", "SHIFT", "<Shift>"},
    Modifier{"Super", "LOGO", "<Super>"},
};

// The key's keysym name, which both notations use: a letter, a digit or Space.
std::expected<std::string, std::string> keysym_name(std::string_view key) {
  // "Space" is the only named key; any other is a single letter or digit, lower-cased, so "A"
  // gives "a".
  if (key == "Space") return std::string("space");
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  return std::unexpected("the key " + std::string(key) + " has no global shortcut form");
}

}  // namespace

// Each part before the last '+' must be a modifier, and the last part is the key. Example
// "Ctrl+A": "Ctrl" adds "CTRL+" and "<Control>", the prefix "Ctrl+" is dropped, and "A" ends it as
// "CTRL+a" and "<Control>a". An empty string or a trailing '+' leaves an empty key, which is an
// error.
std::expected<HotKeyTriggers, std::string> hot_key_triggers(std::string_view accelerator) {
  HotKeyTriggers triggers;
  for (;;) {
    const std::size_t plus = accelerator.find('+');
    const std::string_view part = accelerator.substr(0, plus);
    if (plus == std::string_view::npos) {
      auto key = keysym_name(part);
      if (!key) return std::unexpected(key.error());
      triggers.portal += *key;
      triggers.x11 += *key;
      return triggers;
    }
    const Modifier* modifier = nullptr;
    for (const Modifier& known : kModifiers) {
      if (known.name == part) modifier = &known;
    }
    if (!modifier) {
      return std::unexpected("the modifier " + std::string(part) + " has no global shortcut form");
    }
    triggers.portal += std::string(modifier->portal) + "+";
    triggers.x11 += modifier->x11;
    accelerator.remove_prefix(plus + 1);
  }
}

GlobalHotKey::GlobalHotKey(BusAddress bus_address, std::string app_id, std::string_view accelerator,
                           PortalSettings settings, KeyGrab grab, std::function<void()> pressed,
                           Report report)
    : app_id_(std::move(app_id)),
      settings_(settings),
      pressed_(std::move(pressed)),
      grab_(std::move(grab)),
      report_(std::move(report)) {
  // On a bad accelerator nothing is connected or grabbed; this report is the only outcome.
  auto triggers = hot_key_triggers(accelerator);
  if (!triggers) {
    report_({HotKeyOutcome::Reach::Nowhere, triggers.error()});
    return;
  }
  shortcut_ = PortalShortcut{std::string(kHotKeyShortcutId), std::string(kHotKeyDescription),
                             triggers->portal};
  x11_trigger_ = triggers->x11;
  connecting_ = g_cancellable_new();
  // The result returns through this callback on the constructing thread's main context with `this`
  // as data, so cancellation must be checked before it is used.
  GTask* task = g_task_new(
      nullptr, connecting_,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GTask* task = G_TASK(result);
        // Cancelled only when the hot key is gone.
        if (g_cancellable_is_cancelled(g_task_get_cancellable(task))) return;
        g_autofree char* address = static_cast<char*>(g_task_propagate_pointer(task, nullptr));
        static_cast<GlobalHotKey*>(data)->on_address(address ? address : "");
      },
      this);
  // The task owns the moved lookup function and deletes it with its data.
  g_task_set_task_data(task, new BusAddress(std::move(bus_address)),
                       [](gpointer data) { delete static_cast<BusAddress*>(data); });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    const std::string address = (*static_cast<BusAddress*>(data))();
    g_task_return_pointer(task, g_strdup(address.c_str()), g_free);
  });
  g_object_unref(task);
}

GlobalHotKey::~GlobalHotKey() {
  if (connecting_) {
    // Cancelling first keeps the address and connection callbacks from reaching the destroyed
    // object.
    g_cancellable_cancel(connecting_);
    g_object_unref(connecting_);
  }
  // The portal goes before the bus it uses; the grab is released last, whichever way the key was
  // held.
  portal_.reset();
  if (bus_) {
    // What the portal object sent on its way out goes before the connection does.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_dbus_connection_close(bus_, nullptr, nullptr, nullptr);
    g_object_unref(bus_);
  }
  release_grab();
}

void GlobalHotKey::on_address(std::string address) {
  if (address.empty()) return fall_back("no session bus", false);
  g_dbus_connection_new_for_address(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, connecting_,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
        // Cancelled only when the hot key is gone.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          static_cast<GlobalHotKey*>(data)->on_connected(bus, error);
        }
        g_clear_error(&error);
      },
      this);
}

void GlobalHotKey::on_connected(GDBusConnection* bus, GError* error) {
  // `error` is set whenever bus is null. bus_ keeps the returned reference until the destructor
  // closes it.
  if (!bus) return fall_back(std::string("no session bus: ") + error->message, false);
  bus_ = bus;
  // The binding callback lets go of the grab just before the portal binds. held_everywhere lets a
  // late portal session yield to a grab that already reaches every window.
  portal_ = std::make_unique<GlobalShortcutsPortal>(
      bus_, app_id_, shortcut_, settings_,
      PortalEvents{pressed_, [this](const PortalAnswer& answer) { on_portal(answer); },
                   [this] { release_grab(); },
                   [this] { return grabbed_ == GrabScope::Everywhere; }});
}

// Only the user's refusal stays Nowhere; NotOffered and Failed try the grab.
void GlobalHotKey::on_portal(const PortalAnswer& answer) {
  switch (answer.kind) {
    case PortalAnswer::Kind::Bound:
      return report_({HotKeyOutcome::Reach::Everywhere, {}, answer.again});
    case PortalAnswer::Kind::Declined:
      return report_({HotKeyOutcome::Reach::Nowhere, answer.description, answer.again});
    case PortalAnswer::Kind::NotOffered:
    case PortalAnswer::Kind::Failed:
      return fall_back(answer.description, answer.again);
  }
}

void GlobalHotKey::fall_back(const std::string& why, bool again) {
  // A grab still held (the portal failed before it was asked to bind) is kept, not taken twice.
  if (!grabbed_) {
    const auto grabbed = grab_.take(x11_trigger_);
    if (!grabbed)
      return report_({HotKeyOutcome::Reach::Nowhere, why + "; " + grabbed.error(), again});
    grabbed_ = *grabbed;
  }
  // A focused-windows grab is reported with the portal's reason before the XWayland note.
  if (*grabbed_ == GrabScope::FocusedWindows) {
    return report_({HotKeyOutcome::Reach::FocusedWindows,
                    why + "; the key is grabbed through XWayland", again});
  }
  report_({HotKeyOutcome::Reach::Everywhere, {}, again});
}

void GlobalHotKey::release_grab() {
  // Clearing grabbed_ makes a second call do nothing, so the binding event and the destructor can
  // both call it.
  if (grabbed_.has_value()) {
    grab_.release(x11_trigger_);
    grabbed_.reset();
  }
}

}  // namespace zelvo::shell
