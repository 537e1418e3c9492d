/*
 * Tests the mapping between C++ types and JSON text or DOM: decode_text and decode read a type,
 * and encode_text and encode write one. Each test type gets a Record specialization whose fields
 * tuple pairs a JSON name with a member pointer. The order of that tuple fixes both the array
 * form, where elements are taken by position, and the order members are written in. Enum maps
 * enumerators to exact strings, and Variant picks an alternative by a tag member, or by the first
 * element in the array form. Failed decodes return an error string with a path of member names and
 * indexes that never includes a decoded value.
 */
#include "base/json_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json_example_record.hpp"

namespace json_test {

// Read and written as "ready" or "busy" through the Enum specialization below.
enum class Status { Ready, Busy };

// Refuses any member it does not declare.
struct Strict {
  std::string id;
  std::optional<bool> flag;
};

// The bytes are read from packed or plain arrays of integers 0 to 255 and written as a list of
// numbers.
struct Attachment {
  std::string name;
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
};

// Exercises nested records and an enumeration inside both object and array forms.
struct Message {
  std::string text;
  std::vector<Attachment> attachments;
  Status status = Status::Ready;
};

// Shows how the writer treats an empty optional with and without Absent::Omit.
struct Written {
  std::string first;
  std::optional<std::string> nulled;
  std::optional<std::string> omitted;
  std::uint8_t last = 0;
};

// Holds its token in a SecretString, which the decoder takes out of the DOM.
struct Credentials {
  zelvo::SecretString token;
  std::string user;
};

// Three byte fields, so its array form, such as [1,2,3], is itself a packed byte array.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

// First alternative of Reply, chosen by the tag "ok".
struct Ok {
  std::string text;
  std::uint32_t tokens = 0;
};

// Second alternative of Reply, chosen by the tag "failed".
struct Failed {
  std::int32_t code = 0;
  std::optional<std::string> reason;
};

// Third alternative of Reply, chosen by the tag "closed"; it refuses members it does not declare.
struct Closed {
  std::string id;
};

using Reply = std::variant<Ok, Failed, Closed>;

// Its data member keeps whatever JSON value it is given, as a plain Json DOM.
struct Envelope {
  std::string kind;
  zelvo::json::Json data;
};

// Combines a variant list, an optional enumeration and an optional nested record for the
// round-trip tests.
struct Conversation {
  std::string title;
  std::vector<Reply> replies;
  std::optional<Status> status;
  std::optional<Credentials> login;
};

}  // namespace json_test

using namespace json_test;

// Texts are matched exactly, with no case folding or trimming; an enumerator missing from this
// table is written as null.
template <>
struct zelvo::json::Enum<Status> {
  static constexpr std::array values = {std::pair{Status::Ready, std::string_view("ready")},
                                        std::pair{Status::Busy, std::string_view("busy")}};
};

// flag may be missing on reading, and with Absent::Omit it is left out when written empty.
template <>
struct zelvo::json::Record<Strict> {
  static constexpr auto fields =
      std::make_tuple(field("id", &Strict::id), field("flag", &Strict::flag, Absent::Omit));
  // Any member name other than "id" or "flag" fails the decode, wherever it appears in the object.
  static constexpr Unknown unknown = Unknown::Refuse;
};

// The JSON name "mimeType" differs from the member name mime_type, so errors and output use
// "mimeType".
template <>
struct zelvo::json::Record<Attachment> {
  static constexpr auto fields =
      std::make_tuple(field("name", &Attachment::name), field("mimeType", &Attachment::mime_type),
                      field("bytes", &Attachment::bytes));
};

// In array form the elements are text, attachments and status, in that order.
template <>
struct zelvo::json::Record<Message> {
  static constexpr auto fields =
      std::make_tuple(field("text", &Message::text), field("attachments", &Message::attachments),
                      field("status", &Message::status));
};

// nulled has no Absent::Omit and is written as null when empty, while omitted is left out; last
// ends the declared order.
template <>
struct zelvo::json::Record<Written> {
  static constexpr auto fields = std::make_tuple(
      field("first", &Written::first), field("nulled", &Written::nulled),
      field("omitted", &Written::omitted, Absent::Omit), field("last", &Written::last));
};

// The token is read and written as a plain JSON string.
template <>
struct zelvo::json::Record<Credentials> {
  static constexpr auto fields =
      std::make_tuple(field("token", &Credentials::token), field("user", &Credentials::user));
};

// All three fields must be integers from 0 to 255.
template <>
struct zelvo::json::Record<Rgb> {
  static constexpr auto fields =
      std::make_tuple(field("r", &Rgb::r), field("g", &Rgb::g), field("b", &Rgb::b));
};

// In array form: the tag, then text, then tokens.
template <>
struct zelvo::json::Record<Ok> {
  static constexpr auto fields =
      std::make_tuple(field("text", &Ok::text), field("tokens", &Ok::tokens));
};

// reason is written as null when empty, since it has no Absent::Omit.
template <>
struct zelvo::json::Record<Failed> {
  static constexpr auto fields =
      std::make_tuple(field("code", &Failed::code), field("reason", &Failed::reason));
};

// Unlike Ok and Failed, an extra member fails a Closed reply.
template <>
struct zelvo::json::Record<Closed> {
  static constexpr auto fields = std::make_tuple(field("id", &Closed::id));
  static constexpr Unknown unknown = Unknown::Refuse;
};

// The tag value's position in names picks the alternative, in the order of Reply's types: "ok" is
// Ok, "failed" is Failed, "closed" is Closed. In the object form the tag is the "status" member;
// in the array form it is element 0.
template <>
struct zelvo::json::Variant<Reply> {
  static constexpr std::string_view tag = "status";
  static constexpr std::array<std::string_view, 3> names = {"ok", "failed", "closed"};
};

// data is required even though any JSON value, null included, is accepted for it.
template <>
struct zelvo::json::Record<Envelope> {
  static constexpr auto fields =
      std::make_tuple(field("kind", &Envelope::kind), field("data", &Envelope::data));
};

// status and login are left out when empty. This "status" is the Conversation's own member, not
// the tag inside each reply.
template <>
struct zelvo::json::Record<Conversation> {
  static constexpr auto fields = std::make_tuple(
      field("title", &Conversation::title), field("replies", &Conversation::replies),
      field("status", &Conversation::status, Absent::Omit),
      field("login", &Conversation::login, Absent::Omit));
};

namespace zelvo::json {
namespace {

// Byte i is i × 31 mod 256; since 31 is odd, every run of 256 bytes holds each value once. For
// example, byte 9 is 279 mod 256 = 23.
std::vector<std::uint8_t> pattern_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 31 % 256);
  return bytes;
}

// Writes the bytes as compact JSON, "[]" when empty, in the same form the writer uses, so texts
// built here can be compared with encode_text output.
std::string number_list(const std::vector<std::uint8_t>& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

// ---- record forms -----------------------------------------------------------------------------

TEST(JsonRecord, ObjectAndArrayForms) {
  // A record accepts an object with its members in any order, or an array with exactly one element
  // per field in declared order. Other values are refused, and an element error names its index.
  const struct {
    std::string text;
    std::string error;  // empty when accepted
  } cases[] = {
      {R"({"name":"n","count":3,"note":"x","tags":["a"]})", ""},
      {R"({"tags":["a"],"note":"x","count":3,"name":"n"})", ""},
      {R"(["n",3,"x",["a"]])", ""},
      {R"(["n",3,"x"])", "expected an array of 4 elements, got 3"},
      {R"(["n",3,"x",["a"],null])", "expected an array of 4 elements, got 5"},
      {"[]", "expected an array of 4 elements, got 0"},
      {R"([3,"n","x",["a"]])", "[0]: expected string"},
      {R"("n")", "expected object or array"},
      {"3", "expected object or array"},
      {"null", "expected object or array"},
  };
  for (const auto& c : cases) {
    auto r = decode_text<Example>(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->name, "n");
      EXPECT_EQ(r->count, 3u);
      EXPECT_EQ(r->note, "x");
      EXPECT_EQ(r->tags, std::vector<std::string>{"a"});
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(JsonRecord, RequiredAndOptionalMembers) {
  // An optional member may be missing or null, and both read as nullopt, while an empty string
  // stays a present "". A required member refuses both absence and null. Errors inside a list add
  // the index after the member name.
  const struct {
    std::string text;
    std::string error;
    std::optional<std::string> note;
  } cases[] = {
      {R"({"name":"n","count":1,"tags":[]})", "", std::nullopt},
      {R"({"name":"n","count":1,"note":null,"tags":[]})", "", std::nullopt},
      {R"({"name":"n","count":1,"note":"","tags":[]})", "", ""},
      {R"({"name":"n","count":1,"note":"x","tags":[]})", "", "x"},
      {R"(["n",1,null,[]])", "", std::nullopt},
      {R"({"count":1,"tags":[]})", R"(member "name": missing)", {}},
      {R"({"name":"n","count":1})", R"(member "tags": missing)", {}},
      {R"({"name":null,"count":1,"tags":[]})", R"(member "name": expected string)", {}},
      {R"([null,1,null,[]])", "[0]: expected string", {}},
      {R"({"name":"n","count":1,"note":5,"tags":[]})", R"(member "note": expected string)", {}},
      {R"({"name":"n","count":1,"tags":null})", R"(member "tags": expected array)", {}},
      {R"({"name":"n","count":1,"tags":["a",2]})", R"(member "tags"[1]: expected string)", {}},
  };
  for (const auto& c : cases) {
    auto r = decode_text<Example>(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->note, c.note) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

// By default undeclared members are skipped whatever they hold, nested values included, while
// Strict refuses them. Names are compared exactly, so "Id" is undeclared; the array form has no
// names, so there is nothing to refuse.
TEST(JsonRecord, UndeclaredMembersIgnoredOrRefused) {
  EXPECT_EQ(error_of<Example>(R"({"name":"n","count":1,"tags":[],"extra":{"deep":[1]}})"),
            "<decoded>");
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"id":"a"})", "<decoded>"},
      {R"({"id":"a","flag":null})", "<decoded>"},
      {R"({"id":"a","flag":true})", "<decoded>"},
      {R"(["a",false])", "<decoded>"},
      {R"({"id":"a","extra":1})", R"(undeclared member "extra")"},
      {R"({"extra":1,"id":"a"})", R"(undeclared member "extra")"},
      {R"({"id":"a","flag":true,"Id":"b"})", R"(undeclared member "Id")"},
      {R"({"id":"a","status":"ok"})", R"(undeclared member "status")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of<Strict>(c.text), c.error) << c.text;
}

// ---- exact types ------------------------------------------------------------------------------

template <class T>
std::string decoded_number(std::string_view text) {
  // Returns the error behind "!" on failure, so each table cell records either the decoded value
  // or the exact error.
  auto r = decode_text<T>(text);
  if (!r) return "!" + r.error();
  // Floating types only report that a number was accepted, so one column covers every text.
  if constexpr (std::is_floating_point_v<T>) {
    return "real";
  } else {
    return std::to_string(*r);
  }
}

// Integer types take only integer tokens, so 1.0 and 1e2 are refused, and each type checks its own
// range; -0 reads as 0. One past the largest 64-bit value is a float token to nlohmann, so it
// fails as "expected integer" rather than as out of range. double takes any number but refuses
// strings, booleans, null and arrays.
TEST(JsonTypes, IntegersMustBeExactAndInRange) {
  const std::string range = "!integer out of range";
  const std::string integer = "!expected integer";
  const struct {
    std::string text;
    std::string u8, u16, u32, u64, i32, i64, real;
  } cases[] = {
      {"0", "0", "0", "0", "0", "0", "0", "real"},
      {"255", "255", "255", "255", "255", "255", "255", "real"},
      {"256", range, "256", "256", "256", "256", "256", "real"},
      {"65536", range, range, "65536", "65536", "65536", "65536", "real"},
      {"-1", range, range, range, range, "-1", "-1", "real"},
      {"-0", "0", "0", "0", "0", "0", "0", "real"},
      {"1.0", integer, integer, integer, integer, integer, integer, "real"},
      {"1e2", integer, integer, integer, integer, integer, integer, "real"},
      {"0.5", integer, integer, integer, integer, integer, integer, "real"},
      {"4294967295", range, range, "4294967295", "4294967295", range, "4294967295", "real"},
      {"4294967296", range, range, range, "4294967296", range, "4294967296", "real"},
      {"2147483647", range, range, "2147483647", "2147483647", "2147483647", "2147483647", "real"},
      {"2147483648", range, range, "2147483648", "2147483648", range, "2147483648", "real"},
      {"-2147483648", range, range, range, range, "-2147483648", "-2147483648", "real"},
      {"-2147483649", range, range, range, range, range, "-2147483649", "real"},
      {"9223372036854775808", range, range, range, "9223372036854775808", range, range, "real"},
      {"-9223372036854775808", range, range, range, range, range, "-9223372036854775808", "real"},
      {"18446744073709551615", range, range, range, "18446744073709551615", range, range, "real"},
      // One past the largest integer: nlohmann reads it as a float token.
      {"18446744073709551616", integer, integer, integer, integer, integer, integer, "real"},
      {"\"1\"", integer, integer, integer, integer, integer, integer, "!expected number"},
      {"true", integer, integer, integer, integer, integer, integer, "!expected number"},
      {"null", integer, integer, integer, integer, integer, integer, "!expected number"},
      {"[1]", integer, integer, integer, integer, integer, integer, "!expected number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decoded_number<std::uint8_t>(c.text), c.u8);
    EXPECT_EQ(decoded_number<std::uint16_t>(c.text), c.u16);
    EXPECT_EQ(decoded_number<std::uint32_t>(c.text), c.u32);
    EXPECT_EQ(decoded_number<std::uint64_t>(c.text), c.u64);
    EXPECT_EQ(decoded_number<std::int32_t>(c.text), c.i32);
    EXPECT_EQ(decoded_number<std::int64_t>(c.text), c.i64);
    EXPECT_EQ(decoded_number<double>(c.text), c.real);
  }
  // A double reads integer and exponent tokens by value.
  EXPECT_EQ(*decode_text<double>("1e2"), 100.0);
  EXPECT_EQ(*decode_text<double>("-7"), -7.0);
  // Inside a record the same errors gain the member's path.
  EXPECT_EQ(error_of<Example>(R"({"name":"n","count":1.0,"tags":[]})"),
            R"(member "count": expected integer)");
  EXPECT_EQ(error_of<Example>(R"({"name":"n","count":-1,"tags":[]})"),
            R"(member "count": integer out of range)");
}

// Neither type converts: booleans refuse numbers and quoted text, and strings refuse booleans and
// numbers.
TEST(JsonTypes, BooleansAndStringsAreNotNumbers) {
  const struct {
    std::string text;
    std::string as_bool;
    std::string as_string;
  } cases[] = {
      {"true", "<decoded>", "expected string"},
      {"false", "<decoded>", "expected string"},
      {"0", "expected boolean", "expected string"},
      {"1", "expected boolean", "expected string"},
      {"\"true\"", "expected boolean", "<decoded>"},
      {"\"1\"", "expected boolean", "<decoded>"},
      {"null", "expected boolean", "expected string"},
      {"[]", "expected boolean", "expected string"},
      {"{}", "expected boolean", "expected string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<bool>(c.text), c.as_bool) << c.text;
    EXPECT_EQ(error_of<std::string>(c.text), c.as_string) << c.text;
    // SecretString must fail exactly as std::string does.
    EXPECT_EQ(error_of<SecretString>(c.text), c.as_string) << c.text;
  }
  EXPECT_TRUE(*decode_text<bool>("true"));
  EXPECT_FALSE(*decode_text<bool>("false"));
}

// Only the exact texts in the table are allowed, with no case folding and no trimming; a
// non-string value fails as "expected string" before any lookup.
TEST(JsonTypes, EnumerationsAcceptOnlyTheirTexts) {
  const struct {
    std::string text;
    std::optional<Status> value;
    std::string error;
  } cases[] = {
      {R"("ready")", Status::Ready, ""},
      {R"("busy")", Status::Busy, ""},
      {R"("READY")", std::nullopt, "not an allowed value"},
      {R"("ready ")", std::nullopt, "not an allowed value"},
      {R"("")", std::nullopt, "not an allowed value"},
      {"0", std::nullopt, "expected string"},
      {"null", std::nullopt, "expected string"},
  };
  for (const auto& c : cases) {
    auto r = decode_text<Status>(c.text);
    if (c.value) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  EXPECT_EQ(encode_text(Status::Busy), R"("busy")");
  // 9 has no entry in the table, so it is written as null.
  EXPECT_EQ(encode_text(static_cast<Status>(9)), "null");
}

// A Json member keeps arrays plain, so [1,2] stays an array instead of a packed binary node, and
// the value equals nlohmann's own parse.
TEST(JsonTypes, JsonMembersPassThroughUnpacked) {
  auto r = decode_text<Envelope>(R"({"kind":"k","data":{"b":[1,2],"c":[1,"a"],"d":[[3]]}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->data["b"].is_array());
  EXPECT_TRUE(r->data["d"][0].is_array());
  EXPECT_EQ(r->data, Json::parse(R"({"b":[1,2],"c":[1,"a"],"d":[[3]]})"));
  // null is a valid value for the member, but leaving the member out fails.
  EXPECT_TRUE(decode_text<Envelope>(R"({"kind":"k","data":null})")->data.is_null());
  EXPECT_EQ(error_of<Envelope>(R"({"kind":"k"})"), R"(member "data": missing)");
  // The member is written back just as it was read.
  EXPECT_EQ(encode_text(*r), R"({"kind":"k","data":{"b":[1,2],"c":[1,"a"],"d":[[3]]}})");
}

// Decoding from the DOM moves the token into the SecretString, and the test then reads the same
// DOM to check that its token string has been emptied; writing the record shows the token again in
// plain text.
TEST(JsonTypes, SecretStringIsTakenAndTheDomCopyCleared) {
  auto dom = parse(R"({"token":"s3cr3t-token-longer-than-small-string","user":"u"})");
  ASSERT_TRUE(dom);
  auto r = decode<Credentials>(std::move(*dom));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->token.view(), "s3cr3t-token-longer-than-small-string");
  EXPECT_EQ((*dom)["token"].get_ref<const std::string&>(), "");
  EXPECT_EQ(encode_text(*r), R"({"token":"s3cr3t-token-longer-than-small-string","user":"u"})");
}

// ---- tagged variants --------------------------------------------------------------------------

std::string describe(const Reply& reply) {
  // Turns each alternative into a short line of text for the table below, with "-" for a missing
  // reason.
  return std::visit(
      [](const auto& r) -> std::string {
        using R = std::remove_cvref_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Ok>) {
          return "ok " + r.text + " " + std::to_string(r.tokens);
        } else if constexpr (std::is_same_v<R, Failed>) {
          return "failed " + std::to_string(r.code) + " " + r.reason.value_or("-");
        } else {
          return "closed " + r.id;
        }
      },
      reply);
}

// In the object form the tag may appear anywhere, and extra members are ignored except for Closed.
// In the array form the tag comes first and counts toward the length, so Failed needs 3 elements.
// An empty array fails as "[0]: missing" because there is no tag; a tag must be one of the names,
// matched exactly.
TEST(JsonVariant, ObjectAndArrayForms) {
  const struct {
    std::string text;
    std::string result;  // description, or the error
  } cases[] = {
      {R"({"status":"ok","text":"hi","tokens":3})", "ok hi 3"},
      {R"({"text":"hi","tokens":3,"status":"ok"})", "ok hi 3"},
      {R"({"status":"ok","text":"hi","tokens":3,"other":1})", "ok hi 3"},
      {R"({"status":"failed","code":-2})", "failed -2 -"},
      {R"({"status":"failed","code":-2,"reason":"r"})", "failed -2 r"},
      {R"({"status":"closed","id":"c"})", "closed c"},
      {R"(["ok","hi",3])", "ok hi 3"},
      {R"(["failed",-2,null])", "failed -2 -"},
      {R"(["closed","c"])", "closed c"},
      {R"(["failed",-2])", "expected an array of 3 elements, got 2"},
      {R"(["ok","hi",3,4])", "expected an array of 3 elements, got 4"},
      {R"(["ok",3,"hi"])", "[1]: expected string"},
      {R"({"text":"hi","tokens":3})", R"(member "status": missing)"},
      {R"({"status":"nope","text":"hi"})", R"(member "status": unknown tag)"},
      {R"({"status":"OK","text":"hi","tokens":3})", R"(member "status": unknown tag)"},
      {R"({"status":1,"text":"hi","tokens":3})", R"(member "status": expected string)"},
      {R"({"status":null,"text":"hi","tokens":3})", R"(member "status": expected string)"},
      {R"({"status":"ok","text":"hi"})", R"(member "tokens": missing)"},
      {R"({"status":"ok","text":"hi","tokens":"3"})", R"(member "tokens": expected integer)"},
      {R"({"status":"closed","id":"c","x":1})", R"(undeclared member "x")"},
      {"[]", "[0]: missing"},
      {"[1,2,3]", "[0]: expected string"},
      {R"([null,"hi",3])", "[0]: expected string"},
      {R"(["nope","hi",3])", "[0]: unknown tag"},
      {R"("ok")", "expected object or array"},
  };
  for (const auto& c : cases) {
    auto r = decode_text<Reply>(c.text);
    // The decoded reply's description and the error share one column.
    EXPECT_EQ(r ? describe(*r) : r.error(), c.result) << c.text;
  }
}

TEST(JsonVariant, WrittenWithTheTagFirst) {
  // The tag is written first, then the alternative's fields in declared order, and an empty reason
  // becomes null.
  EXPECT_EQ(encode_text(Reply(Ok{"hi", 3})), R"({"status":"ok","text":"hi","tokens":3})");
  EXPECT_EQ(encode_text(Reply(Failed{-2, std::nullopt})),
            R"({"status":"failed","code":-2,"reason":null})");
  EXPECT_EQ(encode_text(Reply(Closed{"c"})), R"({"status":"closed","id":"c"})");
}

// ---- byte lists -------------------------------------------------------------------------------

TEST(JsonBytes, DecodesPackedAndPlainArrays) {
  // Each case is wrapped as the "bytes" member of an Attachment, so errors name member "bytes" and
  // the index. A base64 string is refused because only arrays are read.
  const struct {
    std::string bytes;
    std::string result;  // the bytes again, or the error
  } cases[] = {
      {"[0,1,255]", "[0,1,255]"},
      {"[]", "[]"},
      {"[-0]", "[0]"},
      {"[1,2,300]", R"(member "bytes"[2]: integer out of range)"},
      {"[1,2,-1]", R"(member "bytes"[2]: integer out of range)"},
      {"[1,2.0]", R"(member "bytes"[1]: expected integer)"},
      {"[1,\"a\"]", R"(member "bytes"[1]: expected integer)"},
      {"[1,[2]]", R"(member "bytes"[1]: expected integer)"},
      {"[1,null]", R"(member "bytes"[1]: expected integer)"},
      {"\"AQI=\"", R"(member "bytes": expected array)"},
      {"null", R"(member "bytes": expected array)"},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"name":"a.jpg","mimeType":"image/jpeg","bytes":)" + c.bytes + "}";
    auto r = decode_text<Attachment>(text);
    EXPECT_EQ(r ? number_list(r->bytes) : r.error(), c.result) << c.bytes;
  }
}

TEST(JsonBytes, TenMebibyteListDecodesWithoutPerByteNodes) {
  // 10485760 bytes, written below as a list of numbers, several megabytes of text.
  const std::vector<std::uint8_t> bytes = pattern_bytes(10485760);
  const std::string text =
      R"({"name":"photo.jpg","mimeType":"image/jpeg","bytes":)" + number_list(bytes) + "}";
  auto dom = parse(text);
  ASSERT_TRUE(dom) << dom.error();
  // The reader keeps the whole list as one binary node of the same length instead of one node per
  // number.
  ASSERT_TRUE((*dom)["bytes"].is_binary());
  EXPECT_EQ((*dom)["bytes"].get_binary().size(), bytes.size());
  auto r = decode<Attachment>(std::move(*dom));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "photo.jpg");
  EXPECT_TRUE(r->bytes == bytes);
  // The writer must produce the input text exactly, byte for byte.
  EXPECT_EQ(encode_text(*r), text);
}

TEST(JsonBytes, InsideArrayFormsAndOtherElementTypes) {
  // The attachment list mixes an Attachment in array form with one in object form, and the status
  // comes last as the third element.
  auto message = decode_text<Message>(R"(["hi",[["a","b",[1,2]],{"name":"c","mimeType":"d",)"
                                      R"("bytes":[3]}],"busy"])");
  ASSERT_TRUE(message) << message.error();
  ASSERT_EQ(message->attachments.size(), 2u);
  EXPECT_EQ(message->attachments[0].bytes, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(message->attachments[1].bytes, (std::vector<std::uint8_t>{3}));
  EXPECT_EQ(message->status, Status::Busy);

  // A record whose array form is itself a packed byte array.
  auto rgb = decode_text<Rgb>("[1,2,3]");
  ASSERT_TRUE(rgb) << rgb.error();
  // With r=1, g=2, b=3 this gives 1 + 20 + 300 = 321, so each field took its own position.
  EXPECT_EQ(rgb->r + rgb->g * 10 + rgb->b * 100, 321);
  EXPECT_EQ(error_of<Rgb>("[1,2]"), "expected an array of 3 elements, got 2");
  EXPECT_EQ(error_of<Rgb>("[1,2,3,4]"), "expected an array of 3 elements, got 4");
  // 256 keeps the array from being packed, and the element at index 2 fails its range check.
  EXPECT_EQ(error_of<Rgb>("[1,2,256]"), "[2]: integer out of range");

  // A packed array also decodes into wider integer types, but boolean and string elements refuse
  // numbers.
  EXPECT_EQ(decode_text<std::vector<std::uint32_t>>("[1,2,255]"),
            (std::vector<std::uint32_t>{1, 2, 255}));
  EXPECT_EQ(decode_text<std::vector<bool>>("[1]").error(), "[0]: expected boolean");
  EXPECT_EQ(decode_text<std::vector<std::string>>("[7,8]").error(), "[0]: expected string");
  EXPECT_EQ(decode_text<std::vector<Rgb>>("[[1,2,3],[4,5]]").error(),
            "[1]: expected an array of 3 elements, got 2");
}

// ---- writing ----------------------------------------------------------------------------------

TEST(JsonWrite, DeclaredOrderNullsOmissionAndCompactUtf8) {
  const struct {
    Written value;
    std::string text;
  } cases[] = {
      {{"é ✓ 日本", std::nullopt, std::nullopt, 7},
       R"({"first":"é ✓ 日本","nulled":null,"last":7})"},
      {{"a", "b", "c", 0}, R"({"first":"a","nulled":"b","omitted":"c","last":0})"},
      {{"q\"\\\n\t\x01/", "", "", 255},
       R"({"first":"q\"\\\n\t\u0001/","nulled":"","omitted":"","last":255})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encode_text(c.value), c.text);

  EXPECT_EQ(encode_text(Attachment{"n", "m", {0, 9, 255}}),
            R"({"name":"n","mimeType":"m","bytes":[0,9,255]})");
  EXPECT_EQ(encode_text(Attachment{"n", "m", {}}), R"({"name":"n","mimeType":"m","bytes":[]})");
  // flag is empty and marked Absent::Omit, so only "id" is written.
  EXPECT_EQ(encode_text(Strict{"x", std::nullopt}), R"({"id":"x"})");
  // Doubles keep a fractional part, so 1.0 is not written as 1.
  EXPECT_EQ(encode_text(std::vector<double>{0.5, 1.0, -2.0}), "[0.5,1.0,-2.0]");
  // The smallest int64 is built as -9223372036854775807 - 1, since 9223372036854775808 does not
  // fit a signed 64-bit literal.
  EXPECT_EQ(encode_text(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(encode_text(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(to_text(Json::object()), "{}");
  EXPECT_EQ(to_text(Json::parse(R"({"a":[],"b":{},"c":[{}],"d":[[]]})")),
            R"({"a":[],"b":{},"c":[{}],"d":[[]]})");
}

TEST(JsonWrite, InvalidUtf8IsAProgrammingError) {
  // Encoding a string that is not valid UTF-8 throws instead of returning an error.
  EXPECT_THROW(encode_text(std::string("\xff")), Json::type_error);
}

TEST(JsonWrite, RoundTrips) {
  Conversation original{
      "título",
      {Ok{"hi", 3}, Failed{-2, "r"}, Failed{5, std::nullopt}, Closed{"c"}},
      Status::Busy,
      Credentials{SecretString("tok"), "me"},
  };
  // The text must match this exactly, including tags first and a null reason.
  const std::string text = encode_text(original);
  EXPECT_EQ(text, R"({"title":"título","replies":[{"status":"ok","text":"hi","tokens":3},)"
                  R"({"status":"failed","code":-2,"reason":"r"},)"
                  R"({"status":"failed","code":5,"reason":null},{"status":"closed","id":"c"}],)"
                  R"("status":"busy","login":{"token":"tok","user":"me"}})");
  // Re-encoding what was decoded must give the same text, and the secret token must survive.
  auto check = [&](const std::expected<Conversation, std::string>& decoded) {
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(encode_text(*decoded), text);
    EXPECT_EQ(decoded->login->token.view(), "tok");
  };
  check(decode_text<Conversation>(text));
  // Covers the same round trip through a DOM, with no text in between.
  check(decode<Conversation>(encode(original)));

  // 1000 pattern bytes go from the record to a DOM and back, and must come back equal.
  Message with_bytes{"m", {Attachment{"a", "b", pattern_bytes(1000)}}, Status::Ready};
  auto back = decode<Message>(encode(with_bytes));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->attachments[0].bytes, with_bytes.attachments[0].bytes);
  EXPECT_EQ(encode_text(*back), encode_text(with_bytes));

  Conversation bare{"t", {}, std::nullopt, std::nullopt};
  // With status and login empty, both are left out, and the shorter text still decodes.
  EXPECT_EQ(encode_text(bare), R"({"title":"t","replies":[]})");
  EXPECT_TRUE(decode_text<Conversation>(encode_text(bare)));
}

// ---- error messages ---------------------------------------------------------------------------

TEST(JsonErrors, NameThePathAndNeverTheValue) {
  // Paths chain member names and indexes from the outside in, such as member
  // "attachments"[0][2][2] when an attachment is in array form. No error includes the "s3cr3t"
  // text, even where that text is the bad value. The duplicate token is caught by the reader and
  // still gets its member path.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"text":"t","attachments":[{"name":"a","mimeType":"m","bytes":[]},)"
       R"({"name":"a","mimeType":"m","bytes":[]},{"name":"s3cr3t","mimeType":5,"bytes":[]}],)"
       R"("status":"ready"})",
       R"(member "attachments"[2] member "mimeType": expected string)"},
      {R"({"text":"t","attachments":[["s3cr3t","m",[1,2,"s3cr3t"]]],"status":"ready"})",
       R"(member "attachments"[0][2][2]: expected integer)"},
      {R"({"text":"t","attachments":[],"status":"s3cr3t"})",
       R"(member "status": not an allowed value)"},
      {R"({"text":5,"attachments":[],"status":"ready"})", R"(member "text": expected string)"},
      {R"({"title":"s3cr3t","replies":[{"status":"s3cr3t"}]})",
       R"(member "replies"[0] member "status": unknown tag)"},
      {R"({"title":"s3cr3t","replies":[["failed","s3cr3t",null]]})",
       R"(member "replies"[0][1]: expected integer)"},
      {R"({"title":"t","replies":[],"login":{"token":"s3cr3t","user":1}})",
       R"(member "login" member "user": expected string)"},
      {R"({"title":"t","replies":[],"login":{"token":"s3cr3t","token":"s3cr3t"}})",
       R"(member "login": duplicate member "token")"},
  };
  for (const auto& c : cases) {
    // Texts starting with "title" are Conversations; all others are Messages.
    const std::string error = c.text.starts_with(R"({"title")") ? error_of<Conversation>(c.text)
                                                                : error_of<Message>(c.text);
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace zelvo::json
