#pragma once

#include "platform/keychain.hpp"

namespace zelvo::platform {

// The freedesktop Secret Service, through libsecret. Items are stored in the default collection
// under our own schema, addressed by the attributes `service` and `account`.
//
// Every call is a synchronous D-Bus round trip: it blocks (with a locked collection, until the
// user answers the unlock prompt), needs no running GLib main loop and may be made from any
// thread.
//
// An item that exists in a locked collection reads and deletes as Failed, never as Missing.
//
// A service or account that is not UTF-8, or that holds a NUL byte, cannot be an attribute:
// every operation on such an item fails.
class SecretServiceKeychain final : public Keychain {
 public:
  std::expected<SecretBytes, KeychainError> read_bytes(const KeychainItem& item) override;
  std::expected<void, KeychainError> write(const KeychainItem& item,
                                           std::span<const std::uint8_t> data) override;
  std::expected<void, KeychainError> remove(const KeychainItem& item) override;
};

}  // namespace zelvo::platform
