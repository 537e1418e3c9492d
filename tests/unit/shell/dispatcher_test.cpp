// The command table: exact names, where each command runs, parameters read before the window
// gate, every window gate with nothing else happening, and the avatar commands.

#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/shell/shell_doubles.hpp"

namespace zelvo::shell {
namespace {

using testing::Emitted;
using testing::make_call;
using testing::ShellFixture;

// Checks the shell's command dispatch against kTable, a hand-kept list of the command names with
// where each runs, arguments that pass its parameters, and the sentence the wrong window gets.
// Each test builds a ShellFixture, makes a call from a name, argument text and caller window, and
// passes its invocation to dispatch_command. Commands marked Runs::Task answer only once the
// fixture's queued tasks run, so tests call run_all before reading the answer. Rows marked v1 are
// registered only when the pairing client is built in, as `served` decides. Further tests cover
// parameter errors, bytes sent ahead, status records, avatar events and the one-answer rule of
// Reply.
constexpr bool kHasPairing = ZELVO_SHELL_HAS_PAIRING_CLIENT;

// One expected command; served rows must appear in command_table() in this same order.
struct Row {
  std::string_view name;
  Runs runs;
  // Set for commands that exist only when the pairing client is built in.
  bool v1;
  // Arguments that satisfy every parameter.
  std::string_view arguments;
  // The refusal for the other window.
  std::string_view wrong_window;
};

// Arguments with one attachment given as an inline byte list, valid for both media commands.
const std::string kOneAttachment =
    R"({"content":"oi","attachments":[{"name":"a.png","mimeType":"image/png","bytes":[1,2,3]}]})";

// For the last five rows, the wrong window hears a connect sentence rather than a window sentence,
// even with the fixture connected as the wrong-window test sets it.
const std::vector<Row> kTable = {
    {"secure_vault_status", Runs::MainThread, false, "{}",
     "janela não autorizada a consultar o cofre"},
    {"quorvane_connection_status", Runs::MainThread, false, "{}",
     "janela não autorizada a consultar a conexão"},
    {"pairing_transport_status", Runs::MainThread, true, "{}",
     "janela não autorizada a consultar o vínculo"},
    {"notify_avatar_notice", Runs::MainThread, false, "{}",
     "janela não autorizada a sinalizar o avatar"},
    {"set_avatar_visual_state", Runs::MainThread, false, R"({"state":"ready"})",
     "janela não autorizada a alterar o avatar"},
    {"open_main_from_avatar", Runs::MainThread, false, "{}",
     "janela não autorizada a abrir o Zelvo Bot Desktop"},
    {"open_canary_approval", Runs::MainThread, true, "{}",
     "janela não autorizada a abrir a aprovação"},
    {"forget_local_pairing", Runs::MainThread, true, "{}",
     "janela não autorizada a esquecer o vínculo"},
    {"forget_quorvane_connection", Runs::MainThread, false, "{}",
     "janela não autorizada a remover a conexão"},
    {"begin_canary_pairing", Runs::Task, true, "{}", "janela não autorizada a iniciar o vínculo"},
    {"redeem_canary_pairing", Runs::Task, true, "{}", "janela não autorizada a concluir o vínculo"},
    {"refresh_connection_capabilities", Runs::Task, true, "{}",
     "janela não autorizada a atualizar capacidades"},
    {"read_unified_history", Runs::Task, true, "{}",
     "janela não autorizada a consultar o histórico unificado"},
    {"send_text_message", Runs::Task, true, R"({"content":"oi"})",
     "janela não autorizada a enviar mensagem"},
    {"send_message_with_media", Runs::Task, true, kOneAttachment,
     "janela não autorizada a enviar mídia"},
    {"refresh_quorvane_connection", Runs::Task, false, "{}",
     "janela não autorizada a atualizar a conexão"},
    {"begin_quorvane_login", Runs::Task, false, "{}", "janela não autorizada a iniciar a conexão"},
    {"complete_quorvane_browser_approval", Runs::Task, false, "{}",
     "janela não autorizada a concluir a conexão"},
    {"send_quorvane_message", Runs::Task, false, R"({"content":"oi"})",
     "janela não autorizada a enviar mensagem"},
    {"send_quorvane_message_with_media", Runs::Task, false, kOneAttachment,
     "janela não autorizada a enviar mídia"},
    {"read_quorvane_history", Runs::Task, false, "{}", "janela não autorizada a ler o histórico"},
    {"read_quorvane_continuity", Runs::Task, false, "{}",
     "conecte sua conta Zelvo Bot antes de consultar trabalhos recentes"},
    {"archive_quorvane_continuity", Runs::Task, false, R"({"handoffId":7})",
     "conecte sua conta Zelvo Bot antes de encerrar um trabalho"},
    {"read_quorvane_inbox", Runs::Task, false, "{}",
     "conecte sua conta Zelvo Bot antes de consultar seus avisos"},
    {"poll_quorvane_proactive_events", Runs::Task, false, "{}",
     "conecte sua conta Zelvo Bot antes de consultar avisos"},
    {"apply_quorvane_proactive_action", Runs::Task, false,
     R"({"eventId":"e","actionId":"a","action":"snooze"})",
     "conecte sua conta Zelvo Bot antes de atualizar avisos"},
};

bool served(const Row& row) {
  return !row.v1 || kHasPairing;
}

// open_main_from_avatar is the one row meant for the avatar window, so `main` is its wrong caller;
// every other row is refused to `avatar`.
std::string_view wrong_caller(const Row& row) {
  return row.name == "open_main_from_avatar" ? "main" : "avatar";
}

TEST(CommandTable, HoldsTheTwentySixNamesWithWhereEachRuns) {
  // The list itself stays at 26 rows whichever of them are served.
  ASSERT_EQ(kTable.size(), 26u);
  std::vector<std::pair<std::string_view, Runs>> expected;
  for (const Row& row : kTable) {
    if (served(row)) expected.emplace_back(row.name, row.runs);
  }
  std::vector<std::pair<std::string_view, Runs>> actual;
  for (const CommandSpec& spec : command_table())
    actual.emplace_back(spec.name, spec.runs);
  // Names and run modes must match pairwise, so a reordered or missing command fails here.
  EXPECT_EQ(actual, expected);
  for (const Row& row : kTable) {
    // 17 and 34 are the lengths of send_text_message and complete_quorvane_browser_approval, the
    // shortest and longest names.
    EXPECT_GE(row.name.size(), 17u);
    EXPECT_LE(row.name.size(), 34u);
  }
}

TEST(Dispatch, OtherNamesAreLeftUnansweredForTheShell) {
  ShellFixture f;
  // Near misses: a trailing or leading space, a capital letter, a prefix, the empty name.
  std::vector<std::string> names = {"quorvane_connection_status ",
                                    "Quorvane_connection_status",
                                    "quorvane_connection",
                                    " secure_vault_status",
                                    "",
                                    "nope"};
  for (const Row& row : kTable) {
    if (!served(row)) names.emplace_back(row.name);
  }
  for (const std::string& name : names) {
    // Argument text that is not JSON shows the name is rejected before the arguments are looked
    // at.
    auto call = make_call(name, "not even JSON", "main");
    // false leaves the call to the shell, and nothing is answered from here.
    EXPECT_FALSE(dispatch_command(f.app, call.invocation)) << name;
    EXPECT_EQ(call.answer->answers, 0) << name;
  }
  EXPECT_TRUE(f.tasks.tasks.empty());
  // The not-found text puts the name between "command" and "not found".
  EXPECT_EQ(not_found_text("nope"), "command nope not found");
}

TEST(Dispatch, MainThreadCommandsAnswerAtOnceAndTasksWhenTheyRun) {
  for (const Row& row : kTable) {
    if (!served(row)) continue;
    ShellFixture f;
    // The wrong caller keeps every call a refusal, so each one answers without reaching the
    // fixture's services.
    auto call = make_call(std::string(row.name), std::string(row.arguments),
                          std::string(wrong_caller(row)));
    ASSERT_TRUE(dispatch_command(f.app, call.invocation)) << row.name;
    if (row.runs == Runs::MainThread) {
      // A main-thread command answers during dispatch and queues nothing.
      EXPECT_EQ(call.answer->answers, 1) << row.name;
      EXPECT_TRUE(f.tasks.tasks.empty()) << row.name;
    } else {
      // A task command queues exactly one task and answers only when that task runs.
      EXPECT_EQ(call.answer->answers, 0) << row.name;
      ASSERT_EQ(f.tasks.tasks.size(), 1u) << row.name;
      f.tasks.run_all();
      EXPECT_EQ(call.answer->answers, 1) << row.name;
    }
  }
}

TEST(Dispatch, TheWrongWindowGetsItsSentenceAndNothingElseHappens) {
  for (const Row& row : kTable) {
    if (!served(row)) continue;
    ShellFixture f;
    // Connected, so only the window can be what refuses.
    f.quorvane.set_status({quorvane_client::ConnectionPhase::Connected,
                           quorvane_client::BrowserPhase::Opened,
                           {"desktop:bootstrap", "desktop:chat:write"}});
    auto call = make_call(std::string(row.name), std::string(row.arguments),
                          std::string(wrong_caller(row)));
    ASSERT_TRUE(dispatch_command(f.app, call.invocation));
    // Running the queue covers task commands; main-thread ones have already answered.
    f.tasks.run_all();
    EXPECT_EQ(call.answer->text(), "rejected: " + std::string(row.wrong_window)) << row.name;
    EXPECT_EQ(call.answer->answers, 1) << row.name;
    // No double saw any effect: no keychain call, opened browser, emitted event, shown window or
    // notice.
    EXPECT_EQ(f.keychain.calls(), 0) << row.name;
    EXPECT_TRUE(f.browser.opened().empty()) << row.name;
    EXPECT_TRUE(f.desktop.emitted.empty()) << row.name;
    EXPECT_EQ(f.desktop.windows_shown, 0) << row.name;
    EXPECT_TRUE(f.desktop.notices.notices().empty()) << row.name;
  }
}

TEST(Dispatch, ParametersAreReadBeforeTheWindowGate) {
  struct Case {
    std::string_view command;
    std::string arguments;
    std::string_view names;  // what the shell's message must mention
  };
  // Each case breaks one parameter: missing, null, the wrong type, a non-integer handoff id, a
  // byte of 256, or a missing or unknown attachment member; the last two cases use non-object
  // arguments and a duplicated key.
  const std::vector<Case> cases = {
      {"set_avatar_visual_state", "{}", "`state`"},
      {"set_avatar_visual_state", R"({"state":null})", "`state`"},
      {"set_avatar_visual_state", R"({"state":1})", "`state`"},
      {"send_quorvane_message", "{}", "`content`"},
      {"send_quorvane_message", R"({"content":["oi"]})", "`content`"},
      {"send_quorvane_message", R"({"content":"oi","continuityHandoffId":"7"})",
       "`continuityHandoffId`"},
      {"send_quorvane_message", R"({"content":"oi","continuityHandoffId":1.5})",
       "`continuityHandoffId`"},
      {"send_quorvane_message", R"({"content":"oi","startNewTask":1})", "`startNewTask`"},
      {"send_quorvane_message_with_media", R"({"content":"oi"})", "`attachments`"},
      {"send_quorvane_message_with_media", R"({"content":"oi","attachments":{}})", "`attachments`"},
      {"send_quorvane_message_with_media",
       R"({"content":"oi","attachments":[{"name":"a","mimeType":"image/png","bytes":[256]}]})",
       "`attachments`"},
      {"send_quorvane_message_with_media",
       R"({"content":"oi","attachments":[{"name":"a","mimeType":"image/png","bytes":[1],"x":1}]})",
       "`attachments`"},
      {"send_quorvane_message_with_media",
       R"({"content":"oi","attachments":[{"name":"a","bytes":[1]}]})", "`attachments`"},
      {"archive_quorvane_continuity", "{}", "`handoffId`"},
      {"archive_quorvane_continuity", R"({"handoffId":true})", "`handoffId`"},
      {"apply_quorvane_proactive_action", R"({"actionId":"a","action":"snooze"})", "`eventId`"},
      {"apply_quorvane_proactive_action", R"({"eventId":"e","action":"snooze"})", "`actionId`"},
      {"apply_quorvane_proactive_action", R"({"eventId":"e","actionId":"a"})", "`action`"},
      {"secure_vault_status", "[1]", "arguments must be an object"},
      {"read_quorvane_history", R"({"a":1,"a":2})", "arguments are not JSON"},
  };
  for (const Case& c : cases) {
    // Both callers get the same parameter error, so parsing comes before the window gate.
    for (std::string_view caller : {"main", "avatar"}) {
      ShellFixture f;
      auto call = make_call(std::string(c.command), c.arguments, std::string(caller));
      ASSERT_TRUE(dispatch_command(f.app, call.invocation));
      f.tasks.run_all();
      ASSERT_TRUE(call.answer->error) << c.command << " " << c.arguments;
      EXPECT_TRUE(call.answer->error->starts_with("invalid args for command " +
                                                  std::string(c.command) + ": "))
          << *call.answer->error;
      EXPECT_NE(call.answer->error->find(c.names), std::string::npos) << *call.answer->error;
      // A parameter error never reaches the keychain.
      EXPECT_EQ(f.keychain.calls(), 0);
    }
  }
}

TEST(Dispatch, OptionalMembersMayBeAbsentOrNullAndAttachmentsArriveAsBytes) {
  // Null counts as absent for optional members, unknown top-level members are ignored, and an
  // attachment may be an array of name, type and bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"send_quorvane_message",
       R"({"content":"oi","continuityHandoffId":null,"startNewTask":null})"},
      {"send_quorvane_message", R"({"content":"oi","extra":1})"},
      {"send_quorvane_message_with_media", kOneAttachment},
      {"send_quorvane_message_with_media",
       R"({"content":"","attachments":[["a.pdf","application/pdf",[37,80,68,70]]]})"},
  };
  for (const auto& [command, arguments] : cases) {
    ShellFixture f;
    auto call = make_call(command, arguments, "main");
    ASSERT_TRUE(dispatch_command(f.app, call.invocation));
    f.tasks.run_all();
    // Past the parameters: the connection gate answers.
    ASSERT_TRUE(call.answer->error) << arguments;
    // A connect error shows the parameters passed, since the fixture starts not connected.
    EXPECT_TRUE(call.answer->error->starts_with("conecte sua conta Zelvo Bot antes de enviar"))
        << *call.answer->error;
  }
}

TEST(Dispatch, BytesSentAheadAreReadWhereTheirReferenceStands) {
  std::vector<std::string> commands = {"send_quorvane_message_with_media"};
  // send_message_with_media exists only with the pairing client.
  if (kHasPairing) commands.push_back("send_message_with_media");
  for (const std::string& command : commands) {
    for (std::string_view caller : {"main", "avatar"}) {
      ShellFixture f;
      auto call = make_call(
          command,
          R"({"content":"","attachments":[{"name":"a.png","mimeType":"image/png","bytes":"r1"}]})",
          std::string(caller));
      // The bytes for r1 travel beside the argument text, and the reference in `bytes` names them.
      call.invocation.binary.push_back({"r1", {1, 2, 3}});
      ASSERT_TRUE(dispatch_command(f.app, call.invocation));
      f.tasks.run_all();
      // Past the parameters: the window gate, then the connection gate answers.
      ASSERT_TRUE(call.answer->error);
      // `main` passes the window gate and stops at the connection; `avatar` stops at the window
      // gate.
      EXPECT_TRUE(call.answer->error->starts_with(caller == "main" ? "conecte sua conta"
                                                                   : "janela não autorizada"))
          << command << " " << *call.answer->error;
    }
    // A reference standing where text belongs is refused like any ill-typed member.
    ShellFixture f;
    // r1 is placed into `content`, where bytes are not text, so `content` fails its type check.
    auto misplaced = make_call(command, R"({"content":"r1","attachments":[]})", "main");
    misplaced.invocation.binary.push_back({"r1", {1}});
    dispatch_command(f.app, misplaced.invocation);
    f.tasks.run_all();
    ASSERT_TRUE(misplaced.answer->error);
    EXPECT_TRUE(misplaced.answer->error->starts_with("invalid args for command " + command))
        << *misplaced.answer->error;
    EXPECT_NE(misplaced.answer->error->find("`content`"), std::string::npos);
  }
}

TEST(Dispatch, StatusQueriesAnswerTheirRecords) {
  ShellFixture f;
  // Empty argument text is accepted for a status query, as is null below.
  auto vault = make_call("secure_vault_status", "", "main");
  dispatch_command(f.app, vault.invocation);
  EXPECT_EQ(vault.answer->text(), R"({"status":"unavailable","pairing":"notConnected"})");
  // The vault reads unavailable until initialized, then ready; pairing stays notConnected
  // throughout.
  secure_vault::initialize(f.vault);
  auto ready = make_call("secure_vault_status", "{}", "main");
  dispatch_command(f.app, ready.invocation);
  EXPECT_EQ(ready.answer->text(), R"({"status":"ready","pairing":"notConnected"})");
  auto connection = make_call("quorvane_connection_status", "null", "main");
  dispatch_command(f.app, connection.invocation);
  EXPECT_EQ(connection.answer->text(),
            R"({"connection":"notConnected","browser":"notOpened","scopes":[]})");
}

TEST(AvatarCommands, RelayTheStateToAvatarWindowsOnly) {
  struct Case {
    std::string command;
    std::string arguments;
    std::string answer;
    std::vector<Emitted> emitted;
  };
  // Only exact state names pass; a capital letter, a leading space or an unknown name is refused
  // with nothing emitted.
  const std::vector<Case> cases = {
      {"set_avatar_visual_state",
       R"({"state":"ready"})",
       "null",
       {{"avatar", "vexa-avatar-visual-state", R"("ready")"}}},
      {"set_avatar_visual_state",
       R"({"state":"attention"})",
       "null",
       {{"avatar", "vexa-avatar-visual-state", R"("attention")"}}},
      {"set_avatar_visual_state",
       R"({"state":"Ready"})",
       "rejected: estado visual do avatar inválido",
       {}},
      {"set_avatar_visual_state",
       R"({"state":" ready"})",
       "rejected: estado visual do avatar inválido",
       {}},
      {"set_avatar_visual_state",
       R"({"state":"sleeping"})",
       "rejected: estado visual do avatar inválido",
       {}},
      {"notify_avatar_notice", "{}", "null", {{"avatar", "vexa-avatar-notice", "null"}}},
  };
  for (const Case& c : cases) {
    ShellFixture f;
    // Called from `main`, yet every event goes to the avatar window.
    auto call = make_call(c.command, c.arguments, "main");
    dispatch_command(f.app, call.invocation);
    // Success answers null, and the payload is the state as a JSON string.
    EXPECT_EQ(call.answer->text(), c.answer) << c.arguments;
    EXPECT_EQ(f.desktop.emitted, c.emitted) << c.arguments;
  }
}

TEST(AvatarCommands, AFailedSendIsAvatarUnavailable) {
  for (const auto& [command, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"set_avatar_visual_state", R"({"state":"error"})"}, {"notify_avatar_notice", ""}}) {
    ShellFixture f;
    // The desktop double now fails every send.
    f.desktop.emits = false;
    auto call = make_call(command, arguments, "main");
    dispatch_command(f.app, call.invocation);
    // Both avatar commands turn a failed emit into the same refusal.
    EXPECT_EQ(call.answer->text(), "rejected: avatar indisponível");
  }
}

TEST(AvatarCommands, OpenMainFromAvatarShowsTheMainWindow) {
  ShellFixture f;
  // Empty arguments are accepted, and `avatar` is the allowed caller here.
  auto call = make_call("open_main_from_avatar", "", "avatar");
  dispatch_command(f.app, call.invocation);
  EXPECT_EQ(call.answer->text(), "null");
  EXPECT_EQ(f.desktop.windows_shown, 1);
}

TEST(Replies, ACallIsAnsweredOnceAndADroppedOneIsRejected) {
  ShellFixture f;
  auto call = make_call("read_quorvane_history", "{}", "main");
  ASSERT_TRUE(dispatch_command(f.app, call.invocation));
  f.tasks.tasks.clear();  // the task never runs
  // Losing the queued task rejects the call with kDroppedCallText, still answering exactly once.
  EXPECT_EQ(call.answer->text(), "rejected: " + std::string(kDroppedCallText));
  EXPECT_EQ(call.answer->answers, 1);

  auto answer = std::make_shared<testing::Answer>();
  {
    // A Reply settles once: the later reject is ignored, and leaving the scope does not answer
    // again.
    Reply reply(std::make_unique<testing::RecordingResponder>(answer));
    reply.resolve(1);
    reply.reject("late");
  }
  EXPECT_EQ(answer->answers, 1);
  // The resolved integer becomes the answer's text.
  EXPECT_EQ(answer->text(), "1");
}

}  // namespace
}  // namespace zelvo::shell
