// SecretServiceKeychain against a real gnome-keyring-daemon.
//
// ctest runs this binary through tests/integration/with-secret-service, which starts a private
// session bus (dbus-run-session) with a fresh HOME and XDG_RUNTIME_DIR and no display, and in it a
// gnome-keyring-daemon whose default collection it unlocks with a throwaway password, passed on
// in SECRET_SERVICE_TEST_PASSWORD. To run it by hand:
//   tests/integration/with-secret-service build/tests/keychain_integration_tests
// Never against your own session: the tests write to, lock and unlock the default collection.
//
// No GLib main loop runs here: every call below is the adapter's own synchronous round trip.
// Failure messages give sizes and offsets, never stored bytes.

#include "platform/secret_service_keychain.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zelvo::platform {

void PrintTo(KeychainError error, std::ostream* out) {
  *out << (error == KeychainError::Missing ? "Missing" : "Failed");
}

namespace {

using namespace std::string_view_literals;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <class T>
std::optional<KeychainError> error_of(const std::expected<T, KeychainError>& result) {
  if (result) return std::nullopt;
  return result.error();
}

template <class T>
::testing::AssertionResult succeeded(const std::expected<T, KeychainError>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "failed with " << ::testing::PrintToString(result.error());
}

// Compares a read with the expected data, describing a mismatch without showing either.
::testing::AssertionResult holds(const std::expected<SecretBytes, KeychainError>& read,
                                 std::string_view want) {
  if (!read) return succeeded(read);
  const auto got = read->span();
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure()
           << "read " << got.size() << " bytes, expected " << want.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != static_cast<std::uint8_t>(want[i])) {
      return ::testing::AssertionFailure() << "bytes differ at offset " << i;
    }
  }
  return ::testing::AssertionSuccess();
}

struct ErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

Error take(GError*& raw) {
  return Error(std::exchange(raw, nullptr));
}

// Number of items in any collection, under any schema, with these two attribute values.
int count_items(std::string_view service, std::string_view account) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  std::string service_text(service);
  std::string account_text(account);
  g_hash_table_insert(attributes, const_cast<char*>("service"), service_text.data());
  g_hash_table_insert(attributes, const_cast<char*>("account"), account_text.data());
  GError* raw_error = nullptr;
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL,
                                            nullptr, &raw_error);
  g_hash_table_unref(attributes);
  if (take(raw_error)) return -1;
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

// Another program's item that happens to use the same attribute names.
const SecretSchema kForeignSchema = {
    .name = "org.example.Other",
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

bool store_foreign(const std::string& service, const std::string& account, const char* text) {
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_store_sync(
      &kForeignSchema, SECRET_COLLECTION_DEFAULT, "other program", text, nullptr, &raw_error,
      "service", service.c_str(), "account", account.c_str(), nullptr);
  return !take(raw_error) && stored;
}

std::optional<std::string> lookup_foreign(const std::string& service, const std::string& account) {
  GError* raw_error = nullptr;
  gchar* text = secret_password_lookup_sync(&kForeignSchema, nullptr, &raw_error, "service",
                                            service.c_str(), "account", account.c_str(), nullptr);
  if (take(raw_error) || text == nullptr) return std::nullopt;
  std::string out(text);
  secret_password_free(text);
  return out;
}

// Locks the default collection for its lifetime. Gnome-keyring only unlocks through a prompt, or
// through its own interface given the password, which is what the destructor does.
class LockedDefaultCollection {
 public:
  LockedDefaultCollection() {
    GError* raw_error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw_error);
    if (take(raw_error)) return;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw_error);
    if (!take(raw_error) && collection != nullptr) {
      path_ = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
      GList objects = {collection, nullptr, nullptr};
      const gint count = secret_service_lock_sync(service, &objects, nullptr, nullptr, &raw_error);
      locked_ = !take(raw_error) && count == 1;
      g_object_unref(collection);
    }
    g_object_unref(service);
  }

  ~LockedDefaultCollection() {
    if (!path_.empty() && !unlock()) ADD_FAILURE() << "could not unlock " << path_;
  }

  LockedDefaultCollection(const LockedDefaultCollection&) = delete;
  LockedDefaultCollection& operator=(const LockedDefaultCollection&) = delete;

  bool locked() const { return locked_; }

 private:
  bool unlock() const {
    const char* password = std::getenv("SECRET_SERVICE_TEST_PASSWORD");
    if (password == nullptr) return false;
    GError* raw_error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
    if (take(raw_error)) return false;
    // A plain session: the password goes over the private test bus as it is.
    GVariant* opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error);
    bool unlocked = false;
    if (!take(raw_error)) {
      const gchar* session = nullptr;
      GVariant* output = nullptr;
      g_variant_get(opened, "(v&o)", &output, &session);
      GVariant* secret = g_variant_new(
          "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1),
          "text/plain");
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
          "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
          g_variant_new("(o@(oayays))", path_.c_str(), secret), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, &raw_error);
      unlocked = !take(raw_error);
      if (reply != nullptr) g_variant_unref(reply);
      g_variant_unref(output);
      g_variant_unref(opened);
    }
    g_object_unref(bus);
    return unlocked;
  }

  std::string path_;
  bool locked_ = false;
};

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the wrapper these tests would write to the developer's own keyring.
    if (std::getenv("SECRET_SERVICE_TEST_PASSWORD") == nullptr) {
      FAIL() << "run through tests/integration/with-secret-service";
    }
  }

  KeychainItem item(std::string_view account = "account") const { return {service_, account}; }

  SecretServiceKeychain keychain_;
  // Each test has a service of its own: the daemon lives for the whole run.
  const std::string service_ =
      std::string("zelvo.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

// First in the file on purpose: the first call of the process, which sets up libsecret's shared
// connection, is made on threads that are gone before the other tests run.
TEST_F(SecretServiceKeychainTest, WorksOnConcurrentWorkerThreads) {
  constexpr int kWorkers = 4;
  constexpr int kRounds = 5;
  std::vector<std::string> accounts;
  std::vector<std::string> failures(kWorkers);
  for (int w = 0; w < kWorkers; ++w)
    accounts.push_back("worker " + std::to_string(w));

  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      const auto item = this->item(accounts[w]);
      for (int round = 0; round < kRounds; ++round) {
        const std::string value = accounts[w] + '\0' + std::to_string(round) + '\xff';
        const char* failed = nullptr;
        if (!keychain_.write(item, as_bytes(value))) {
          failed = "write";
        } else if (!holds(keychain_.read_bytes(item), value)) {
          failed = "read";
        } else if (!keychain_.remove(item)) {
          failed = "remove";
        } else if (error_of(keychain_.read_bytes(item)) != KeychainError::Missing) {
          failed = "read after remove";
        }
        if (failed != nullptr) {
          failures[w] = std::string(failed) + " in round " + std::to_string(round);
          return;
        }
      }
    });
  }
  for (auto& worker : workers)
    worker.join();
  for (int w = 0; w < kWorkers; ++w)
    EXPECT_EQ(failures[w], "") << accounts[w];
}

TEST_F(SecretServiceKeychainTest, BytesRoundTripExactly) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b)
    every_byte.push_back(static_cast<char>(b));
  std::string large(64 * 1024, '\0');
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>(i * 131 % 251);

  const struct {
    const char* name;
    std::string_view data;
  } cases[] = {
      {"empty", ""sv},
      {"NUL inside", "ab\0cd"sv},
      {"NUL at both ends", "\0x\0"sv},
      {"not UTF-8", "\xff\xc0\x80\xfe"sv},
      {"every byte value", every_byte},
      {"64 KiB", large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = this->item(c.name);
    ASSERT_TRUE(succeeded(keychain_.write(item, as_bytes(c.data))));
    EXPECT_TRUE(holds(keychain_.read_bytes(item), c.data));
  }
}

TEST_F(SecretServiceKeychainTest, TextMustBeUtf8) {
  const auto text = this->item("text");
  const std::string_view utf8 = "Olá, 世界 🔑";
  ASSERT_TRUE(succeeded(keychain_.write_text(text, utf8)));
  auto read = keychain_.read_text(text);
  ASSERT_TRUE(succeeded(read));
  EXPECT_TRUE(read->view() == utf8);

  // Stored bytes that are not UTF-8 are there, but not as text: a failure, never "missing".
  const struct {
    const char* name;
    std::string_view data;
  } not_utf8[] = {
      {"lone 0xFF", "a\xff"sv},
      {"overlong NUL", "\xc0\x80"sv},
      {"cut sequence", "\xe4\xb8"sv},
  };
  for (const auto& c : not_utf8) {
    SCOPED_TRACE(c.name);
    const auto item = this->item(c.name);
    ASSERT_TRUE(succeeded(keychain_.write(item, as_bytes(c.data))));
    EXPECT_EQ(error_of(keychain_.read_text(item)), KeychainError::Failed);
    EXPECT_TRUE(holds(keychain_.read_bytes(item), c.data));
  }
}

TEST_F(SecretServiceKeychainTest, MissingItemIsMissingNotFailed) {
  const auto never = this->item("never written");
  EXPECT_EQ(error_of(keychain_.read_bytes(never)), KeychainError::Missing);
  EXPECT_EQ(error_of(keychain_.read_text(never)), KeychainError::Missing);
  EXPECT_EQ(error_of(keychain_.remove(never)), KeychainError::Missing);
  EXPECT_EQ(error_of(keychain_.remove(never)), KeychainError::Missing);

  const auto removed = this->item("removed");
  ASSERT_TRUE(succeeded(keychain_.write(removed, as_bytes("x"))));
  EXPECT_TRUE(succeeded(keychain_.remove(removed)));
  EXPECT_EQ(error_of(keychain_.remove(removed)), KeychainError::Missing);
  EXPECT_EQ(error_of(keychain_.remove(removed)), KeychainError::Missing);
  EXPECT_EQ(error_of(keychain_.read_bytes(removed)), KeychainError::Missing);
}

TEST_F(SecretServiceKeychainTest, WriteReplacesTheOneItem) {
  const auto item = this->item();
  ASSERT_TRUE(succeeded(keychain_.write(item, as_bytes("first, the longer value"))));
  ASSERT_TRUE(succeeded(keychain_.write(item, as_bytes("second\0"sv))));
  EXPECT_TRUE(holds(keychain_.read_bytes(item), "second\0"sv));
  EXPECT_EQ(count_items(item.service, item.account), 1);

  EXPECT_TRUE(succeeded(keychain_.remove(item)));
  EXPECT_EQ(error_of(keychain_.read_bytes(item)), KeychainError::Missing);
  EXPECT_EQ(count_items(item.service, item.account), 0);
}

TEST_F(SecretServiceKeychainTest, ItemsDifferingInOneAttributeAreIndependent) {
  // Services are suffixes to this test's own service.
  const struct {
    const char* name;
    std::string_view service_a, account_a, service_b, account_b;
  } cases[] = {
      {"only the account differs", "", "alice", "", "bob"},
      {"only the service differs", ".one", "same", ".two", "same"},
      {"one account a prefix of the other", "", "acc", "", "account"},
      {"accounts differ in case", "", "account", "", "Account"},
      {"same text when joined", "/a", "b/c", "/a/b", "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string service_a = service_ + "/" + c.name + std::string(c.service_a);
    const std::string service_b = service_ + "/" + c.name + std::string(c.service_b);
    const KeychainItem a{service_a, c.account_a};
    const KeychainItem b{service_b, c.account_b};
    ASSERT_TRUE(succeeded(keychain_.write(a, as_bytes("value\0a"sv))));
    ASSERT_TRUE(succeeded(keychain_.write(b, as_bytes("b"))));
    EXPECT_TRUE(holds(keychain_.read_bytes(a), "value\0a"sv));
    EXPECT_TRUE(holds(keychain_.read_bytes(b), "b"));

    EXPECT_TRUE(succeeded(keychain_.remove(a)));
    EXPECT_EQ(error_of(keychain_.read_bytes(a)), KeychainError::Missing);
    EXPECT_TRUE(holds(keychain_.read_bytes(b), "b"));
  }
}

TEST_F(SecretServiceKeychainTest, AttributesThatCannotBeStoredFail) {
  // Cut at the NUL, the first two would be the planted item.
  const auto planted = this->item("a");
  ASSERT_TRUE(succeeded(keychain_.write(planted, as_bytes("planted"))));

  const std::string service_nul = service_ + '\0' + "z";
  const std::string service_not_utf8 = service_ + "\xff";
  const struct {
    const char* name;
    KeychainItem item;
  } cases[] = {
      {"NUL in the account", {service_, "a\0b"sv}},
      {"NUL in the service", {service_nul, "a"}},
      {"account not UTF-8", {service_, "a\xc0\x80"}},
      {"service not UTF-8", {service_not_utf8, "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(keychain_.write(c.item, as_bytes("other"))), KeychainError::Failed);
    EXPECT_EQ(error_of(keychain_.read_bytes(c.item)), KeychainError::Failed);
    EXPECT_EQ(error_of(keychain_.remove(c.item)), KeychainError::Failed);
  }
  EXPECT_TRUE(holds(keychain_.read_bytes(planted), "planted"));
}

TEST_F(SecretServiceKeychainTest, ItemOfAnotherSchemaIsLeftAlone) {
  const auto item = this->item();
  const std::string service(item.service);
  const std::string account(item.account);
  ASSERT_TRUE(store_foreign(service, account, "theirs"));

  EXPECT_EQ(error_of(keychain_.read_bytes(item)), KeychainError::Missing);
  EXPECT_EQ(error_of(keychain_.remove(item)), KeychainError::Missing);
  ASSERT_TRUE(succeeded(keychain_.write(item, as_bytes("ours"))));
  EXPECT_EQ(count_items(service, account), 2);
  EXPECT_TRUE(holds(keychain_.read_bytes(item), "ours"));
  EXPECT_TRUE(succeeded(keychain_.remove(item)));

  EXPECT_TRUE(lookup_foreign(service, account) == "theirs");
}

// Gnome-keyring answers a lookup in a locked collection, once the unlock prompt fails or is
// dismissed, exactly as if nothing matched. An item that exists must not read as missing then.
TEST_F(SecretServiceKeychainTest, LockedCollectionFailsRatherThanLookingEmpty) {
  const auto item = this->item();
  ASSERT_TRUE(succeeded(keychain_.write(item, as_bytes("kept\0"sv))));
  {
    LockedDefaultCollection lock;
    ASSERT_TRUE(lock.locked());
    EXPECT_EQ(error_of(keychain_.read_bytes(item)), KeychainError::Failed);
    EXPECT_EQ(error_of(keychain_.remove(item)), KeychainError::Failed);
    EXPECT_EQ(error_of(keychain_.write(item, as_bytes("other"))), KeychainError::Failed);
    // Attributes stay searchable while locked, so absence is still known.
    EXPECT_EQ(error_of(keychain_.read_bytes(this->item("never written"))), KeychainError::Missing);
  }
  EXPECT_TRUE(holds(keychain_.read_bytes(item), "kept\0"sv));
}

// Reports through the exit code how many of the three operations did not fail as they should.
[[noreturn]] void exit_with_wrong_outcomes_without_a_bus() {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  SecretServiceKeychain keychain;
  const KeychainItem item{"zelvo.test.unreachable", "account"};
  const struct {
    const char* name;
    std::optional<KeychainError> error;
  } outcomes[] = {
      {"read", error_of(keychain.read_bytes(item))},
      {"write", error_of(keychain.write(item, as_bytes("x")))},
      {"remove", error_of(keychain.remove(item))},
  };
  int wrong = 0;
  for (const auto& outcome : outcomes) {
    if (outcome.error != KeychainError::Failed) {
      std::fprintf(stderr, "%s gave %s\n", outcome.name,
                   ::testing::PrintToString(outcome.error).c_str());
      ++wrong;
    }
  }
  std::fflush(stderr);
  // Skips the leak check at exit: this process only exists to make these three calls.
  std::_Exit(wrong);
}

// Runs in a fresh process (the threadsafe style re-executes the binary), so that libsecret's
// first connection is made to a bus that does not exist.
TEST(SecretServiceKeychainDeathTest, UnreachableServiceFailsRatherThanLookingEmpty) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_with_wrong_outcomes_without_a_bus(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelvo::platform
