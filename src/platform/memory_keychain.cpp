/*
 * Keeps items in a map keyed by owned copies of service and account, and each method holds one
 * mutex so tests can use it across threads. The three Keychain operations count the call before
 * checking their injected failure flag, so a forced failure still counts. put and peek bypass both
 * the counter and the flags.
 */
#include "platform/memory_keychain.hpp"

#include "base/byte_view.hpp"

namespace zelvo::platform {

std::expected<SecretBytes, KeychainError> MemoryKeychain::read_bytes(const KeychainItem& item) {
  std::lock_guard hold(mutex_);
  ++calls_;
  if (fail_read_) return std::unexpected(KeychainError::Failed);
  auto found = items_.find(key_of(item));
  if (found == items_.end()) return std::unexpected(KeychainError::Missing);
  return SecretBytes::copy_of(found->second.span());
}

std::expected<void, KeychainError> MemoryKeychain::write(const KeychainItem& item,
                                                         std::span<const std::uint8_t> data) {
  std::lock_guard hold(mutex_);
  ++calls_;
  if (fail_write_) return std::unexpected(KeychainError::Failed);
  // The failure check comes first, so a failing write leaves any old data in place; otherwise
  // insert_or_assign replaces it.
  items_.insert_or_assign(key_of(item), SecretBytes::copy_of(data));
  return {};
}

std::expected<void, KeychainError> MemoryKeychain::remove(const KeychainItem& item) {
  std::lock_guard hold(mutex_);
  ++calls_;
  if (fail_remove_) return std::unexpected(KeychainError::Failed);
  // For a map, erase returns 0 or 1, so 0 means the item was absent.
  if (items_.erase(key_of(item)) == 0) return std::unexpected(KeychainError::Missing);
  return {};
}

void MemoryKeychain::fail(Operation operation, bool failing) {
  std::lock_guard hold(mutex_);
  switch (operation) {
    case Operation::Read:
      fail_read_ = failing;
      break;
    case Operation::Write:
      fail_write_ = failing;
      break;
    case Operation::Remove:
      fail_remove_ = failing;
      break;
  }
}

int MemoryKeychain::calls() const {
  std::lock_guard hold(mutex_);
  return calls_;
}

void MemoryKeychain::put(const KeychainItem& item, std::string_view data) {
  std::lock_guard hold(mutex_);
  items_.insert_or_assign(key_of(item), SecretBytes::copy_of(byte_view(data)));
}

std::optional<std::string> MemoryKeychain::peek(const KeychainItem& item) const {
  std::lock_guard hold(mutex_);
  auto found = items_.find(key_of(item));
  if (found == items_.end()) return std::nullopt;
  return std::string(text_view(found->second.span()));
}

}  // namespace zelvo::platform
