#include "platform/secret_service_keychain.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>

#include "base/utf8.hpp"

namespace zelvo::platform {
namespace {

// SECRET_SCHEMA_NONE: every search also matches the schema name, so an item another program
// stored under the same two attribute names is never read, replaced or deleted.
const SecretSchema kSchema = {
    .name = "com.zelvo.bot.desktop.Secret",
    .flags = SECRET_SCHEMA_NONE,
    .attributes =
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    .reserved = 0,
    .reserved1 = nullptr,
    .reserved2 = nullptr,
    .reserved3 = nullptr,
    .reserved4 = nullptr,
    .reserved5 = nullptr,
    .reserved6 = nullptr,
    .reserved7 = nullptr,
};

// Gnome-keyring does not keep the content type; it is set for services that do.
constexpr const char* kContentType = "application/octet-stream";

struct ErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

struct TableUnref {
  void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, TableUnref>;

struct ListFree {
  void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ListFree>;

// Attribute values travel as NUL-terminated UTF-8: a NUL would cut the value short (and make two
// items one), and libsecret refuses anything that is not UTF-8.
bool is_attribute_value(std::string_view value) {
  return value.find('\0') == std::string_view::npos && utf8::is_valid(value);
}

std::optional<Attributes> attributes_of(const KeychainItem& item) {
  if (!is_attribute_value(item.service) || !is_attribute_value(item.account)) return std::nullopt;
  Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("service"),
                      g_strndup(item.service.data(), item.service.size()));
  g_hash_table_insert(table.get(), g_strdup("account"),
                      g_strndup(item.account.data(), item.account.size()));
  return table;
}

// Called after a lookup or delete matched nothing without an error. A locked collection looks
// exactly like that (the unlock prompt was dismissed or could not be shown), so the item is
// missing only when no item, locked or not, matches.
KeychainError missing_or_locked(GHashTable* attributes) {
  GError* raw_error = nullptr;
  ItemList items(secret_service_search_sync(nullptr, &kSchema, attributes, SECRET_SEARCH_ALL,
                                            nullptr, &raw_error));
  Error error(raw_error);
  if (error || items) return KeychainError::Failed;
  return KeychainError::Missing;
}

}  // namespace

std::expected<SecretBytes, KeychainError> SecretServiceKeychain::read_bytes(
    const KeychainItem& item) {
  auto attributes = attributes_of(item);
  if (!attributes) return std::unexpected(KeychainError::Failed);

  GError* raw_error = nullptr;
  Value value(
      secret_password_lookupv_binary_sync(&kSchema, attributes->get(), nullptr, &raw_error));
  Error error(raw_error);
  if (error) return std::unexpected(KeychainError::Failed);
  if (!value) return std::unexpected(missing_or_locked(attributes->get()));

  gsize size = 0;
  const gchar* data = secret_value_get(value.get(), &size);
  auto bytes = SecretBytes::copy_of({reinterpret_cast<const std::uint8_t*>(data), size});
  // The lookup handed us the only reference, so its buffer is ours to clear before release.
  // Copies made on the way (D-Bus messages, the session's decryption) are out of our reach.
  wipe(const_cast<gchar*>(data), size);
  return bytes;
}

std::expected<void, KeychainError> SecretServiceKeychain::write(
    const KeychainItem& item, std::span<const std::uint8_t> data) {
  auto attributes = attributes_of(item);
  if (!attributes) return std::unexpected(KeychainError::Failed);

  // An explicit length: the data may hold NUL bytes. libsecret copies it into memory of its own
  // that it clears when freeing.
  Value value(secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                               static_cast<gssize>(data.size()), kContentType));
  std::string label = "Zelvo Bot Desktop: ";
  label.append(item.service).append("/").append(item.account);

  // Replaces an item of ours with the same attributes in the collection.
  GError* raw_error = nullptr;
  const gboolean stored =
      secret_password_storev_binary_sync(&kSchema, attributes->get(), SECRET_COLLECTION_DEFAULT,
                                         label.c_str(), value.get(), nullptr, &raw_error);
  Error error(raw_error);
  if (error || !stored) return std::unexpected(KeychainError::Failed);
  return {};
}

std::expected<void, KeychainError> SecretServiceKeychain::remove(const KeychainItem& item) {
  auto attributes = attributes_of(item);
  if (!attributes) return std::unexpected(KeychainError::Failed);

  GError* raw_error = nullptr;
  const gboolean removed =
      secret_password_clearv_sync(&kSchema, attributes->get(), nullptr, &raw_error);
  Error error(raw_error);
  if (error) return std::unexpected(KeychainError::Failed);
  if (!removed) return std::unexpected(missing_or_locked(attributes->get()));
  return {};
}

}  // namespace zelvo::platform
