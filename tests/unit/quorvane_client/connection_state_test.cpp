// Connection state and command gates: everything that must hold without the service.

#include <gtest/gtest.h>

#include <string>

#include "base/base64.hpp"
#include "base/json_writer.hpp"
#include "common/desktop_doubles.hpp"
#include "platform/memory_keychain.hpp"
#include "quorvane_client/quorvane_client.hpp"
#include "secure_vault/secure_vault.hpp"

namespace zelvo::quorvane_client {
namespace {

using platform::MemoryKeychain;
using Operation = MemoryKeychain::Operation;

// A seed of 32 bytes in URL-safe base64 and a token of its prefix plus 43 characters: the two
// parts that make a stored record whole.
const std::string kSeed = base64::encode_url(std::vector<std::uint8_t>(32, 9));
const std::string kToken = "vexa2_rt_" + std::string(43, 'T');
// The record joins prefix, seed and token with colons; later cases damage one part at a time.
const std::string kRecord = "vexa-v2:1:" + kSeed + ":" + kToken;

// Turns a command result into the status JSON, or into "sentence: " plus the user-facing error
// text, so both outcomes compare as strings.
std::string text(const CommandResult& result) {
  return result ? json::to_text(*result) : "sentence: " + result.error();
}

// The status that restore gives for a good record: connected, browser opened, and the single
// bootstrap scope.
const QuorvaneConnectionStatus kConnectedBootstrap{
    ConnectionPhase::Connected, BrowserPhase::Opened, {"desktop:bootstrap"}};
const QuorvaneConnectionStatus kAuthorizing{ConnectionPhase::Authorizing, BrowserPhase::Opened, {}};

// The state is built over the in-memory keychain and the recording browser, so tests can count
// keychain calls, make an operation fail and see which pages were opened.
class ConnectionStateTest : public ::testing::Test {
 protected:
  // Nothing listens there: a request that should not be sent would fail, not hang.
  QuorvaneConnectionState state{keychain, browser, ServiceSettings::at("https://127.0.0.1:9")};
  MemoryKeychain keychain;
  testing::RecordingBrowser browser;
  testing::RecordingDesktop desktop;

  // Fills the pending slot through with(), standing for a login begun in the browser and still
  // awaiting approval.
  void store_pending() {
    state.pending_authorization.with([](std::optional<PendingAuthorization>& slot) {
      slot = PendingAuthorization{"vexa2_da_" + std::string(43, 'R'), SecretString("s"),
                                  SecretString("v"), std::string(43, 'C')};
    });
  }
  // Dereferences the result of with() directly, so it is only called while the slot is not
  // poisoned.
  bool has_pending() {
    return *state.pending_authorization.with(
        [](std::optional<PendingAuthorization>& slot) { return slot.has_value(); });
  }
};

// Members come out in the fixed order connection, browser, scopes, and the default status is not
// connected, not opened, with no scopes.
TEST_F(ConnectionStateTest, StatusBodyHasItsMembersInOrder) {
  EXPECT_EQ(json::to_text(state.status().body()),
            R"({"connection":"notConnected","browser":"notOpened","scopes":[]})");
  state.set_status(kConnectedBootstrap);
  EXPECT_EQ(json::to_text(state.status().body()),
            R"({"connection":"connected","browser":"opened","scopes":["desktop:bootstrap"]})");
}

// Each case starts from Authorizing over a fresh keychain, so the outcome depends on the record
// alone. Only the complete record gives the connected status; any other record gives the default.
// The record itself is never changed.
TEST_F(ConnectionStateTest, RestoreTrustsTheKeychainAlone) {
  struct Case {
    std::optional<std::string> record;
    bool connected;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {kRecord, true},
      {"vexa-v2:1:" + kSeed + ":", false},                     // login begun, never completed
      {"vexa-v2:1:" + kSeed.substr(1) + ":" + kToken, false},  // damaged seed
      {"vexa-v2:1:" + kSeed + ":vexa2_rt_short", false},
      {"something else", false},
  };
  for (const Case& c : cases) {
    MemoryKeychain chain;
    if (c.record) chain.put(secure_vault::kV2ConnectionItem, *c.record);
    QuorvaneConnectionState restored{chain, browser, ServiceSettings::built_in()};
    restored.set_status(kAuthorizing);
    restored.restore_local_state();
    EXPECT_EQ(restored.status(), c.connected ? kConnectedBootstrap : QuorvaneConnectionStatus{})
        << c.record.value_or("(none)");
    EXPECT_EQ(chain.peek(secure_vault::kV2ConnectionItem), c.record) << "the record stays";
  }
  // A failed keychain read also leaves the default status.
  keychain.fail(Operation::Read);
  state.restore_local_state();
  EXPECT_EQ(state.status(), QuorvaneConnectionStatus{});
}

// Once poisoned, reads report the failed status and set_status is dropped, and the status command
// answers with the failed body.
TEST_F(ConnectionStateTest, PoisonedStatusReadsFailedAndDropsWrites) {
  state.set_status(kConnectedBootstrap);
  state.connection_status.poison_for_testing();
  EXPECT_EQ(state.status(), QuorvaneConnectionStatus::failed());
  state.set_status({});
  // lock() still reaches the stored value, which stays Connected and shows the write above had no
  // effect.
  EXPECT_EQ(state.connection_status.lock()->connection, ConnectionPhase::Connected);
  EXPECT_EQ(text(quorvane_connection_status(state, "main")),
            R"({"connection":"failed","browser":"notOpened","scopes":[]})");
}

// Forget answers the default status body, clears the pending authorization and deletes the record.
TEST_F(ConnectionStateTest, ForgetDeletesTheRecordAndDropsThePendingAuthorization) {
  keychain.put(secure_vault::kV2ConnectionItem, kRecord);
  state.set_status(kAuthorizing);
  store_pending();
  EXPECT_EQ(text(forget_quorvane_connection(state, "main")),
            R"({"connection":"notConnected","browser":"notOpened","scopes":[]})");
  EXPECT_FALSE(has_pending());
  EXPECT_FALSE(keychain.peek(secure_vault::kV2ConnectionItem));
  // Already gone counts as forgotten.
  EXPECT_TRUE(state.forget_local_connection());
}

// When the keychain refuses removal, forget reports a vault failure and the command gives its
// sentence. The status and the pending authorization both stay as they were.
TEST_F(ConnectionStateTest, ForgetThatTheKeychainRefusesChangesNothing) {
  keychain.put(secure_vault::kV2ConnectionItem, kRecord);
  state.set_status(kConnectedBootstrap);
  store_pending();
  keychain.fail(Operation::Remove);
  EXPECT_EQ(state.forget_local_connection(), std::unexpected(PairingError::VaultFailure));
  EXPECT_EQ(text(forget_quorvane_connection(state, "main")),
            "sentence: não foi possível limpar a credencial local desta conexão");
  EXPECT_EQ(state.status(), kConnectedBootstrap);
  EXPECT_TRUE(has_pending());
}

// A poisoned pending slot does not stop forget from resetting the status to the default.
TEST_F(ConnectionStateTest, ForgetWithAPoisonedPendingSlotStillResetsTheStatus) {
  state.set_status(kAuthorizing);
  state.pending_authorization.poison_for_testing();
  EXPECT_EQ(state.forget_local_connection(), QuorvaneConnectionStatus{});
}

// Marking a deep-link failure sets the failed status, and it also drops a pending authorization
// when one is held.
TEST_F(ConnectionStateTest, DeepLinkFailureMarkWorksWithOrWithoutPending) {
  state.set_status(kAuthorizing);
  state.mark_deep_link_failure();
  EXPECT_EQ(state.status(), QuorvaneConnectionStatus::failed());
  store_pending();
  state.mark_deep_link_failure();
  EXPECT_FALSE(has_pending());
}

// Five commands meet four wrong callers each, including near misses such as a capital letter, an
// empty name and a trailing space. Each refusal carries its command's own sentence. Afterwards the
// keychain call count, the status and the browser are unchanged, so the caller check runs before
// anything else.
TEST_F(ConnectionStateTest, WrongCallerIsRefusedBeforeAnythingIsTouched) {
  keychain.put(secure_vault::kV2ConnectionItem, kRecord);
  state.set_status(kConnectedBootstrap);
  const int calls_before = keychain.calls();
  struct Case {
    CommandResult (*command)(QuorvaneConnectionState&, std::string_view);
    std::string sentence;
  };
  const Case cases[] = {
      {quorvane_connection_status, "janela não autorizada a consultar a conexão"},
      {forget_quorvane_connection, "janela não autorizada a remover a conexão"},
      {begin_quorvane_login, "janela não autorizada a iniciar a conexão"},
      {complete_quorvane_browser_approval, "janela não autorizada a concluir a conexão"},
      {refresh_quorvane_connection, "janela não autorizada a atualizar a conexão"},
  };
  for (const Case& c : cases) {
    for (std::string_view caller : {"avatar", "Main", "", "main "}) {
      EXPECT_EQ(c.command(state, caller), std::unexpected(c.sentence)) << caller;
    }
  }
  EXPECT_EQ(keychain.calls(), calls_before);
  EXPECT_EQ(state.status(), kConnectedBootstrap);
  EXPECT_TRUE(browser.opened().empty());
}

// When the state is not connected or is authorizing, refresh returns that status body unchanged
// and never reads the keychain.
TEST_F(ConnectionStateTest, RefreshAnswersOtherStatusesWithoutRenewing) {
  for (const QuorvaneConnectionStatus& status : {QuorvaneConnectionStatus{}, kAuthorizing}) {
    state.set_status(status);
    EXPECT_EQ(refresh_quorvane_connection(state, "main"), status.body());
  }
  EXPECT_EQ(keychain.calls(), 0);
}

// Three unusable records: none at all, one with an empty token, and one whose seed is not base64.
// Renewal reports a vault failure before sending anything. The refresh command answers its
// sentence and keeps the connected status.
TEST_F(ConnectionStateTest, RenewalWithoutUsableCredentialsFailsBeforeSending) {
  for (const std::optional<std::string>& record :
       {std::optional<std::string>(), std::optional<std::string>("vexa-v2:1:" + kSeed + ":"),
        std::optional<std::string>("vexa-v2:1:%%:" + kToken)}) {
    MemoryKeychain chain;
    if (record) chain.put(secure_vault::kV2ConnectionItem, *record);
    QuorvaneConnectionState connected{chain, browser, ServiceSettings::at("https://127.0.0.1:9")};
    connected.set_status(kConnectedBootstrap);
    EXPECT_EQ(connected.renew_access_serialized(), std::unexpected(PairingError::VaultFailure));
    EXPECT_EQ(refresh_quorvane_connection(connected, "main"),
              std::unexpected(std::string("não foi possível atualizar sua conexão agora")));
    EXPECT_EQ(connected.status(), kConnectedBootstrap);
    // From the failed status, refresh answers with an error as well.
    connected.set_status(QuorvaneConnectionStatus::failed());
    EXPECT_FALSE(refresh_quorvane_connection(connected, "main"));
  }
}

// A pending authorization, or the in-flight flag set with none pending, makes the login start
// answer the current status body. It reads no keychain and opens no browser.
TEST_F(ConnectionStateTest, LoginStartIsSingleFlight) {
  store_pending();
  state.set_status(QuorvaneConnectionStatus::failed());
  EXPECT_EQ(begin_quorvane_login(state, "main"), QuorvaneConnectionStatus::failed().body());
  state.pending_authorization.with([](auto& slot) { slot.reset(); });
  state.login_in_flight.with([](bool& flag) { flag = true; });
  EXPECT_EQ(begin_quorvane_login(state, "main"), QuorvaneConnectionStatus::failed().body());
  EXPECT_EQ(keychain.calls(), 0);
  EXPECT_TRUE(browser.opened().empty());
}

// With the in-flight lock poisoned, begin_login is a precondition failure and the command gives
// its sentence. The status and the keychain are untouched.
TEST_F(ConnectionStateTest, LoginStartWithAPoisonedLockChangesNothing) {
  state.set_status(kConnectedBootstrap);
  state.login_in_flight.poison_for_testing();
  EXPECT_EQ(state.begin_login(), std::unexpected(PairingError::PreconditionFailed));
  EXPECT_EQ(begin_quorvane_login(state, "main"),
            std::unexpected(
                std::string("não foi possível abrir a conexão segura com sua conta Zelvo Bot")));
  EXPECT_EQ(state.status(), kConnectedBootstrap);
  EXPECT_EQ(keychain.calls(), 0);
}

// Polling for approval with no pending authorization, or with a poisoned slot, is a precondition
// failure and leaves the Authorizing status.
TEST_F(ConnectionStateTest, PollWithoutPendingAuthorizationChangesNothing) {
  state.set_status(kAuthorizing);
  EXPECT_EQ(state.complete_browser_approval(), std::unexpected(PairingError::PreconditionFailed));
  EXPECT_EQ(complete_quorvane_browser_approval(state, "main"),
            std::unexpected(std::string("não foi possível confirmar a conexão segura agora")));
  state.pending_authorization.poison_for_testing();
  EXPECT_EQ(state.complete_browser_approval(), std::unexpected(PairingError::PreconditionFailed));
  EXPECT_EQ(state.status(), kAuthorizing);
}

// Failures that happen before any request: which of them the user hears about.
TEST_F(ConnectionStateTest, DeepLinkFailuresSpeakOnlyWhileAuthorizing) {
  // A link of the right shape, which still fails here because no authorization is stored.
  const std::string good_link = "vexa-quorvane://auth/callback?request=vexa2_da_" +
                                std::string(43, 'R') + "&state=" + std::string(43, 'S') +
                                "&code=vexa2_dc_" + std::string(43, 'C');
  const testing::Notice failed_notice{
      "Conexão não concluída",
      "O retorno seguro não pôde ser confirmado. Inicie uma nova conexão no Zelvo Bot."};
  struct Case {
    std::string link;
    QuorvaneConnectionStatus before;
    QuorvaneConnectionStatus after;
    bool told;
  };
  // Only a link that arrives while Authorizing sets the failed status and shows one window and one
  // notice. While connected or not connected, the link changes nothing and shows nothing.
  const Case cases[] = {
      {"vexa-quorvane://auth/callback?bad", kAuthorizing, QuorvaneConnectionStatus::failed(), true},
      {"vexa-quorvane://auth/callback?bad", kConnectedBootstrap, kConnectedBootstrap, false},
      {good_link, kAuthorizing, QuorvaneConnectionStatus::failed(), true},  // nothing pending
      {good_link, kConnectedBootstrap, kConnectedBootstrap, false},
      {good_link, QuorvaneConnectionStatus{}, QuorvaneConnectionStatus{}, false},
  };
  for (const Case& c : cases) {
    testing::RecordingDesktop app;
    state.set_status(c.before);
    process_quorvane_deep_link(app, state, c.link);
    EXPECT_EQ(state.status(), c.after) << c.link;
    EXPECT_EQ(app.windows_shown(), c.told ? 1 : 0);
    EXPECT_EQ(app.notices(), c.told ? std::vector{failed_notice} : std::vector<testing::Notice>{});
  }
  EXPECT_EQ(keychain.calls(), 0);
}

// A link that cannot be read, here one with a fragment, is invalid data and leaves the pending
// authorization in place.
TEST_F(ConnectionStateTest, UnreadableLinkLeavesThePendingAuthorization) {
  store_pending();
  state.set_status(kConnectedBootstrap);
  EXPECT_EQ(state.handle_deep_link("vexa-quorvane://auth/callback#"),
            std::unexpected(PairingError::InvalidData));
  EXPECT_TRUE(has_pending());
}

}  // namespace
}  // namespace zelvo::quorvane_client
