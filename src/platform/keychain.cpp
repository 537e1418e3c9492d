#include "platform/keychain.hpp"

#include "base/utf8.hpp"

namespace zelvo::platform {

std::expected<SecretString, KeychainError> Keychain::read_text(const KeychainItem& item) {
  auto bytes = read_bytes(item);
  if (!bytes) return std::unexpected(bytes.error());
  if (!utf8::is_valid(bytes->span())) return std::unexpected(KeychainError::Failed);
  return SecretString(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::expected<void, KeychainError> Keychain::write_text(const KeychainItem& item,
                                                        std::string_view text) {
  return write(item, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace zelvo::platform
