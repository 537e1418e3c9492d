// The strict reader. What it accepts, nlohmann's own reader must accept and read the same (a
// dropped duplicate member would show there); it must never accept a NUL byte, a byte order
// mark or invalid UTF-8, which nlohmann lets through. Accepted text also goes through a record
// that declares every kind of field.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_record.hpp"
#include "base/json_value.hpp"
#include "base/json_writer.hpp"
#include "base/utf8.hpp"
#include "record_support.hpp"

namespace zelvo::fuzz {

// Written as "red" or "green" through the Enum mapping below.
enum class Colour { Red, Green };

struct Leaf {
  std::string name;
  std::optional<std::int32_t> count;
};
struct Other {
  bool flag = false;
};
using Choice = std::variant<Leaf, Other>;

// Declares one field of each kind the record layer reads: text, secret, flag, narrow, signed and
// unsigned wide integers, double, optional, byte list, record list, enum, tagged variant and free
// JSON.
struct Probe {
  std::string text;
  SecretString secret;
  bool flag = false;
  std::uint8_t small = 0;
  std::int64_t wide = 0;
  std::uint64_t large = 0;
  double number = 0;
  std::optional<std::string> maybe;
  std::vector<std::uint8_t> bytes;
  std::vector<Leaf> leaves;
  Colour colour = Colour::Red;
  Choice choice;
  json::Json anything;
};

}  // namespace zelvo::fuzz

template <>
struct zelvo::json::Enum<zelvo::fuzz::Colour> {
  static constexpr std::array values = {
      std::pair{zelvo::fuzz::Colour::Red, std::string_view("red")},
      std::pair{zelvo::fuzz::Colour::Green, std::string_view("green")}};
};

template <>
struct zelvo::json::Record<zelvo::fuzz::Leaf> {
  using T = zelvo::fuzz::Leaf;
  // Only count is marked Absent::Omit; name carries no such mark.
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("count", &T::count, Absent::Omit));
  // Any member besides name and count makes a Leaf fail to decode; Other sets no such rule.
  static constexpr Unknown unknown = Unknown::Refuse;
};

template <>
struct zelvo::json::Record<zelvo::fuzz::Other> {
  using T = zelvo::fuzz::Other;
  static constexpr auto fields = std::make_tuple(field("flag", &T::flag));
};

template <>
struct zelvo::json::Variant<zelvo::fuzz::Choice> {
  // The variant is told apart by a "kind" member, with "leaf" and "other" paired in order with
  // Leaf and Other.
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names = {"leaf", "other"};
};

template <>
struct zelvo::json::Record<zelvo::fuzz::Probe> {
  using T = zelvo::fuzz::Probe;
  static constexpr auto fields = std::make_tuple(
      field("text", &T::text), field("secret", &T::secret), field("flag", &T::flag),
      field("small", &T::small), field("wide", &T::wide), field("large", &T::large),
      field("number", &T::number), field("maybe", &T::maybe), field("bytes", &T::bytes),
      field("leaves", &T::leaves), field("colour", &T::colour), field("choice", &T::choice),
      field("anything", &T::anything));
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvo;
  using namespace zelvo::fuzz;
  const std::string_view text = text_of(data, size);
  auto strict = json::parse(text);
  // Rejected text still goes through the record decoder so its failure paths run; the result is
  // ignored.
  if (!strict) {
    (void)json::decode_text<Probe>(text);
    return 0;
  }

  // nlohmann accepts these three kinds of input, so the checks are made here against the input
  // text itself.
  expect(text.find('\0') == std::string_view::npos, "no NUL byte is accepted");
  expect(!text.starts_with("\xEF\xBB\xBF"), "no byte order mark is accepted");
  expect(utf8::is_valid(text), "accepted text is UTF-8");
  const std::string written = json::to_text(*strict);
  // With a null callback and exceptions off, nlohmann returns a discarded value on failure instead
  // of throwing.
  const auto lenient = json::Json::parse(text, nullptr, false);
  expect(!lenient.is_discarded(), "nlohmann accepts what the strict reader accepts");
  // Both values go through the same writer, so only differences in the values themselves can make
  // the texts differ.
  expect(json::to_text(lenient) == written, "both readers read the same values");
  auto again = json::parse(written);
  // The writer's output must be a fixed point: reading it and writing again gives the same text.
  expect(again && json::to_text(*again) == written, "written text reads back the same");

  json::unpack(*strict);
  expect(json::to_text(*strict) == written, "unpacking keeps the values");
  // Only a Probe that decodes is round-tripped; decode takes the value by move, so strict is not
  // used afterwards.
  if (auto probe = json::decode<Probe>(std::move(*strict))) expect_round_trip(*probe);
  return 0;
}
