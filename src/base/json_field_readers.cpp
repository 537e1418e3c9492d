/*
 * Builds decoding errors and reads single JSON values out of the DOM into typed results. An error
 * is made innermost first: a reader fails with only its `what`, and each enclosing level prepends
 * its member or index through in_member() and at_index(), so the finished path reads from outer to
 * inner. text() then joins path and `what`. The string, secret and byte readers move their data
 * out, so the DOM node is left emptied.
 */
#include "base/json_field_readers.hpp"

#include <utility>

namespace zelvo::json::detail {

namespace {

bool starts_with_index(const std::string& path) {
  return !path.empty() && path.front() == '[';
}

}  // namespace

Error&& Error::in_member(std::string_view name) && {
  std::string prefix = "member " + quoted_name(name);
  // A member is separated by a space from what follows, but an index attaches directly. Example:
  // prefixing member "a" to "[3]" gives `member "a"[3]`, and prefixing it to `member "b"` gives
  // `member "a" member "b"`.
  if (!path.empty() && !starts_with_index(path)) prefix += ' ';
  path.insert(0, prefix);
  return std::move(*this);
}

Error&& Error::at_index(std::size_t index) && {
  std::string prefix = "[";
  append_number(prefix, index);
  prefix += ']';
  if (!path.empty() && !starts_with_index(path)) prefix += ' ';
  path.insert(0, prefix);
  return std::move(*this);
}

std::string Error::text() && {
  // With no path, the text is just `what`, with no leading ": ".
  if (path.empty()) return std::move(what);
  return std::move(path) + ": " + what;
}

std::unexpected<Error> fail(std::string what) {
  return std::unexpected(Error{{}, std::move(what)});
}

std::unexpected<Error> fail_in_member(std::string_view name, std::string what) {
  return std::unexpected(Error{{}, std::move(what)}.in_member(name));
}

std::unexpected<Error> fail_at_index(std::size_t index, std::string what) {
  return std::unexpected(Error{{}, std::move(what)}.at_index(index));
}

std::unexpected<Error> count_error(std::size_t expected, std::size_t got) {
  std::string what = "expected an array of ";
  append_number(what, expected);
  what += " elements, got ";
  append_number(what, got);
  return fail(std::move(what));
}

std::unexpected<Error> undeclared(std::string_view name) {
  return fail("undeclared member " + quoted_name(name));
}

Result<std::string> read_string(Json& value) {
  if (!value.is_string()) return fail("expected string");
  return std::move(value.get_ref<std::string&>());
}

Result<SecretString> read_secret(Json& value) {
  if (!value.is_string()) return fail("expected string");
  return SecretString::take(std::move(value.get_ref<std::string&>()));
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return fail("expected boolean");
  return value.get<bool>();
}

Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max) {
  // The unsigned test comes first because is_number_integer() is also true for unsigned values.
  // Example: with max 255, both 256 and -1 give "integer out of range".
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) return fail("integer out of range");
    return n;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return fail("integer out of range");
    return static_cast<std::uint64_t>(n);
  }
  return fail("expected integer");
}

Result<std::int64_t> read_signed(const Json& value, std::int64_t min, std::int64_t max) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max)) return fail("integer out of range");
    return static_cast<std::int64_t>(n);
  }
  // Reached only by values stored as signed, so both bounds apply.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < min || n > max) return fail("integer out of range");
    return n;
  }
  return fail("expected integer");
}

Result<double> read_number(const Json& value) {
  // Integer tokens are accepted here as well and converted to double.
  if (!value.is_number()) return fail("expected number");
  return value.get<double>();
}

Result<std::vector<std::uint8_t>> read_bytes(Json& value) {
  // A byte array packed by the builder moves out whole. Otherwise each element must be 0..255 and
  // a failure names its index, e.g. [1,300] gives "[1]: integer out of range".
  if (value.is_binary()) {
    return std::move(static_cast<std::vector<std::uint8_t>&>(value.get_binary()));
  }
  if (!value.is_array()) return fail("expected array");
  const auto& elements = value.get_ref<const Json::array_t&>();
  std::vector<std::uint8_t> out;
  out.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto b = read_unsigned(elements[i], 255);
    if (!b) return std::unexpected(std::move(b).error().at_index(i));
    out.push_back(static_cast<std::uint8_t>(*b));
  }
  return out;
}

Result<Json::array_t*> array_form(Json& value, std::size_t expected) {
  if (value.is_binary()) {
    // Checked before unpacking so that a long byte array is not blown up into nodes.
    const std::size_t size = value.get_binary().size();
    if (size != expected) return count_error(expected, size);
    // After this the value is an ordinary array of integer nodes, so the caller reads its elements
    // like any other array.
    value = unpacked(value.get_binary());
  }
  return &value.get_ref<Json::array_t&>();
}

}  // namespace zelvo::json::detail
