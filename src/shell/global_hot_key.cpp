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
  if (key == "Space") return std::string("space");
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  return std::unexpected("the key " + std::string(key) + " has no global shortcut form");
}

}  // namespace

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

GlobalHotKey::GlobalHotKey(GDBusConnection* bus, std::string_view accelerator, KeyGrab grab,
                           std::function<void()> pressed, std::function<void(Result)> done) {
  auto triggers = hot_key_triggers(accelerator);
  if (!triggers) {
    done(std::unexpected(triggers.error()));
    return;
  }
  if (!bus) {
    done(grab(triggers->x11));
    return;
  }
  portal_ = std::make_unique<GlobalShortcutsPortal>(
      bus,
      PortalShortcut{std::string(kHotKeyShortcutId), std::string(kHotKeyDescription),
                     triggers->portal},
      std::move(pressed),
      [grab = std::move(grab), x11 = triggers->x11, done = std::move(done)](PortalAnswer answer) {
        switch (answer.kind) {
          case PortalAnswer::Kind::Bound:
            return done({});
          case PortalAnswer::Kind::NotOffered:
            if (auto grabbed = grab(x11); !grabbed) {
              return done(std::unexpected(answer.description + "; " + grabbed.error()));
            }
            return done({});
          case PortalAnswer::Kind::Failed:
            return done(std::unexpected(answer.description));
        }
      });
}

}  // namespace zelvo::shell
