/*
 * Turns a window's script message into a command name and its JSON argument text, but only when
 * the message carries that window's bridge key, which is 32 random bytes encoded as URL-safe
 * base64. Members are read as byte strings, and the key is compared in constant time.
 */
#include "shell/gtk/bridge_message.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "base/base64.hpp"
#include "base/sodium_init.hpp"

namespace zelvo::shell::gtk {

namespace {

// The string member `name` with every byte, or nothing when it is absent or not a string.
std::optional<std::string> string_member(JSCValue* object, const char* name) {
  // This reference is released by the unref below on every path, whether or not the member was a
  // string.
  JSCValue* member = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (jsc_value_is_string(member)) {
    if (GBytes* bytes = jsc_value_to_string_as_bytes(member)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      // The length comes from the GBytes, not from a terminator, so a name "a\0b" stays three
      // bytes long.
      text.emplace(data ? data : "", size);
      g_bytes_unref(bytes);
    }
  }
  g_object_unref(member);
  return text;
}

}  // namespace

std::string new_bridge_key() {
  ensure_sodium();
  std::array<std::uint8_t, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return base64::encode_url(bytes);
}

std::optional<BridgeMessage> read_bridge_message(JSCValue* message, std::string_view key) {
  if (key.empty() || !jsc_value_is_object(message)) return std::nullopt;
  const auto sent_key = string_member(message, "key");
  // Unequal lengths are turned away first because sodium_memcmp compares exactly `key.size()`
  // bytes of both texts.
  if (!sent_key || sent_key->size() != key.size() ||
      sodium_memcmp(sent_key->data(), key.data(), key.size()) != 0) {
    return std::nullopt;
  }
  auto command = string_member(message, "command");
  auto arguments = string_member(message, "args");
  if (!command || !arguments) return std::nullopt;
  return BridgeMessage{std::move(*command), std::move(*arguments)};
}

}  // namespace zelvo::shell::gtk
