#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/keychain.hpp"

namespace zelvo::platform {

// A keychain held in memory, for tests: failures can be injected per operation.
class MemoryKeychain final : public Keychain {
 public:
  enum class Operation { Read, Write, Remove };

  std::expected<SecretBytes, KeychainError> read_bytes(const KeychainItem& item) override;
  std::expected<void, KeychainError> write(const KeychainItem& item,
                                           std::span<const std::uint8_t> data) override;
  std::expected<void, KeychainError> remove(const KeychainItem& item) override;

  // Every later call of `operation` fails until cleared.
  void fail(Operation operation, bool failing = true);
  // Number of calls made so far, successful or not.
  int calls() const;
  // Direct access for arranging and inspecting test state.
  void put(const KeychainItem& item, std::string_view data);
  std::optional<std::string> peek(const KeychainItem& item) const;

 private:
  using Key = std::pair<std::string, std::string>;
  static Key key_of(const KeychainItem& item) {
    return {std::string(item.service), std::string(item.account)};
  }
  mutable std::mutex mutex_;
  std::map<Key, SecretBytes> items_;
  bool fail_read_ = false;
  bool fail_write_ = false;
  bool fail_remove_ = false;
  int calls_ = 0;
};

}  // namespace zelvo::platform
