#pragma once

// JSON records: every JSON text the program reads is read strictly (json_reader.hpp) and taken
// into a record with decode(); every record it writes goes through encode() and the one writer
// (json_writer.hpp).
//
//  - decode<T>() takes from the Json it is given: strings and byte buffers are moved out, and every
//    string left in it (the DOM copy of a SecretString, members the record did not read, all of a
//    refused value) is wiped.
//  - encode()/encode_text() write members in declared order. An absent optional is written as
//    null unless its field says Absent::Omit. Byte lists are encoded as packed binary values
//    (see json_value.hpp).
//
// Declaring a record (at global scope or in namespace zelvo, right after the type):
//
//   struct Attachment {
//     std::string name;
//     std::string mime_type;
//     std::vector<std::uint8_t> bytes;
//     std::optional<std::string> note;
//   };
//   template <>
//   struct zelvo::json::Record<Attachment> {
//     static constexpr auto fields = std::make_tuple(
//         field("name", &Attachment::name), field("mimeType", &Attachment::mime_type),
//         field("bytes", &Attachment::bytes), field("note", &Attachment::note, Absent::Omit));
//     static constexpr Unknown unknown = Unknown::Refuse;  // may be left out: Ignore
//   };
//
// A record is read from an object, or from an array holding its members in declared order with
// exactly the declared count. In an object a missing required member is an error, a missing or
// null std::optional member is absent, and undeclared members are ignored unless the record says
// Unknown::Refuse. In the array form null in an optional slot is absent.
//
// Field types and what they accept:
//   std::string, SecretString      a string
//   bool                           true or false (not 0/1)
//   integer types                  an integer token in the type's range (1.0, 1e2 are refused)
//   double                         any number
//   std::optional<U>               null or U
//   std::vector<U>                 an array of U
//   std::vector<std::uint8_t>      an array of integers 0..255 (moved out of a packed value)
//   Json                           anything, unchecked
//   a type with Record<T>          see above
//   an enum with Enum<E>           a string from its table:
//       template <> struct zelvo::json::Enum<Status> {
//         static constexpr std::array values = {std::pair{Status::Ready,
//         std::string_view("ready")},
//                                               std::pair{Status::Busy, std::string_view("busy")}};
//       };
//   std::variant<A, B> of records with Variant<V>, a tagged union:
//       template <> struct zelvo::json::Variant<Reply> {
//         static constexpr std::string_view tag = "status";
//         static constexpr std::array<std::string_view, 2> names = {"ok", "failed"};  // A, B
//       };
//     Object form: the tag member is a string from `names` and the rest of the object is that
//     alternative (the tag member does not count as undeclared). Array form: the tag first, then
//     the alternative's members in declared order with exact count. Written as an object with the
//     tag member first.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_field_readers.hpp"
#include "base/json_reader.hpp"
#include "base/json_value.hpp"
#include "base/json_writer.hpp"
#include "base/secret.hpp"

namespace zelvo::json {

// What a record does with members it does not declare.
enum class Unknown { Ignore, Refuse };

// How an absent optional member is written.
enum class Absent { Null, Omit };

template <class T>
struct Record;  // specialize: fields (and optionally unknown)
template <class E>
struct Enum;  // specialize: values
template <class V>
struct Variant;  // specialize: tag and names

namespace detail {
template <class T>
inline constexpr bool is_optional = false;
template <class U>
inline constexpr bool is_optional<std::optional<U>> = true;
}  // namespace detail

template <class C, class M>
struct Field {
  using Member = M;
  std::string_view name;
  M C::*member;
  Absent absent = Absent::Null;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
  return {name, member, Absent::Null};
}

// Absent::Omit only makes sense for optional members.
template <class C, class M>
requires detail::is_optional<M>
constexpr Field<C, M> field(std::string_view name, M C::*member, Absent absent) {
  return {name, member, absent};
}

// The value as T, or what is wrong and where. Takes from the value even when it fails.
template <class T>
std::expected<T, std::string> decode(Json&& value);

// parse() then decode().
template <class T>
std::expected<T, std::string> decode_text(std::string_view text);

// The DOM of a value; byte lists in it are packed, so write it with to_text().
template <class T>
Json encode(const T& value);

// The compact text of a value.
template <class T>
std::string encode_text(const T& value);

// ---------------------------------------------------------------------------------------------
// Implementation.

namespace detail {

template <class T>
concept RecordType = requires {
  Record<T>::fields;
};
template <class T>
concept EnumType = std::is_enum_v<T> && requires {
  Enum<T>::values;
};
template <class T>
concept VariantType = requires {
  Variant<T>::tag;
  Variant<T>::names;
  std::variant_size<T>::value;
};
template <class T>
concept IntegerType = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                      !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                      !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

template <class T>
inline constexpr bool always_false = false;

// read(Json&) takes the value out of the DOM; write(const T&) builds its Json.
template <class T>
struct Codec {
  static_assert(always_false<T>,
                "no JSON codec for this type: declare Record<T>, Enum<T> or Variant<T>");
};

template <>
struct Codec<std::string> {
  static Result<std::string> read(Json& v) { return read_string(v); }
  static Json write(const std::string& s) { return s; }
};

template <>
struct Codec<SecretString> {
  static Result<SecretString> read(Json& v) { return read_secret(v); }
  static Json write(const SecretString& s) { return std::string(s.view()); }
};

template <>
struct Codec<bool> {
  static Result<bool> read(Json& v) { return read_bool(v); }
  static Json write(bool b) { return b; }
};

template <IntegerType T>
struct Codec<T> {
  static Result<T> read(Json& v) {
    if constexpr (std::is_unsigned_v<T>) {
      auto n = read_unsigned(v, std::numeric_limits<T>::max());
      if (!n) return std::unexpected(std::move(n).error());
      return static_cast<T>(*n);
    } else {
      auto n = read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
      if (!n) return std::unexpected(std::move(n).error());
      return static_cast<T>(*n);
    }
  }
  static Json write(T n) { return n; }
};

template <std::floating_point T>
struct Codec<T> {
  static Result<T> read(Json& v) {
    auto n = read_number(v);
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<T>(*n);
  }
  static Json write(T n) { return n; }
};

template <>
struct Codec<Json> {
  static Result<Json> read(Json& v) {
    unpack(v);
    return std::move(v);
  }
  static Json write(const Json& v) { return v; }
};

template <class U>
struct Codec<std::optional<U>> {
  static Result<std::optional<U>> read(Json& v) {
    if (v.is_null()) return std::optional<U>();
    auto inner = Codec<U>::read(v);
    if (!inner) return std::unexpected(std::move(inner).error());
    return std::optional<U>(std::move(*inner));
  }
  static Json write(const std::optional<U>& o) { return o ? Codec<U>::write(*o) : Json(nullptr); }
};

template <>
struct Codec<std::vector<std::uint8_t>> {
  static Result<std::vector<std::uint8_t>> read(Json& v) { return read_bytes(v); }
  static Json write(const std::vector<std::uint8_t>& bytes) { return Json::binary(bytes); }
};

template <class U>
struct Codec<std::vector<U>> {
  static Result<std::vector<U>> read(Json& v) {
    std::vector<U> out;
    if (v.is_binary()) {
      const auto& bytes = v.get_binary();
      out.reserve(bytes.size());
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        Json element(static_cast<std::uint64_t>(bytes[i]));
        auto r = Codec<U>::read(element);
        if (!r) return std::unexpected(std::move(r).error().at_index(i));
        out.push_back(std::move(*r));
      }
      return out;
    }
    if (!v.is_array()) return fail("expected array");
    auto& elements = v.get_ref<Json::array_t&>();
    out.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      auto r = Codec<U>::read(elements[i]);
      if (!r) return std::unexpected(std::move(r).error().at_index(i));
      out.push_back(std::move(*r));
    }
    return out;
  }
  static Json write(const std::vector<U>& values) {
    Json out = Json::array();
    auto& elements = out.get_ref<Json::array_t&>();
    elements.reserve(values.size());
    for (const auto& value : values)
      elements.push_back(Codec<U>::write(value));
    return out;
  }
};

template <EnumType E>
struct Codec<E> {
  static Result<E> read(Json& v) {
    if (!v.is_string()) return fail("expected string");
    const std::string& text = v.get_ref<const std::string&>();
    for (const auto& [value, name] : Enum<E>::values) {
      if (name == text) return value;
    }
    return fail("not an allowed value");
  }
  // A value missing from the table is written as null, which the reading side refuses.
  static Json write(E e) {
    for (const auto& [value, name] : Enum<E>::values) {
      if (value == e) return std::string(name);
    }
    return nullptr;
  }
};

template <std::size_t N>
consteval bool names_unique(const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}

template <RecordType T>
struct Codec<T> {
  using Fields = std::remove_cvref_t<decltype(Record<T>::fields)>;
  static constexpr std::size_t count = std::tuple_size_v<Fields>;
  static constexpr std::array<std::string_view, count> names =
      std::apply([](const auto&... f) { return std::array<std::string_view, count>{f.name...}; },
                 Record<T>::fields);
  static_assert(names_unique(names), "a record declares a member name twice");

  static constexpr Unknown unknown() {
    if constexpr (requires { Record<T>::unknown; }) {
      return Record<T>::unknown;
    } else {
      return Unknown::Ignore;
    }
  }

  static constexpr bool declares(std::string_view name) {
    for (auto n : names) {
      if (n == name) return true;
    }
    return false;
  }

  static Result<T> read(Json& v) {
    if (v.is_object()) return read_object(v, std::nullopt);
    if (v.is_array() || v.is_binary()) {
      auto elements = array_form(v, count);
      if (!elements) return std::unexpected(std::move(elements).error());
      return read_elements(**elements, 0);
    }
    return fail("expected object or array");
  }

  // `tag` is a variant's tag member, which belongs to the object without being declared here.
  static Result<T> read_object(Json& v, std::optional<std::string_view> tag) {
    std::array<Json*, count> slots{};
    for (auto& [key, value] : v.get_ref<Json::object_t&>()) {
      std::size_t i = 0;
      while (i < count && names[i] != key)
        ++i;
      if (i < count) {
        slots[i] = &value;
      } else if (unknown() == Unknown::Refuse && key != tag) {
        return undeclared(key);
      }
    }
    T out{};
    std::optional<Error> error;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      // void: a record without members folds to a bare `true`.
      (void)(read_member(std::get<I>(Record<T>::fields), slots[I], out, error) && ...);
    }
    (std::make_index_sequence<count>{});
    if (error) return std::unexpected(std::move(*error));
    return out;
  }

  // Array form starting at elements[first]; the rest must be exactly the declared members.
  static Result<T> read_elements(Json::array_t& elements, std::size_t first) {
    if (elements.size() != first + count) return count_error(first + count, elements.size());
    T out{};
    std::optional<Error> error;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)(read_element(std::get<I>(Record<T>::fields), elements[first + I], first + I, out,
                          error) &&
             ...);
    }
    (std::make_index_sequence<count>{});
    if (error) return std::unexpected(std::move(*error));
    return out;
  }

  template <class F>
  static bool read_member(const F& f, Json* slot, T& out, std::optional<Error>& error) {
    using M = typename F::Member;
    if (slot == nullptr) {
      if constexpr (is_optional<M>) {
        (out.*f.member).reset();
        return true;
      } else {
        error = fail_in_member(f.name, "missing").error();
        return false;
      }
    }
    auto r = Codec<M>::read(*slot);
    if (!r) {
      error = std::move(r).error().in_member(f.name);
      return false;
    }
    out.*f.member = std::move(*r);
    return true;
  }

  template <class F>
  static bool read_element(const F& f, Json& slot, std::size_t index, T& out,
                           std::optional<Error>& error) {
    auto r = Codec<typename F::Member>::read(slot);
    if (!r) {
      error = std::move(r).error().at_index(index);
      return false;
    }
    out.*f.member = std::move(*r);
    return true;
  }

  static void write_members(const T& value, Json::object_t& out) {
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& member = value.*f.member;
                using M = typename std::remove_cvref_t<decltype(f)>::Member;
                if constexpr (is_optional<M>) {
                  if (!member && f.absent == Absent::Omit) return;
                }
                // Names are unique, so no look-up is needed before appending.
                out.emplace_back(std::string(f.name), Codec<M>::write(member));
              }(),
              ...);
        },
        Record<T>::fields);
  }

  static Json write(const T& value) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    // Reserved: the member vector copies its values when it grows, and secrets with them.
    members.reserve(count);
    write_members(value, members);
    return out;
  }
};

template <VariantType V>
struct Codec<V> {
  static constexpr std::size_t count = std::variant_size_v<V>;
  static constexpr std::string_view tag = Variant<V>::tag;
  static_assert(std::size(Variant<V>::names) == count, "one tag name per alternative");

  static consteval bool well_formed() {
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t j = i + 1; j < count; ++j) {
        if (Variant<V>::names[i] == Variant<V>::names[j]) return false;
      }
    }
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (RecordType<std::variant_alternative_t<I, V>> && ...) &&
             (!Codec<std::variant_alternative_t<I, V>>::declares(tag) && ...);
    }
    (std::make_index_sequence<count>{});
  }
  static_assert(well_formed(),
                "alternatives must be records without a member named like the tag, and tag "
                "names must be unique");

  static std::optional<std::size_t> index_of(const std::string& name) {
    for (std::size_t i = 0; i < count; ++i) {
      if (Variant<V>::names[i] == name) return i;
    }
    return std::nullopt;
  }

  // Decodes alternative `index` with `read(Codec<Alternative>)`.
  template <class Read>
  static Result<V> dispatch(std::size_t index, Read&& read) {
    std::optional<Result<V>> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((index == I ? (out.emplace([&]() -> Result<V> {
         auto r = read(Codec<std::variant_alternative_t<I, V>>{});
         if (!r) return std::unexpected(std::move(r).error());
         return V(std::in_place_index<I>, std::move(*r));
       }()),
                      true)
                   : false) ||
       ...);
    }
    (std::make_index_sequence<count>{});
    return std::move(*out);
  }

  static Result<V> read(Json& v) {
    if (v.is_object()) {
      auto& members = v.get_ref<Json::object_t&>();
      auto it = members.find(std::string(tag));
      if (it == members.end()) return fail_in_member(tag, "missing");
      if (!it->second.is_string()) return fail_in_member(tag, "expected string");
      auto index = index_of(it->second.get_ref<const std::string&>());
      if (!index) return fail_in_member(tag, "unknown tag");
      return dispatch(*index, [&](auto codec) { return codec.read_object(v, tag); });
    }
    if (v.is_binary()) {
      // Numbers only, so never a tag first.
      if (v.get_binary().empty()) return fail_at_index(0, "missing");
      return fail_at_index(0, "expected string");
    }
    if (!v.is_array()) return fail("expected object or array");
    auto& elements = v.get_ref<Json::array_t&>();
    if (elements.empty()) return fail_at_index(0, "missing");
    if (!elements[0].is_string()) return fail_at_index(0, "expected string");
    auto index = index_of(elements[0].get_ref<const std::string&>());
    if (!index) return fail_at_index(0, "unknown tag");
    return dispatch(*index, [&](auto codec) { return codec.read_elements(elements, 1); });
  }

  static Json write(const V& value) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    std::visit(
        [&](const auto& alternative) {
          members.reserve(1 + Codec<std::remove_cvref_t<decltype(alternative)>>::count);
        },
        value);
    members.emplace_back(std::string(tag), std::string(Variant<V>::names[value.index()]));
    std::visit(
        [&](const auto& alternative) {
          Codec<std::remove_cvref_t<decltype(alternative)>>::write_members(alternative, members);
        },
        value);
    return out;
  }
};

}  // namespace detail

template <class T>
std::expected<T, std::string> decode(Json&& value) {
  auto r = detail::Codec<T>::read(value);
  // What was not taken may be a secret the record did not read, or one in a refused value.
  detail::wipe_strings(value);
  if (!r) return std::unexpected(std::move(r).error().text());
  return std::move(*r);
}

template <class T>
std::expected<T, std::string> decode_text(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(std::move(value).error());
  return decode<T>(std::move(*value));
}

template <class T>
Json encode(const T& value) {
  return detail::Codec<T>::write(value);
}

template <class T>
std::string encode_text(const T& value) {
  Json scratch = encode(value);
  std::string text = to_text(scratch);
  detail::wipe_strings(scratch);
  return text;
}

}  // namespace zelvo::json
