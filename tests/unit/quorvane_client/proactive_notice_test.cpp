/*
 * Tests proactive notices and their actions: decoding from JSON, the validity checks run on a
 * decoded record, the id format checks, and re-encoding. Inputs are built as text. event_members
 * and action_members give a valid baseline, and object swaps named members for raw JSON
 * replacements, so each case changes one member and leaves the rest valid. The check tests first
 * require the decode to succeed, which keeps reader rules and check rules pinned apart. The reader
 * tests then probe shape, types, duplicates and the positional array forms, and the writer test
 * fixes the encoded order.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quorvane_client/notices/proactive.hpp"

namespace zelvo::quorvane_client {
namespace {

// Baseline ids: each prefix followed by the exact tail length its check requires, 32 characters
// for an event and 24 for an action.
const std::string kEventId = "zelvo_evt_" + std::string(32, 'E');
const std::string kActionId = "zelvo_act_" + std::string(24, 'A');

// Wraps text in quotes without escaping, so a case writes JSON escapes such as \t itself and they
// reach the reader unchanged.
std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += text;
  return out;
}

// Members as raw JSON texts, so a case can hold escapes exactly as the service would send them.
using Members = std::vector<std::pair<std::string, std::string>>;

// Writes members in the given order, substituting the replacement text for any member named in
// changes; names absent from members are ignored. A replacement may hold more than one value, as
// in "a","title":"b", which yields a duplicate key. A comma is added only once the output holds
// more than the opening brace.
std::string object(const Members& members, const Members& changes = {}) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    std::string text = value;
    for (const auto& [changed, replacement] : changes) {
      if (changed == name) text = replacement;
    }
    if (out.size() > 1) out += ",";
    out += quoted(name) + ":" + text;
  }
  return out + "}";
}

// Valid action baseline; its expiresAt is a full time ending in Z.
Members action_members() {
  return {{"actionId", quoted(kActionId)},   {"kind", quoted("snooze")},
          {"label", quoted("Adiar 1 hora")}, {"riskLevel", quoted("low")},
          {"requiresConfirmation", "false"}, {"expiresAt", quoted("2026-05-01T10:00:00Z")}};
}

std::string action(const Members& changes = {}) {
  return object(action_members(), changes);
}

// A JSON array of count identical baseline actions; counts 8 and 9 straddle the action limit.
std::string actions(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i)
    out += (i ? "," : "") + action();
  return out + "]";
}

// Valid notice baseline: contract version 1, a non-ASCII title and one baseline action.
Members event_members() {
  return {{"contractVersion", "1"},
          {"eventId", quoted(kEventId)},
          {"type", quoted("calendar")},
          {"title", quoted("Reunião às 10h")},
          {"body", quoted("Sala 3, com a equipe de produto.")},
          {"priority", quoted("normal")},
          {"createdAt", quoted("2026-05-01T09:00:00Z")},
          {"dueAt", quoted("2026-05-01T10:00:00Z")},
          {"expiresAt", quoted("2026-05-02T10:00:00Z")},
          {"source", quoted("calendar")},
          {"notificationPrivacy", quoted("safe_summary")},
          {"status", quoted("delivered")},
          {"availableActions", "[" + action() + "]"}};
}

std::string event(const Members& changes = {}) {
  return object(event_members(), changes);
}

TEST(ProactiveEventCheck, EveryRuleAndItsBoundaries) {
  struct Case {
    std::string member;
    std::string value;  // raw JSON
    bool valid;
  };
  const Case cases[] = {
      {"contractVersion", "1", true},
      {"contractVersion", "2", false},
      {"contractVersion", "0", false},
      {"eventId", quoted("zelvo_evt_" + std::string(31, 'a') + "-"), true},
      {"eventId", quoted("zelvo_evt_" + std::string(31, 'a')), false},
      {"eventId", quoted("zelvo_evt_" + std::string(33, 'a')), false},
      {"eventId", quoted("zelvo_evt_" + std::string(31, 'a') + "."), false},
      {"eventId", quoted("zelvo_evt_" + std::string(31, 'a') + "+"), false},
      {"eventId", quoted("zelvo_act_" + std::string(32, 'a')), false},
      {"title", quoted(std::string(160, 't')), true},
      {"title", quoted(std::string(161, 't')), false},
      {"title", quoted(repeat("é", 80)), true},
      {"title", quoted(repeat("é", 81)), false},
      {"title", quoted(""), false},
      {"title", quoted("col\\tuna"), true},
      {"title", quoted("a\\u0009b"), true},
      {"title", quoted("a<b"), false},
      {"title", quoted("a>b"), false},
      {"title", quoted("a\\nb"), false},
      {"title", quoted("a\\rb"), false},
      {"title", quoted("a\\u003cb"), false},
      {"title", quoted("\\u003E"), false},
      {"body", quoted(std::string(4000, 'b')), true},
      {"body", quoted(std::string(4001, 'b')), false},
      {"body", quoted(""), false},
      {"body", quoted("fim<"), false},
      {"body", quoted("\\nantes"), false},
      {"body", quoted("tab\\there"), true},
      {"priority", quoted("low"), true},
      {"priority", quoted("high"), true},
      {"priority", quoted("critical"), true},
      {"priority", quoted("Normal"), false},
      {"priority", quoted("high "), false},
      {"notificationPrivacy", quoted("generic"), true},
      {"notificationPrivacy", quoted("Generic"), false},
      {"notificationPrivacy", quoted(""), false},
      {"status", quoted("read"), true},
      {"status", quoted("snoozed"), true},
      {"status", quoted("dismissed"), false},
      {"createdAt", quoted("Z"), true},
      {"createdAt", quoted("2026-05-01T09:00:00+00:00"), false},
      {"createdAt", quoted("2026-05-01T09:00:00z"), false},
      {"createdAt", quoted(""), false},
      {"availableActions", "[]", true},
      {"availableActions", actions(8), true},
      {"availableActions", actions(9), false},
      {"availableActions", "[" + action() + "," + action({{"expiresAt", quoted("")}}) + "]", false},
      // Carried through unchecked.
      {"type", quoted(""), true},
      {"source", quoted("<qualquer>"), true},
      {"dueAt", quoted("amanhã"), true},
      {"expiresAt", quoted(""), true},
  };
  // The decode must succeed for every case, so a failure here means the reader refused the value,
  // not the check.
  for (const Case& c : cases) {
    const std::string text = event({{c.member, c.value}});
    auto notice = json::decode_text<RemoteProactiveEvent>(text);
    ASSERT_TRUE(notice) << text;
    EXPECT_EQ(valid_proactive_event(*notice), c.valid) << c.member << " = " << c.value;
  }
}

// The same pattern for an action alone: the id prefix plus exactly 24 characters; label 1 to 80
// bytes (40 two-byte characters pass, 41 fail), with markup allowed, unlike a notice title;
// expiresAt required, non-empty and ending in Z. An empty kind, an unknown risk level and a true
// confirmation flag all pass.
TEST(ProactiveActionCheck, EveryRuleAndItsBoundaries) {
  struct Case {
    std::string member;
    std::string value;
    bool valid;
  };
  const Case cases[] = {
      {"actionId", quoted(kActionId), true},
      {"actionId", quoted("zelvo_act_" + std::string(23, 'a')), false},
      {"actionId", quoted("zelvo_act_" + std::string(25, 'a')), false},
      {"actionId", quoted("zelvo_act_" + std::string(23, 'a') + "."), false},
      {"actionId", quoted("zelvo_evt_" + std::string(24, 'a')), false},
      {"label", quoted(std::string(80, 'l')), true},
      {"label", quoted(std::string(81, 'l')), false},
      {"label", quoted(repeat("ã", 40)), true},
      {"label", quoted(repeat("ã", 41)), false},
      {"label", quoted(""), false},
      {"label", quoted("<b>Adiar</b>"), true},
      {"expiresAt", quoted("Z"), true},
      {"expiresAt", quoted(""), false},
      {"expiresAt", quoted("2026-05-01T10:00:00-03:00"), false},
      {"kind", quoted(""), true},
      {"riskLevel", quoted("desconhecido"), true},
      {"requiresConfirmation", "true", true},
  };
  for (const Case& c : cases) {
    const std::string text = action({{c.member, c.value}});
    auto decoded = json::decode_text<RemoteProactiveAction>(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(valid_proactive_action(*decoded), c.valid) << c.member << " = " << c.value;
  }
}

// Each id matches only its own lowercase prefix followed by exactly 32 (event) or 24 (action)
// characters. Underscore and hyphen are accepted in the tail, while "=", "/" and space are not. A
// bare prefix or an empty text fails both checks.
TEST(ProactiveIds, PrefixClassAndExactLength) {
  struct Case {
    std::string text;
    bool event;
    bool action;
  };
  const Case cases[] = {
      {kEventId, true, false},
      {kActionId, false, true},
      {"zelvo_evt_" + std::string(31, 'x') + "_", true, false},
      {"zelvo_act_" + std::string(23, '0') + "-", false, true},
      {"ZELVO_EVT_" + std::string(32, 'x'), false, false},
      {"zelvo_evt_" + std::string(30, 'x') + "==", false, false},
      {"zelvo_act_" + std::string(22, 'x') + "/", false, false},
      {"zelvo_evt_" + std::string(31, 'x') + " ", false, false},
      {"zelvo_evt_", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_proactive_event_id(c.text), c.event) << c.text;
    EXPECT_EQ(valid_proactive_action_id(c.text), c.action) << c.text;
  }
}

// Rules enforced by decoding alone. Duplicate keys at any depth, text where a number or boolean is
// due, numbers where text is due, and null in required members all reject. contractVersion decodes
// only as an integer from 0 to 255. A notice's dueAt accepts null, but an action's expiresAt does
// not. The positional forms need exactly 13 values for a notice and 6 for an action, with null
// written for absent dates.
TEST(ProactiveEventReader, RefusesWrongShapeAndTypes) {
  // A valid action in positional form, its six values following the declared member order.
  const std::string action_array = R"([")" + kActionId + R"(","snooze","Adiar","low",false,"Z"])";
  struct Case {
    std::string name;
    std::string json;
    bool accepted;
  };
  const Case cases[] = {
      {"duplicate title",
       event({{"title", quoted("a") + "," + quoted("title") + ":" + quoted("b")}}), false},
      {"duplicate member inside an action",
       event({{"availableActions",
               "[" + action({{"label", quoted("a") + ",\"label\":" + quoted("b")}}) + "]"}}),
       false},
      {"contractVersion 255", event({{"contractVersion", "255"}}), true},
      {"contractVersion 256", event({{"contractVersion", "256"}}), false},
      {"contractVersion 1.5", event({{"contractVersion", "1.5"}}), false},
      {"contractVersion 1.0", event({{"contractVersion", "1.0"}}), false},
      {"contractVersion -1", event({{"contractVersion", "-1"}}), false},
      {"contractVersion as text", event({{"contractVersion", quoted("1")}}), false},
      {"availableActions null", event({{"availableActions", "null"}}), false},
      {"availableActions object", event({{"availableActions", action()}}), false},
      {"title null", event({{"title", "null"}}), false},
      {"title number", event({{"title", "7"}}), false},
      {"dueAt null", event({{"dueAt", "null"}}), true},
      {"dueAt number", event({{"dueAt", "1"}}), false},
      {"requiresConfirmation 1",
       event({{"availableActions", "[" + action({{"requiresConfirmation", "1"}}) + "]"}}), false},
      {"requiresConfirmation text",
       event(
           {{"availableActions", "[" + action({{"requiresConfirmation", quoted("true")}}) + "]"}}),
       false},
      {"action label null", event({{"availableActions", "[" + action({{"label", "null"}}) + "]"}}),
       false},
      {"action expiresAt null",
       event({{"availableActions", "[" + action({{"expiresAt", "null"}}) + "]"}}), false},
      {"action in array form", event({{"availableActions", "[" + action_array + "]"}}), true},
      {"action array of 5",
       event({{"availableActions", R"([[")" + kActionId + R"(","snooze","Adiar","low",false]])"}}),
       false},
      {"notice array of 13",
       R"([1,")" + kEventId + R"(","t","T","B","low","Z",null,null,"s","generic","read",[)" +
           action_array + "]]",
       true},
      {"notice array of 12 (optionals left out)",
       R"([1,")" + kEventId + R"(","t","T","B","low","Z","s","generic","read",[]])", false},
      {"notice array of 14",
       R"([1,")" + kEventId + R"(","t","T","B","low","Z",null,null,"s","generic","read",[],1])",
       false},
      {"not an object", quoted("notice"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::decode_text<RemoteProactiveEvent>(c.json).has_value(), c.accepted) << c.name;
  }

  // A missing required member at either level.
  for (const auto& [name, value] : event_members()) {
    Members without = event_members();
    // Removes the pair by name and leaves the others in their order.
    std::erase_if(without, [&](const auto& m) { return m.first == name; });
    const bool optional = name == "dueAt" || name == "expiresAt";
    EXPECT_EQ(json::decode_text<RemoteProactiveEvent>(object(without)).has_value(), optional)
        << name;
  }
  for (const auto& [name, value] : action_members()) {
    Members without = action_members();
    std::erase_if(without, [&](const auto& m) { return m.first == name; });
    EXPECT_FALSE(json::decode_text<RemoteProactiveAction>(object(without))) << name;
  }
}

TEST(ProactiveEventWriter, AllMembersInDeclaredOrderWithNullsAndNothingUndeclared) {
  const std::string expected =
      R"({"contractVersion":1,"eventId":")" + kEventId +
      R"(","type":"calendar","title":"Reunião <b>","body":"Corpo","priority":"high",)"
      R"("createdAt":"Z","dueAt":null,"expiresAt":null,"source":"agenda",)"
      R"("notificationPrivacy":"generic","status":"snoozed","availableActions":[{"actionId":")" +
      kActionId +
      R"(","kind":"dismiss","label":"Dispensar","riskLevel":"none","requiresConfirmation":true,)"
      R"("expiresAt":"2026-05-01T10:00:00Z"}]})";

  const std::string as_object =
      R"({"availableActions":[{"extra":{"x":1},"expiresAt":"2026-05-01T10:00:00Z",)"
      R"("requiresConfirmation":true,"riskLevel":"none","label":"Dispensar","kind":"dismiss",)"
      R"("actionId":")" +
      kActionId +
      R"("}],"status":"snoozed","notificationPrivacy":"generic","source":"agenda",)"
      R"("createdAt":"Z","priority":"high","body":"Corpo","title":"Reuni\u00e3o \u003cb>",)"
      R"("type":"calendar","eventId":")" +
      kEventId + R"(","contractVersion":1,"tracking":"abc"})";
  const std::string as_array = R"([1,")" + kEventId +
                               R"(","calendar","Reunião <b>","Corpo","high","Z",null,null,)"
                               R"("agenda","generic","snoozed",[[")" +
                               kActionId +
                               R"(","dismiss","Dispensar","none",true,"2026-05-01T10:00:00Z"]]])";

  for (const std::string& text : {as_object, as_array}) {
    auto notice = json::decode_text<RemoteProactiveEvent>(text);
    ASSERT_TRUE(notice) << text;
    EXPECT_FALSE(notice->due_at);
    EXPECT_EQ(json::encode_text(*notice), expected);
  }

  // With the baseline, dates that are present are written as text in the places where the nulls
  // stood.
  auto with_dates = json::decode_text<RemoteProactiveEvent>(event());
  ASSERT_TRUE(with_dates);
  const std::string written = json::encode_text(*with_dates);
  EXPECT_NE(written.find(R"("dueAt":"2026-05-01T10:00:00Z","expiresAt":"2026-05-02T10:00:00Z")"),
            std::string::npos)
      << written;
}

}  // namespace
}  // namespace zelvo::quorvane_client
