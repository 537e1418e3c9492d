#pragma once

// What the native side accepts from a window's script message handler.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace zelvo::shell::gtk {

// A random text that only the shell interface injected into a window's top frame, on the app's
// own origin, knows and sends with every call. Every frame can reach the message handler; a
// subframe or a page of another origin never has the key, so its messages are not answered.
std::string new_bridge_key();

struct BridgeMessage {
  std::string command;
  std::string arguments;  // the arguments object as JSON text
};

// The call a message carries, or nothing when it is not one or does not carry `key`. Texts are
// taken whole: a NUL byte neither ends a name nor cuts the arguments.
std::optional<BridgeMessage> read_bridge_message(JSCValue* message, std::string_view key);

}  // namespace zelvo::shell::gtk
