#pragma once

// What the record codecs of json_record.hpp read each field with: one function per JSON type,
// each taking the value out of the DOM and naming what is wrong and where when it cannot. Exact
// types: an integer is an integer token in range (1.0, 1e2 are refused), a boolean is true or
// false (not 0/1). Error texts name paths and member names, never values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "base/secret.hpp"

namespace zelvo::json::detail {

// A decoding failure: where (e.g. `member "attachments"[2] member "mimeType"`) and what.
struct Error {
  std::string path;
  std::string what;

  Error&& in_member(std::string_view name) &&;
  Error&& at_index(std::size_t index) &&;
  std::string text() &&;
};

template <class T>
using Result = std::expected<T, Error>;

std::unexpected<Error> fail(std::string what);
std::unexpected<Error> fail_in_member(std::string_view name, std::string what);
std::unexpected<Error> fail_at_index(std::size_t index, std::string what);

Result<std::string> read_string(Json& value);
Result<SecretString> read_secret(Json& value);
Result<bool> read_bool(const Json& value);
Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max);
Result<std::int64_t> read_signed(const Json& value, std::int64_t min, std::int64_t max);
Result<double> read_number(const Json& value);
Result<std::vector<std::uint8_t>> read_bytes(Json& value);
// The elements of an array for a record's array form; a packed byte array of the expected size is
// unpacked first.
Result<Json::array_t*> array_form(Json& value, std::size_t expected);
std::unexpected<Error> count_error(std::size_t expected, std::size_t got);
// Refused member name, quoted and escaped.
std::unexpected<Error> undeclared(std::string_view name);

}  // namespace zelvo::json::detail
