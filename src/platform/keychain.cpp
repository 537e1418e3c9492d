/*
 * Builds the text forms of Keychain on the virtual byte read and write, so a subclass need only
 * store bytes.
 */
#include "platform/keychain.hpp"

#include "base/byte_view.hpp"
#include "base/utf8.hpp"

namespace zelvo::platform {

std::expected<SecretString, KeychainError> Keychain::read_text(const KeychainItem& item) {
  auto bytes = read_bytes(item);
  // Missing or Failed from read_bytes passes through unchanged; only a successful read is checked
  // for UTF-8.
  if (!bytes) return std::unexpected(bytes.error());
  if (!utf8::is_valid(bytes->span())) return std::unexpected(KeychainError::Failed);
  return SecretString(text_view(bytes->span()));
}

std::expected<void, KeychainError> Keychain::write_text(const KeychainItem& item,
                                                        std::string_view text) {
  return write(item, byte_view(text));
}

}  // namespace zelvo::platform
