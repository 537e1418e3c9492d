#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "base/secret.hpp"

namespace zelvo::platform {

// A generic-password item, addressed by service and account.
struct KeychainItem {
  std::string_view service;
  std::string_view account;
};

enum class KeychainError {
  Missing,  // no such item
  Failed,   // any other failure
};

// The system keychain. Reads and deletes report a missing item apart from every other failure.
class Keychain {
 public:
  virtual ~Keychain() = default;

  virtual std::expected<SecretBytes, KeychainError> read_bytes(const KeychainItem& item) = 0;
  // Creates the item or replaces its data.
  virtual std::expected<void, KeychainError> write(const KeychainItem& item,
                                                   std::span<const std::uint8_t> data) = 0;
  virtual std::expected<void, KeychainError> remove(const KeychainItem& item) = 0;

  // Fails (not as missing) when the stored data is not UTF-8.
  std::expected<SecretString, KeychainError> read_text(const KeychainItem& item);
  std::expected<void, KeychainError> write_text(const KeychainItem& item, std::string_view text);
};

}  // namespace zelvo::platform
